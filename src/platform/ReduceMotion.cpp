#include "platform/ReduceMotion.h"

#include "platform/BusQuestion.h"
#include "platform/Process.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <future>
#include <mutex>
#include <vector>

namespace kol::ReduceMotion {

namespace {

constexpr char schema[] = "org.gnome.desktop.interface";
constexpr char key[] = "enable-animations";
// The portal and gsettings answer in a few milliseconds; a stuck one must not hold the window.
constexpr int answerLimitMs = 800;

std::optional<bool> fromPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QString::fromLatin1(schema) << QString::fromLatin1(key);
    // Asked beside the global menu's question, on the same connection (BusQuestion.h).
    const QDBusMessage reply = BusQuestion::ask(bus, call, answerLimitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Read wraps the value in a variant, and older portals wrap it twice.
    QVariant value = reply.arguments().constFirst();
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

} // namespace

std::optional<bool> parseGsettingsBoolean(const QString& output)
{
    const QString text = output.trimmed();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<bool> gnomeAnimationsFromGsettings(const QString& program)
{
    if (!QFile::exists(program))
        return std::nullopt;
    ProcessRequest request;
    request.program = program.toStdString();
    request.arguments = {"get", schema, key};
    request.stdoutCap = 256;
    request.stderrCap = 1024;
    request.timeoutMs = answerLimitMs;
    const ProcessResult result = runProcess(request);
    if (!result.succeeded())
        return std::nullopt;
    return parseGsettingsBoolean(QString::fromUtf8(result.out));
}

std::optional<bool> gnomeAnimations()
{
    if (std::optional<bool> portal = fromPortal())
        return portal;
    return gnomeAnimationsFromGsettings();
}

std::optional<bool> kdeAnimationsOff(const QString& kdeglobals)
{
    bool inKDE = false;
    std::optional<bool> off;
    for (const QString& raw : kdeglobals.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inKDE = line == QLatin1String("[KDE]");
            continue;
        }
        if (!inKDE)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != QLatin1String("AnimationDurationFactor"))
            continue;
        bool ok = false;
        const double factor = line.mid(eq + 1).trimmed().toDouble(&ok);
        // The last line of the group wins, as KConfig reads it.
        off = ok && factor == 0.0;
    }
    return off;
}

QStringList kdeglobalsFiles()
{
    QStringList files;
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        const QString path = QDir(dir).filePath(QStringLiteral("kdeglobals"));
        if (QFile::exists(path))
            files << path;
    }
    return files;
}

namespace {

// KDE's factor: the user's file overrides the system's, the first one that names it decides.
std::optional<bool> kdeAnimationsOffInFiles()
{
    for (const QString& path : kdeglobalsFiles()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
            continue;
        if (const std::optional<bool> off = kdeAnimationsOff(QString::fromUtf8(file.readAll())))
            return off;
    }
    return std::nullopt;
}

// GNOME's switch off means reduced motion; else KDE's factor decides; nothing found, animations on.
bool decide(std::optional<bool> gnome, std::optional<bool> kdeOff)
{
    if (gnome == false)
        return true;
    return kdeOff.value_or(false);
}

// What the desktop's program and files say, the portal left out: needs no application object.
struct Local {
    std::optional<bool> gsettings;
    std::optional<bool> kdeOff;
};

std::mutex aheadLock;
std::future<Local> localAhead;
std::future<std::optional<bool>> portalAhead;
// Questions read() did not need (gsettings when the portal answered): an unfinished one is waited
// for when the process ends, not by the window.
std::vector<std::future<Local>> unused;

} // namespace

void readAhead()
{
    std::lock_guard guard(aheadLock);
    if (!localAhead.valid())
        localAhead = std::async(std::launch::async, [] {
            return Local{gnomeAnimationsFromGsettings(), kdeAnimationsOffInFiles()};
        });
    if (!portalAhead.valid() && QCoreApplication::instance())
        portalAhead = std::async(std::launch::async, fromPortal);
}

bool read()
{
    std::future<Local> local;
    std::future<std::optional<bool>> portal;
    {
        std::lock_guard guard(aheadLock);
        local = std::move(localAhead);
        portal = std::move(portalAhead);
    }
    if (!local.valid() && !portal.valid())
        return decide(gnomeAnimations(), kdeAnimationsOffInFiles());
    std::optional<bool> gnome = portal.valid() ? portal.get() : fromPortal();
    if (gnome == false) {
        if (local.valid()) {
            std::lock_guard guard(aheadLock);
            unused.push_back(std::move(local));
        }
        return true;
    }
    const Local answer = local.valid() ? local.get() : Local{gnomeAnimationsFromGsettings(), kdeAnimationsOffInFiles()};
    return decide(gnome ? gnome : answer.gsettings, answer.kdeOff);
}

Source system()
{
    return [] { return read(); };
}

} // namespace kol::ReduceMotion

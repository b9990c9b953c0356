/*
 * Builds the ssh command lines that share one connection through a control socket, and runs the
 * short ones that query or end the master. A socket path under directory() goes into
 * masterOptions() for the terminal's ssh; waitForMaster() then polls until that master answers,
 * after which transport() describes the ssh that carries SFTP. All of them must be given the same
 * socket path, as that is how ssh finds the master. The legacy option lookup is the one piece of
 * changeable shared state and is guarded by a mutex.
 */
#include "files/SSHControl.h"

#include "model/Text.h"
#include "platform/Cancelled.h"
#include "platform/Clock.h"
#include "platform/PlatformDirs.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::SSHControl {

namespace {

const char* const kSsh = "/usr/bin/ssh";
constexpr int kFolderByteCap = 70;
constexpr int kPassIntervalMs = 500;

// Guards legacyLookup, which may be replaced on one thread while another builds arguments.
std::mutex legacyLock;
LegacyOptions legacyLookup;

// A folder we may use: made now with 0700, or already there as our own directory (not a link).
bool claimFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // mkdir fails if anything already exists at the path, so success means the folder was created
    // by this very call. Missing parent folders are not created.
    if (::mkdir(native.constData(), 0700) == 0)
        return true;
    struct stat st {};
    // lstat describes a link itself, so a symbolic link is refused below even when it points to a
    // directory of ours.
    if (::lstat(native.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0)
        (void)::chmod(native.constData(), 0700);
    return true;
}

bool fileExists(const QString& path)
{
    // Follows links and counts every failure, such as a denied folder, as absent.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

// Clamping matters because a plain cast of a huge port could wrap to a negative number, which
// destinationArguments() would treat as the default. A port of 3000000000 becomes 2147483647 and
// is still passed on.
Destination Destination::of(const Session& session)
{
    // Ports beyond what an int holds are no ports anyway; ssh refuses them.
    const int port = int(std::clamp<qint64>(session.port, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return {session.host, port, session.username};
}

void setSharedLegacyOptions(LegacyOptions lookup)
{
    std::lock_guard guard(legacyLock);
    legacyLookup = std::move(lookup);
}

// Returns a copy, so the caller runs the lookup without holding the lock. The copy may be empty,
// which destinationArguments() accepts.
LegacyOptions sharedLegacyOptions()
{
    std::lock_guard guard(legacyLock);
    return legacyLookup;
}

QString WaitError::message() const
{
    return QCoreApplication::translate("SSHControl",
        "La connexion SSH n'a pas été établie à temps (authentification en attente ?).");
}

// The text is kept in the object because the returned pointer must outlive this call. It is built
// at the first call and stays valid as long as the exception does.
const char* WaitError::what() const noexcept
{
    if (what_.empty())
        what_ = message().toStdString();
    return what_.c_str();
}

// Tries a fixed name in the given folder, then the same name with a random suffix, then a name
// under /tmp with the user id. The suffix gives a way out when the fixed name is taken by
// something that cannot be claimed. An empty argument leaves just the /tmp name.
QString chooseDirectory(const QString& temporaryDirectory)
{
    const QString token = QUuid::createUuid().toString(QUuid::Id128).left(8).toLower();
    QStringList candidates;
    if (!temporaryDirectory.isEmpty()) {
        QString base = QDir::cleanPath(temporaryDirectory);
        if (base.size() > 1 && base.endsWith(QLatin1Char('/')))
            base.chop(1);
        candidates << base + QStringLiteral("/kolvenmark") << base + QStringLiteral("/kolvenmark-") + token;
    }
    const QString last = QStringLiteral("/tmp/kolvenmark-%1-%2").arg(::getuid()).arg(token);
    candidates << last;
    for (const QString& candidate : candidates) {
        // The socket's file name is still to be added, and Unix socket addresses hold only a short
        // path (108 bytes on Linux). "/run/user/1000/kolvenmark" is 25 bytes and passes; a base
        // longer than 59 bytes rules out the first name.
        if (candidate.toUtf8().size() > kFolderByteCap)
            continue;
        if (claimFolder(candidate))
            return candidate;
    }
    return last;
}

QString directory()
{
    // The static is initialised once, even with several threads calling, so everyone gets the same
    // folder. A second call of chooseDirectory() could pick another suffix.
    static const QString folder = chooseDirectory(PlatformDirs::runtimeFolder());
    return folder;
}

// A path like "/run/a%b/s" is passed as "/run/a%%b/s", which ssh turns back into the real one.
QString escapedControlPath(const QString& socket)
{
    QString escaped = socket;
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escaped;
}

// With "auto", ssh uses a master already listening on the socket and otherwise becomes the master
// itself.
QStringList masterOptions(const QString& socket)
{
    return {QStringLiteral("-o"), QStringLiteral("ControlMaster=auto"), QStringLiteral("-o"),
            QStringLiteral("ControlPath=") + escapedControlPath(socket)};
}

QStringList destinationArguments(const Destination& session, const LegacyOptions& legacy)
{
    QStringList arguments;
    // The lookup wants a real port, so values below 1 are given to it as 22, although no "-p" is
    // added for them.
    if (legacy)
        arguments << legacy(session.host, session.port < 1 ? 22 : session.port);
    if (session.port >= 1 && session.port != 22)
        arguments << QStringLiteral("-p") << QString::number(session.port);
    if (!session.username.isEmpty())
        arguments << QStringLiteral("-l") << session.username;
    // "--" ends the options, so a host that starts with "-" is not read as one. The host comes
    // last because transport() appends the subsystem name right after it.
    arguments << QStringLiteral("--") << Text::trimmedSpacesAndTabs(session.host);
    return arguments;
}

namespace {

// "ssh -O <command>" to the master on the socket; true when it exits with 0.
bool controlCommand(const char* command, const Destination& session, const QString& socket,
                    const Environment& environment, std::stop_token stop, int limitMs)
{
    ProcessRequest request;
    request.program = kSsh;
    QStringList arguments{QStringLiteral("-o"), QStringLiteral("ControlPath=") + escapedControlPath(socket),
                          QStringLiteral("-O"), QString::fromLatin1(command)};
    // ssh demands a destination even for "-O", although the control path decides which master is
    // asked.
    arguments << destinationArguments(session, sharedLegacyOptions());
    for (const QString& argument : arguments)
        request.arguments.push_back(argument.toStdString());
    request.environment = environmentEntries(environment);
    request.stdoutCap = 0;
    request.stderrCap = 0;
    request.timeoutMs = limitMs;
    request.killGraceMs = 500;
    return runProcess(request, stop).succeeded();
}

} // namespace

bool isMasterAlive(const Destination& session, const QString& socket, const Environment& environment,
                   std::stop_token stop, int limitMs)
{
    return controlCommand("check", session, socket, environment, stop, limitMs);
}

bool endMaster(const Destination& session, const QString& socket, const Environment& environment, int limitMs)
{
    // The empty stop token means the time limit alone bounds this call.
    return controlCommand("exit", session, socket, environment, {}, limitMs);
}

// Makes at least one check, even when the timeout is zero or negative.
void waitForMaster(const Destination& session, const QString& socket, const Environment& environment,
                   double timeoutSeconds, std::stop_token stop)
{
    const QDateTime deadline =
        Clock::shared().now().addMSecs(qint64(std::max(0.0, timeoutSeconds) * 1000.0));
    std::mutex sleepLock;
    std::condition_variable_any sleeper;
    for (;;) {
        // The file test spares starting an ssh process while there is no socket. The file alone
        // proves nothing, since it can outlast its master.
        if (fileExists(socket) && isMasterAlive(session, socket, environment, stop))
            return;
        // Comes before the deadline test, so a check cut short by a stop request ends as a
        // cancellation and not as a timeout.
        Cancelled::check(stop);
        if (Clock::shared().now() > deadline)
            throw WaitError(WaitError::Case::Timeout);
        std::unique_lock guard(sleepLock);
        // The predicate is never true, so the wait lasts the full interval unless a stop is
        // requested. The lock is local and protects no data; the wait just requires one.
        sleeper.wait_for(guard, stop, std::chrono::milliseconds(kPassIntervalMs), [] { return false; });
        Cancelled::check(stop);
    }
}

SFTPTransportSpec transport(const Destination& session, const QString& socket, const Environment& environment)
{
    SFTPTransportSpec spec;
    spec.executable = QString::fromLatin1(kSsh);
    spec.environment = environment;
    // "ControlMaster=no" keeps this ssh from becoming a master, and BatchMode stops it from asking
    // for a password that nobody could type. "-s" makes ssh read the word after the host as a
    // subsystem name, not as a command.
    spec.arguments = {QStringLiteral("-o"), QStringLiteral("ControlPath=") + escapedControlPath(socket),
                      QStringLiteral("-o"), QStringLiteral("ControlMaster=no"),
                      QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                      QStringLiteral("-o"), QStringLiteral("ServerAliveInterval=30"),
                      QStringLiteral("-s")};
    spec.arguments << destinationArguments(session, sharedLegacyOptions()) << QStringLiteral("sftp");
    return spec;
}

} // namespace kol::SSHControl

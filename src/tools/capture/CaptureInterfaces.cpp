/*
 * Finds the interfaces a capture can use, picks one to propose, and collects this computer's own
 * addresses. The list comes from the sysfs folder and the default route from the kernel's route
 * table; choose() then weighs both against the present choice. Nothing is cached: each call reads
 * the system again, and a source that cannot be read gives an empty result instead of an error.
 */
#include "tools/capture/CaptureInterfaces.h"

#include "tools/capture/CaptureScript.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

namespace kol::CaptureInterfaces {

namespace {

QString T(const char* text)
{
    return QCoreApplication::translate("CaptureSession", text);
}

bool isLoopback(const QDir& dir, const QString& name)
{
    // The hardware type decides when it can be read; the name "lo" counts only when the type file
    // cannot be opened.
    QFile type(dir.filePath(name + QStringLiteral("/type")));
    if (type.open(QIODevice::ReadOnly))
        return type.readAll().trimmed() == "772"; // ARPHRD_LOOPBACK
    return name == QLatin1String("lo");
}

} // namespace

QList<CaptureInterface> list(const QString& sysClassNet)
{
    const QDir dir(sysClassNet);
    // The entries of /sys/class/net are links to folders, which QDir::Dirs follows; plain files
    // there are left out.
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    names.sort();
    QList<CaptureInterface> interfaces;
    QList<CaptureInterface> loopbacks;
    for (const QString& name : names) {
        // A name refused here would also make rootScript() return nothing, so it is not offered at
        // all.
        if (!CaptureScript::isValidInterface(name))
            continue;
        if (isLoopback(dir, name)) {
            loopbacks.append({name, T("Cet ordinateur vers lui-même (%1)").arg(name)});
            continue;
        }
        QString kind;
        // Wireless is tested first because a Wi-Fi card usually has a "device" entry too and would
        // otherwise read as Ethernet.
        if (QFileInfo::exists(dir.filePath(name + QStringLiteral("/wireless"))) ||
            QFileInfo::exists(dir.filePath(name + QStringLiteral("/phy80211"))))
            kind = T("Wi-Fi");
        else if (QFileInfo::exists(dir.filePath(name + QStringLiteral("/device"))))
            kind = T("Ethernet");
        else
            kind = T("Interface virtuelle");
        interfaces.append({name, kind + QStringLiteral(" (") + name + u')'});
    }
    return interfaces + loopbacks;
}

std::optional<QString> defaultInterface(const QString& routeText)
{
    const QStringList lines = routeText.split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    // Columns are found by their titles, not by fixed positions. With "Iface Destination Gateway
    // Flags RefCnt Use Metric Mask" the three indexes are 0, 1 and 7.
    const QStringList header = lines.first().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const qsizetype iface = header.indexOf(QStringLiteral("Iface"));
    const qsizetype destination = header.indexOf(QStringLiteral("Destination"));
    const qsizetype mask = header.indexOf(QStringLiteral("Mask"));
    if (iface < 0 || destination < 0 || mask < 0)
        return std::nullopt;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // A line too short to hold the three columns is skipped, which keeps the indexing below in
        // range.
        if (fields.size() <= std::max({iface, destination, mask}))
            continue;
        if (fields[destination] == QLatin1String("00000000") && fields[mask] == QLatin1String("00000000"))
            return fields[iface];
    }
    return std::nullopt;
}

std::optional<QString> defaultInterface()
{
    QFile file(QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return defaultInterface(QString::fromUtf8(file.readAll()));
}

QString choose(const QList<CaptureInterface>& interfaces, const std::optional<QString>& defaultName,
               const QString& current)
{
    const auto listed = [&](const QString& name) {
        return std::any_of(interfaces.begin(), interfaces.end(), [&](const CaptureInterface& i) { return i.name == name; });
    };
    if (defaultName && listed(*defaultName))
        return *defaultName;
    // With nothing to choose from, the present choice is kept, even if it is empty.
    if (listed(current) || interfaces.isEmpty())
        return current;
    return interfaces.first().name;
}

QSet<QString> localAddresses()
{
    QSet<QString> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address can still have an entry, with a null pointer here.
        if (!entry->ifa_addr)
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        char host[1025];
        // getnameinfo() needs the size of the structure for this family, not of the generic
        // sockaddr.
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        // "fe80::1%wlp2s0" is stored as "fe80::1": a zone exists only on this computer and is not
        // carried in packets.
        addresses.insert(QString::fromLatin1(host).section(u'%', 0, 0));
    }
    // The list belongs to this function once getifaddrs() succeeds; the texts were copied out, so
    // it can go.
    freeifaddrs(list);
    return addresses;
}

} // namespace kol::CaptureInterfaces

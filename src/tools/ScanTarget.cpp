#include "tools/ScanTarget.h"

#include <QCoreApplication>
#include <QSet>
#include <algorithm>
#include <array>
#include <net/if.h>
#include <vector>

namespace kol {

ScanTargetError ScanTargetError::invalid(const QString& part)
{
    return ScanTargetError(Kind::invalid,
                           QCoreApplication::translate("ScanTarget", "« %1 » n'est pas une adresse, une plage ou un réseau valide.")
                               .arg(part),
                           part, 0);
}

ScanTargetError ScanTargetError::invalidPort(const QString& part)
{
    return ScanTargetError(Kind::invalid,
                           QCoreApplication::translate("ScanTarget",
                                                       "« %1 » n'est pas un port ou une plage de ports valide : de 1 à "
                                                       "65535, par exemple 22,80,8000-8010.")
                               .arg(part),
                           part, 0);
}

ScanTargetError ScanTargetError::spacedName(const QString& item)
{
    return ScanTargetError(Kind::invalid,
                           QCoreApplication::translate("ScanTarget",
                                                       "« %1 » : un nom de machine ne contient pas d'espace. Séparez "
                                                       "plusieurs cibles par des virgules.")
                               .arg(item),
                           item, 0);
}

ScanTargetError ScanTargetError::tooMany(int64_t count)
{
    return ScanTargetError(Kind::tooMany,
                           QString::number(count) +
                               QCoreApplication::translate("ScanTarget", " adresses : la limite est ") +
                               QString::number(ScanTarget::maxAddresses) +
                               QCoreApplication::translate("ScanTarget", " par analyse."),
                           QString(), count);
}

ScanTargetError ScanTargetError::empty()
{
    return ScanTargetError(
        Kind::empty,
        QCoreApplication::translate("ScanTarget",
                                    "Indiquez une adresse, une plage (192.168.1.10-50) ou un réseau (192.168.1.0/24)."),
        QString(), 0);
}

namespace ScanTarget {

namespace {

// Decimal digits only (no sign, no spaces), at most `limit`; leading zeros are fine.
std::optional<uint32_t> decimal(QStringView text, uint32_t limit)
{
    if (text.isEmpty())
        return std::nullopt;
    uint64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + uint64_t(c.unicode() - u'0');
        if (value > limit)
            return std::nullopt;
    }
    return uint32_t(value);
}

QStringList addresses(uint64_t first, uint64_t last)
{
    QStringList list;
    list.reserve(qsizetype(last - first + 1));
    for (uint64_t a = first; a <= last; ++a)
        list.append(string(uint32_t(a)));
    return list;
}

bool isHostName(const QString& text)
{
    for (char32_t c : text.toUcs4()) {
        if (c == U'-' || c == U'.' || c == U'_')
            continue;
        if (!QChar::isLetterOrNumber(c))
            return false;
    }
    return !text.isEmpty();
}

QStringList expand(const QString& piece)
{
    if (const qsizetype slash = piece.indexOf(u'/'); slash >= 0) {
        const std::optional<uint32_t> address = ipv4(piece.left(slash));
        const std::optional<uint32_t> prefix = decimal(QStringView(piece).mid(slash + 1), 32);
        if (!address || !prefix)
            throw ScanTargetError::invalid(piece);
        const uint32_t n = *prefix;
        if (n < 20)
            throw ScanTargetError::tooMany(std::min<int64_t>(int64_t(1) << (32 - n), 2147483647));
        const uint64_t size = uint64_t(1) << (32 - n);
        const uint64_t base = *address & ~uint32_t(size - 1);
        if (n <= 30) // the network and broadcast addresses are nobody's
            return addresses(base + 1, base + size - 2);
        return addresses(base, base + size - 1);
    }
    if (const qsizetype dash = piece.indexOf(u'-'); dash >= 0) {
        if (const std::optional<uint32_t> start = ipv4(piece.left(dash))) {
            const QString rest = piece.mid(dash + 1);
            std::optional<uint32_t> end = ipv4(rest);
            if (!end) {
                if (const std::optional<uint32_t> last = decimal(rest, 255))
                    end = (*start & 0xFFFFFF00u) | *last;
            }
            if (!end || *end < *start)
                throw ScanTargetError::invalid(piece);
            if (*end - *start > uint32_t(maxAddresses - 1))
                throw ScanTargetError::tooMany(int64_t(*end) - int64_t(*start) + 1);
            return addresses(*start, *end);
        }
    }
    // A single address is kept as written; anything else is a host name, resolved only when
    // the scanner connects.
    if (ipv4(piece) || isHostName(piece))
        return {piece};
    throw ScanTargetError::invalid(piece);
}

QStringList pieces(const QString& text, const QString& separators)
{
    QStringList list;
    QString current;
    for (QChar c : text) {
        if (separators.contains(c)) {
            if (!current.isEmpty())
                list.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        list.append(current);
    return list;
}

} // namespace

std::optional<uint32_t> ipv4(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    uint32_t value = 0;
    for (const QString& part : parts) {
        const std::optional<uint32_t> number = decimal(part, 255);
        if (!number)
            return std::nullopt;
        value = (value << 8) | *number;
    }
    return value;
}

QString string(uint32_t address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

QStringList parse(const QString& text)
{
    const QStringList items = pieces(text, QStringLiteral(",;"));
    QStringList all;
    bool any = false;
    for (const QString& item : items) {
        const QStringList words = pieces(item, QStringLiteral(" "));
        // Words of one label each, no address among them ("serveur avec espaces"), are a name typed
        // with spaces, not machines to look up one by one; "nas.lan 10.0.0.9" stays two targets.
        int bareNames = 0;
        for (const QString& word : words) {
            any = true;
            const QStringList expanded = expand(word);
            // A host name comes back as written; an address, a range or a network do not.
            if (!ipv4(word) && expanded == QStringList{word} && !word.contains(u'.'))
                ++bareNames;
            all.append(expanded);
            if (all.size() > maxAddresses)
                throw ScanTargetError::tooMany(all.size());
        }
        if (words.size() > 1 && bareNames == words.size())
            throw ScanTargetError::spacedName(item.trimmed());
    }
    if (!any)
        throw ScanTargetError::empty();
    QStringList unique;
    QSet<QString> seen;
    for (const QString& entry : all) {
        if (!seen.contains(entry)) {
            seen.insert(entry);
            unique.append(entry);
        }
    }
    return unique;
}

QList<uint16_t> parsePorts(const QString& text)
{
    // Items are kept as ranges and counted in full (the error below needs the whole count); ports
    // are listed once, after every item was read, so a text naming every port costs one pass
    // over a bit per port instead of a list entry per port before repeats go.
    struct Range {
        uint32_t first;
        uint32_t last;
    };
    std::vector<Range> ranges;
    int64_t count = 0;
    for (const QString& item : pieces(text, QStringLiteral(", "))) {
        QList<uint32_t> numbers;
        for (const QString& piece : pieces(item, QStringLiteral("-"))) {
            if (const std::optional<uint32_t> number = decimal(piece, 65535))
                numbers.append(*number);
        }
        if (numbers.size() == 1)
            ranges.push_back({numbers[0], numbers[0]});
        else if (numbers.size() == 2 && numbers[0] <= numbers[1])
            ranges.push_back({numbers[0], numbers[1]});
        else
            throw ScanTargetError::invalidPort(item);
        count += int64_t(ranges.back().last) - int64_t(ranges.back().first) + 1;
    }
    if (count == 0 || count > maxPorts)
        throw ScanTargetError::invalidPort(text);
    QList<uint16_t> unique(qsizetype(count), 0);
    uint16_t* const begin = unique.data();
    uint16_t* out = begin;
    std::array<uint64_t, 65536 / 64> seen{};
    for (const Range& range : ranges) {
        for (uint32_t port = std::max<uint32_t>(range.first, 1); port <= range.last; ++port) { // 0 is nobody's port
            uint64_t& word = seen[port >> 6];
            const uint64_t bit = uint64_t(1) << (port & 63);
            if (!(word & bit)) {
                word |= bit;
                *out++ = uint16_t(port);
            }
        }
    }
    unique.resize(out - begin);
    return unique;
}

} // namespace ScanTarget

QString KnownPorts::name(uint16_t port)
{
    switch (port) {
    case 21: return QStringLiteral("ftp");
    case 22: return QStringLiteral("ssh");
    case 23: return QStringLiteral("telnet");
    case 25: return QStringLiteral("smtp");
    case 53: return QStringLiteral("dns");
    case 80: return QStringLiteral("http");
    case 110: return QStringLiteral("pop3");
    case 111: return QStringLiteral("rpc");
    case 123: return QStringLiteral("ntp");
    case 135: return QStringLiteral("msrpc");
    case 139: return QStringLiteral("smb");
    case 143: return QStringLiteral("imap");
    case 161: return QStringLiteral("snmp");
    case 389: return QStringLiteral("ldap");
    case 443: return QStringLiteral("https");
    case 445: return QStringLiteral("smb");
    case 513: return QStringLiteral("rlogin");
    case 514: return QStringLiteral("rsh");
    case 548: return QStringLiteral("afp");
    case 631: return QStringLiteral("ipp");
    case 873: return QStringLiteral("rsync");
    case 993: return QStringLiteral("imaps");
    case 995: return QStringLiteral("pop3s");
    case 1194: return QStringLiteral("openvpn");
    case 1433: return QStringLiteral("mssql");
    case 1521: return QStringLiteral("oracle");
    case 2049: return QStringLiteral("nfs");
    case 3306: return QStringLiteral("mysql");
    case 3389: return QStringLiteral("rdp");
    case 5432: return QStringLiteral("postgresql");
    case 5900: return QStringLiteral("vnc");
    case 6379: return QStringLiteral("redis");
    case 8006: return QStringLiteral("proxmox");
    case 27017: return QStringLiteral("mongodb");
    default: return QString();
    }
}

std::optional<QString> LocalNetwork::subnet(const QList<InterfaceAddress>& interfaces)
{
    static const QStringList virtualPrefixes{QStringLiteral("docker"), QStringLiteral("veth"), QStringLiteral("br-"),
                                             QStringLiteral("virbr"),  QStringLiteral("tun"),  QStringLiteral("wg")};
    for (const InterfaceAddress& entry : interfaces) {
        if (!(entry.flags & IFF_UP) || (entry.flags & IFF_LOOPBACK) || !entry.address || !entry.netmask)
            continue;
        if ((*entry.address >> 16) == 0xA9FE) // 169.254: link-local, no network behind it
            continue;
        if (std::any_of(virtualPrefixes.begin(), virtualPrefixes.end(),
                        [&](const QString& prefix) { return entry.name.startsWith(prefix); }))
            continue;
        return ScanTarget::string(*entry.address & *entry.netmask) + u'/' +
               QString::number(__builtin_popcount(*entry.netmask));
    }
    return std::nullopt;
}

std::optional<QString> LocalNetwork::subnet() { return subnet(NetworkInterfaces::system()); }

} // namespace kol

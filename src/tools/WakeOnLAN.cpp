#include "tools/WakeOnLAN.h"

#include "tools/ScanTarget.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kol::WakeOnLAN {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("WakeOnLAN", text); }

QString systemError(int code) { return QString::fromLocal8Bit(strerror(code)); }

bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

std::optional<QByteArray> parseMAC(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    QString digits;
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = text[i];
        if (c == u':' || c == u'-' || c == u'.' || c == u' ')
            continue;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex || digits.size() == 12)
            return std::nullopt;
        digits.append(c);
    }
    if (digits.size() != 12)
        return std::nullopt;
    return QByteArray::fromHex(digits.toLatin1());
}

QString format(const QByteArray& bytes)
{
    QStringList pairs;
    for (char byte : bytes)
        pairs.append(QStringLiteral("%1").arg(uint8_t(byte), 2, 16, QChar(u'0')));
    return pairs.join(u':');
}

QByteArray magicPacket(const QByteArray& mac)
{
    QByteArray packet(6, char(0xFF));
    for (int i = 0; i < 16; ++i)
        packet.append(mac);
    return packet;
}

QStringList broadcastAddresses(const QList<InterfaceAddress>& interfaces)
{
    QStringList list;
    for (const InterfaceAddress& entry : interfaces) {
        if (!(entry.flags & IFF_UP) || !(entry.flags & IFF_BROADCAST) || (entry.flags & IFF_LOOPBACK) || !entry.broadcast)
            continue;
        const QString text = ScanTarget::string(*entry.broadcast);
        if (!list.contains(text))
            list.append(text);
    }
    const QString everyone = QStringLiteral("255.255.255.255");
    if (!list.contains(everyone))
        list.append(everyone);
    return list;
}

QStringList broadcastAddresses() { return broadcastAddresses(NetworkInterfaces::system()); }

Outcome send(const QByteArray& mac, const QStringList& destinations, uint16_t port)
{
    Outcome outcome;
    if (mac.size() != 6) {
        outcome.errors.append(tr("Adresse MAC invalide."));
        return outcome;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        outcome.errors.append(tr("Impossible d'ouvrir le réseau (") + systemError(errno) + QStringLiteral(")."));
        return outcome;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    const QByteArray packet = magicPacket(mac);
    for (const QString& destination : destinations) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (destination.contains(QChar(0)) ||
            inet_pton(AF_INET, destination.toUtf8().constData(), &address.sin_addr) != 1) {
            outcome.errors.append(destination + tr(" : adresse invalide"));
            continue;
        }
        const ssize_t written = sendto(fd, packet.constData(), size_t(packet.size()), 0,
                                       reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        if (written == packet.size())
            ++outcome.sent;
        else
            outcome.errors.append(destination + QStringLiteral(" : ") +
                                  systemError(written < 0 ? errno : EMSGSIZE));
    }
    close(fd);
    return outcome;
}

} // namespace kol::WakeOnLAN

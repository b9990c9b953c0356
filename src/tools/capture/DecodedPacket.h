#pragma once
// One captured frame as the capture window and the analysis see it: times, lengths, addresses,
// ports, flags, and plain French texts for the service and what the packet does.

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace kol {

// A DNS (or mDNS, LLMNR) message as far as a summary needs it: the first question and the
// address answers.
struct DNSMessage {
    struct Answer {
        QString name;
        QString address;
        bool operator==(const Answer&) const = default;
    };
    bool isResponse = false;
    int responseCode = 0;
    std::optional<QString> question;
    int questionType = 0;
    QList<Answer> answers;
    bool operator==(const DNSMessage&) const = default;
};

struct DecodedPacket {
    enum class Transport { tcp, udp, icmp, arp, other };
    static QString toString(Transport transport);
    static std::optional<Transport> transportFromString(const QString& text);
    // An address with its port as people write it: "10.0.0.1:443", "[2001:db8::5]:8080"; the
    // brackets keep an IPv6 address apart from its port.
    static QString endpoint(const QString& address, std::optional<uint16_t> port);

    int64_t id = 0;
    double time = 0;
    double timestamp = 0;
    int64_t originalLength = 0;
    int64_t offset = 0;
    int64_t capturedLength = 0;
    Transport transport = Transport::other;
    QString source;
    QString destination;
    std::optional<uint16_t> sourcePort;
    std::optional<uint16_t> destinationPort;
    std::optional<uint8_t> tcpFlags;
    int64_t payloadLength = 0;
    QString service;
    QString info;
    std::optional<QString> name;
    bool isCleartext = false;
    bool exposesPassword = false;
    std::optional<DNSMessage> dns;
    bool isFailure = false;

    bool operator==(const DecodedPacket&) const = default;
};

} // namespace kol

#pragma once
// The running summary of a capture for someone who is not a network specialist: counts, the
// machines and services that talked most, the names looked up, the conversations, and a few plain
// French findings. Fed one decoded packet at a time; adding is cheap (a few hash updates), the top
// lists and findings are computed when read. Equal counts are broken by ascending id, so every list
// has one fixed order.

#include "tools/capture/DecodedPacket.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace kol {

class CaptureAnalysis {
public:
    struct Conversation {
        QString id;
        QString service;
        DecodedPacket::Transport transport = DecodedPacket::Transport::other;
        QString local;
        std::optional<uint16_t> localPort;
        QString remote;
        std::optional<uint16_t> remotePort;
        int64_t packets = 0;
        int64_t bytes = 0;
        int64_t sentBytes = 0;
        int64_t receivedBytes = 0;
        double firstTime = 0;
        double lastTime = 0;
        std::optional<QString> name;
        int64_t failures = 0;
        bool cleartext = false;
        bool operator==(const Conversation&) const = default;
    };
    struct Host {
        QString id;
        int64_t packets = 0;
        int64_t bytes = 0;
        std::optional<QString> name;
        bool operator==(const Host&) const = default;
    };
    struct Service {
        QString id;
        int64_t packets = 0;
        int64_t bytes = 0;
        int64_t conversations = 0;
        bool operator==(const Service&) const = default;
    };
    struct NameCount {
        QString name;
        int64_t count = 0;
        bool operator==(const NameCount&) const = default;
    };
    struct Finding {
        enum class Level { info, warning, problem };
        QString id;
        Level level = Level::info;
        QString text;
        bool operator==(const Finding&) const = default;
    };

    explicit CaptureAnalysis(const QSet<QString>& localAddresses = {});

    void add(const DecodedPacket& packet);

    QList<Host> topHosts() const;
    QList<Service> topServices() const;
    QList<NameCount> topNames() const;
    QList<Finding> findings() const;
    // Every conversation, most bytes first (ties by ascending id).
    QList<Conversation> sortedConversations() const;
    // How this machine, a named machine or a bare address is called in the texts.
    QString label(const QString& address) const;
    // "address:port", an IPv6 address in brackets ("[2001:db8::5]:8080").
    static QString endpoint(const QString& address, std::optional<uint16_t> port);

    int64_t packets = 0;
    int64_t bytes = 0;
    std::optional<double> firstTimestamp;
    double lastTime = 0;
    QHash<QString, Conversation> conversations;
    QHash<QString, Host> hosts;
    QHash<QString, Service> services;
    QHash<QString, QString> names;
    QHash<QString, int64_t> seenNames;
    int64_t resets = 0;
    int64_t unreachable = 0;
    QHash<QString, int64_t> dnsFailures;
    QHash<QString, int64_t> cleartextHosts;
    QSet<QString> passwordHosts; // how each connection that carried a password names its server
    bool telnetOrFTP = false;
    QSet<QString> localAddresses;

private:
    std::optional<QString> remoteEndpoint(const DecodedPacket& packet) const;
    QString serverSide(const DecodedPacket& packet) const;
};

} // namespace kol

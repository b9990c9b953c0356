#pragma once
// An address typed into the palette: "root@server1:2222", "rdp://10.0.0.5", "telnet switch1",
// "[fe80::1]:22". `parse` decides whether a text is an address at all; a single bare word is a
// search, not an address.

#include "model/SessionType.h"

#include <QString>
#include <optional>

namespace kol {

struct QuickConnectTarget {
    SessionType type = SessionType::ssh;
    std::optional<QString> user;
    QString host; // an IPv6 address without brackets
    std::optional<int> port;
    QString text; // the whole input without surrounding white space: what the palette hands on

    static std::optional<QuickConnectTarget> parse(const QString& input);
    // "ssh root@server1:2222"
    QString display() const;

    bool operator==(const QuickConnectTarget&) const = default;
};

} // namespace kol

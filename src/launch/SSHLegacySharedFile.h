#pragma once
// The file "ssh-anciens-algorithmes.json": {"hosts": {"host:port": {...}}, "version": 1}.
// Only the eight names of the shared table and the MAC names reach it; other names live in memory.

#include "launch/SSHLegacyEntry.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace kol::SSHLegacySharedFile {

inline constexpr int version = 1;

// The names the file can hold in "algorithms", in their written order.
const std::vector<std::pair<QString, SSHLegacyKind>>& sharedAlgorithms();

struct Host {
    QStringList algorithms;                 // table names, in table order
    QString lastUsed;                       // ISO 8601 UTC, whole seconds
    QString since;
    std::optional<QStringList> sshExeOnly;  // MAC names; written only when not empty

    bool operator==(const Host&) const = default;

    // Nothing when the entry holds neither a table name nor a MAC name.
    static std::optional<Host> from(const SSHLegacyEntry& entry);
    SSHLegacyEntry entry() const;

    nlohmann::json toJson() const;
    static Host fromJson(const nlohmann::json& json); // throws nlohmann::json::exception

    // "1970-01-01T00:00:00Z" form; negative values are written as 0.
    static QString date(int64_t seconds);
    // Whole seconds of an internet date-time ("Z" or "+hh:mm", no fractions); 0 when unreadable.
    static int64_t seconds(const QString& text);
};

} // namespace kol::SSHLegacySharedFile

#pragma once
// What one server needs re-enabled: up to 8 names per algorithm list, with its dates.

#include "launch/SSHLegacyKind.h"

#include <QStringList>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

namespace kol {

struct SSHLegacyEntry {
    std::map<SSHLegacyKind, QStringList> names; // kinds with at least one name
    int64_t updated = 0;                        // seconds since 1970: last change or use
    int64_t since = 0;                          // seconds since 1970 first remembered; 0 unknown

    bool operator==(const SSHLegacyEntry&) const = default;

    QStringList list(SSHLegacyKind kind) const;
    bool isEmpty() const;
    // Every kind's names in kind order, repeats removed.
    QStringList allNames() const;
    // "-o" "Kind=+a,b" per non-empty kind; host key ssh-rsa also re-enables it for public keys.
    QStringList options() const;

    // The earlier file's form: the non-empty lists under the kinds' raw values, and "updated".
    nlohmann::json toJson() const;
    // Reads that form; throws nlohmann::json::exception on a wrong shape.
    static SSHLegacyEntry fromJson(const nlohmann::json& json);
};

} // namespace kol

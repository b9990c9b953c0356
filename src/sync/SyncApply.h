#pragma once
// The outcome of applying one received item, and an item held for the user's approval.

#include "crypto/SyncDocument.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace kol {

// Kept, with the received item exactly as it came, until the user approves or a newer version
// arrives.
struct SyncPendingApproval {
    QString id;
    QString type; // "session", "tunnel" or "macro"
    QString title;
    QStringList reasons; // one French sentence per risk
    SyncItem item;

    bool operator==(const SyncPendingApproval&) const = default;

    nlohmann::json toJson() const;
    // Throws DecodeError when a key is missing or of the wrong kind.
    static SyncPendingApproval fromJson(const nlohmann::json& object);
};

struct SyncApplyResult {
    enum class Kind { rejected, hostKeyMismatch, held, applied, skipped, proposed };
    Kind kind = Kind::skipped;
    QString text; // rejected: the French reason; hostKeyMismatch: the host
    std::optional<SyncPendingApproval> pending; // held

    bool operator==(const SyncApplyResult&) const = default;

    static SyncApplyResult rejected(const QString& why) { return {Kind::rejected, why, std::nullopt}; }
    static SyncApplyResult hostKeyMismatch(const QString& host) { return {Kind::hostKeyMismatch, host, std::nullopt}; }
    static SyncApplyResult held(SyncPendingApproval pending) { return {Kind::held, {}, std::move(pending)}; }
    static SyncApplyResult applied() { return {Kind::applied, {}, std::nullopt}; }
    static SyncApplyResult skipped() { return {Kind::skipped, {}, std::nullopt}; }
    static SyncApplyResult proposed() { return {Kind::proposed, {}, std::nullopt}; }
};

} // namespace kol

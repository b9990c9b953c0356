#pragma once
// A problem with one peer's file in the sync box, found by a pass: the file, the device name read
// from it when it could be opened, and what was wrong. A pass never fails for these; the user is
// told with message().

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace kol {

struct SyncIssue {
    enum class Kind {
        newerFormat,
        unreadable,
        invalid,
        otherKey,
        damaged,
        rollback,
        duplicateDeviceID,
        boxEmptied,
        boxRestored, // this device's own file was found older than its last write, and written again
    };

    QString file;  // for boxEmptied and boxRestored, this device's own file
    std::optional<QString> deviceName;
    Kind kind = Kind::unreadable;
    int64_t version = 0;  // newerFormat: the format version found
    QString detail;       // unreadable: the failure's description; invalid: a short French reason

    bool operator==(const SyncIssue&) const = default;
    const QString& id() const { return file; }

    // The French sentence shown for it; the payloads are not shown.
    QString message() const;
};

// One request this computer sent to join a team, as the team controller keeps it.
struct TeamPendingJoin {
    QUuid id;
    QString code;  // the invitation code typed in
    QString requestName;
    QString requestHash;
    QString memberName;
    QDateTime created;  // when the request was sent
    bool refused = false;  // the request was turned down
    // Set when the answer admitted this computer but was set aside here (the folder is followed
    // already, known under another owner, or the answer lacks what a join needs): why, as shown.
    std::optional<QString> setAside;

    bool operator==(const TeamPendingJoin&) const = default;

    // Keys "id", "code", "requestName", "requestHash", "memberName", "created", "refused", and
    // "setAside" only when set (older lists lack it).
    nlohmann::json toJson() const;
    // Throws DecodeError when a key is missing or holds the wrong kind of value.
    static TeamPendingJoin fromJson(const nlohmann::json& json);

    // The state line and its help text; a refusal wins over an expired wait.
    static QString stateText(bool refused, bool expired);
    static QString stateHelp(bool refused, bool expired);
};

} // namespace kol

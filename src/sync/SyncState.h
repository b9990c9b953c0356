#pragma once
// This device's persistent sync state, kept in sync-state.json: who it is in the box, what it has
// taken in from the other devices, the version of every item it knows to be in step, and what waits
// for the user. Maps are keyed by id and written sorted, so the file is stable from pass to pass.

#include "sync/SyncApply.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace kol {

// The version of one item last known to be in step between this computer and the box.
struct SyncLedgerEntry {
    QString type;
    int64_t modified = 0;
    uint64_t counter = 0;
    QString device;
    bool deleted = false;
    std::optional<QString> hash; // keyed hash of the local data after applying; none for tombstones

    bool operator==(const SyncLedgerEntry&) const = default;
};

// A received version the user chose to leave in its restricted form.
struct SyncDeclinedMark {
    int64_t modified = 0;
    QString device;

    bool operator==(const SyncDeclinedMark&) const = default;
};

struct SyncState {
    QString deviceID; // 32 lower-case hexadecimal characters
    QString deviceName;
    std::optional<QString> keyID; // lower-case hexadecimal key id of the key this state belongs to
    uint64_t counter = 0;
    std::map<QString, uint64_t> lastSeen;
    std::map<QString, QString> lastSeenFileHash;
    std::map<QString, SyncLedgerEntry> ledger;
    std::optional<QString> lastWrittenDigest;
    std::optional<QDateTime> lastSyncAt;
    std::map<QString, SyncPendingApproval> pending;
    std::map<QString, SyncDeclinedMark> declined;
    std::vector<int64_t> deletionLog;
    std::map<QString, int64_t> retainedSecrets;
    std::optional<QString> hashScheme;
    std::optional<QString> hashKeyCheck;
    // Ids this computer had before its state was lost or set aside: their files are its own, left
    // in the box, and leave it at the next pass.
    std::vector<QString> formerDeviceIDs;
    // The other devices whose files the last pass that published, or had nothing to publish, read:
    // when all of them leave the box at once, this computer is likely alone in a box whose key
    // was changed elsewhere.
    std::vector<QString> boxPeers;

    bool operator==(const SyncState&) const = default;

    // A new device: 16 random bytes as its id, everything else empty. Throws Error when the random
    // source gives fewer bytes, rather than naming the device with an empty or short id.
    static SyncState fresh(const QString& deviceName);
    static bool isDeviceID(const QString& text);

    nlohmann::json toJson() const;
    // Throws DecodeError: a required key missing or of the wrong kind, a device id that is not 32
    // lower-case hexadecimal characters, a malformed date.
    static SyncState fromJson(const nlohmann::json& object);
    // The file's bytes: pretty-printed, keys sorted, optional values left out.
    QByteArray encode() const;
    // Throws DecodeError.
    static SyncState decode(const QByteArray& bytes);
};

} // namespace kol

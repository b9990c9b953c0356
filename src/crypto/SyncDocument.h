#pragma once
// The plaintext of one device's sync file: who wrote it, its sequence number, what it has seen of
// the other devices, and every item version it publishes. An item's content is a free JSONValue;
// only the local data layer knows the fields of the records inside.

#include "crypto/JSONValue.h"

#include <QSet>
#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace kol {

// One version of one synchronised item.
struct SyncItem {
    QString id;       // lower-case UUID text
    QString type;     // a SyncItemType name
    int64_t modified = 0; // milliseconds since 1970 UTC
    uint64_t counter = 0; // counter of the writer's file where this version first appeared
    QString device;   // id of the device that made this version
    bool deleted = false;
    std::optional<JSONValue> data; // absent on a tombstone read from a file

    // Texts under canonical equivalence, data by JSONValue equality (absent equals only absent).
    bool operator==(const SyncItem& other) const;

    // The item as a JSON object; a tombstone is written without "data".
    void write(JSONTextWriter& writer) const;
    // Throws DecodeError when a required key is missing or of the wrong kind. The value is consumed:
    // the item's data is moved out of it, not copied.
    static SyncItem read(JSONValue&& object);
    // For stored files built with nlohmann::json.
    nlohmann::json toJson() const;
    static SyncItem fromJson(const nlohmann::json& json);
};

// The writer of a document.
struct SyncDeviceInfo {
    QString id; // 32 lower-case hexadecimal characters
    QString name;
    QString platform;
    QString app;

    bool operator==(const SyncDeviceInfo& other) const;
};

struct SyncDocument {
    static inline const QString formatName = QStringLiteral("kolvenmark-sync");

    QString format = formatName;
    int64_t version = 1;
    SyncDeviceInfo device;
    uint64_t counter = 0;
    int64_t written = 0;
    std::map<QString, uint64_t> seen; // device id → highest counter taken in
    std::vector<SyncItem> items;

    bool operator==(const SyncDocument& other) const;

    // Compact JSON with sorted keys; the items in the order given (a null entry is skipped), so the
    // caller can write them in its own order without copying them. Throws JSONWriteError.
    void write(JSONTextWriter& writer, const std::vector<const SyncItem*>& order) const;
    // The items in list order.
    std::string text() const;
    // Throws DecodeError.
    static SyncDocument read(JSONValue&& object);
    static SyncDocument parse(std::string_view utf8);
};

namespace SyncItemType {
inline const QString session = QStringLiteral("session");
inline const QString folder = QStringLiteral("folder");
inline const QString credential = QStringLiteral("credential");
inline const QString macro = QStringLiteral("macro");
inline const QString tunnel = QStringLiteral("tunnel");
inline const QString hostkey = QStringLiteral("hostkey");
inline const QString setting = QStringLiteral("setting");
// The types whose losing live version the merge keeps as a separate copy.
const QSet<QString>& copiedOnConflict();
} // namespace SyncItemType

} // namespace kol

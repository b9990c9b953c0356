/*
 * Turns the sync state into JSON text and back, checking the kind of each value it reads. Decoding
 * parses the bytes, then fills a new state through small typed readers; encoding builds the object
 * and dumps it. A reader that meets a wrong value throws, so a caller gets a whole state or an
 * exception, never a half-filled one. A field added to the state has to be handled in both
 * directions, or it is lost at the next save and load.
 */
#include "sync/SyncState.h"

#include "crypto/SyncCrypto.h"
#include "model/Json.h"

#include <nlohmann/json.hpp>

namespace kol {

namespace {

using Json = nlohmann::json;

// Being noreturn lets the value readers end on a call to it without a return statement.
[[noreturn]] void refuse(const char* what)
{
    throw DecodeError(QStringLiteral("état de synchronisation illisible : %1").arg(QLatin1String(what)));
}

// An explicit null reads the same as a missing key. The pointer leads into `object`, so it is
// valid only while that object lives unchanged.
const Json* field(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Checks presence and kind only: an empty string is accepted, and callers needing more test it
// themselves, as fromJson does for deviceID.
QString requiredText(const Json& object, const char* key)
{
    const Json* value = field(object, key);
    if (!value || !value->is_string())
        refuse(key);
    return QString::fromStdString(value->get<std::string>());
}

// A value of the wrong kind is refused rather than read as absent, so damage does not pass for an
// unset option.
std::optional<QString> optionalText(const Json& object, const char* key)
{
    const Json* value = field(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        refuse(key);
    return QString::fromStdString(value->get<std::string>());
}

// The library stores a parsed 5 as unsigned but one built from a signed integer as signed, so both
// forms are taken. -1, 1.5 and "5" are refused.
uint64_t unsignedValue(const Json& value, const char* what)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0)
        return uint64_t(value.get<int64_t>());
    refuse(what);
}

int64_t signedValue(const Json& value, const char* what)
{
    // is_number_integer is also true for unsigned values; excluding them here sends them through
    // the range test below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    // 9223372036854775807 passes; one more is refused instead of wrapping to a negative time.
    if (value.is_number_unsigned() && value.get<uint64_t>() <= uint64_t(INT64_MAX))
        return int64_t(value.get<uint64_t>());
    refuse(what);
}

// Nothing is coerced: 0, 1 or "true" is refused like a missing key.
bool requiredBool(const Json& object, const char* key)
{
    const Json* value = field(object, key);
    if (!value || !value->is_boolean())
        refuse(key);
    return value->get<bool>();
}

// A map member: absent gives nothing to read; anything but an object is refused.
const Json* mapField(const Json& object, const char* key)
{
    const Json* value = field(object, key);
    if (value && !value->is_object())
        refuse(key);
    return value;
}

Json ledgerJson(const SyncLedgerEntry& entry)
{
    Json out{{"type", entry.type.toStdString()}, {"modified", entry.modified}, {"counter", entry.counter},
             {"device", entry.device.toStdString()}, {"deleted", entry.deleted}};
    if (entry.hash)
        out["hash"] = entry.hash->toStdString();
    return out;
}

// All members but the hash are required. One bad entry refuses the whole state, since dropping it
// alone would lose the record of a version in step.
SyncLedgerEntry ledgerEntry(const Json& object)
{
    if (!object.is_object())
        refuse("ledger");
    SyncLedgerEntry entry;
    entry.type = requiredText(object, "type");
    const Json* modified = field(object, "modified");
    const Json* counter = field(object, "counter");
    // Both pointers are dereferenced below, so absence has to be ruled out first.
    if (!modified || !counter)
        refuse("ledger");
    entry.modified = signedValue(*modified, "ledger");
    entry.counter = unsignedValue(*counter, "ledger");
    entry.device = requiredText(object, "device");
    entry.deleted = requiredBool(object, "deleted");
    entry.hash = optionalText(object, "hash");
    return entry;
}

// The well-formed device ids other than `own` of an optional array.
std::vector<QString> otherDeviceIDs(const Json& object, const char* key, const QString& own)
{
    std::vector<QString> out;
    const Json* ids = field(object, key);
    if (!ids)
        return out;
    if (!ids->is_array())
        refuse(key);
    // Entries that are not strings, are malformed or equal `own` are skipped without an error,
    // whereas a container of the wrong kind is refused. Order and duplicates are kept.
    for (const Json& id : *ids)
        if (id.is_string()) {
            const QString text = QString::fromStdString(id.get<std::string>());
            if (SyncState::isDeviceID(text) && text != own)
                out.push_back(text);
        }
    return out;
}

} // namespace

// Explicit ranges admit only ASCII digits and a to f; upper-case hexadecimal is refused, so one id
// has a single spelling.
bool SyncState::isDeviceID(const QString& text)
{
    if (text.size() != 32)
        return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

SyncState SyncState::fresh(const QString& deviceName)
{
    // Two digits a byte: 16 bytes give the 32 characters isDeviceID requires, without which
    // fromJson would refuse the saved state.
    const QByteArray bytes = SyncCrypto::randomBytes(16);
    if (bytes.size() != 16)
        throw Error(QStringLiteral("Le générateur aléatoire n'a pas répondu : l'identifiant de cet appareil ne peut pas être créé."));
    SyncState state;
    state.deviceID = hexString(bytes);
    state.deviceName = deviceName;
    return state;
}

nlohmann::json SyncState::toJson() const
{
    // Set to an object explicitly because a default Json is null: with no entries, this writes {}
    // instead of null.
    Json seen = Json::object();
    for (const auto& [id, counter] : lastSeen)
        seen[id.toStdString()] = counter;
    Json seenHashes = Json::object();
    for (const auto& [id, hash] : lastSeenFileHash)
        seenHashes[id.toStdString()] = hash.toStdString();
    Json ledgerObject = Json::object();
    for (const auto& [id, entry] : ledger)
        ledgerObject[id.toStdString()] = ledgerJson(entry);
    Json pendingObject = Json::object();
    for (const auto& [id, approval] : pending)
        pendingObject[id.toStdString()] = approval.toJson();
    Json declinedObject = Json::object();
    for (const auto& [id, mark] : declined)
        declinedObject[id.toStdString()] = Json{{"modified", mark.modified}, {"device", mark.device.toStdString()}};
    Json deletions = Json::array();
    for (int64_t time : deletionLog)
        deletions.push_back(time);
    Json retained = Json::object();
    for (const auto& [id, time] : retainedSecrets)
        retained[id.toStdString()] = time;

    Json out{{"deviceID", deviceID.toStdString()},
             {"deviceName", deviceName.toStdString()},
             {"counter", counter},
             {"lastSeen", seen},
             {"lastSeenFileHash", seenHashes},
             {"ledger", ledgerObject},
             {"pending", pendingObject},
             {"declined", declinedObject},
             {"deletionLog", deletions},
             {"retainedSecrets", retained}};
    // fromJson reads a missing key as no value, so leaving these out survives the round trip.
    if (keyID)
        out["keyID"] = keyID->toStdString();
    if (lastWrittenDigest)
        out["lastWrittenDigest"] = lastWrittenDigest->toStdString();
    if (lastSyncAt)
        out["lastSyncAt"] = json::date(*lastSyncAt);
    if (hashScheme)
        out["hashScheme"] = hashScheme->toStdString();
    if (hashKeyCheck)
        out["hashKeyCheck"] = hashKeyCheck->toStdString();
    // The pairs hold pointers, so neither vector is copied. An empty list is left out and comes
    // back empty.
    for (const auto& [key, ids] : {std::pair{"formerDeviceIDs", &formerDeviceIDs}, std::pair{"boxPeers", &boxPeers}})
        if (!ids->empty()) {
            Json array = Json::array();
            for (const QString& id : *ids)
                array.push_back(id.toStdString());
            out[key] = array;
        }
    return out;
}

// Missing maps, lists and counter keep their defaults, and unknown keys are ignored, so the next
// encode drops them. deviceID is read first because the id lists at the end are filtered against
// it.
SyncState SyncState::fromJson(const nlohmann::json& object)
{
    if (!object.is_object())
        refuse("racine");
    SyncState state;
    state.deviceID = requiredText(object, "deviceID");
    // The id names this device's file in the box: anything else would publish under a name no
    // other device accepts, or under another device's name.
    if (!isDeviceID(state.deviceID))
        refuse("deviceID");
    state.deviceName = requiredText(object, "deviceName");
    state.keyID = optionalText(object, "keyID");
    if (const Json* counter = field(object, "counter"))
        state.counter = unsignedValue(*counter, "counter");
    if (const Json* seen = mapField(object, "lastSeen"))
        for (const auto& [id, value] : seen->items())
            state.lastSeen[QString::fromStdString(id)] = unsignedValue(value, "lastSeen");
    if (const Json* hashes = mapField(object, "lastSeenFileHash"))
        for (const auto& [id, value] : hashes->items()) {
            if (!value.is_string())
                refuse("lastSeenFileHash");
            state.lastSeenFileHash[QString::fromStdString(id)] = QString::fromStdString(value.get<std::string>());
        }
    if (const Json* ledger = mapField(object, "ledger"))
        for (const auto& [id, value] : ledger->items())
            state.ledger[QString::fromStdString(id)] = ledgerEntry(value);
    state.lastWrittenDigest = optionalText(object, "lastWrittenDigest");
    // Absent means no recorded sync. A date that is there but does not parse is refused, so it
    // cannot be mistaken for that case.
    if (const std::optional<QString> date = optionalText(object, "lastSyncAt")) {
        state.lastSyncAt = json::parseDate(*date);
        if (!state.lastSyncAt)
            refuse("lastSyncAt");
    }
    if (const Json* pending = mapField(object, "pending"))
        for (const auto& [id, value] : pending->items())
            state.pending[QString::fromStdString(id)] = SyncPendingApproval::fromJson(value);
    if (const Json* declined = mapField(object, "declined"))
        for (const auto& [id, value] : declined->items()) {
            // The presence test has to come first: operator[] on a const object must not be given
            // a missing key. A null "modified" gets past it and is refused by signedValue.
            if (!value.is_object() || !value.contains("modified"))
                refuse("declined");
            state.declined[QString::fromStdString(id)] =
                SyncDeclinedMark{signedValue(value["modified"], "declined"), requiredText(value, "device")};
        }
    if (const Json* deletions = field(object, "deletionLog")) {
        if (!deletions->is_array())
            refuse("deletionLog");
        for (const Json& time : *deletions)
            state.deletionLog.push_back(signedValue(time, "deletionLog"));
    }
    if (const Json* retained = mapField(object, "retainedSecrets"))
        for (const auto& [id, value] : retained->items())
            state.retainedSecrets[QString::fromStdString(id)] = signedValue(value, "retainedSecrets");
    state.hashScheme = optionalText(object, "hashScheme");
    state.hashKeyCheck = optionalText(object, "hashKeyCheck");
    // Only well-formed ids other than this one: anything else would name no file of ours.
    state.formerDeviceIDs = otherDeviceIDs(object, "formerDeviceIDs", state.deviceID);
    state.boxPeers = otherDeviceIDs(object, "boxPeers", state.deviceID);
    return state;
}

// The final newline is plain whitespace to the parser, so decode accepts these bytes as they are.
QByteArray SyncState::encode() const
{
    return QByteArray::fromStdString(toJson().dump(2)) + '\n';
}

SyncState SyncState::decode(const QByteArray& bytes)
{
    Json root;
    try {
        // The range is bounded by size(), not by a terminator. Empty input is a parse error and so
        // is refused.
        root = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception&) {
        refuse("JSON");
    }
    // Library exceptions raised while reading become a DecodeError too; one thrown by refuse
    // passes through with its more precise message.
    try {
        return fromJson(root);
    } catch (const Json::exception&) {
        refuse("JSON");
    }
}

} // namespace kol

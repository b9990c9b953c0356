/*
 * Holds what this computer remembers of each team folder between runs: a floor for the members
 * version, journal counts, item floors and similar marks to compare an incoming state with.
 * raise() moves the marks forward without checking the state, so the caller must have accepted it
 * first. raiseToRemoval() records a removal, and disown() is the one method here that can lower
 * minVersion. TeamStateFile maps the whole set to one JSON document, and load() reports unreadable
 * content instead of throwing a decode error.
 */
#include "team/TeamFolderLocal.h"

#include "model/AppPaths.h"
#include "model/Json.h"
#include "team/TeamFolderState.h"

#include <QFile>
#include <algorithm>

namespace kol {

namespace {

using json::Json;

// Turns an absent value into an error naming its key. The dereference relies on failMember() not
// returning.
template <typename T>
T required(const std::optional<T>& value, const char* key)
{
    if (!value)
        json::failMember(key);
    return *value;
}

// The result points into `object`, which must outlive it.
const Json& requiredMember(const Json& object, const char* key)
{
    const Json* value = json::member(object, key);
    if (!value)
        json::failMember(key);
    return *value;
}

} // namespace

TeamPasswordToChange TeamPasswordToChange::fromJson(const Json& value)
{
    json::requireObject(value, "toChange");
    TeamPasswordToChange entry;
    entry.credentialID = required(json::readString(value, "credentialID"), "credentialID");
    entry.credentialName = required(json::readString(value, "credentialName"), "credentialName");
    entry.memberName = required(json::readString(value, "memberName"), "memberName");
    entry.date = required(json::readInt64(value, "date"), "date");
    return entry;
}

Json TeamPasswordToChange::toJson() const
{
    return Json{{"credentialID", json::text(credentialID)},
                {"credentialName", json::text(credentialName)},
                {"memberName", json::text(memberName)},
                {"date", date}};
}

// minVersion, journalSeen and toChange must be present. signers, leftBoxes and items may be absent
// or null and then stay empty, which matches toJson() leaving them out when they hold nothing.
TeamFolderLocal TeamFolderLocal::fromJson(const Json& value)
{
    json::requireObject(value, "team-state");
    TeamFolderLocal local;
    local.ownerSigningKey = json::readString(value, "ownerSigningKey");
    local.minVersion = required(json::readInt64(value, "minVersion"), "minVersion");
    const Json& seen = requiredMember(value, "journalSeen");
    json::requireObject(seen, "journalSeen");
    for (const auto& [author, count] : seen.items()) {
        // A count that is not an exact integer fails the document; skipping it would silently
        // forget how far that author's journal had been seen.
        const std::optional<qint64> n = json::exactInt64(count);
        if (!n)
            json::failMember("journalSeen");
        local.journalSeen.insert(json::toQString(author), *n);
    }
    const Json& toChange = requiredMember(value, "toChange");
    if (!toChange.is_array())
        json::failMember("toChange");
    for (const Json& entry : toChange)
        local.toChange.append(TeamPasswordToChange::fromJson(entry));
    local.restoredAtVersion = json::readInt64(value, "restoredAtVersion");
    local.removedAtVersion = json::readInt64(value, "removedAtVersion");
    if (const Json* signers = json::member(value, "signers"); signers && !signers->is_null()) {
        json::requireObject(*signers, "signers");
        for (const auto& [version, author] : signers->items()) {
            bool number = false;
            // JSON object keys are text, so the version is parsed back from what toJson() wrote
            // with std::to_string. "12" gives 12, while "12a" leaves `number` false and fails.
            const qint64 v = json::toQString(version).toLongLong(&number);
            if (!number || !author.is_string())
                json::failMember("signers");
            local.signers.insert(v, json::toQString(author.get<std::string>()));
        }
    }
    if (const Json* boxes = json::member(value, "leftBoxes"); boxes && !boxes->is_null()) {
        if (!boxes->is_array())
            json::failMember("leftBoxes");
        for (const Json& box : *boxes) {
            if (!box.is_string())
                json::failMember("leftBoxes");
            // Going through leave() applies its rules to stored data too: empty and repeated names
            // are dropped and the list stays within leftBoxesKept.
            local.leave(json::toQString(box.get<std::string>()));
        }
    }
    if (const Json* items = json::member(value, "items"); items && !items->is_null()) {
        json::requireObject(*items, "items");
        for (const auto& [id, entry] : items->items()) {
            json::requireObject(entry, "items");
            TeamItemFloor floor;
            floor.modified = required(json::readInt64(entry, "modified"), "modified");
            floor.name = required(json::readString(entry, "name"), "name");
            // An entry without these two still loads, as not deleted and with epoch 0; modified
            // and name have no such fallback.
            floor.deleted = json::readBool(entry, "deleted").value_or(false);
            floor.epoch = json::readInt64(entry, "epoch").value_or(0);
            local.items.insert(json::toQString(id), floor);
        }
    }
    return local;
}

// Both marks can only go up. With minVersion 7 and no removal recorded, version 5 leaves
// minVersion at 7 and sets removedAtVersion to 5.
void TeamFolderLocal::raiseToRemoval(qint64 version)
{
    minVersion = std::max(minVersion, version);
    removedAtVersion = std::max(removedAtVersion.value_or(0), version);
}

// True only when the head lies behind minVersion and each version in the gap has a recorded signer
// who is no longer a member and is listed as removed. With head 5 and minVersion 7, the signers of
// 6 and 7 must both pass.
bool TeamFolderLocal::disowns(const TeamFolderState& state) const
{
    const qint64 head = state.head.version;
    // A head at or above the floor leaves no gap. Returning here also means the loop runs at least
    // once, so the final true does not come from an empty range.
    if (head <= 0 || head >= minVersion)
        return false;
    for (qint64 version = head + 1; version <= minVersion; ++version) {
        const QString signer = signers.value(version);
        // value() gives an empty string for a version whose signer was not kept; an unknown signer
        // counts against disowning.
        if (signer.isEmpty() || state.head.member(signer))
            return false;
        const bool removed = std::any_of(state.head.removed.begin(), state.head.removed.end(),
                                         [&](const TeamRemovedMember& former) { return former.id == signer; });
        if (!removed)
            return false;
    }
    return true;
}

// Repeats the test itself, so calling it with a state that does not qualify changes nothing.
void TeamFolderLocal::disown(const TeamFolderState& state)
{
    if (!disowns(state))
        return;
    minVersion = state.head.version;
    // Signers above the lowered floor belong to the abandoned versions. Left in place, they could
    // be taken for the authors of new versions with the same numbers. erase() returns the next
    // iterator, so an erased one is not advanced.
    for (auto it = signers.begin(); it != signers.end();)
        it = it.key() > minVersion ? signers.erase(it) : std::next(it);
}

// The list runs from oldest to newest: past the limit, the first name goes. A name already present
// keeps its place and does not move to the end.
void TeamFolderLocal::leave(const QString& box)
{
    if (box.isEmpty() || leftBoxes.contains(box))
        return;
    leftBoxes.append(box);
    while (leftBoxes.size() > leftBoxesKept)
        leftBoxes.removeFirst();
}

bool TeamFolderLocal::hasLeft(const QString& box) const { return !box.isEmpty() && leftBoxes.contains(box); }

void TeamFolderLocal::raise(const TeamFolderState& state)
{
    // Raised first, because the window of signers just below is measured from the new value.
    minVersion = std::max(minVersion, state.head.version);
    // Versions too far under the floor are not recorded: if signersKept were 10 and minVersion
    // 100, only versions from 91 on would go in.
    for (const auto& [version, author] : state.versionAuthors)
        if (version > minVersion - signersKept)
            signers.insert(version, author);
    // Trims entries left from earlier calls. It needs signers ordered by key, so that begin() is
    // the lowest version.
    while (signers.size() > signersKept)
        signers.erase(signers.begin());
    // Only a head strictly past the removal clears the mark; a state at the removal version itself
    // leaves it set.
    if (removedAtVersion && state.head.version > *removedAtVersion)
        removedAtVersion.reset();
    // Takes the larger count per author: 12 stored and 9 in the state keeps 12. Authors the state
    // does not mention keep their count.
    for (const auto& [author, count] : state.journalCounts)
        journalSeen[author] = std::max(journalSeen.value(author, 0), count);
    for (const auto& [id, versions] : state.itemVersions) {
        if (versions.isEmpty())
            continue;
        // The winner is the last accepted version; a key change rewrites it under another name
        // with the same time, which moves the floor to the new file.
        const TeamItemVersion& newest = versions.last();
        // With a floor at time 200, a newest version at 150 changes nothing and one at 200 or
        // later replaces it. The epoch stored is that of the state's head.
        const auto floor = items.constFind(id);
        if (floor == items.constEnd() || newest.modified >= floor->modified)
            items.insert(id, TeamItemFloor{newest.modified, newest.name, newest.deleted, state.head.epoch});
    }
}

Json TeamFolderLocal::toJson() const
{
    Json seen = Json::object();
    for (auto it = journalSeen.cbegin(); it != journalSeen.cend(); ++it)
        seen[it.key().toStdString()] = it.value();
    Json passwords = Json::array();
    for (const TeamPasswordToChange& entry : toChange)
        passwords.push_back(entry.toJson());
    Json object{{"minVersion", minVersion}, {"journalSeen", std::move(seen)}, {"toChange", std::move(passwords)}};
    // Optional marks are written only when set, so a reload gives an empty optional again and not
    // a zero that would read as a version.
    if (ownerSigningKey)
        object["ownerSigningKey"] = json::text(*ownerSigningKey);
    if (restoredAtVersion)
        object["restoredAtVersion"] = *restoredAtVersion;
    if (removedAtVersion)
        object["removedAtVersion"] = *removedAtVersion;
    if (!signers.isEmpty()) {
        Json byVersion = Json::object();
        for (auto it = signers.cbegin(); it != signers.cend(); ++it)
            byVersion[std::to_string(it.key())] = json::text(it.value());
        object["signers"] = std::move(byVersion);
    }
    if (!leftBoxes.isEmpty()) {
        Json boxes = Json::array();
        for (const QString& box : leftBoxes)
            boxes.push_back(json::text(box));
        object["leftBoxes"] = std::move(boxes);
    }
    if (!items.isEmpty()) {
        Json floors = Json::object();
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            floors[it.key().toStdString()] =
                Json{{"modified", it->modified}, {"name", json::text(it->name)}, {"deleted", it->deleted},
                     {"epoch", it->epoch}};
        object["items"] = std::move(floors);
    }
    return object;
}

namespace TeamStateFile {

QString path()
{
    return AppPaths::applicationData() + QStringLiteral("/team-state.json");
}

TeamFolderLocals decode(const QByteArray& bytes)
{
    // The last argument turns parser exceptions off; bad input gives a discarded value, which must
    // be tested before the document is used.
    const Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded())
        json::failMember("team-state");
    json::requireObject(document, "team-state");
    TeamFolderLocals locals;
    // One malformed folder entry fails the whole decode, so a caller does not get a partial set.
    for (const auto& [folder, entry] : document.items())
        locals.insert(json::toQString(folder), TeamFolderLocal::fromJson(entry));
    return locals;
}

QByteArray encode(const TeamFolderLocals& locals)
{
    Json document = Json::object();
    for (auto it = locals.cbegin(); it != locals.cend(); ++it)
        document[it.key().toStdString()] = it.value().toJson();
    // Texts that are not valid UTF-8 cannot come from a QString; replace rather than throw anyway.
    const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The second value is true when a file exists but could not be opened, read or decoded. A missing
// file is the normal first start and gives an empty result.
Loaded load(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, true};
    const QByteArray bytes = file.readAll();
    // readAll() does not signal failure through its return value, so a read cut short shows only
    // in error().
    if (file.error() != QFileDevice::NoError)
        return {{}, true};
    try {
        return {decode(bytes), false};
    } catch (const DecodeError&) {
        return {{}, true};
    }
}

void save(const TeamFolderLocals& locals, bool setAsideFirst, const QString& path)
{
    // Encoding happens before the disk is touched, so an exception there leaves the old file in
    // place. Setting aside must precede the write, or it would move the new file away.
    const QByteArray bytes = encode(locals);
    if (setAsideFirst)
        AppPaths::setAside(path, QStringLiteral("illisible"));
    AppPaths::write(bytes, path);
}

} // namespace TeamStateFile

} // namespace kol

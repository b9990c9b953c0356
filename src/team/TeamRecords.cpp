/*
 * Converts member lists, items and deletion records between JSON and plain structs, gives issue
 * codes their text form, and checks the rules a decoded record has to meet. Decoding and judging
 * are separate steps: fromJson and decode only build the struct, and throw DecodeError for an
 * unknown role or a missing list. isWellFormed, followsEpochRule and matches then answer with a
 * bool, so a caller must ask them before relying on a decoded body. No state is kept between
 * calls.
 */
#include "team/TeamRecords.h"

#include "crypto/SyncCrypto.h"
#include "team/TeamIdentity.h"
#include "team/TeamJson.h"

#include <QSet>
#include <QUuid>

namespace kol {

namespace {

// A role text this build doesn't know makes the whole record fail instead of falling back to some
// default role. Nothing here catches the exception, so one such entry in a members list stops the
// entire body from decoding.
TeamRole decodeRole(const JSONValue& json)
{
    const std::optional<TeamRole> role = teamRoleFromString(TeamJson::string(json, "role"));
    if (!role)
        throw DecodeError(QStringLiteral("role"));
    return *role;
}

// The key is required, but an empty array is fine and gives an empty list. An entry that throws
// ends the loop and discards what was gathered, so a caller never sees a partial list.
template <typename T>
QList<T> list(const JSONValue& json, const char* key)
{
    const JSONValue* value = json.member(key);
    if (!value || !value->array())
        throw DecodeError(QString::fromLatin1(key));
    QList<T> result;
    for (const JSONValue& entry : *value->array())
        result.append(T::fromJson(entry));
    return result;
}

template <typename T>
JSONValue array(const QList<T>& records)
{
    JSONValue::Array out;
    for (const T& record : records)
        out.push_back(record.toJson());
    return JSONValue(std::move(out));
}

// The set collapses equal strings: for a, b, a it holds 2 entries against 3 in the list, which
// counts as a repeat. An empty list has none.
bool hasRepeats(const QStringList& keys) { return QSet<QString>(keys.cbegin(), keys.cend()).size() != keys.size(); }

// Stored rights belong to the role "member" alone, and list each key once.
bool rightsFitRole(TeamRole role, const std::optional<QStringList>& rights)
{
    // An empty list passes here and means a member without any stored rights; an absent list is
    // refused.
    if (role == TeamRole::member)
        return rights && !hasRepeats(*rights);
    // For the other roles the optional itself must be unset. A list that is present but empty is
    // refused too.
    return !rights;
}

} // namespace

// The id is derived from both public keys, so neither key can be exchanged while the id stays the
// same. The comparison is on text: an id spelled differently from what hexString writes fails, as
// does a key that isn't hex.
bool TeamMember::hasConsistentID() const
{
    const std::optional<QByteArray> encKey = bytesFromHex(enc);
    const std::optional<QByteArray> signKey = bytesFromHex(sign);
    return encKey && signKey && hexString(TeamPublicIdentity::memberID(*encKey, *signKey)) == id;
}

TeamMember TeamMember::fromJson(const JSONValue& json)
{
    TeamJson::object(json);
    // Values are assigned by position, and most are strings, so swapping two of them, such as enc
    // and sign, would still compile. Keep this order in step with the struct's fields.
    return TeamMember{TeamJson::string(json, "id"),          TeamJson::string(json, "name"),
                      TeamJson::string(json, "enc"),         TeamJson::string(json, "sign"),
                      decodeRole(json),                            TeamJson::integer(json, "added"),
                      TeamJson::string(json, "addedBy"),     TeamJson::optionalStrings(json, "rights")};
}

JSONValue TeamMember::toJson() const
{
    JSONValue::Object out{{"id", id},     {"name", name},   {"enc", enc},        {"sign", sign},
                          {"role", kol::toString(role)}, {"added", added}, {"addedBy", addedBy}};
    // An unset list leaves the key out while an empty one is written, because rightsFitRole treats
    // the two differently.
    if (rights)
        out.emplace("rights", TeamJson::fromStrings(*rights));
    return JSONValue(std::move(out));
}

TeamFolderMeta TeamFolderMeta::fromJson(const JSONValue& json)
{
    TeamJson::object(json);
    return {TeamJson::string(json, "id"), TeamJson::string(json, "name"), TeamJson::string(json, "team"),
            TeamJson::integer(json, "created")};
}

JSONValue TeamFolderMeta::toJson() const
{
    return JSONValue(JSONValue::Object{{"id", id}, {"name", name}, {"team", team}, {"created", created}});
}

TeamAnchor TeamAnchor::fromJson(const JSONValue& json)
{
    TeamJson::object(json);
    return {TeamJson::integer(json, "seq"), TeamJson::string(json, "hash")};
}

JSONValue TeamAnchor::toJson() const { return JSONValue(JSONValue::Object{{"seq", seq}, {"hash", hash}}); }

TeamRemovedMember TeamRemovedMember::fromJson(const JSONValue& json)
{
    TeamJson::object(json);
    TeamRemovedMember member{TeamJson::string(json, "id"),  TeamJson::string(json, "name"),
                             TeamJson::string(json, "enc"), TeamJson::string(json, "sign"),
                             decodeRole(json),                    TeamJson::integer(json, "at"),
                             std::nullopt,                  TeamJson::optionalStrings(json, "rights")};
    // The anchor is optional, so it starts unset in the initialiser above and is decoded only when
    // the key is there.
    if (const JSONValue* journal = TeamJson::member(json, "journal"))
        member.journal = TeamAnchor::fromJson(*journal);
    return member;
}

JSONValue TeamRemovedMember::toJson() const
{
    JSONValue::Object out{{"id", id},     {"name", name}, {"enc", enc},
                          {"sign", sign}, {"role", kol::toString(role)}, {"at", at}};
    if (journal)
        out.emplace("journal", journal->toJson());
    if (rights)
        out.emplace("rights", TeamJson::fromStrings(*rights));
    return JSONValue(std::move(out));
}

TeamMembersBody TeamMembersBody::fromJson(const JSONValue& json)
{
    TeamJson::object(json);
    const JSONValue* folder = json.member("folder");
    if (!folder)
        throw DecodeError(QStringLiteral("folder"));
    return TeamMembersBody{TeamJson::integer(json, "version"),
                           TeamJson::integer(json, "epoch"),
                           TeamJson::integer(json, "epochStart"),
                           TeamJson::integer(json, "written"),
                           TeamFolderMeta::fromJson(*folder),
                           list<TeamMember>(json, "members"),
                           list<TeamRemovedMember>(json, "removed"),
                           TeamJson::string(json, "relay")};
}

TeamMembersBody TeamMembersBody::decode(QByteArrayView utf8) { return fromJson(TeamJson::parseObject(utf8)); }

JSONValue TeamMembersBody::toJson() const
{
    return JSONValue(JSONValue::Object{{"version", version},
                                       {"epoch", epoch},
                                       {"epochStart", epochStart},
                                       {"written", written},
                                       {"folder", folder.toJson()},
                                       {"members", array(members)},
                                       {"removed", array(removed)},
                                       {"relay", relay}});
}

QByteArray TeamMembersBody::encoded() const { return TeamJson::encode(toJson()); }

QList<TeamMember> TeamMembersBody::owners() const
{
    QList<TeamMember> result;
    for (const TeamMember& m : members) {
        if (m.role == TeamRole::owner)
            result.append(m);
    }
    return result;
}

// The first owner in list order, or none. A list may name several owners; use owners() where all
// of them count.
std::optional<TeamMember> TeamMembersBody::owner() const
{
    for (const TeamMember& m : members) {
        if (m.role == TeamRole::owner)
            return m;
    }
    return std::nullopt;
}

std::optional<TeamMember> TeamMembersBody::member(const QString& id) const
{
    for (const TeamMember& m : members) {
        if (m.id == id)
            return m;
    }
    return std::nullopt;
}

// Current members are searched before former ones, so if an id stands in both lists the current
// name wins.
std::optional<QString> TeamMembersBody::nameOf(const QString& id) const
{
    if (const std::optional<TeamMember> current = member(id))
        return current->name;
    for (const TeamRemovedMember& former : removed) {
        if (former.id == id)
            return former.name;
    }
    return std::nullopt;
}

// Former members keep their key here so that what they signed while they belonged to the folder
// can still be checked. A key found this way says nothing about whether its holder was entitled to
// sign; the caller has to decide that. The result is empty for an unknown id and also for a key
// that isn't hex.
std::optional<QByteArray> TeamMembersBody::signingKey(const QString& id) const
{
    if (const std::optional<TeamMember> current = member(id))
        return bytesFromHex(current->sign);
    for (const TeamRemovedMember& former : removed) {
        if (former.id == id)
            return bytesFromHex(former.sign);
    }
    return std::nullopt;
}

// Checks one version by itself, without its predecessor. The envelopes must match the current
// members exactly: with members a and b, envelopes for a and b pass, while a alone, a b c, or a b
// b fail.
bool TeamMembersBody::isWellFormed(const TeamFileCodec::MembersExtension& extension) const
{
    QSet<QString> ids;
    for (const TeamMember& m : members) {
        if (ids.contains(m.id) || !m.hasConsistentID() || !TeamPublicIdentity::cleanName(m.name)
            || !rightsFitRole(m.role, m.rights))
            return false;
        ids.insert(m.id);
    }
    for (const TeamRemovedMember& former : removed) {
        if (!rightsFitRole(former.role, former.rights))
            return false;
    }
    QSet<QString> sealedFor;
    for (const TeamFileCodec::Envelope& envelope : extension.envelopes) {
        const QString id = hexString(envelope.member);
        // A repeat has to be caught here, since the set comparison below would no longer show it.
        if (sealedFor.contains(id))
            return false;
        sealedFor.insert(id);
    }
    if (sealedFor != ids)
        return false;
    const std::optional<QByteArray> secret = bytesFromHex(relay);
    // Lower case is required because followsEpochRule compares this value as text; the same 32
    // bytes in another case would pass for a changed value.
    return secret && secret->size() == 32 && relay == relay.toLower();
}

// Suppose the previous body has epoch 3 and epochStart 10, and this one is version 15. With
// rotation it must carry epoch 4, epochStart 15 and a different relay value; without it, epoch 3,
// epochStart 10 and the same relay value. The step from one version number to the next isn't
// checked here.
bool TeamMembersBody::followsEpochRule(const TeamMembersBody& previous, bool rotated) const
{
    if (rotated)
        return epoch == previous.epoch + 1 && epochStart == version && relay != previous.relay;
    return epoch == previous.epoch && epochStart == previous.epochStart && relay == previous.relay;
}

TeamItemBody TeamItemBody::fromJson(const JSONValue& json)
{
    TeamJson::object(json);
    TeamItemBody body{TeamJson::string(json, "type"),   TeamJson::string(json, "id"),
                      TeamJson::integer(json, "modified"), TeamJson::boolean(json, "deleted"),
                      std::nullopt,                      TeamJson::optionalString(json, "path")};
    // The payload is kept as raw JSON; its inner shape isn't examined here.
    if (const JSONValue* data = TeamJson::member(json, "data"))
        body.data = *data;
    return body;
}

TeamItemBody TeamItemBody::decode(QByteArrayView utf8) { return fromJson(TeamJson::parseObject(utf8)); }

JSONValue TeamItemBody::toJson() const
{
    JSONValue::Object out{{"type", type}, {"id", id}, {"modified", modified}, {"deleted", deleted}};
    if (data)
        out.emplace("data", *data);
    if (path)
        out.emplace("path", *path);
    return JSONValue(std::move(out));
}

QByteArray TeamItemBody::encoded() const { return TeamJson::encode(toJson()); }

// Writes the one spelling that idBytes accepts: lower case, with dashes, without braces.
QString TeamItemBody::idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }

std::optional<QByteArray> TeamItemBody::idBytes() const
{
    const QUuid uuid = QUuid::fromString(id);
    // QUuid::fromString returns the null UUID for text it can't parse, so a null result is
    // accepted only when the text really spells it out.
    if (uuid.isNull() && id != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    // The parser is more lenient than this format, taking upper case and braces as well. Comparing
    // with the text written back leaves each id a single valid spelling.
    if (uuid.toString(QUuid::WithoutBraces) != id)  // lower case, dashes, no braces
        return std::nullopt;
    return uuid.toRfc4122();
}

// Ties the body to the file it came in: the extension must be the 16 raw bytes of the body's own
// id. A deleted item may come without data, a live one may not.
bool TeamItemBody::matches(QByteArrayView extension) const
{
    const std::optional<QByteArray> bytes = idBytes();
    return bytes && *bytes == extension && !type.isEmpty() && (deleted || data.has_value());
}

TeamDeletionBody TeamDeletionBody::decode(QByteArrayView utf8)
{
    const JSONValue json = TeamJson::parseObject(utf8);
    return {TeamJson::integer(json, "v"), TeamJson::integer(json, "time")};
}

QByteArray TeamDeletionBody::encoded() const
{
    return TeamJson::encode(JSONValue(JSONValue::Object{{"v", v}, {"time", time}}));
}

// The same problem in the same file with the same detail gives the same text, so it can serve as a
// key. It contains the code's word, so rewording toString changes identities too.
QString TeamIssue::identity() const { return toString(code) + u'|' + file + u'|' + detail; }

QString TeamIssue::toString(Code code)
{
    // There is no default branch, which lets the compiler warn when a new code has no case. A
    // value outside the enum ends up as an empty string.
    switch (code) {
    case Code::signature: return QStringLiteral("signature");
    case Code::modified: return QStringLiteral("modified");
    case Code::malformed: return QStringLiteral("malformed");
    case Code::newerFormat: return QStringLiteral("newer-format");
    case Code::authorUnauthorized: return QStringLiteral("author-unauthorized");
    case Code::staleEpoch: return QStringLiteral("stale-epoch");
    case Code::transition: return QStringLiteral("transition");
    case Code::afterDeparture: return QStringLiteral("after-departure");
    case Code::journalChain: return QStringLiteral("journal-chain");
    case Code::journalTruncated: return QStringLiteral("journal-truncated");
    case Code::rollback: return QStringLiteral("rollback");
    case Code::vanished: return QStringLiteral("vanished");
    case Code::unsafeContent: return QStringLiteral("unsafe-content");
    case Code::ownerMismatch: return QStringLiteral("owner-mismatch");
    case Code::fork: return QStringLiteral("fork");
    case Code::leftBox: return QStringLiteral("left-box");
    }
    return {};
}

std::optional<TeamIssue::Code> TeamIssue::codeFromString(const QString& text)
{
    // Searches through toString, so the two directions can't drift apart. This relies on signature
    // being the first code, leftBox the last, and the values between them being consecutive; a
    // code added after leftBox wouldn't be found until the bound is moved.
    for (int c = int(Code::signature); c <= int(Code::leftBox); ++c) {
        if (toString(Code(c)) == text)
            return Code(c);
    }
    return std::nullopt;
}

} // namespace kol

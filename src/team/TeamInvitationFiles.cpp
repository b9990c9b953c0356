#include "team/TeamInvitationFiles.h"

#include "crypto/SyncCrypto.h"
#include "team/TeamBytes.h"
#include "team/TeamFileCodec.h"
#include "team/TeamJson.h"


namespace kol {

TeamInvitationError::TeamInvitationError(Kind kind)
    : Error(kind == Kind::malformed ? QStringLiteral("malformed")
            : kind == Kind::notForMe ? QStringLiteral("notForMe")
                                     : QStringLiteral("refused")),
      kind_(kind)
{
}

TeamJoinRequestBody TeamJoinRequestBody::decode(QByteArrayView utf8)
{
    const JSONValue json = TeamJson::parseObject(utf8);
    return {TeamJson::integer(json, "v"),    TeamJson::string(json, "name"), TeamJson::string(json, "enc"),
            TeamJson::string(json, "sign"),  TeamJson::integer(json, "time"),
            TeamJson::optionalString(json, "platform")};
}

QByteArray TeamJoinRequestBody::encoded() const
{
    JSONValue::Object out{{"v", v}, {"name", name}, {"enc", enc}, {"sign", sign}, {"time", time}};
    if (platform)
        out.emplace("platform", *platform);
    return TeamJson::encode(JSONValue(std::move(out)));
}

TeamJoinAnswerBody TeamJoinAnswerBody::decode(QByteArrayView utf8)
{
    const JSONValue json = TeamJson::parseObject(utf8);
    return {TeamJson::integer(json, "v"),
            TeamJson::optionalBoolean(json, "refused"),
            TeamJson::optionalString(json, "folder"),
            TeamJson::optionalString(json, "folderName"),
            TeamJson::optionalString(json, "team"),
            TeamJson::optionalString(json, "relay"),
            TeamJson::optionalString(json, "owner"),
            TeamJson::optionalString(json, "role"),
            TeamJson::optionalStrings(json, "rights")};
}

QByteArray TeamJoinAnswerBody::encoded() const
{
    JSONValue::Object out{{"v", v}};
    if (refused)
        out.emplace("refused", *refused);
    const std::pair<const char*, const std::optional<QString>*> texts[] = {
        {"folder", &folder}, {"folderName", &folderName}, {"team", &team},
        {"relay", &relay},   {"owner", &owner},           {"role", &role},
    };
    for (const auto& [key, value] : texts) {
        if (*value)
            out.emplace(key, **value);
    }
    if (rights)
        out.emplace("rights", TeamJson::fromStrings(*rights));
    return TeamJson::encode(JSONValue(std::move(out)));
}

TeamJoinAnswerBody TeamJoinAnswerBody::refusal()
{
    TeamJoinAnswerBody body;
    body.refused = true;
    return body;
}

namespace TeamInvitationFiles {

namespace {

using TeamBytes::Wiped;

[[noreturn]] void fail(TeamInvitationError::Kind kind) { throw TeamInvitationError(kind); }

std::optional<QByteArray> hexOfSize(const std::optional<QString>& text, qsizetype size)
{
    if (!text)
        return std::nullopt;
    std::optional<QByteArray> bytes = bytesFromHex(*text);
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return bytes;
}

QByteArray answerKey(QByteArrayView shared, QByteArrayView ephemeralPublic, QByteArrayView recipient)
{
    return TeamCrypto::hkdf(shared, ephemeralPublic.toByteArray() + recipient.toByteArray(),
                            "kolvenmark-team/v1/invite-answer", 32);
}

QByteArray fileNonce(const std::optional<QByteArray>& nonce)
{
    return nonce ? *nonce : SyncCrypto::randomBytes(SyncCrypto::nonceSize);
}

} // namespace

const QByteArray& zeroFolder()
{
    static const QByteArray zeros(16, '\0');
    return zeros;
}

File request(const TeamIdentity& identity, const TeamInviteCode& code, const QDateTime& now,
             const std::optional<QString>& platform, const std::optional<QByteArray>& nonce)
{
    const TeamPublicIdentity person = identity.publicIdentity();
    const TeamJoinRequestBody body{1,  identity.name, hexString(person.encryptionKey), hexString(person.signingKey),
                                   now.toMSecsSinceEpoch(), platform};
    Wiped key{code.inviteKey()};
    const QByteArray data = TeamFileCodec::write(
        {TeamFileKind::joinRequest, zeroFolder(), 1, 1, person.memberID(), {}, body.encoded()}, key.data,
        identity.signingSeed, fileNonce(nonce));
    return {data, TeamFileCodec::contentName(data)};
}

TeamJoinRequest openRequest(QByteArrayView data, const QString& name, const TeamInviteCode& code)
{
    using Kind = TeamInvitationError::Kind;
    try {
        if (TeamFileCodec::contentName(data) != name)
            fail(Kind::malformed);
        const TeamParsedFile file = TeamFileCodec::parse(data);
        if (file.kind != quint8(TeamFileKind::joinRequest) || file.folderID != zeroFolder() || file.epoch != 1
            || file.mv != 1 || !file.ext.isEmpty())
            fail(Kind::malformed);
        Wiped key{code.inviteKey()};
        const TeamJoinRequestBody body =
            TeamJoinRequestBody::decode(SyncCrypto::decrypt(file.cipher, key.data, file.nonce, file.aad));
        if (body.v != 1)
            fail(Kind::malformed);
        const std::optional<QByteArray> enc = hexOfSize(body.enc, 32);
        const std::optional<QByteArray> sign = hexOfSize(body.sign, 32);
        // A name is refused rather than cleaned: what the inviter approves is what the members see.
        if (!enc || !sign || TeamPublicIdentity::cleanName(body.name) != body.name)
            fail(Kind::malformed);
        const TeamPublicIdentity person{body.name, *enc, *sign};
        if (person.memberID() != file.author
            || !TeamCrypto::verify(file.signed_, file.signature, TeamCrypto::fileContext(), *sign))
            fail(Kind::malformed);
        return {name, TeamCrypto::sha256({data}), person, QDateTime::fromMSecsSinceEpoch(body.time, Qt::UTC)};
    } catch (const TeamInvitationError&) {
        throw;
    } catch (const std::exception&) {
        fail(Kind::malformed);
    }
}

File answer(const TeamJoinAnswerBody& body, QByteArrayView requestHash, const TeamPublicIdentity& to,
            const TeamIdentity& admin, const std::optional<QByteArray>& ephemeralSecret,
            const std::optional<QByteArray>& nonce)
{
    Wiped ephemeral{ephemeralSecret ? *ephemeralSecret : TeamCrypto::randomKey()};
    const QByteArray ephemeralPublic = TeamCrypto::encryptionPublicKey(ephemeral.data);
    Wiped shared{TeamCrypto::sharedSecret(ephemeral.data, to.encryptionKey)};
    Wiped key{answerKey(shared.data, ephemeralPublic, to.encryptionKey)};
    const std::optional<QByteArray> folder = body.folder ? bytesFromHex(*body.folder) : std::nullopt;
    const QByteArray folderID = folder && folder->size() == 16 ? *folder : zeroFolder();
    const QByteArray data = TeamFileCodec::write(
        {TeamFileKind::joinAnswer, folderID, 1, 1, admin.publicIdentity().memberID(),
         requestHash.toByteArray() + ephemeralPublic, body.encoded()},
        key.data, admin.signingSeed, fileNonce(nonce));
    return {data, answerName(requestHash)};
}

TeamJoinAnswerBody openAnswer(QByteArrayView data, QByteArrayView requestHash, const TeamIdentity& identity)
{
    using Kind = TeamInvitationError::Kind;
    TeamParsedFile file;
    try {
        file = TeamFileCodec::parse(data);
    } catch (const std::exception&) {
        fail(Kind::malformed);
    }
    if (file.kind != quint8(TeamFileKind::joinAnswer) || file.ext.size() != 64 || file.ext.first(32) != requestHash)
        fail(Kind::malformed);
    const QByteArray ephemeralPublic = file.ext.sliced(32);

    TeamJoinAnswerBody body;
    try {
        Wiped shared{TeamCrypto::sharedSecret(identity.encryptionSecret, ephemeralPublic)};
        const QByteArray ownPublic = TeamCrypto::encryptionPublicKey(identity.encryptionSecret);
        Wiped key{answerKey(shared.data, ephemeralPublic, ownPublic)};
        Wiped plain{SyncCrypto::decrypt(file.cipher, key.data, file.nonce, file.aad)};
        body = TeamJoinAnswerBody::decode(plain.data);
    } catch (const std::exception&) {
        fail(Kind::notForMe);
    }
    if (body.v != 1)
        fail(Kind::notForMe);
    if (body.refused.value_or(false))
        fail(Kind::refused);

    const std::optional<QByteArray> folder = hexOfSize(body.folder, 16);
    const std::optional<QByteArray> relay = hexOfSize(body.relay, 32);
    const std::optional<QByteArray> owner = hexOfSize(body.owner, 32);
    if (!folder || *folder != file.folderID || !relay || !owner || !body.team
        || !TeamPublicIdentity::cleanName(*body.team))
        fail(Kind::malformed);
    body.folder = hexString(*folder);
    body.relay = hexString(*relay);
    body.owner = hexString(*owner);
    return body;
}

QString answerName(QByteArrayView requestHash)
{
    return hexString(TeamCrypto::sha256({"kolvenmark-team/v1/invite-answer-name", requestHash}).first(16))
        + QStringLiteral(".kolteam");
}

} // namespace TeamInvitationFiles

} // namespace kol

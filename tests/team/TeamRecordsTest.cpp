// Members, item and folder-deleted bodies, roles and rights; the peer's members and item files open
// here and are written again byte for byte, and ours open in the peer.
#include "crypto/SyncCrypto.h"
#include "peers/CheckoutPaths.h"
#include "model/Errors.h"
#include "team/TeamFileCodec.h"
#include "team/TeamFileWriter.h"
#include "team/TeamError.h"
#include "team/TeamJson.h"
#include "team/TeamRecords.h"
#include "TeamFixtures.h"

#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// Takes the string's UTF-8 bytes unchanged, so the result can be compared byte for byte with an
// encoded body. A value that is not a JSON string throws.
QByteArray text(const nlohmann::json& value) { return QByteArray::fromStdString(value.get<std::string>()); }

// Runs the peer script; its standard output, or none when it refuses (exit 1) or fails to run.
std::optional<QByteArray> peer(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{kol::test::sourceDir() + QStringLiteral("/tests/peers/team_vectors.py")} + arguments);
    // A script that could not be started also makes waitForFinished return false, so it is
    // reported as a test failure here and not taken for a refusal.
    if (!process.waitForFinished(120'000)) {
        process.kill();
        // The killed process is waited for, so that the QProcess is not destroyed while its child
        // is still running.
        process.waitForFinished(5'000);
        ADD_FAILURE() << "the peer did not finish";
        return std::nullopt;
    }
    // The exit code has a meaning after a normal exit only, hence the test of the exit status
    // beside it.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// Writes the data under the given name and returns the full path. The QFile is closed when it goes
// out of scope, which flushes it, so the peer can read the whole file once this has returned. The
// path is good for as long as the caller keeps dir alive.
QString save(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return file.fileName();
}

// What the peer produced, loaded afresh by each test that builds one. The initializers run in the
// order of declaration, so fixture has to stay first: the other fields read from it. body is
// decoded from the clear text in the fixture, not decrypted from membersFile, which gives the
// tests an independent value to compare with.
struct PeerFolder {
    nlohmann::json fixture = teamFixture("folder.json");
    TeamIdentity owner = identityOf(fixture["identities"][0]);
    TeamIdentity member = identityOf(fixture["identities"][1]);
    TeamCrypto::KeyMap keys = keysOf(fixture["keys"]);
    QByteArray folder = fromHex(fixture["folder"]);
    QByteArray membersFile = teamFile(fixtureText(fixture["members"]["name"]));
    TeamMembersBody body = TeamMembersBody::decode(text(fixture["members"]["bodyText"]));
};

} // namespace

TEST(TeamRecords, ThePeersMembersFileOpensForEachMemberAndIsWrittenAgainByteForByte)
{
    const PeerFolder p;
    // A file's name is derived from its bytes, so the name listed in the fixture must come out
    // again from the content.
    EXPECT_EQ(TeamFileCodec::contentName(p.membersFile), fixtureText(p.fixture["members"]["name"]));
    const TeamParsedFile file = TeamFileCodec::parse(p.membersFile);
    ASSERT_EQ(file.kind, quint8(TeamFileKind::members));
    const TeamFileCodec::MembersExtension extension = TeamFileCodec::parseMembersExtension(file.ext);
    EXPECT_EQ(extension.previous, fromHex(p.fixture["previous"]));
    // Fatal on purpose: the loop below indexes both envelopes.
    ASSERT_EQ(extension.envelopes.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const TeamIdentity& who = i == 0 ? p.owner : p.member;
        EXPECT_EQ(extension.envelopes[i].member, who.publicIdentity().memberID());
        // Each member opens their own envelope with their own secret, and the folder, the epoch
        // and the member's id have to be given as well. What comes out is the whole key map, with
        // the keys of epochs 1 and 2, not just the key of the file's epoch.
        EXPECT_EQ(TeamCrypto::open(extension.envelopes[i].sealed, file.folderID, file.epoch,
                                   extension.envelopes[i].member, who.encryptionSecret),
                  p.keys);
    }
    const QByteArray plain = SyncCrypto::decrypt(file.cipher, p.keys.at(file.epoch), file.nonce, file.aad);
    const TeamMembersBody body = TeamMembersBody::decode(plain);
    EXPECT_EQ(body.encoded(), plain);  // one encoder on both sides: sorted, compact, "/" and "é" as they are
    EXPECT_TRUE(body.isWellFormed(extension));
    EXPECT_EQ(body.owner()->name, QStringLiteral("Léa Martin"));
    EXPECT_EQ(body.member(hexString(p.member.publicIdentity().memberID()))->rights,
              QStringList({"connect", "edit"}));
    // The anchor of a removed member's journal is a number and a hash of 64 hex digits, here "ab"
    // 32 times.
    EXPECT_EQ(body.removed[0].journal, (TeamAnchor{3, QStringLiteral("ab").repeated(32)}));
    // The author is stored in the file as raw bytes, while the body lists ids in hex. The signing
    // key comes from the body, so here the file has to be decrypted before its signature can be
    // verified.
    const auto signingKey = body.signingKey(hexString(file.author));
    ASSERT_TRUE(signingKey);
    EXPECT_TRUE(TeamCrypto::verify(file.signed_, file.signature, TeamCrypto::fileContext(), *signingKey));

    const auto ephemerals = p.fixture["members"]["ephemeral"];
    // The same bytes can come out again only if the nonce and each member's ephemeral are those
    // the peer used, so both are taken from the fixture. The next test leaves these arguments out.
    const TeamFileWriter::File ours =
        TeamFileWriter::members(body, extension.previous, p.keys, p.owner, fromHex(p.fixture["members"]["nonce"]),
                                [&](const TeamMember& m) { return fromHex(ephemerals[m.id.toStdString()]); });
    EXPECT_EQ(ours.data, p.membersFile);
    EXPECT_EQ(ours.name, fixtureText(p.fixture["members"]["name"]));
}

TEST(TeamRecords, OurMembersAndItemFilesOpenInThePeer)
{
    const PeerFolder p;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Our file continues the peer's: its version 2 becomes 3, and the previous hash written below
    // is the SHA-256 of the peer's whole members file.
    TeamMembersBody body = p.body;
    body.version = 3;
    body.written = 1700000999000;
    // The accent and the slash check that both sides write such characters the same way; an
    // escaped "/" or "É" on one side would make the body texts differ.
    body.folder.name = QStringLiteral("Équipe / réseau");
    const TeamFileWriter::File members = TeamFileWriter::members(body, TeamCrypto::sha256({p.membersFile}), p.keys, p.owner);
    const QString membersPath = save(dir, members.name, members.data);
    for (const TeamIdentity* who : {&p.owner, &p.member}) {
        const auto out = peer({"open-members", hexString(who->encryptionSecret), membersPath});
        // Fatal, since the next line dereferences the output.
        ASSERT_TRUE(out) << "the peer refused our members file";
        const auto opened = nlohmann::json::parse(out->toStdString());
        EXPECT_EQ(text(opened["bodyText"]), body.encoded());
        EXPECT_EQ(keysOf(opened["keys"]), p.keys);
        EXPECT_EQ(fromHex(opened["previous"]), TeamCrypto::sha256({p.membersFile}));
    }
    // A secret of the right length that belongs to neither member: no envelope may open with it.
    EXPECT_FALSE(peer({"open-members", hexString(QByteArray(32, 'z')), membersPath})) << "opened by a stranger";

    // The quotes, the slash and the accent in the note go through our JSON encoder and must come
    // back from the peer unchanged.
    TeamItemBody item{QStringLiteral("credential"), QStringLiteral("0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f"),
                      1700000000123, false, JSONValue(JSONValue::Object{{"user", "root"}, {"note", "a/b \"é\""}}),
                      QStringLiteral("Prod/Web")};
    const TeamFileWriter::File itemFile = TeamFileWriter::item(item, p.folder, 2, 3, p.keys.at(2), p.member);
    const QString itemPath = save(dir, itemFile.name, itemFile.data);
    const QString key = hexString(p.keys.at(2));
    // An optional equals a plain value only when it holds one, so a refusal by the peer fails here
    // too.
    EXPECT_EQ(peer({"open-item", key, hexString(p.member.publicIdentity().signingKey), itemPath}), item.encoded());
    // The key and the file are those of the call above; only the signing key differs, so it is the
    // signature check that must refuse.
    EXPECT_FALSE(peer({"open-item", key, hexString(p.owner.publicIdentity().signingKey), itemPath}))
        << "the signature of another member was accepted";
}

TEST(TeamRecords, ThePeersItemFileDecodesAndMatchesItsExtension)
{
    const PeerFolder p;
    const QByteArray data = teamFile(fixtureText(p.fixture["item"]["name"]));
    const TeamParsedFile file = TeamFileCodec::parse(data);
    const TeamItemBody body = TeamItemBody::decode(SyncCrypto::decrypt(file.cipher, p.keys.at(2), file.nonce, file.aad));
    // The extension carries the item's id outside the encrypted body, and matches() ties the two
    // together.
    EXPECT_TRUE(body.matches(file.ext));
    EXPECT_EQ(body.path, QStringLiteral("Prod/Web"));
    EXPECT_EQ(*body.data->member("host")->string(), "srv/01.example.org");
    // Encoding the decoded body must give the peer's text again, so decoding has lost nothing and
    // both sides order and format the keys alike.
    EXPECT_EQ(body.encoded(), text(p.fixture["item"]["bodyText"]));
}

TEST(TeamRecords, MembersBodyDecodingIsStrictWhereItMustBe)
{
    const PeerFolder p;
    const JSONValue original = TeamJson::parseObject(p.body.encoded());
    // Every case starts from a new copy of the original, so one edit does not carry over into the
    // next.
    const auto edited = [&](std::function<void(JSONValue::Object&)> change) {
        JSONValue copy = original;
        change(*copy.object());
        return TeamJson::encode(copy);
    };
    // Gives the entry at index 1 of the list, the plain member, since the owner comes first. It is
    // a reference into the object passed in, so an edit through it changes the copy being encoded.
    const auto firstMember = [](JSONValue::Object& o) -> JSONValue::Object& {
        return *(*o["members"].array())[1].object();
    };
    // What decoding insists on: relay and removed must be there, the version must be a number, and
    // a role must be spelled exactly. Rights may be absent or null, and an unknown key is let
    // through, so a body with an added field can still be read.
    const struct {
        const char* what;
        QByteArray json;
        bool decodes;
    } cases[] = {
        {"as written", p.body.encoded(), true},
        {"without relay", edited([](auto& o) { o.erase("relay"); }), false},
        {"without removed", edited([](auto& o) { o.erase("removed"); }), false},
        {"a member without rights", edited([&](auto& o) { firstMember(o).erase("rights"); }), true},
        {"a member with rights null", edited([&](auto& o) { firstMember(o)["rights"] = JSONValue(); }), true},
        {"an unknown role", edited([&](auto& o) { firstMember(o)["role"] = "superuser"; }), false},
        {"a role in upper case", edited([&](auto& o) { firstMember(o)["role"] = "MEMBER"; }), false},
        {"version as text", edited([](auto& o) { o["version"] = "2"; }), false},
        {"an unknown key", edited([](auto& o) { o["later"] = true; }), true},
        {"not an object", "[]", false},
    };
    for (const auto& c : cases) {
        bool decoded = true;
        // Only DecodeError counts as a refusal; any other exception leaves the loop and fails the
        // test.
        try {
            TeamMembersBody::decode(c.json);
        } catch (const DecodeError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.what;
    }
    // Index 3 is the case "a member without rights"; a case inserted before it would shift it.
    const TeamMembersBody noRights = TeamMembersBody::decode(cases[3].json);
    EXPECT_FALSE(noRights.members[1].rights);
    // Absent rights are left out when the body is encoded, not written as null.
    EXPECT_FALSE(noRights.encoded().contains("null"));
}

TEST(TeamRecords, WellFormedMembersBodiesAndTheEpochRule)
{
    const PeerFolder p;
    const TeamFileCodec::MembersExtension extension =
        TeamFileCodec::parseMembersExtension(TeamFileCodec::parse(p.membersFile).ext);
    const auto with = [&](std::function<void(TeamMembersBody&)> change) {
        TeamMembersBody body = p.body;
        change(body);
        return body;
    };
    auto extra = extension;
    // An id of 16 bytes that is not in the body, with arbitrary sealed bytes: isWellFormed() has
    // to compare ids, and no envelope is opened.
    extra.envelopes.append({QByteArray(16, 'x'), QByteArray(60, 'y')});
    auto missing = extension;
    missing.envelopes.removeLast();
    auto twice = extension;
    // There are still two envelopes for two members, so comparing the counts would not be enough:
    // one member has two and the other none.
    twice.envelopes[1] = twice.envelopes[0];
    // Each row changes one thing in a valid pair of body and extension. The relay is 64 lower-case
    // hex digits, so chopping two leaves 62, or 31 bytes. The name of 49 letters is plain ASCII
    // and so takes 49 bytes.
    const struct {
        const char* what;
        TeamMembersBody body;
        TeamFileCodec::MembersExtension extension;
        bool wellFormed;
    } cases[] = {
        {"as written", p.body, extension, true},
        {"relay in upper case", with([](auto& b) { b.relay = b.relay.toUpper(); }), extension, false},
        {"relay of 31 bytes", with([](auto& b) { b.relay.chop(2); }), extension, false},
        {"an admin with rights", with([](auto& b) { b.members[1].role = TeamRole::admin; }), extension, false},
        {"an admin without rights",
         with([](auto& b) { b.members[1].role = TeamRole::admin;
             // The role alone is not enough: an admin may have no stored rights, while a plain
             // member must have them, as the rows before and after this one show.
             b.members[1].rights.reset(); }), extension, true},
        {"a member without rights", with([](auto& b) { b.members[1].rights.reset(); }), extension, false},
        {"a member repeating a right", with([](auto& b) { b.members[1].rights->append("edit"); }), extension, false},
        {"a former member with rights",
         with([](auto& b) { b.removed[0].rights = QStringList{"connect"}; }), extension, false},
        {"an id in upper case", with([](auto& b) { b.members[1].id = b.members[1].id.toUpper(); }), extension, false},
        {"a name with a tab", with([](auto& b) { b.members[1].name = "Bo\tb"; }), extension, false},
        {"a name with a space at its end", with([](auto& b) { b.members[1].name += ' '; }), extension, true},
        {"a name of 49 bytes", with([](auto& b) { b.members[1].name = QString(49, u'b'); }), extension, false},
        {"a member listed twice", with([](auto& b) { b.members.append(b.members[1]); }), extension, false},
        {"an envelope for a non-member", p.body, extra, false},
        {"no envelope for a member", p.body, missing, false},
        {"one member's envelope twice", p.body, twice, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.body.isWellFormed(c.extension), c.wellFormed) << c.what;

    const TeamMembersBody& before = p.body;  // version 2, epoch 2, started at 2
    // Builds version 3 on top of version 2 with the given epoch, epoch start and, if asked,
    // another relay. The second argument of followsEpochRule() says whether something called for a
    // rotation.
    const auto next = [&](qint64 epoch, qint64 start, bool newRelay) {
        TeamMembersBody body = before;
        body.version = 3;
        body.epoch = epoch;
        body.epochStart = start;
        if (newRelay)
            body.relay = QString(64, u'e');
        return body;
    };
    // Without a rotation the epoch, its start and the relay all stay as they were.
    EXPECT_TRUE(next(2, 2, false).followsEpochRule(before, false));
    EXPECT_FALSE(next(2, 2, true).followsEpochRule(before, false)) << "relay changed without a rotation";
    EXPECT_FALSE(next(3, 3, true).followsEpochRule(before, false)) << "rotated when nothing called for it";
    // A proper rotation changes three things together: epoch 2 becomes 3, epochStart becomes the
    // new version 3, and the relay is replaced. Each refusal below breaks one of them.
    EXPECT_TRUE(next(3, 3, true).followsEpochRule(before, true));
    EXPECT_FALSE(next(3, 2, true).followsEpochRule(before, true)) << "epochStart is not the new version";
    EXPECT_FALSE(next(3, 3, false).followsEpochRule(before, true)) << "rotation kept the relay";
    EXPECT_FALSE(next(4, 3, true).followsEpochRule(before, true)) << "skipped an epoch";
}

TEST(TeamRecords, MemberIdsSigningKeysAndOwners)
{
    const PeerFolder p;
    TeamMember member = p.body.members[1];
    EXPECT_TRUE(member.hasConsistentID());
    member.name = QStringLiteral("Autre nom");
    EXPECT_TRUE(member.hasConsistentID()) << "the name takes no part";
    // The same bytes in upper-case hex: the id is compared as text, so it no longer agrees with
    // the keys.
    member.id = member.id.toUpper();
    EXPECT_FALSE(member.hasConsistentID());
    member = p.body.members[1];
    // Keeps the length but is not hex, so it must be refused and not decoded in part.
    member.enc = QStringLiteral("zz") + member.enc.mid(2);
    EXPECT_FALSE(member.hasConsistentID());

    TeamMembersBody body = p.body;
    const QString formerID = body.removed[0].id;
    // The key of a former member can still be looked up, so the files they signed can still be
    // verified.
    EXPECT_EQ(body.signingKey(formerID), QByteArray(32, '\x22'));
    TeamRemovedMember again = body.removed[0];
    // Puts one id in both lists, to show which of them signingKey() goes by.
    again.id = body.members[1].id;
    body.removed.append(again);
    EXPECT_EQ(body.signingKey(body.members[1].id), bytesFromHex(body.members[1].sign)) << "the current member wins";
    EXPECT_FALSE(body.signingKey(QString(32, u'9')));
    // Takes the role from the folder's only owner; owner() must then give none and not fall back
    // on an admin.
    body.members[0].role = TeamRole::admin;
    EXPECT_TRUE(body.owners().isEmpty());
    EXPECT_FALSE(body.owner());
}

TEST(TeamRecords, ItemBodiesAndTheFolderDeletedBody)
{
    const QString id = QStringLiteral("0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f");
    // The same id as 16 raw bytes, the form it has in a file's extension.
    const QByteArray ext = QByteArray::fromHex("0b7f8a2e3c414d5e9f607a8b9c0d1e2f");
    const auto body = [&](const char* json) { return TeamItemBody::decode(QByteArray(json)); };
    // These all decode; it is matches() that accepts or refuses. A live item needs its data and a
    // deleted one does not. The upper-case and braced ids name the same UUID but are refused, as
    // one spelling is accepted; the last id differs in its first digit.
    const struct {
        const char* json;
        bool accepted;
    } cases[] = {
        {R"({"type":"session","id":"0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f","modified":1,"deleted":false,"data":{}})", true},
        {R"({"type":"session","id":"0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f","modified":1,"deleted":false})", false},
        {R"({"type":"session","id":"0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f","modified":1,"deleted":true})", true},
        {R"({"type":"","id":"0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f","modified":1,"deleted":true})", false},
        {R"({"type":"session","id":"0B7F8A2E-3C41-4D5E-9F60-7A8B9C0D1E2F","modified":1,"deleted":true})", false},
        {R"({"type":"session","id":"{0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f}","modified":1,"deleted":true})", false},
        {R"({"type":"session","id":"1b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f","modified":1,"deleted":true})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(body(c.json).matches(ext), c.accepted) << c.json;
    // These two fail in decode() already: the first has no deleted field, and the second has a
    // modified time that is not a whole number.
    EXPECT_THROW(body(R"({"type":"session","id":"x","modified":1})"), DecodeError);
    EXPECT_THROW(body(R"({"type":"session","id":"x","modified":1.5,"deleted":true})"), DecodeError);

    // With neither data nor path, both keys are left out of the text, and the remaining ones come
    // out sorted.
    const TeamItemBody deleted{QStringLiteral("folder"), id, 5, true, std::nullopt, std::nullopt};
    EXPECT_EQ(deleted.encoded(), R"({"deleted":true,"id":"0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f","modified":5,"type":"folder"})");
    EXPECT_EQ(TeamItemBody::decode(deleted.encoded()), deleted);

    const TeamDeletionBody gone{1, 1700000000000};
    EXPECT_EQ(gone.encoded(), R"({"time":1700000000000,"v":1})");
    EXPECT_EQ(TeamDeletionBody::decode(gone.encoded()), gone);
}

TEST(TeamRights, EffectiveRightsOrderAndLabels)
{
    const QString x = QStringLiteral("x-later"), y = QStringLiteral("y-later");
    // Stored rights count for a plain member alone, and names that are not known are dropped:
    // "x-later" disappears from the second row. The other roles have fixed rights, so the admin's
    // stored "invite" and the connect role's stored "edit" have no effect.
    const struct {
        TeamRole role;
        std::optional<QStringList> stored;
        QSet<QString> effective;
    } cases[] = {
        {TeamRole::member, std::nullopt, {}},
        {TeamRole::member, QStringList{"rights", x, "connect"}, {"rights", "connect"}},
        {TeamRole::owner, std::nullopt, QSet<QString>(TeamRights::all().cbegin(), TeamRights::all().cend())},
        {TeamRole::admin, QStringList{"invite"}, {"connect", "passwords", "create", "edit", "delete"}},
        {TeamRole::connect, QStringList{"edit"}, {"connect", "passwords"}},
        {TeamRole::connectHidden, std::nullopt, {"connect"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TeamRights::effective(c.role, c.stored), c.effective) << toString(c.role).toStdString();

    // Duplicates are removed, known rights come first in their fixed order, and unknown ones are
    // kept after them.
    EXPECT_EQ(TeamRights::ordered({x, "delete", "connect", "delete", y, x}), QStringList({"connect", "delete", x, y}));
    EXPECT_EQ(TeamRights::label(QStringLiteral("invite")), QStringLiteral("Ajouter des membres"));
    // An unknown right has no label and is shown under its own name.
    EXPECT_EQ(TeamRights::label(x), x);
    // content() is the first five entries of all(), so the order of that list matters: a right
    // inserted near its start would change this set.
    EXPECT_EQ(TeamRights::content(), TeamRights::all().first(5));
    EXPECT_EQ(TeamRights::writing(), QStringList({"create", "edit", "delete"}));
    EXPECT_EQ(TeamRights::defaults(), QStringList({"connect"}));

    // The spellings used in stored bodies, in the order of allTeamRoles(). They must convert both
    // ways, or existing files would no longer decode.
    const char* raw[] = {"owner", "admin", "member", "connect", "connect-hidden"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(toString(allTeamRoles()[i]), QString::fromLatin1(raw[i]));
        EXPECT_EQ(teamRoleFromString(QString::fromLatin1(raw[i])), allTeamRoles()[i]);
    }
    // The name of the enumerator is not the stored spelling, which is "connect-hidden".
    EXPECT_FALSE(teamRoleFromString(QStringLiteral("connectHidden")));
    // The labels do not follow the role names: the owner is shown as "Administrateur" and an admin
    // as "Membre", although isAdministrative() holds for admin. Code must test the role, not the
    // label.
    EXPECT_EQ(label(TeamRole::owner), QStringLiteral("Administrateur"));
    EXPECT_EQ(label(TeamRole::admin), QStringLiteral("Membre"));
    EXPECT_TRUE(isAdministrative(TeamRole::admin));
    EXPECT_FALSE(isAdministrative(TeamRole::member));
}

TEST(TeamIssue, CodesAndIdentity)
{
    const TeamIssue issue{TeamIssue::Code::newerFormat, QStringLiteral("a.kolteam"), {}};
    // The identity joins the code, the file name and the last field with "|"; an empty last field
    // still leaves its separator.
    EXPECT_EQ(issue.identity(), QStringLiteral("newer-format|a.kolteam|"));
    EXPECT_EQ(TeamIssue::codeFromString(QStringLiteral("owner-mismatch")), TeamIssue::Code::ownerMismatch);
    EXPECT_EQ(TeamIssue::codeFromString(QStringLiteral("fork")), TeamIssue::Code::fork);
    EXPECT_EQ(TeamIssue::codeFromString(QStringLiteral("left-box")), TeamIssue::Code::leftBox);
    EXPECT_EQ(TeamIssue::codeFromString(QStringLiteral("journal-chain")), TeamIssue::Code::journalChain);
    EXPECT_FALSE(TeamIssue::codeFromString(QStringLiteral("journalChain")));
}

TEST(TeamFileWriter, RefusesWhatCannotBeWrittenAndNamesWhatIsWritten)
{
    const PeerFolder p;
    // Turns the outcome of a call into a value the table can hold: the kind of the TeamError, or
    // none when the call succeeds. Other exceptions pass through and fail the test.
    const auto teamError = [](std::function<void()> call) -> std::optional<TeamError::Kind> {
        try {
            call();
        } catch (const TeamError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    const auto with = [&](std::function<void(TeamMembersBody&)> change) {
        TeamMembersBody body = p.body;
        change(body);
        return body;
    };
    // As long as a SHA-256 hash; its content plays no part in these cases.
    const QByteArray previous(32, '\0');
    // An id or key of a member that cannot be decoded gives unknownMember, while a bad folder id
    // or a missing key gives unavailable. In the last row the body is at epoch 2 but the map holds
    // the key of epoch 1 only.
    const struct {
        const char* what;
        TeamMembersBody body;
        TeamCrypto::KeyMap keys;
        std::optional<TeamError::Kind> error;
    } cases[] = {
        {"as listed", p.body, p.keys, std::nullopt},
        {"enc not hex", with([](auto& b) { b.members[1].enc[0] = u'z'; }), p.keys, TeamError::Kind::unknownMember},
        {"sign of 31 bytes", with([](auto& b) { b.members[1].sign.chop(2); }), p.keys, TeamError::Kind::unknownMember},
        {"id not hex", with([](auto& b) { b.members[0].id = "moi"; }), p.keys, TeamError::Kind::unknownMember},
        {"folder id not hex", with([](auto& b) { b.folder.id = "dossier"; }), p.keys, TeamError::Kind::unavailable},
        {"no key for the epoch", p.body, TeamCrypto::KeyMap{{1, p.keys.at(1)}}, TeamError::Kind::unavailable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(teamError([&] { TeamFileWriter::members(c.body, previous, c.keys, p.owner); }), c.error) << c.what;

    // A deleted item needs no data, so the upper-case id is the one thing wrong with it.
    TeamItemBody item{QStringLiteral("session"), QStringLiteral("0B7F8A2E-3C41-4D5E-9F60-7A8B9C0D1E2F"), 1, true,
                      std::nullopt, std::nullopt};
    try {
        TeamFileWriter::item(item, p.folder, 2, 2, p.keys.at(2), p.member);
        // Reached only if nothing was thrown; without it, a writer that accepted the id would pass
        // unnoticed.
        ADD_FAILURE() << "an upper-case id was written";
    } catch (const TeamError& error) {
        // Compares the whole error, so the id it carries must be the one that was refused.
        EXPECT_EQ(error, TeamError::invalidItem(item.id));
    }

    const TeamFileWriter::File deleted =
        TeamFileWriter::folderDeleted({1, 1700000000000}, p.folder, 2, 2, p.keys.at(2), p.owner);
    EXPECT_EQ(deleted.name, TeamFileCodec::contentName(deleted.data));
    const TeamParsedFile file = TeamFileCodec::parse(deleted.data);
    EXPECT_EQ(file.kind, quint8(TeamFileKind::folderDeleted));
    // This kind concerns the whole folder and has an empty extension, unlike the members and item
    // files.
    EXPECT_TRUE(file.ext.isEmpty());
    EXPECT_EQ(TeamDeletionBody::decode(SyncCrypto::decrypt(file.cipher, p.keys.at(2), file.nonce, file.aad)),
              (TeamDeletionBody{1, 1700000000000}));
}

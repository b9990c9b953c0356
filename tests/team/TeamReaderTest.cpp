// The team reader over boxes written file by file: member chain rules, removal and deletion
// verdicts, item versions and rights, journals and their truncation.
#include "TeamBoxBuilder.h"
#include "TeamFixtures.h"
#include "team/TeamReader.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

using Code = TeamIssue::Code;

// Four fixed people, so their ids are the same in every run. Nothing here assumes whose id is
// greater: where that decides a result, the test compares idOf values itself.
const TeamIdentity alice = fixedIdentity(QStringLiteral("Alice"), 1);
const TeamIdentity bob = fixedIdentity(QStringLiteral("Bob"), 11);
const TeamIdentity carol = fixedIdentity(QStringLiteral("Carol"), 21);
const TeamIdentity dave = fixedIdentity(QStringLiteral("Dave"), 31);

// Taken over the whole file as written, signature included. The same value links a members list to
// the one before it and is what the state gives as headHash, so changing one byte of a list breaks
// the link from its successor.
QByteArray hashOf(const QByteArray& file) { return TeamCrypto::sha256({file}); }

// Files reach the reader in the order given, which lets a test shuffle them. Journals do not go
// through here: the tests hand them over under journalName instead of the name that named() gives.
// `local` holds what this reader remembers of each folder, by folder id; empty means nothing is
// remembered.
TeamReader::Result load(const TeamIdentity& me, const QList<QByteArray>& files, const TeamFolderLocals& local = {})
{
    QList<TeamReader::BoxFile> box;
    for (const QByteArray& file : files)
        box.append(named(file));
    return TeamReader(me).load(box, local);
}

// The single outcome of a one-folder box.
TeamFolderOutcome only(const TeamReader::Result& result)
{
    // A fatal ASSERT cannot be used in a function that returns a value. value(0) then gives a
    // default outcome for an empty list instead of reading out of range, so the caller fails on
    // its own checks.
    EXPECT_EQ(result.outcomes.size(), 1);
    return result.outcomes.value(0);
}

// Order and repeats are kept, so comparing with a list also proves that nothing else was reported.
QList<Code> codes(const QList<TeamIssue>& issues)
{
    QList<Code> out;
    for (const TeamIssue& issue : issues)
        out.append(issue.code);
    return out;
}

// Alice owns the folder; Bob joins at version 2 with the given role and rights.
struct TwoMembers {
    // Holds the folder id and the keys of each epoch. Items and journals of a test must be written
    // with this same box, or they would belong to another folder.
    TeamBoxBuilder box;
    TeamMembersBody v1, v2;
    QByteArray f1, f2;
    // Tests rely on the order of members made here: index 0 is Alice, index 1 and the last one is
    // Bob. f1 must exist before f2, which carries its hash.
    explicit TwoMembers(TeamRole bobRole = TeamRole::member, std::optional<QStringList> rights = std::nullopt)
    {
        v1 = box.genesis(alice);
        // A first version has no predecessor and says so with 32 zero bytes, the length of a
        // SHA-256 hash.
        f1 = box.members(v1, alice, QByteArray(32, '\0'));
        v2 = TeamBoxBuilder::next(v1);
        v2.members.append(memberOf(bob, bobRole, rights));
        f2 = box.members(v2, alice, hashOf(f1));
    }
};

// `b`, the version being written, turned into the start of a new epoch (a new key and relay secret).
TeamMembersBody newEpoch(const TeamMembersBody& b, TeamBoxBuilder& box)
{
    // rotated already steps to the next version, as its direct uses on v2 show. Here `b` has been
    // stepped once, so its version is put back: from 3, rotated would lead to 4, which could not
    // follow version 2. The epoch must then start at that same version. The new key is recorded in
    // `box`, which is why it is passed by reference.
    TeamMembersBody r = box.rotated(b);
    r.version = b.version;
    r.epochStart = b.version;
    return r;
}

} // namespace

// The first two entries carry a valid genesis, so their names alone keep them out: one has another
// extension, the other is too short. The last two have well-formed names but bytes that cannot be
// read. They belong to no known folder, so their issues are on the result itself and not in a
// folder's state.
TEST(TeamReaderTest, NonTeamNamesAreSkippedAndBadContainersReported)
{
    TeamBoxBuilder box;
    const QByteArray genesis = box.members(box.genesis(alice), alice, QByteArray(32, '\0'));
    QByteArray newer = genesis;
    // This byte gives the format. A higher number must be told as newerFormat and not as damage,
    // since the file may be perfectly good for a later program.
    newer[4] = 2;
    const auto result = TeamReader(alice).load(
        {{QStringLiteral("notes.txt"), genesis}, {QStringLiteral("ab.kolteam"), genesis},
         {QString(32, 'c') + ".kolteam", newer}, {QString(32, 'd') + ".kolteam", QByteArray("KOLT")}},
        {});
    EXPECT_TRUE(result.outcomes.isEmpty());
    EXPECT_EQ(codes(result.issues), (QList<Code>{Code::newerFormat, Code::malformed}));
}

TEST(TeamReaderTest, GenesisOpensWithDerivedFacts)
{
    TwoMembers folder;
    TeamFolderLocal local;
    // The pinned key is the one Alice signs with, which is what makes ownerConfirmed true below.
    // The files are passed with version 2 first, so the chain has to be built from versions and
    // hashes, not from arrival.
    local.ownerSigningKey = folder.v1.members[0].sign;
    const auto outcome = only(load(bob, {folder.f2, folder.f1}, {{folder.box.folder(), local}}));
    ASSERT_EQ(outcome.kind, TeamFolderOutcome::Kind::open);
    const TeamFolderState& state = *outcome.state;
    EXPECT_EQ(state.me.id, idOf(bob));
    EXPECT_EQ(state.head.version, 2);
    EXPECT_EQ(state.headHash, hashOf(folder.f2));
    // Bob was never handed the keys: he gets them from the members files, and they must be the
    // ones the box seals with.
    EXPECT_EQ(state.keys, folder.box.keys);
    EXPECT_TRUE(state.ownerConfirmed);
    EXPECT_EQ(state.ownerVersion, 2);
    EXPECT_EQ(state.headAuthor, idOf(alice));
    // Each member is dated by the version that first listed them, not by the head, so Alice stays
    // at 1 while the head is 2.
    EXPECT_EQ(state.memberSince, (std::map<QString, qint64>{{idOf(alice), 1}, {idOf(bob), 2}}));
    EXPECT_TRUE(state.issues.isEmpty());
}

TEST(TeamReaderTest, TwoFoldersLowerIDFirstAndFoldersWithoutMembersGiveNothing)
{
    TeamBoxBuilder low, high, orphan;
    // Set before anything is written, because the folder id goes into each file.
    low.folderID = QByteArray(16, '\x01');
    high.folderID = QByteArray(16, '\x02');
    orphan.folderID = QByteArray(16, '\x03');
    const QByteArray a = high.members(high.genesis(alice), alice, QByteArray(32, '\0'));
    const QByteArray b = low.members(low.genesis(alice), alice, QByteArray(32, '\0'));
    const QByteArray lone = orphan.journal(alice, 0, TeamBoxBuilder::entries(alice, 1));
    // The higher folder comes first in the box and must still come out second. The third folder
    // has only a journal; with no members list there is no one to check it against, so it gives no
    // outcome at all.
    const auto result = TeamReader(alice).load({named(a), named(b), {orphan.journalName(alice, 0), lone}}, {});
    ASSERT_EQ(result.outcomes.size(), 2);
    EXPECT_EQ(result.outcomes[0].folderID, low.folder());
    EXPECT_EQ(result.outcomes[1].folderID, high.folder());
}

TEST(TeamReaderTest, PoolReadGivesTheSameResult)
{
    TwoMembers folder;
    const QList<TeamReader::BoxFile> box{named(folder.f1), named(folder.f2)};
    // The reader is a temporary that is gone once this statement ends, possibly before the pool
    // has run the work. The read must therefore carry what it needs and not refer back to the
    // reader.
    QFuture<TeamReader::Result> future = TeamReader(bob).loadOnPool(box, {});
    future.waitForFinished();
    const TeamReader::Result pooled = future.result();
    const TeamReader::Result direct = TeamReader(bob).load(box, {});
    EXPECT_EQ(pooled.outcomes, direct.outcomes);
    // Two results that were both empty would also be equal; this makes sure that the folder was
    // really opened.
    EXPECT_EQ(pooled.outcomes.value(0).kind, TeamFolderOutcome::Kind::open);
}

// A folder with no acceptable version 1 is not an error of the read: the outcome is revoked. The
// three parts each spoil one thing, the member count, the owner's key and the predecessor hash.
TEST(TeamReaderTest, GenesisRules)
{
    TeamBoxBuilder box;
    TeamMembersBody twoMembers = box.genesis(alice);
    twoMembers.members.append(memberOf(bob, TeamRole::member));
    const QByteArray twoFile = box.members(twoMembers, alice, QByteArray(32, '\0'));
    // Called directly to see the precise code, which load does not show in the outcome's kind.
    EXPECT_EQ(TeamReader::validate(TeamFileCodec::parse(twoFile), twoMembers, {idOf(alice), idOf(bob)}, nullptr, {}),
              Code::malformed);
    const auto two = only(load(alice, {twoFile}));
    EXPECT_EQ(two.kind, TeamFolderOutcome::Kind::revoked);
    // No list was accepted, so there is no name that could be shown, even though the refused file
    // contains one.
    EXPECT_EQ(two.name, std::nullopt);

    // The genesis owner's key must be the one pinned here.
    TeamFolderLocal pinned;
    // A well-formed key that is not Alice's. The genesis itself is valid, so the pin alone
    // decides.
    pinned.ownerSigningKey = QString(64, '0');
    const QByteArray genesis = box.members(box.genesis(alice), alice, QByteArray(32, '\0'));
    const auto mismatch = TeamReader(alice).load({named(genesis)}, {{box.folder(), pinned}});
    EXPECT_EQ(mismatch.outcomes[0].kind, TeamFolderOutcome::Kind::revoked);

    // A genesis that names a predecessor is never a candidate for version 1.
    const auto chained = load(alice, {box.members(box.genesis(alice), alice, QByteArray(32, '\x01'))});
    EXPECT_EQ(only(chained).kind, TeamFolderOutcome::Kind::revoked);
}

TEST(TeamReaderTest, SuccessorChoiceOwnerFirstThenSmallerHashAndTheOthersToldAsAFork)
{
    TwoMembers folder(TeamRole::admin);
    // Version 3 makes Carol an admin as well, so that two admins can each sign a version 4 with
    // equal rank.
    TeamMembersBody base = TeamBoxBuilder::next(folder.v2);
    base.members.append(memberOf(carol, TeamRole::admin));
    const QByteArray f3 = folder.box.members(base, alice, hashOf(folder.f2));
    // Version 4 by the owner and by two admins (each adds a different connect member).
    const auto successor = [&](const TeamIdentity& author, const TeamIdentity& newcomer) {
        // All start from the same base and carry the same predecessor hash, so the reader has to
        // choose between them by rank or by hash.
        TeamMembersBody body = TeamBoxBuilder::next(base);
        body.members.append(memberOf(newcomer, TeamRole::connect));
        return folder.box.members(body, author, hashOf(f3));
    };
    const QByteArray byOwner = successor(alice, dave);
    const QByteArray byBob = successor(bob, dave);
    const QByteArray byCarol = successor(carol, dave);
    // The lists left out are a fork, told once, with the first of them.
    const auto withOwner = only(load(alice, {folder.f1, folder.f2, f3, byBob, byCarol, byOwner}));
    // The owner's list is given last and still wins, so neither order nor hash matters against an
    // owner. The fork is told once although two lists lose; it names Bob's, which stands before
    // Carol's in the box.
    EXPECT_EQ(withOwner.state->headHash, hashOf(byOwner));
    EXPECT_EQ(withOwner.state->issues, (QList<TeamIssue>{{Code::fork, TeamFileCodec::contentName(byBob), {}}}));

    const auto admins = only(load(alice, {folder.f1, folder.f2, f3, byBob, byCarol}));
    // Sealing makes new bytes in each run, so which hash is smaller is not known beforehand and
    // the expected winner is worked out here. Hex text in one letter case sorts like the bytes
    // themselves.
    const bool bobSmaller = hexString(hashOf(byBob)) < hexString(hashOf(byCarol));
    EXPECT_EQ(admins.state->headHash, hashOf(bobSmaller ? byBob : byCarol));
    EXPECT_EQ(admins.state->issues,
              (QList<TeamIssue>{{Code::fork, TeamFileCodec::contentName(bobSmaller ? byCarol : byBob), {}}}));

    // One successor alone is no fork.
    const auto alone = only(load(alice, {folder.f1, folder.f2, f3, byCarol}));
    EXPECT_EQ(alone.state->headHash, hashOf(byCarol));
    EXPECT_TRUE(alone.state->issues.isEmpty());
}

// Of two lists of one version, the one that removes the other's author wins, whatever their hashes:
// it no longer trusts what that author signs. The other is told as a fork.
TEST(TeamReaderTest, ASuccessorThatRemovesTheOtherOnesAuthorWins)
{
    TeamBoxBuilder box;
    const TeamMembersBody v1 = box.genesis(alice);
    const QByteArray f1 = box.members(v1, alice, QByteArray(32, '\0'));
    TeamMembersBody v2 = TeamBoxBuilder::next(v1);
    // The order is now Alice, Bob, Carol. Carol is a plain member, but her "remove" right is
    // enough to take an admin out.
    v2.members += {memberOf(bob, TeamRole::admin), memberOf(carol, TeamRole::member, QStringList{"connect", "remove"})};
    const QByteArray f2 = box.members(v2, alice, hashOf(f1));
    // The new epoch goes into a copy, so `box` still writes Bob's list with the keys of the epoch
    // he knows.
    TeamBoxBuilder later = box;
    TeamMembersBody removesBob = later.rotated(v2);
    // Index 1 is Bob. He is taken out of the members and put among the removed in one step; a list
    // that only dropped him would not say that he was removed.
    removesBob.removed.append(removedOf(removesBob.members.takeAt(1)));
    TeamMembersBody addsDave = TeamBoxBuilder::next(v2);
    addsDave.members.append(memberOf(dave, TeamRole::connect));
    // Bob's list with the smaller hash, which alone would make it the one chained. Both lists are
    // sealed anew each attempt: against a list of Carol's whose hash happens to be small, Bob's
    // alone could take hundreds of attempts.
    QByteArray byBob, byCarol;
    // Each attempt has about one chance in two, so running out after 256 is practically
    // impossible.
    for (int attempt = 0; attempt < 256; ++attempt) {
        byCarol = later.members(removesBob, carol, hashOf(f2));
        byBob = box.members(addsDave, bob, hashOf(f2));
        if (hexString(hashOf(byBob)) < hexString(hashOf(byCarol)))
            break;
    }
    // Without this condition Carol's list could win by its hash, and the test would pass without
    // proving the rule.
    ASSERT_LT(hexString(hashOf(byBob)), hexString(hashOf(byCarol)));
    // Both orders are read, because the winner must not depend on which list the reader meets
    // first.
    for (const QList<QByteArray>& order : {QList<QByteArray>{f1, f2, byBob, byCarol}, QList<QByteArray>{f1, f2, byCarol, byBob}}) {
        const auto open = only(load(alice, order));
        ASSERT_EQ(open.kind, TeamFolderOutcome::Kind::open);
        EXPECT_EQ(open.state->headHash, hashOf(byCarol));
        // The head is the list without Bob, so nothing of his own version 3, such as Dave joining,
        // may show.
        EXPECT_FALSE(open.state->head.member(hexString(bob.publicIdentity().memberID())).has_value());
        EXPECT_EQ(open.state->issues, (QList<TeamIssue>{{Code::fork, TeamFileCodec::contentName(byBob), {}}}));
    }
}

TEST(TeamReaderTest, SuccessorRulesTable)
{
    // Each row starts from Alice as owner and Bob with `bobRole` and `bobRights`, then proposes
    // one version 3. `change` gets a valid next version and spoils or extends it; it also gets the
    // box, since a new epoch has to store its key there. `byBob` picks the signer. An empty
    // `expected` means that the list is accepted.
    struct Case {
        const char* what;
        TeamRole bobRole;
        std::optional<QStringList> bobRights;
        std::function<TeamMembersBody(TeamMembersBody, TeamBoxBuilder&)> change;
        bool byBob;
        std::optional<Code> expected;
    };
    const QList<Case> cases{
        {"owner renames a member", TeamRole::member, std::nullopt,
         [](TeamMembersBody b, TeamBoxBuilder&) { b.members[1].name = "Robert"; return b; }, false, Code::transition},
        {"owner changes a member's key", TeamRole::member, std::nullopt,
         [](TeamMembersBody b, TeamBoxBuilder&) { b.members[1].sign = b.members[0].sign; return b; }, false,
         Code::malformed},
        {"inviter adds with connect and passwords", TeamRole::member, QStringList{"connect", "invite"},
         [](TeamMembersBody b, TeamBoxBuilder&) {
             // Bob holds "connect" and "invite" but not "passwords", so he would be giving a right
             // he does not have. The next row is the same invitation without it, and it passes.
             b.members.append(memberOf(carol, TeamRole::member, QStringList{"connect", "passwords"}));
             return b;
         },
         true, Code::transition},
        {"inviter adds with connect only", TeamRole::member, QStringList{"connect", "invite"},
         [](TeamMembersBody b, TeamBoxBuilder&) { b.members.append(memberOf(carol, TeamRole::member)); return b; },
         true, std::nullopt},
        {"member without a members right", TeamRole::member, QStringList{"connect", "edit"},
         [](TeamMembersBody b, TeamBoxBuilder&) { b.members.append(memberOf(carol, TeamRole::member)); return b; },
         true, Code::authorUnauthorized},
        {"removal without a new epoch", TeamRole::member, std::nullopt,
         [](TeamMembersBody b, TeamBoxBuilder&) {
             // Bob leaves the list but the key stays the same, so he could go on reading what is
             // written later. That is why a removal must open a new epoch.
             b.removed.append(removedOf(b.members.takeLast()));
             return b;
         },
         false, Code::transition},
        {"new epoch without a new relay secret", TeamRole::member, std::nullopt,
         [](TeamMembersBody b, TeamBoxBuilder& box) {
             // Everything about the removal is right except the relay secret, which is put back to
             // the old one that Bob still knows.
             TeamMembersBody r = newEpoch(b, box);
             r.relay = b.relay;
             r.removed.append(removedOf(r.members.takeLast()));
             return r;
         },
         false, Code::transition},
        {"pure rotation by an admin", TeamRole::admin, std::nullopt, newEpoch, true, Code::transition},
        {"pure rotation by the owner", TeamRole::admin, std::nullopt, newEpoch, false, std::nullopt},
        // Without any member of role member the older, simpler rules hold, and they let an admin rename.
        {"admin renames the folder under the older rules", TeamRole::admin, std::nullopt,
         [](TeamMembersBody b, TeamBoxBuilder&) { b.folder.name = "Autre"; return b; }, true, std::nullopt},
        {"admin renames the folder", TeamRole::admin, std::nullopt,
         [](TeamMembersBody b, TeamBoxBuilder&) {
             // Bob's own list brings in the first plain member, and that already puts it under the
             // stricter rules. The same rename in the row above passes because no one there has
             // the role member.
             b.members.append(memberOf(carol, TeamRole::member));
             b.folder.name = "Autre";
             return b;
         },
         true, Code::transition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each row, because a row that opens a new epoch leaves its key in the
        // box.
        TwoMembers folder(c.bobRole, c.bobRights);
        TeamMembersBody body = c.change(TeamBoxBuilder::next(folder.v2), folder.box);
        const QByteArray f3 = folder.box.members(body, c.byBob ? bob : alice, hashOf(folder.f2));
        const auto outcome = only(load(alice, {folder.f1, folder.f2, f3}));
        ASSERT_EQ(outcome.kind, TeamFolderOutcome::Kind::open);
        // A refused successor does not close the folder: it stays at version 2 with the reason
        // told once. An accepted one moves it to version 3 without a word.
        if (c.expected) {
            EXPECT_EQ(outcome.state->head.version, 2);
            EXPECT_EQ(codes(outcome.state->issues), QList<Code>{*c.expected});
        } else {
            EXPECT_EQ(outcome.state->head.version, 3);
            EXPECT_TRUE(outcome.state->issues.isEmpty());
        }
    }
}

TEST(TeamReaderTest, LegacyHandoverKeepsTheOldOwnerAsAdminOnly)
{
    TwoMembers folder(TeamRole::admin);
    TeamMembersBody handover = TeamBoxBuilder::next(folder.v2);
    // Bob becomes owner and Alice signs. Her right to do so comes from version 2, where she still
    // owns the folder, not from the list she is writing.
    handover.members[1].role = TeamRole::owner;
    handover.members[0].role = TeamRole::connect;  // would have to be admin
    const QByteArray bad = folder.box.members(handover, alice, hashOf(folder.f2));
    EXPECT_EQ(codes(only(load(alice, {folder.f1, folder.f2, bad})).state->issues), QList<Code>{Code::transition});
    // Only this role differs from the refused list, so it alone decides between the two results.
    handover.members[0].role = TeamRole::admin;
    const QByteArray good = folder.box.members(handover, alice, hashOf(folder.f2));
    EXPECT_EQ(only(load(alice, {folder.f1, folder.f2, good})).state->head.version, 3);
}

TEST(TeamReaderTest, AdminDroppingMeIsARemovalUnlessItAlsoDropsAnAdmin)
{
    // Alice owner, Bob and Carol admins, me (Dave) connect.
    TeamBoxBuilder box;
    TeamMembersBody v1 = box.genesis(alice);
    const QByteArray f1 = box.members(v1, alice, QByteArray(32, '\0'));
    TeamMembersBody v2 = TeamBoxBuilder::next(v1);
    // The indexes matter below: Alice 0, Bob 1, Carol 2 and Dave last.
    v2.members += {memberOf(bob, TeamRole::admin), memberOf(carol, TeamRole::admin), memberOf(dave, TeamRole::connect)};
    const QByteArray f2 = box.members(v2, alice, hashOf(f1));
    TeamBoxBuilder later = box;
    TeamMembersBody v3 = later.rotated(v2);
    // takeLast is Dave, the reader. The list is built by rotated because a removal needs a new
    // epoch.
    v3.removed.append(removedOf(v3.members.takeLast()));
    const QByteArray dropsMe = later.members(v3, bob, hashOf(f2));
    const auto revoked = only(load(dave, {f1, f2, dropsMe}));
    EXPECT_EQ(revoked.kind, TeamFolderOutcome::Kind::revoked);
    // The name is given here, unlike for a folder whose genesis was refused: Dave had accepted
    // lists before he was dropped.
    EXPECT_EQ(revoked.name, QStringLiteral("Prod"));

    TeamMembersBody greedy = v3;
    // With Dave already out, index 2 is the last one left. An admin may not remove another admin,
    // so the whole list is refused, Dave's removal with it, and he keeps the folder at version 2.
    greedy.removed.append(removedOf(greedy.members.takeAt(2)));  // Carol, an admin
    const QByteArray alsoCarol = later.members(greedy, bob, hashOf(f2));
    const auto open = only(load(dave, {f1, f2, alsoCarol}));
    ASSERT_EQ(open.kind, TeamFolderOutcome::Kind::open);
    EXPECT_EQ(open.state->issues, (QList<TeamIssue>{{Code::transition, TeamFileCodec::contentName(alsoCarol), {}}}));
}

TEST(TeamReaderTest, RollbackFloorIsReportedAndTheReadGoesOn)
{
    TwoMembers folder;
    QList<QByteArray> files{folder.f1, folder.f2};
    TeamMembersBody body = folder.v2;
    QByteArray previous = folder.f2;
    // `body` and `previous` step forward together: each list follows the last one and carries its
    // hash. After the loop `previous` is version 4, the head.
    for (int v = 3; v <= 4; ++v) {
        body = TeamBoxBuilder::next(body);
        body.folder.name = QStringLiteral("Prod %1").arg(v);
        previous = folder.box.members(body, alice, hashOf(previous));
        files.append(previous);
    }
    TeamFolderLocal local;
    // This reader once saw version 5, while the box ends at 4. Somebody may have put older files
    // back, but the older chain is still valid, so the folder opens and the difference is told.
    local.minVersion = 5;
    const auto outcome = only(load(bob, files, {{folder.box.folder(), local}}));
    ASSERT_EQ(outcome.kind, TeamFolderOutcome::Kind::open);
    // The issue names the head's file, and its detail reads "version found < version remembered".
    EXPECT_EQ(outcome.state->issues,
              (QList<TeamIssue>{{Code::rollback, TeamFileCodec::contentName(previous), QStringLiteral("4 < 5")}}));
}

TEST(TeamReaderTest, DeletionByAnAdministratorEarliestWins)
{
    TwoMembers folder(TeamRole::admin);
    // The numbers after the time are the epoch and the members version the author wrote under. The
    // deletion of 9000 is given before that of 7000, so the times have to decide, not the order.
    const QByteArray late = folder.box.deletion(alice, 9000, 1, 2);
    const QByteArray early = folder.box.deletion(bob, 7000, 1, 2);
    const auto outcome = only(load(alice, {folder.f1, folder.f2, late, early}));
    ASSERT_EQ(outcome.kind, TeamFolderOutcome::Kind::deleted);
    EXPECT_EQ(outcome.by, QStringLiteral("Bob"));
    EXPECT_EQ(outcome.at, 7000);

    // A plain member cannot delete the folder. The file is reported, and everything else is read
    // as if it were not there.
    TwoMembers plain(TeamRole::member);
    const QByteArray byMember = plain.box.deletion(bob, 7000, 1, 2);
    const auto open = only(load(alice, {plain.f1, plain.f2, byMember}));
    ASSERT_EQ(open.kind, TeamFolderOutcome::Kind::open);
    EXPECT_EQ(codes(open.state->issues), QList<Code>{Code::authorUnauthorized});
}

TEST(TeamReaderTest, ItemVersionsOrderAndRights)
{
    const QUuid id = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    // The two folders differ by one right: in `editor` Bob can change items but not start them, in
    // `writer` he can do both.
    TwoMembers editor(TeamRole::member, QStringList{"connect", "edit"});
    // Same time from two authors: the greater author id wins.
    TwoMembers writer(TeamRole::member, QStringList{"connect", "create", "edit"});
    const QByteArray byAlice = writer.box.item(sessionBody(id, "par Alice", 500), alice, 1, 2);
    const QByteArray byBob = writer.box.item(sessionBody(id, "par Bob", 500), bob, 1, 2);
    const auto both = only(load(alice, {writer.f1, writer.f2, byAlice, byBob})).state;
    const bool bobGreater = idOf(bob) > idOf(alice);
    ASSERT_EQ(both->sessions.size(), 1);
    EXPECT_EQ(both->sessions[0].session.name, bobGreater ? "par Bob" : "par Alice");
    // The version that lost is still kept in the item's history; only the session shown is the
    // winner's.
    EXPECT_EQ(both->itemVersions.at(id.toString(QUuid::WithoutBraces)).size(), 2);

    // Edit without create cannot start an item.
    const QByteArray first = editor.box.item(sessionBody(id, "neuf", 500), bob, 1, 2);
    const auto refused = only(load(alice, {editor.f1, editor.f2, first})).state;
    EXPECT_EQ(codes(refused->issues), QList<Code>{Code::authorUnauthorized});
    // A refused version does not count at all. Had it been kept in the history, a later edit would
    // find an item to build on and get round the missing "create" right.
    EXPECT_TRUE(refused->itemVersions.empty());
    EXPECT_TRUE(refused->sessions.isEmpty());

    // After a deletion a live version needs create again.
    const QByteArray created = editor.box.item(sessionBody(id, "a", 100), alice, 1, 2);
    const QByteArray deleted = editor.box.item(sessionBody(id, "", 200, true), alice, 1, 2);
    // Bob's version has the latest time, 300, and would win by date. But the item was deleted at
    // 200, so a live version starts it again and needs "create", which he lacks.
    const QByteArray revived = editor.box.item(sessionBody(id, "b", 300), bob, 1, 2);
    const auto afterDelete = only(load(alice, {editor.f1, editor.f2, created, deleted, revived})).state;
    EXPECT_EQ(codes(afterDelete->issues), QList<Code>{Code::authorUnauthorized});
    EXPECT_TRUE(afterDelete->deletedItems.contains(id.toString(QUuid::WithoutBraces)));
    // The time stays that of the deletion, not the refused 300.
    EXPECT_EQ(afterDelete->itemModified.at(id.toString(QUuid::WithoutBraces)), 200);
    EXPECT_TRUE(afterDelete->sessions.isEmpty());
}

TEST(TeamReaderTest, SignaturesCheckedWhileReadingCountOnlyForTheirOwnBytesAndKey)
{
    const QUuid one = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555551"));
    const QUuid two = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555552"));
    TwoMembers folder(TeamRole::member, QStringList{"connect", "create", "edit"});
    const QByteArray byAlice = folder.box.item(sessionBody(one, "par Alice", 500), alice, 1, 2);
    const QByteArray byBob = folder.box.item(sessionBody(two, "par Bob", 500), bob, 1, 2);
    // Alice's item with its signature spoilt, under the name of its bytes.
    QByteArray forged = folder.box.item(sessionBody(two, "faux", 900), alice, 1, 2);
    // Flips one bit in the signature, which ends the file. The name is taken from the spoilt bytes
    // afterwards, so name and content agree and only the signature check can refuse it. With its
    // time of 900 it would otherwise replace Bob's version of item two, dated 500.
    forged[forged.size() - 1] = char(forged[forged.size() - 1] ^ 0x01);
    const QString signAlice = folder.v2.members[0].sign, signBob = folder.v2.members[1].sign;
    // The items come in before the members files that name their signers.
    const QList<TeamReader::BoxFile> box{named(byAlice), named(byBob), named(forged), named(folder.f2), named(folder.f1)};

    struct Reader {
        const TeamIdentity* me;
        qsizetype checked;  // a reader outside the folder opens no members file, so checks nothing
    };
    for (const Reader& reader : {Reader{&alice, 3}, Reader{&bob, 3}, Reader{&dave, 0}}) {
        SCOPED_TRACE(reader.me->name.toStdString());
        const TeamReader read(*reader.me);
        TeamReader::EarlyChecks early(read);
        // When the items arrive, no key is known to check them with. The checks must wait for the
        // members files, which come with version 2 before version 1 here.
        for (const auto& [name, data] : box)
            early.arrived(name, data);
        // For a member the count covers the three items, the spoilt one too: a check that fails is
        // still a check made.
        EXPECT_EQ(early.checkedCount(), reader.checked);

        // The read with the early verdicts is the read without them, the spoilt signature told.
        const TeamReader::Result with = read.load(box, {}, &early), without = read.load(box, {});
        // Stops on a difference, because the loop uses one index for both lists.
        ASSERT_EQ(with.outcomes.size(), without.outcomes.size());
        for (qsizetype i = 0; i < with.outcomes.size(); ++i) {
            EXPECT_EQ(with.outcomes[i].kind, without.outcomes[i].kind);
            // Both must have a state, or neither, before the two are dereferenced below.
            ASSERT_EQ(bool(with.outcomes[i].state), bool(without.outcomes[i].state));
            if (with.outcomes[i].state) {
                EXPECT_EQ(*with.outcomes[i].state, *without.outcomes[i].state);
            }
        }
        if (reader.checked == 0)
            continue;
        // value(0) returns a copy. It is given a name so that it outlives the reference to its
        // state taken below.
        const TeamFolderOutcome outcome = with.outcomes.value(0);
        ASSERT_TRUE(outcome.state);
        const TeamFolderState& state = *outcome.state;
        EXPECT_EQ(codes(state.issues), QList<Code>{Code::signature});
        // The spoilt file costs only itself: item two still shows Bob's version.
        EXPECT_EQ(state.sessions.size(), 2);

        // A verdict is given only for the very bytes, signature and key it was reached on.
        const TeamParsedFile alicesFile = TeamFileCodec::parse(byAlice), bobsFile = TeamFileCodec::parse(byBob),
                             forgedFile = TeamFileCodec::parse(forged);
        const QString aliceName = named(byAlice).first, bobName = named(byBob).first, forgedName = named(forged).first;
        // One question to the early checks. Three answers are possible: true, false, and nullopt
        // for "not checked with exactly this". The last must not be taken for a refusal, or a
        // valid file asked about with another key would be lost.
        struct Ask {
            QString name;
            const TeamParsedFile* file;
            QString key;
            std::optional<bool> verdict;
        };
        // The first three ask about what was really checked, with one true refusal. Each of the
        // rest changes one thing: another member's key, another file's bytes under a known name,
        // the spoilt file under the name of a valid one, and a name that never arrived.
        for (const Ask& ask : {Ask{aliceName, &alicesFile, signAlice, true}, Ask{bobName, &bobsFile, signBob, true},
                               Ask{forgedName, &forgedFile, signAlice, false},
                               Ask{aliceName, &alicesFile, signBob, std::nullopt},
                               Ask{aliceName, &bobsFile, signBob, std::nullopt},
                               Ask{aliceName, &forgedFile, signAlice, std::nullopt},
                               Ask{QString(32, 'e') + ".kolteam", &alicesFile, signAlice, std::nullopt}}) {
            EXPECT_EQ(early.signature(ask.name, *ask.file, ask.key), ask.verdict);
        }
    }
}

TEST(TeamReaderTest, SharedContentIsCheckedAndNeutralised)
{
    TwoMembers folder;
    const QUuid risky = QUuid::fromString(QStringLiteral("21111111-2222-4333-8444-555555555555"));
    const QUuid refused = QUuid::fromString(QStringLiteral("31111111-2222-4333-8444-555555555555"));
    const QUuid secret = QUuid::fromString(QStringLiteral("41111111-2222-4333-8444-555555555555"));
    TeamItemBody riskyBody = sessionBody(risky, "Risqué", 10);
    // The body is changed as JSON, which lets the test add fields such as a remote command that
    // sessionBody has no argument for here.
    nlohmann::json session = riskyBody.data->toJson();
    session["ssh"]["remoteCommand"] = "rm -rf /tmp/x";
    session["lastUsed"] = "2026-01-01T00:00:00Z";
    riskyBody.data = JSONValue::fromJson(session);
    // A host that begins with a dash would be read by ssh as an option, and ProxyCommand runs a
    // command on the reader's own machine.
    const TeamItemBody refusedBody = sessionBody(refused, "Option", 10, false, QStringLiteral("-oProxyCommand=x"));
    TeamItemBody credential{"credential", secret.toString(QUuid::WithoutBraces), 10, false, std::nullopt, std::nullopt};
    credential.data = JSONValue::fromJson(
        nlohmann::json{{"id", secret.toString(QUuid::WithoutBraces).toStdString()}, {"name", "root"}, {"password", 42}});
    // Kept in a variable because the expected issue names this file, and writing it again would
    // give other bytes and another name.
    const QByteArray refusedFile = folder.box.item(refusedBody, alice, 1, 2);
    const auto state = only(load(bob, {folder.f1, folder.f2, folder.box.item(riskyBody, alice, 1, 2), refusedFile,
                                       folder.box.item(credential, alice, 1, 2)}))
                           .state;
    ASSERT_EQ(state->sessions.size(), 1);
    // A dangerous field is emptied and the session stays usable; ignoredOptions tells that
    // something was left out. When the host itself is the danger nothing usable remains, so that
    // session is refused as a whole.
    EXPECT_TRUE(state->sessions[0].session.ssh.remoteCommand.isEmpty());
    EXPECT_FALSE(state->sessions[0].ignoredOptions.isEmpty());
    // The time of last use belongs to the person who shared the session, so it is not taken over
    // by the others.
    EXPECT_EQ(state->sessions[0].session.lastUsed, std::nullopt);
    EXPECT_EQ(state->issues,
              (QList<TeamIssue>{{Code::unsafeContent, TeamFileCodec::contentName(refusedFile), {}}}));
    // The refused item is not shown but its body stays known, so the item is not mistaken for one
    // that does not exist.
    EXPECT_EQ(state->itemBodies.count(refused.toString(QUuid::WithoutBraces)), 1);
    ASSERT_EQ(state->credentials.size(), 1);
    // The password was the number 42, not text. The field is read as empty and the credential is
    // still received.
    EXPECT_TRUE(state->credentials[0].password.isEmpty());
}

// A shared session's name is only shown: any text is received. The same text as a host is not.
TEST(TeamReaderTest, AnySessionNameIsReceivedButNotTheSameTextAsAHost)
{
    // `name` and `host` swap the same kinds of text between rows, so a refusal can only come from
    // where the text stands.
    struct Case {
        const char* what;
        QString name;
        QString host;
        bool received;
    };
    const std::vector<Case> cases{
        {"blanks in the name", QStringLiteral("after the change"), QStringLiteral("db.example"), true},
        {"accents and a dash", u"Réserve – été"_qs, QStringLiteral("db.example"), true},
        {"leading dash in the name", QStringLiteral("-oProxyCommand=x"), QStringLiteral("db.example"), true},
        {"shell characters in the name", QStringLiteral("a;b | $(c)"), QStringLiteral("db.example"), true},
        {"blanks in the host", QStringLiteral("db"), QStringLiteral("after the change"), false},
        {"leading dash in the host", QStringLiteral("db"), QStringLiteral("-oProxyCommand=x"), false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        TwoMembers folder;
        // The index becomes the last digit of the id. That works for up to ten rows; an eleventh
        // would give two digits and no valid id.
        const QUuid id = QUuid::fromString(QStringLiteral("51111111-2222-4333-8444-55555555555%1").arg(i));
        const auto state = only(load(bob, {folder.f1, folder.f2,
                                           folder.box.item(sessionBody(id, c.name, 10, false, c.host), alice, 1, 2)}))
                               .state;
        ASSERT_TRUE(state) << c.what;
        // Must stop on failure, as the name check below reads the first session.
        ASSERT_EQ(state->sessions.size(), c.received ? 1 : 0) << c.what;
        if (c.received)
            EXPECT_EQ(state->sessions[0].session.name, c.name) << c.what;
        else
            EXPECT_EQ(state->issues.size(), 1) << c.what;
    }
}

TEST(TeamReaderTest, UpperCaseItemIDIsMalformed)
{
    TwoMembers folder;
    // The id starts with letters on purpose: one made of digits alone would be the same in upper
    // case, and nothing would be tested.
    const QUuid id = QUuid::fromString(QStringLiteral("abcdef11-2222-4333-8444-555555555555"));
    TeamItemBody body = sessionBody(id, "x", 10);
    body.id = body.id.toUpper();
    // The id bytes of the header come from the lower-case form, and bytes have no letter case.
    // Header and body thus mean the same item, and only the spelling in the body is at fault.
    // Accepting both spellings would let one item appear under two text keys.
    const QByteArray file = TeamFileCodec::write({TeamFileKind::item, folder.box.folderID, 1, 2,
                                                  alice.publicIdentity().memberID(), *sessionBody(id, "x", 1).idBytes(),
                                                  body.encoded()},
                                                 folder.box.keys.at(1), alice.signingSeed);
    EXPECT_EQ(codes(only(load(bob, {folder.f1, folder.f2, file})).state->issues), QList<Code>{Code::malformed});
}

TEST(TeamReaderTest, DepartedHeadAuthorsItemsAreKeptForTheOwnersRepair)
{
    // Bob (a second owner) left and opened a new epoch himself at version 3; his items of version 3 are
    // refused, and kept as damaged for the owner only.
    TwoMembers folder(TeamRole::owner);
    // Rotated on the folder's own box, so that the key of epoch 2 is there to write Bob's item
    // with.
    TeamMembersBody v3 = folder.box.rotated(folder.v2);
    v3.removed.append(removedOf(v3.members.takeLast()));
    // Bob signs the list that removes him. He can, because version 2 still names him as an owner.
    const QByteArray f3 = folder.box.members(v3, bob, hashOf(folder.f2));
    const auto chainState = only(load(alice, {folder.f1, folder.f2, f3})).state;
    ASSERT_EQ(chainState->head.version, 3);
    const QUuid id = QUuid::fromString(QStringLiteral("51111111-2222-4333-8444-555555555555"));
    // Written under epoch 2 and version 3, the list in which Bob is no longer a member; his having
    // signed that list gives him no right in it.
    const QByteArray item = folder.box.item(sessionBody(id, "orphelin", 10), bob, 2, 3);
    const auto owner = only(load(alice, {folder.f1, folder.f2, f3, item})).state;
    EXPECT_EQ(codes(owner->issues), QList<Code>{Code::authorUnauthorized});
    // Refused but not forgotten: the owner finds the item under its id and can write it again in
    // their own name.
    EXPECT_EQ(owner->damaged.count(id.toString(QUuid::WithoutBraces)), 1);
    EXPECT_TRUE(owner->sessions.isEmpty());
}

TEST(TeamReaderTest, JournalsChainsGapsAndTruncation)
{
    TwoMembers folder;
    // Entries are numbered from 1. Segment 0 gets entries 1 and 2, segment 1 gets entry 3.
    const auto aliceEntries = TeamBoxBuilder::entries(alice, 3);
    const QByteArray j0 = folder.box.journal(alice, 0, aliceEntries.mid(0, 2), 1, 2);
    const QByteArray j1 = folder.box.journal(alice, 1, aliceEntries.mid(2), 1, 2);
    // Entry 4, linked to the hash of entry 3, whose index is 2. Segment 2 is thus valid in itself
    // and only lacks segment 1 before it when the gap is tested.
    const QByteArray j2 = folder.box.journal(alice, 2, TeamBoxBuilder::entries(alice, 1, 4, TeamJournal::hashOf(aliceEntries[2].first)), 1, 2);
    // The state is returned by value, since the outcome it comes from ends with this call.
    const auto load2 = [&](const QList<TeamReader::BoxFile>& journals, const TeamFolderLocal& local = {}) {
        QList<TeamReader::BoxFile> box{named(folder.f1), named(folder.f2)};
        box += journals;
        return *only(TeamReader(alice).load(box, {{folder.box.folder(), local}})).state;
    };
    const TeamFolderState whole = load2({{folder.box.journalName(alice, 0), j0}, {folder.box.journalName(alice, 1), j1}});
    EXPECT_TRUE(whole.issues.isEmpty());
    EXPECT_EQ(whole.journal.size(), 3);
    EXPECT_EQ(whole.journalCounts.at(idOf(alice)), 3);
    // The head is the number and hash of the last entry, and agrees with the count because
    // numbering starts at 1.
    EXPECT_EQ(whole.journalHeads.at(idOf(alice)).seq, 3);
    // Filled here because the reader is Alice and these are her own segments.
    EXPECT_EQ(whole.ownSegments.size(), 2);

    const TeamFolderState gap = load2({{folder.box.journalName(alice, 0), j0}, {folder.box.journalName(alice, 2), j2}});
    // Segments 0 and 2 without 1 drop the author's whole journal, the intact first segment too.
    // Nothing is counted, so the gap cannot pass for a shorter but complete journal.
    EXPECT_EQ(gap.issues, (QList<TeamIssue>{{Code::journalChain, folder.box.journalName(alice, 0), idOf(alice)}}));
    EXPECT_TRUE(gap.journal.isEmpty());
    EXPECT_TRUE(gap.journalCounts.empty());
    EXPECT_TRUE(gap.ownSegments.empty());

    TeamFolderLocal seen;
    // Five entries of Bob were read earlier, and the box now has none of his. A missing journal
    // leaves no file to point at, so the issue uses the name his first segment would have.
    seen.journalSeen.insert(idOf(bob), 5);
    const TeamFolderState gone = load2({}, seen);
    EXPECT_EQ(gone.issues, (QList<TeamIssue>{{Code::journalTruncated, folder.box.journalName(bob, 0), idOf(bob)}}));

    // Bob's entry anchors Alice at seq 7 while her journal holds 3.
    const auto anchored =
        TeamBoxBuilder::entries(bob, 1, 1, TeamJournal::startHash(), 100, std::map<QString, TeamAnchor>{{idOf(alice), {7, QString(64, 'f')}}});
    // What another member has seen counts as well: entry 7 was known to Bob, so Alice's
    // complete-looking chain of 3 must have lost its end, even if this reader remembers nothing.
    const TeamFolderState shortened = load2({{folder.box.journalName(alice, 0), j0},
                                             {folder.box.journalName(alice, 1), j1},
                                             {folder.box.journalName(bob, 0), folder.box.journal(bob, 0, anchored, 1, 2)}});
    EXPECT_EQ(shortened.issues,
              (QList<TeamIssue>{{Code::journalTruncated, folder.box.journalName(alice, 0), idOf(alice)}}));
}

TEST(TeamReaderTest, DepartedAuthorsEntriesEndAtTheirAnchor)
{
    TwoMembers folder;
    // Six entries, of which the removal below accepts four.
    const auto bobEntries = TeamBoxBuilder::entries(bob, 6);
    const QByteArray j = folder.box.journal(bob, 0, bobEntries, 1, 2);
    TeamBoxBuilder& box = folder.box;
    TeamMembersBody v3 = box.rotated(folder.v2);
    // The anchor names the last entry that counts: number 4, found at index 3, with its hash.
    // Without such a limit, someone who left could go on adding entries dated before the removal.
    v3.removed.append(removedOf(v3.members.takeLast(), TeamAnchor{4, TeamJournal::hashOf(bobEntries[3].first)}));
    const QByteArray f3 = box.members(v3, alice, hashOf(folder.f2));
    const auto state =
        only(TeamReader(alice).load({named(folder.f1), named(folder.f2), named(f3), {box.journalName(bob, 0), j}}, {}))
            .state;
    ASSERT_EQ(state->head.version, 3);
    // Entries past the anchor are no damage to the chain, so they are listed apart and not
    // reported as an issue.
    EXPECT_TRUE(state->issues.isEmpty());
    EXPECT_EQ(state->journal.size(), 4);
    EXPECT_EQ(state->ignoredAfterDeparture, (QStringList{idOf(bob) + "#5", idOf(bob) + "#6"}));
    // Bob is no longer in the head, so his name has to come from an earlier list.
    EXPECT_EQ(state->journal[0].authorName, QStringLiteral("Bob"));
}

TEST(TeamReaderTest, ContentCountSeparatesPathPrefixes)
{
    TeamFolderState state;
    Session s;
    // Three sessions in "A", "A/B" and "AB". The last one shares the letter but not the folder, so
    // a plain prefix test would count it wrongly.
    state.sessions = {TeamSessionItem{s, 0, {}, QStringLiteral("A"), {}}, TeamSessionItem{s, 0, {}, QStringLiteral("A/B"), {}},
                      TeamSessionItem{s, 0, {}, QStringLiteral("AB"), {}}};
    state.subfolders = {QStringLiteral("A/C/D")};
    // Two sessions, in "A" and "A/B", and three subfolders below: "A/B" from a session's path,
    // "A/C" as an ancestor, and "A/C/D". "A" itself is not among its subfolders.
    EXPECT_EQ(state.contentCount(QStringLiteral("A")), (TeamFolderState::Count{2, 3}));
    EXPECT_EQ(state.contentCount(QStringLiteral("AB")), (TeamFolderState::Count{1, 0}));
}

TEST(TeamReaderTest, ItemFilesRefusedBeforeTheirVersionsCount)
{
    // Bob connects only; the owner rotated at version 3 (epoch 2 starts there).
    TwoMembers folder(TeamRole::connect);
    TeamBoxBuilder& box = folder.box;
    const TeamMembersBody v3 = box.rotated(folder.v2);
    const QByteArray f3 = box.members(v3, alice, hashOf(folder.f2));
    const QUuid id = QUuid::fromString(QStringLiteral("61111111-2222-4333-8444-555555555555"));
    const TeamItemBody body = sessionBody(id, "Base", 10);
    // An empty `key` or `ext` stands for the right one: the key of the epoch and the bytes of the
    // item's id. A row passes its own value to spoil just that part. `box` is captured by
    // reference, so a key added later is found.
    const auto written = [&](const TeamIdentity& author, qint64 epoch, qint64 mv, QByteArray key = {},
                             QByteArray ext = {}) {
        return TeamFileCodec::write({TeamFileKind::item, box.folderID, epoch, mv, author.publicIdentity().memberID(),
                                     ext.isEmpty() ? *body.idBytes() : ext, body.encoded()},
                                    key.isEmpty() ? box.keys.at(epoch) : key, author.signingSeed);
    };
    // No members list announces epoch 3. The key is only there so that a file from the future can
    // be written, and must be set before the rows are built.
    box.keys[3] = QByteArray(32, '\x33');
    QByteArray forged = written(alice, 2, 3);
    forged[forged.size() - 1] = char(forged[forged.size() - 1] ^ 1);
    struct Case {
        const char* what;
        QByteArray file;
        std::optional<Code> issue;
        bool stale = false;
    };
    // Each file differs from the accepted one by a single fault. Epoch 2 starts at version 3, so a
    // file claiming epoch 2 with version 2 contradicts itself and is an issue, while one from
    // epoch 1 is merely old and goes to staleNames. A file from epoch 3 gives neither: the reader
    // may not have received the list that opens it.
    const QList<Case> cases{
        {"an older epoch is only noted", written(alice, 1, 2), std::nullopt, true},
        {"the current epoch before its start", written(alice, 2, 2), Code::staleEpoch},
        {"a newer epoch than the head", written(alice, 3, 3), std::nullopt},
        {"a bad signature", forged, Code::signature},
        {"a connect-only author", written(bob, 2, 3), Code::authorUnauthorized},
        {"an extension of another size", written(alice, 2, 3, {}, QByteArray(8, 'e')), Code::malformed},
        {"sealed with another key", written(alice, 2, 3, QByteArray(32, '\x77')), Code::modified},
        {"accepted", written(alice, 2, 3), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto state = only(load(alice, {folder.f1, folder.f2, f3, c.file})).state;
        ASSERT_EQ(state->head.version, 3);
        EXPECT_EQ(codes(state->issues), c.issue ? QList<Code>{*c.issue} : QList<Code>{});
        EXPECT_EQ(state->staleNames.size(), c.stale ? 1 : 0);
        // The expectation hangs on the row's text, so renaming the "accepted" row would change
        // what is tested.
        EXPECT_EQ(state->sessions.size(), QString(c.what) == "accepted" ? 1 : 0);
    }
}

TEST(TeamReaderTest, EqualTimesAndAuthorsGoByFileName)
{
    TwoMembers folder;
    const QUuid id = QUuid::fromString(QStringLiteral("71111111-2222-4333-8444-555555555555"));
    const QByteArray one = folder.box.item(sessionBody(id, "un", 500), alice, 1, 2);
    const QByteArray two = folder.box.item(sessionBody(id, "deux", 500), alice, 1, 2);
    // Both files have the same item, time and author, and only the name is left to decide. It
    // comes from the sealed bytes and changes from run to run, hence the comparison here.
    const bool oneLast = TeamFileCodec::contentName(one) > TeamFileCodec::contentName(two);
    for (const auto& order : {QList<QByteArray>{one, two}, QList<QByteArray>{two, one}}) {
        const auto state = only(load(bob, QList<QByteArray>{folder.f1, folder.f2} + order)).state;
        ASSERT_EQ(state->sessions.size(), 1);
        EXPECT_EQ(state->sessions[0].session.name, oneLast ? "un" : "deux");
        // The versions are sorted with the winner at the end, so `last` is the file being shown.
        EXPECT_EQ(state->itemFiles.at(id.toString(QUuid::WithoutBraces)).last(),
                  TeamFileCodec::contentName(oneLast ? one : two));
    }
}

TEST(TeamReaderTest, RightsChangesByAMember)
{
    // Bob (member with "rights", "edit" and "connect") changes Carol's rights.
    struct Case {
        const char* what;
        // Carol's rights in version 4. Those she starts with in version 3 are derived from them
        // below.
        QStringList carolAfter;
        bool rotate;
        std::optional<Code> expected;
    };
    // Bob can only give what he holds, and "delete" is not among his rights. Withdrawing "edit"
    // needs a new epoch, so that what Carol writes later can be told from what she wrote while she
    // was allowed to.
    const QList<Case> cases{
        {"grants a right it holds", {"connect", "edit"}, false, std::nullopt},
        {"grants a right it lacks", {"connect", "delete"}, false, Code::transition},
        {"withdraws edit without a new epoch", {"connect"}, false, Code::transition},
        {"withdraws edit with a new epoch", {"connect"}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TwoMembers folder(TeamRole::member, QStringList{"connect", "edit", "rights"});
        TeamMembersBody v3 = TeamBoxBuilder::next(folder.v2);
        // A row that ends with "connect" alone is a withdrawal, so Carol must start with "edit"
        // too. The other rows are grants and start from "connect".
        const bool carolEdits = c.carolAfter == QStringList{"connect"};
        v3.members.append(memberOf(carol, TeamRole::member, carolEdits ? QStringList{"connect", "edit"}
                                                                       : QStringList{"connect"}));
        const QByteArray f3 = folder.box.members(v3, alice, hashOf(folder.f2));
        // Both ways lead to version 4. A rotation is refused to an admin when it stands alone, but
        // is accepted from Bob here because it goes with a withdrawal.
        TeamMembersBody v4 = c.rotate ? folder.box.rotated(v3) : TeamBoxBuilder::next(v3);
        // Index 2 is Carol, added after Alice and Bob.
        v4.members[2].rights = c.carolAfter;
        const QByteArray f4 = folder.box.members(v4, bob, hashOf(f3));
        const auto state = only(load(alice, {folder.f1, folder.f2, f3, f4})).state;
        EXPECT_EQ(state->head.version, c.expected ? 3 : 4);
        EXPECT_EQ(codes(state->issues), c.expected ? QList<Code>{*c.expected} : QList<Code>{});
    }
}

TEST(TeamReaderTest, JournalEdgeCases)
{
    TwoMembers folder;
    TeamBoxBuilder& box = folder.box;
    const auto read = [&](const QList<TeamReader::BoxFile>& journals) {
        QList<TeamReader::BoxFile> files{named(folder.f1), named(folder.f2)};
        return *only(TeamReader(alice).load(files + journals, {})).state;
    };
    // An empty first segment: a count of 0 and no head.
    const TeamFolderState empty = read({{box.journalName(bob, 0), box.journal(bob, 0, {}, 1, 2)}});
    // A count of 0 is recorded, which differs from no entry at all: the journal exists and is
    // empty, so nothing is missing. There is no last entry, hence no head.
    EXPECT_EQ(empty.journalCounts.at(idOf(bob)), 0);
    EXPECT_EQ(empty.journalHeads.count(idOf(bob)), 0u);
    EXPECT_TRUE(empty.issues.isEmpty());

    // A segment of an epoch the head does not know yet is passed over; the next one then has a gap.
    box.keys[2] = QByteArray(32, '\x52');
    const auto entries = TeamBoxBuilder::entries(bob, 2);
    const QByteArray future = box.journal(bob, 0, entries.mid(0, 1), 2, 2);
    const QByteArray next = box.journal(bob, 1, entries.mid(1), 1, 2);
    const TeamFolderState gap = read({{box.journalName(bob, 0), future}, {box.journalName(bob, 1), next}});
    // The passed-over segment itself is not an issue. The chain error is told on segment 1, the
    // first one that could be read, because entry 2 has nothing before it.
    EXPECT_EQ(gap.issues, (QList<TeamIssue>{{Code::journalChain, box.journalName(bob, 1), idOf(bob)}}));

    // Same times: by author id, then by seq; an unknown action is shown as "unknown".
    const auto aliceEntries = TeamBoxBuilder::entries(alice, 2, 1, TeamJournal::startHash(), 100);
    TeamJournalPayload odd;
    odd.prev = TeamJournal::startHash();
    odd.time = 100;
    odd.action = QStringLiteral("teleport");
    odd.mv = 1;
    // Encoded once and kept, since the signature covers these exact bytes.
    const QByteArray oddBytes = odd.encoded();
    const TeamFolderState mixed =
        read({{box.journalName(alice, 0), box.journal(alice, 0, aliceEntries, 1, 2)},
              {box.journalName(bob, 0), box.journal(bob, 0, {{oddBytes, TeamJournal::sign(oddBytes, bob.signingSeed)}}, 1, 2)}});
    ASSERT_EQ(mixed.journal.size(), 3);
    QStringList order;
    for (const TeamJournalEntry& entry : mixed.journal)
        order.append(entry.id());
    const QString a = idOf(alice), b = idOf(bob);
    // Only the two first entries compete for a place, by author id. Alice's second comes last
    // whichever id is smaller.
    const QStringList expected = a < b ? QStringList{a + "#1", b + "#1", a + "#2"} : QStringList{b + "#1", a + "#1", a + "#2"};
    EXPECT_EQ(order, expected);
    // Bob's entry is second when Alice's id is smaller, otherwise first. The odd action stays in
    // the journal under a neutral word instead of being dropped, so the chain has no hole.
    EXPECT_EQ(mixed.journal[a < b ? 1 : 0].payload.action, QStringLiteral("unknown"));
}

TEST(TeamReaderTest, AnItemNeverGoesBackBelowItsFloor)
{
    const QUuid id = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    const QString key = id.toString(QUuid::WithoutBraces);
    TwoMembers folder;
    const QByteArray older = folder.box.item(sessionBody(id, "ancien", 100), alice, 1, 2);
    const QByteArray newer = folder.box.item(sessionBody(id, "nouveau", 200), alice, 1, 2);
    // `items` is what the box still holds; `floor` is what this reader saw last: the time, the
    // file name, whether it was a deletion, and the epoch. An item may not fall below that.
    struct Case {
        const char* what;
        QList<QByteArray> items;
        TeamItemFloor floor;
        std::optional<QString> shown;  // the session name read
        bool vanished;
    };
    const QString newerName = TeamFileCodec::contentName(newer);
    // An older live version is refused even when the floor is itself a deletion, or a deleted item
    // would come back. With no file left, a deletion needs no warning, since the item is gone
    // either way. A floor from epoch 0 lies before the current epoch 1, so a missing file proves
    // nothing and nothing is told.
    const QList<Case> cases{
        {"the newest present", {older, newer}, {200, newerName, false, 1}, QStringLiteral("nouveau"), false},
        {"the newest deleted, the older back", {older}, {200, newerName, false, 1}, std::nullopt, true},
        {"every version deleted", {}, {200, newerName, false, 1}, std::nullopt, true},
        {"a deletion, then an older live version", {older}, {200, newerName, true, 1}, std::nullopt, true},
        {"a deletion not carried over a key change", {}, {200, newerName, true, 1}, std::nullopt, false},
        {"seen under older keys only", {}, {200, newerName, false, 0}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TeamFolderLocal local;
        local.items.insert(key, c.floor);
        const auto state = only(load(bob, QList<QByteArray>{folder.f1, folder.f2} + c.items, {{folder.box.folder(), local}})).state;
        ASSERT_TRUE(state);
        EXPECT_EQ(state->sessions.size(), c.shown ? 1 : 0);
        if (c.shown && !state->sessions.isEmpty())
            EXPECT_EQ(state->sessions[0].session.name, *c.shown);
        if (!c.shown) {
            // The older version must leave no trace in the bodies or the history either, or it
            // could come back through them.
            EXPECT_FALSE(state->itemBodies.count(key));
            EXPECT_FALSE(state->itemVersions.count(key));
        }
        // The issue names the file that was seen and is now missing, not the older one found in
        // its place.
        const QList<TeamIssue> told = c.vanished ? QList<TeamIssue>{{Code::vanished, newerName, {}}} : QList<TeamIssue>{};
        EXPECT_EQ(state->issues, told);
    }
}

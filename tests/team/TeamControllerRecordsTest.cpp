// The team controller's stored records: the team list of the settings and the two lists of the
// vault read back as written, what makes a list unreadable, the codes of another length dropped,
// and the identities of the sheets.
#include "model/Errors.h"
#include "team/TeamControllerRecords.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// The same id appears in capitals in the JSON literals below; encodeTeams writes it in capitals,
// while fromString takes either case.
const QUuid teamA = QUuid::fromString(QStringLiteral("6f2b8a0e-1c3d-4e5f-8a9b-0c1d2e3f4a5b"));

// Milliseconds since the epoch, in UTC, so that a stored time and a time read back compare equal
// whatever zone the machine is in.
QDateTime at(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

} // namespace

TEST(TeamControllerRecords, TeamListRoundTripsWithAndWithoutAlias)
{
    // One team has a folder and no alias, the other an alias and no folder, so the optional key
    // and the empty list both make the round trip.
    const QList<TeamConfig> teams = {
        {teamA, QStringLiteral("Équipe Ops"), {QStringLiteral("00112233445566778899aabbccddeeff")}, std::nullopt},
        {QUuid::createUuid(), QStringLiteral("Support"), {}, QStringLiteral("Chez nous")},
    };
    const QByteArray bytes = TeamStores::encodeTeams(teams);
    EXPECT_EQ(TeamStores::decodeTeams(bytes), teams);
    // The alias key is left out rather than written as null.
    EXPECT_FALSE(bytes.contains("null"));
    EXPECT_TRUE(bytes.contains("6F2B8A0E-1C3D-4E5F-8A9B-0C1D2E3F4A5B"));
}

TEST(TeamControllerRecords, OneBadTeamMakesTheWholeListUnreadable)
{
    // The first four are the readable entry at the end of this test with a single defect; then
    // come an object where a list is due, cut-off JSON and empty input. An empty value is
    // therefore an error to the decoder, not an empty list.
    const char* unreadable[] = {
        R"([{"id":"6F2B8A0E-1C3D-4E5F-8A9B-0C1D2E3F4A5B","name":"Ops"}])",  // no folders
        R"([{"id":"6F2B8A0E-1C3D-4E5F-8A9B-0C1D2E3F4A5B","folders":[]}])",  // no name
        R"([{"id":"pas-un-uuid","name":"Ops","folders":[]}])",
        R"([{"id":"6F2B8A0E-1C3D-4E5F-8A9B-0C1D2E3F4A5B","name":"Ops","folders":[1]}])",
        R"({"id":"6F2B8A0E-1C3D-4E5F-8A9B-0C1D2E3F4A5B"})",
        "[", "",
    };
    for (const char* text : unreadable)
        EXPECT_THROW(TeamStores::decodeTeams(QByteArray(text)), DecodeError) << text;
    // A missing alias is fine.
    EXPECT_EQ(TeamStores::decodeTeams(R"([{"id":"6F2B8A0E-1C3D-4E5F-8A9B-0C1D2E3F4A5B","name":"Ops","folders":[]}])")
                  .first()
                  .alias,
              std::nullopt);
}

TEST(TeamControllerRecords, InvitationsKeepTheirTimeToTheMillisecondAndDropOtherCodes)
{
    // The middle code has six characters and the others eight. Only the middle one is lost, and
    // without an exception, unlike a damaged entry.
    const QList<TeamInvitation> invitations = {
        {QUuid::createUuid(), QStringLiteral("aa"), QStringLiteral("ABCDEFGH"), at(1767225600123), false, std::nullopt},
        {QUuid::createUuid(), QStringLiteral("bb"), QStringLiteral("ABC123"), at(1767225600000), false, std::nullopt},
        {QUuid::createUuid(), QStringLiteral("cc"), QStringLiteral("Z0Z0Z0Z0"), at(1767225000000), true,
         QStringLiteral("Bob")},
    };
    const QByteArray bytes = TeamStores::encodeInvitations(invitations);
    // Times are numbers of seconds.
    EXPECT_TRUE(bytes.contains("\"created\":1767225600.123"));
    // 1767225600.123 s has to come back as 1767225600123 ms. An error of one millisecond in the
    // conversion through a floating-point number would fail the comparison of back[0].
    const QList<TeamInvitation> back = TeamStores::decodeInvitations(bytes);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0], invitations[0]);
    EXPECT_EQ(back[1], invitations[2]);
}

TEST(TeamControllerRecords, JoinRequestsRoundTripAndNeedEveryKey)
{
    // The second request is sound but for its six-character code, so its absence from the result
    // comes from the code's length alone.
    const QList<TeamPendingJoin> joins = {
        {QUuid::createUuid(), QStringLiteral("ABCDEFGH"), QStringLiteral("r.kolteam"), QString(64, QLatin1Char('a')),
         QStringLiteral("Zoé"), at(1767225600500), true, std::nullopt},
        {QUuid::createUuid(), QStringLiteral("ABCDEF"), QStringLiteral("s.kolteam"), QString(64, QLatin1Char('b')),
         QStringLiteral("Zoé"), at(1767225600000), false, std::nullopt},
    };
    const QList<TeamPendingJoin> back = TeamStores::decodeJoins(TeamStores::encodeJoins(joins));
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0], joins[0]);

    // One key is taken out at a time from a request that otherwise reads. The optional last field
    // is not in this list, since joins[0] leaves it unset and still reads back.
    for (const char* key : {"id", "code", "requestName", "requestHash", "memberName", "created", "refused"}) {
        nlohmann::json list = nlohmann::json::parse(TeamStores::encodeJoins({joins[0]}).toStdString());
        list[0].erase(key);
        EXPECT_THROW(TeamStores::decodeJoins(QByteArray::fromStdString(list.dump())), DecodeError) << key;
    }
    // A time given as text (or beyond the year 9999) is not a time of these lists.
    EXPECT_THROW(TeamStores::decodeInvitations(
                     R"([{"id":"6F2B8A0E-1C3D-4E5F-8A9B-0C1D2E3F4A5B","folder":"a","code":"ABCDEFGH",)"
                     R"("created":"2026-01-01T00:00:00Z","used":false}])"),
                 DecodeError);
    // 1e300 is a valid JSON number, so it passes a check of type and must be stopped by a check of
    // range before it is turned into a date.
    EXPECT_THROW(TeamStores::decodeInvitations(
                     R"([{"id":"6F2B8A0E-1C3D-4E5F-8A9B-0C1D2E3F4A5B","folder":"a","code":"ABCDEFGH",)"
                     R"("created":1e300,"used":false}])"),
                 DecodeError);
}

TEST(TeamControllerRecords, SheetIdentities)
{
    // Two teams with the same folder id: the sheet's id is built from the folder alone, so it is
    // equal for both.
    const TeamSelection one{teamA, QStringLiteral("f1")};
    const TeamSelection other{QUuid::createUuid(), QStringLiteral("f1")};
    EXPECT_EQ(TeamFolderSheet::invite(one).id(), TeamFolderSheet::invite(other).id());
    EXPECT_EQ(TeamFolderSheet::invite(one).id(), QStringLiteral("invite-f1"));
    EXPECT_EQ(TeamFolderSheet::newFolder(teamA).id(), QStringLiteral("new-6F2B8A0E-1C3D-4E5F-8A9B-0C1D2E3F4A5B"));
    // Equality also looks at the team, so two sheets may share an id and still be different
    // values. Code that compares ids only would take them for one.
    EXPECT_NE(TeamFolderSheet::invite(one), TeamFolderSheet::invite(other));
}

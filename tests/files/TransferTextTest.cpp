// The texts of the transfers list and the overview of a pane.
#include "files/TransferText.h"

#include <gtest/gtest.h>

using namespace kol;
using Kind = SFTPTransfer::Kind;
using State = SFTPTransfer::State;

namespace {

SFTPTransfer transfer(Kind kind, State state, uint64_t done = 0, std::optional<uint64_t> total = std::nullopt)
{
    SFTPTransfer t;
    t.kind = kind;
    t.state = state;
    t.done = done;
    t.total = total;
    return t;
}

} // namespace

TEST(TransferTextTest, PercentDurationSpeed)
{
    // Percentages are cut, not rounded, so 0.999 does not show as complete, and values outside 0
    // to 1 are held at the ends.
    const std::pair<double, const char*> percents[] = {{0.999, "99 %"}, {1.5, "100 %"}, {-0.2, "0 %"}, {0.5, "50 %"}};
    for (auto [x, text] : percents)
        EXPECT_EQ(TransferText::percent(x), QString::fromUtf8(text)) << x;
    // Seconds are rounded up with a minimum of 1, so 59.01 becomes 60 and reads as 1 min 00 s.
    // From an hour on the seconds are dropped, and 99 hours is the ceiling.
    const std::pair<double, const char*> durations[] = {
        {0.2, "1 s"}, {0, "1 s"}, {-5, "1 s"}, {59, "59 s"}, {59.01, "1 min 00 s"}, {187, "3 min 07 s"},
        {3599, "59 min 59 s"}, {3600, "1 h 00 min"}, {3900, "1 h 05 min"}, {1e9, "99 h 00 min"},
    };
    for (auto [s, text] : durations)
        EXPECT_EQ(TransferText::duration(s), QString::fromUtf8(text)) << s;
    EXPECT_EQ(TransferText::speed(1500000), QStringLiteral("1,5 Mo/s"));
    // A negative speed is shown as zero.
    EXPECT_EQ(TransferText::speed(-3), QStringLiteral("Zéro octet/s"));
}

TEST(TransferTextTest, LeftRightAndFiles)
{
    // A running item shows a percentage only with a total above 0; with none, or with 0, it shows
    // the bytes done. A done copy shows its total, 10 Mo, though its done count is 10, while a
    // done move shows no size. A failed item leaves this text empty.
    struct Case {
        SFTPTransfer t;
        const char* left;
    } cases[] = {
        {transfer(Kind::upload, State::queued()), "En attente"},
        {transfer(Kind::deletion, State::running()), "En cours\u2026"},
        {transfer(Kind::download, State::running(), 4200000, 10000000), "42 % \u00B7 4,2 Mo / 10 Mo"},
        {transfer(Kind::download, State::running(), 1500), "2 ko"},
        {transfer(Kind::download, State::running(), 1500, 0), "2 ko"},
        {transfer(Kind::copy, State::done(), 10, 10000000), "Terminé \u00B7 10 Mo"},
        {transfer(Kind::move, State::done(), 10, 100), "Terminé"},
        {transfer(Kind::upload, State::cancelled()), "Annulé"},
        {transfer(Kind::upload, State::doneDespiteCancel(QStringLiteral("Déjà envoyé : le fichier a été remplacé")), 10, 10),
         "Déjà envoyé : le fichier a été remplacé"},
        {transfer(Kind::upload, State::failed(QStringLiteral("x"))), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransferText::left(c.t), QString::fromUtf8(c.left)) << c.left;

    // Below 1 byte per second nothing is shown, and a move shows nothing even with a speed and a
    // remaining time set.
    SFTPTransfer up = transfer(Kind::upload, State::running(), 0, 100);
    up.bytesPerSecond = 0.5;
    EXPECT_EQ(TransferText::right(up), QString());
    up.bytesPerSecond = 1500000;
    EXPECT_EQ(TransferText::right(up), QStringLiteral("1,5 Mo/s"));
    up.remaining = 187;
    EXPECT_EQ(TransferText::right(up), QStringLiteral("1,5 Mo/s \u00B7 reste 3 min 07 s"));
    up.kind = Kind::move;
    EXPECT_EQ(TransferText::right(up), QString());

    // A single file needs no counter. While running, the number is that of the file in progress,
    // one more than those finished but never above the total: 3 gives 4, and 10 of 10 stays 10.
    SFTPTransfer many = transfer(Kind::download, State::running());
    many.filesTotal = 1;
    EXPECT_EQ(TransferText::files(many), std::nullopt);
    many.filesTotal = 10;
    many.filesDone = 10;
    EXPECT_EQ(TransferText::files(many), std::optional<QString>(QStringLiteral("fichier 10 / 10")));
    many.filesDone = 3;
    EXPECT_EQ(TransferText::files(many), std::optional<QString>(QStringLiteral("fichier 4 / 10")));
    many.state = State::done();
    EXPECT_EQ(TransferText::files(many), std::optional<QString>(QStringLiteral("fichier 3 / 10")))
        << "a done item counts what arrived";
    many.state = State::queued();
    EXPECT_EQ(TransferText::files(many), std::nullopt);
}

TEST(TransferTextTest, Overview)
{
    SFTPTransfer fast = transfer(Kind::upload, State::running());
    fast.bytesPerSecond = 10;
    struct Case {
        const char* what;
        std::vector<SFTPTransfer> list;
        // The expected values are, in order, the queued and running items, the failed ones, the
        // overall fraction and the speed. Items without a total count as active but are left out
        // of the fraction, so a deletion beside an upload at 50 of 100 gives 0.5.
        TransferOverview expected;
    } cases[] = {
        {"empty", {}, {0, 0, std::nullopt, 0}},
        {"upload without total and a delete",
         {fast, transfer(Kind::deletion, State::running())}, {2, 0, std::nullopt, 10}},
        {"delete without total and an upload at half",
         {transfer(Kind::deletion, State::running()), transfer(Kind::upload, State::running(), 50, 100)}, {2, 0, 0.5, 0}},
        {"only failed and finished",
         {transfer(Kind::upload, State::failed(QStringLiteral("x"))), transfer(Kind::upload, State::done(), 5, 5)},
         {0, 1, std::nullopt, 0}},
        {"sums that would wrap",
         {transfer(Kind::upload, State::queued(), UINT64_MAX, UINT64_MAX), transfer(Kind::upload, State::running(), 0, 10)},
         {2, 0, 1.0, 0}},
    };
    // In the last row the totals add up to UINT64_MAX + 10, which would wrap to 9; held at the
    // maximum, they give a fraction of 1.
    for (const Case& c : cases)
        EXPECT_EQ(TransferOverview::of(c.list), c.expected) << c.what;
}

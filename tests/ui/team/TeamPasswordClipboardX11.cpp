// A shared password copied from the folder page onto a real X clipboard, read by another client
// (xclip): the text with the hint that keeps clipboard managers from recording it, gone 30 seconds
// later on the hand-moved clock, text another client copied meanwhile left alone, and nothing at
// all when the owner check is refused.
#include "team/TeamControllerHelpers.h"

#include "app/AppState.h"
#include "credentials/CredentialAccess.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "support/XClip.h"
#include "ui/team/TeamFolderView.h"

#include <QApplication>
#include <QPushButton>
#include <atomic>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// Returns just the text xclip printed, so an emptied clipboard shows up as an empty string, which
// the check at the end of the 30 seconds uses.
std::string read(std::vector<std::string> arguments)
{
    return xclipWait(std::move(arguments)).out;
}

// Answers before authorize returns, with the value grant has at that moment, so the test can
// refuse one click and allow the next on the same page.
class Owner final : public CredentialAccess {
public:
    bool grant = true;
    void authorize(const QString&, QWidget*, std::function<void(bool)> done) override { done(grant); }
};

// Counts the journal's "reveal" entries: 0 is expected after the refused click, 1 after the first
// granted one.
int reveals(const TeamFolderState& state)
{
    int count = 0;
    for (const TeamJournalEntry& entry : state.journal)
        count += entry.payload.action == QLatin1String("reveal") ? 1 : 0;
    return count;
}

} // namespace

TEST(TeamPasswordClipboard, OtherClientsSeeThePasswordMarkedSecretForThirtySeconds)
{
    ManualClock clock;
    // The inner block closes before the shared clock is put back, so the page, clipboard and
    // controller are destroyed while this clock is still installed.
    Clock::setShared(&clock);
    {
        MemoryRelay relay;
        Computer alice(relay, clock, false);
        const TeamSelection selection = alice.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
        Credential login = Credential::make();
        login.name = QStringLiteral("root-web");
        ASSERT_FALSE(alice.run([&](auto done) {
            // The accented letter makes the later reads check the UTF-8 conversion as well as the
            // text.
            alice.c->saveCredential(login, SecretText(QStringLiteral("s3cret-é")), selection, done);
        }));

        QTemporaryDir dir;
        AppState state(setupIn(dir));
        Owner owner;
        SystemPasteboard board;
        SecretClipboard clipboard(board);
        TeamFolderView page(state, *alice.c, owner, clipboard, selection, TeamFolderHooks{});
        page.show();
        // Looked up again for each click, because a refresh of the folder can rebuild the page and
        // replace its buttons.
        const auto copyButton = [&] { return page.findChild<QPushButton*>(QStringLiteral("teamCopyPassword")); };
        ASSERT_NE(copyButton(), nullptr);

        // Refused: the clipboard keeps what another client put there, and nothing is journalled.
        auto before = xclip({"-selection", "clipboard", "-quiet", "-loops", "1", "-i"}, "avant");
        // xclip takes the clipboard from its own process, so the test waits for the change count
        // to move before clicking.
        const qint64 start = board.changeCount();
        ASSERT_TRUE(waitUntil([&] { return board.changeCount() != start; }, 30000));
        owner.grant = false;
        copyButton()->click();
        alice.settle();
        EXPECT_EQ(read({"-selection", "clipboard", "-o"}), "avant");
        // With "-loops 1" xclip serves one paste and exits; the read above was that paste.
        EXPECT_TRUE(waitUntil([&] { return before->done.load(); }, 30000));
        alice.refreshNow();
        EXPECT_EQ(reveals(alice.state(selection)), 0);

        owner.grant = true;
        copyButton()->click();
        alice.settle();
        const QString offered = QString::fromStdString(read({"-selection", "clipboard", "-t", "TARGETS", "-o"}));
        EXPECT_TRUE(offered.contains(QStringLiteral("x-kde-passwordManagerHint"))) << offered.toStdString();
        EXPECT_TRUE(offered.contains(QStringLiteral("UTF8_STRING"))) << offered.toStdString();
        EXPECT_EQ(QString::fromStdString(read({"-selection", "clipboard", "-o"})), QStringLiteral("s3cret-é"));
        EXPECT_EQ(read({"-selection", "clipboard", "-t", "x-kde-passwordManagerHint", "-o"}), "secret");
        alice.refreshNow();
        EXPECT_EQ(reveals(alice.state(selection)), 1);
        // One millisecond short of the limit the password must remain; the next advance reaches
        // exactly 30 000 ms and it must be gone. Moving the clock is followed by poll(), which
        // makes the clipboard look at the time.
        clock.advance(29'999);
        clipboard.poll();
        EXPECT_EQ(QString::fromStdString(read({"-selection", "clipboard", "-o"})), QStringLiteral("s3cret-é"));
        clock.advance(1);
        clipboard.poll();
        EXPECT_TRUE(read({"-selection", "clipboard", "-o"}).empty()) << "the password is still offered";

        // Copied again, then another client copies: its text stays after the 30 seconds.
        copyButton()->click();
        alice.settle();
        // Taken once our own copy has settled, so the wait below ends on the other client's copy
        // and not on ours.
        const qint64 ours = board.changeCount();
        auto other = xclip({"-selection", "clipboard", "-quiet", "-loops", "1", "-i"}, "mine");
        ASSERT_TRUE(waitUntil([&] { return board.changeCount() != ours; }, 30000));
        clock.advance(30'000);
        clipboard.poll();
        EXPECT_EQ(read({"-selection", "clipboard", "-o"}), "mine");
        EXPECT_TRUE(waitUntil([&] { return other->done.load(); }, 30000));
    }
    Clock::setShared(nullptr);
}

// The copied sync key on a real X clipboard: another client (xclip) sees the text and the hint
// that keeps clipboard managers from recording it, the key is gone two minutes later, and text
// another client copied meanwhile stays.
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "support/Wait.h"
#include "support/XClip.h"
#include "sync/SyncKeyQR.h"
#include "ui/sync/SyncKeyPrinter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

using namespace kol;

namespace {

// The bytes climb by 13 and wrap past 255: index 19 gives 252, index 20 gives 265, stored as 9.
// Repeated calls give the same key, so the expected text can be computed anew.
QByteArray secret()
{
    QByteArray bytes(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        bytes[i] = char(i * 13 + 5);
    return bytes;
}

// Under X the owner of a selection serves each request itself, so this process has to answer
// events while xclip waits for its reply.
ProcessResult ask(std::vector<std::string> arguments)
{
    return test::xclipWait(std::move(arguments));
}

// Only the shared clock is replaced; the clipboard is the real one. The pointer is taken back in
// TearDown, before the clock member goes.
struct X11Clipboard : ::testing::Test {
    ManualClock clock;
    void SetUp() override { Clock::setShared(&clock); }
    void TearDown() override { Clock::setShared(nullptr); }
};

} // namespace

TEST_F(X11Clipboard, OtherClientsSeeTheKeyWithTheHintUntilTwoMinutesHavePassed)
{
    SystemPasteboard board;
    SecretClipboard clipboard(board);
    SyncKeyPrinter::copy(secret(), clipboard);

    // TARGETS asks the owner for the list of formats it offers, not for the text.
    const ProcessResult targets = ask({"-selection", "clipboard", "-t", "TARGETS", "-o"});
    ASSERT_TRUE(targets.succeeded()) << targets.err;
    const QString offered = QString::fromStdString(targets.out);
    EXPECT_TRUE(offered.contains(QStringLiteral("x-kde-passwordManagerHint"))) << targets.out;
    EXPECT_TRUE(offered.contains(QStringLiteral("UTF8_STRING"))) << targets.out;
    const ProcessResult text = ask({"-selection", "clipboard", "-o"});
    EXPECT_EQ(QString::fromStdString(text.out), SyncKeyQR::groupedText(secret()));
    const ProcessResult hint = ask({"-selection", "clipboard", "-t", "x-kde-passwordManagerHint", "-o"});
    EXPECT_EQ(hint.out, "secret");

    // One millisecond short of two minutes the key must still be served; the next one reaches the
    // limit.
    clock.advance(119999);
    clipboard.poll();
    EXPECT_EQ(QString::fromStdString(ask({"-selection", "clipboard", "-o"}).out), SyncKeyQR::groupedText(secret()));
    clock.advance(1);
    clipboard.poll();
    // Only the output is compared, not the exit status, because xclip reports an error when
    // nothing is offered.
    const ProcessResult after = ask({"-selection", "clipboard", "-o"});
    EXPECT_TRUE(after.out.empty()) << "the key is still offered";
}

TEST_F(X11Clipboard, TextAnotherClientCopiedMeanwhileStays)
{
    SystemPasteboard board;
    SecretClipboard clipboard(board);
    SyncKeyPrinter::copy(secret(), clipboard);
    // Taken after our own copy, so that copy cannot pass for the other client's.
    const qint64 ours = board.changeCount();

    // Another client takes the clipboard and serves it for one request.
    auto other = test::xclip({"-selection", "clipboard", "-quiet", "-loops", "1", "-i"}, "mine");
    // The clock may move only once this process has noticed the new owner. Before that, the poll
    // would still find the key as the current content, and the test would not show that foreign
    // text is spared.
    ASSERT_TRUE(test::waitUntil([&] { return board.changeCount() != ours; }, 30000))
        << "the other client's copy was not seen";
    clock.advance(120000);
    clipboard.poll();
    // With -loops 1 the other client answers a single request, and this read uses it. The client
    // then ends, which the last wait confirms.
    const ProcessResult read = ask({"-selection", "clipboard", "-o"});
    EXPECT_EQ(read.out, "mine");
    EXPECT_TRUE(test::waitUntil([&] { return other->done.load(); }, 30000));
}

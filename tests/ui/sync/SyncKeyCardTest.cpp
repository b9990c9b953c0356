// The key card as drawn, the printed sheet as a PDF read by other programs, and the clipboard copy
// with its two-minute clearing.
#include "support/FakePasteboard.h"
#include "crypto/SyncKeyCode.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "print/PrintDialog.h"
#include "support/Screenshot.h"
#include "sync/SyncKeyQR.h"
#include "ui/sync/SyncKeyCard.h"
#include "ui/sync/SyncKeyPrinter.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPdfWriter>
#include <QPrinter>
#include <QTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// The bytes run down from 255 in steps of 7 to 38 at index 31, so no two are equal and a swapped
// or dropped byte shows. The value is the same on each call, which lets the tests call this again
// for the expected key instead of keeping a copy.
QByteArray secret()
{
    QByteArray bytes(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        bytes[i] = char(255 - i * 7);
    return bytes;
}

// Gives the external programs one minute. A failed run is not checked here: the result goes back
// as it is, and callers look at succeeded() or at the output.
ProcessResult run(const std::string& program, std::vector<std::string> arguments)
{
    ProcessRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    request.timeoutMs = 60000;
    return runProcess(request);
}

// Reads a picture with a decoder that shares no code with the card. --raw prints the bare data
// without the symbology name. -Sdisable has to come before -Sqrcode.enable, since it turns off
// every symbology and the second option turns QR back on alone. trimmed() drops the newline after
// the data. A failed read is recorded but does not stop the test; the comparison in the caller
// then fails too.
QString zbarimg(const QString& file)
{
    const ProcessResult read = run("/usr/bin/zbarimg", {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", file.toStdString()});
    EXPECT_TRUE(read.succeeded()) << read.err;
    return QString::fromStdString(read.out).trimmed();
}

using test::FakePasteboard;

} // namespace

TEST(SyncKeyCard, GrabbedCardReadsBackAsTheSecretAndTheCheckGroupIsSecondary)
{
    SyncKeyCard card(secret());
    // expandedTo takes the larger value per dimension: the card is at least 540 wide and keeps the
    // height of its hint, since 0 never wins. The card is not in a layout, so it is given its size
    // here before it is grabbed.
    card.resize(card.sizeHint().expandedTo(QSize(540, 0)));
    const QString path = test::saveScreenshot(&card, QStringLiteral("SyncKeyCard"));
    ASSERT_FALSE(path.isEmpty());
    const QString payload = zbarimg(path);
    // Two separate checks: the code in the picture holds exactly the payload, and that payload
    // parses back to the 32 bytes.
    EXPECT_EQ(payload, SyncKeyQR::payload(secret()));
    EXPECT_EQ(SyncKeyCode::parse(payload), secret());

    const QStringList groups = SyncKeyCode::groups(secret());
    // Indices 0 to 12 are the key's groups and 13 is the check group. Stopping here on another
    // count keeps groups[i] in range in the loop below.
    ASSERT_EQ(groups.size(), 14);
    const QColor primary = card.group(0)->palette().color(QPalette::WindowText);
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(card.group(i), nullptr);
        EXPECT_EQ(card.group(i)->text(), groups[i]);
        const QColor colour = card.group(i)->palette().color(QPalette::WindowText);
        if (i == 13)
            EXPECT_NE(colour, primary);
        else
            EXPECT_EQ(colour, primary);
    }
    // Two rows of seven: the eighth group starts the second row.
    EXPECT_EQ(card.group(7)->x(), card.group(0)->x());
    EXPECT_GT(card.group(7)->y(), card.group(6)->y());
}

// Draws the sheet into a PDF, then lets separate programs judge it: pdftotext for the words,
// pdfinfo for the page count, and pdftoppm with zbarimg for the code as it would look on paper.
TEST(SyncKeyPrinter, PrintedPdfHoldsTheGroupedKeyAndACodeThatReadsBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("key.pdf"));
    {
        // A dark desktop: the sheet keeps its paper colours.
        const QPalette before = QApplication::palette();
        QPalette dark = before;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        QApplication::setPalette(dark);
        // The writer lives in this inner scope so that it is destroyed, and the file complete,
        // before pdftotext opens it.
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(300);
        // The result is kept and the palette put back before the assertion. ASSERT_TRUE returns
        // from the test at once, and the dark palette, which belongs to the whole application,
        // would otherwise stay for later tests.
        const bool drawn = SyncKeyPrinter::render(secret(), writer);
        QApplication::setPalette(before);
        ASSERT_TRUE(drawn);
    }
    const ProcessResult text = run("/usr/bin/pdftotext", {"-layout", pdf.toStdString(), "-"});
    ASSERT_TRUE(text.succeeded()) << text.err;
    const QString words = QString::fromStdString(text.out);
    EXPECT_TRUE(words.contains(SyncKeyQR::groupedText(secret()))) << text.out;
    EXPECT_TRUE(words.contains(QStringLiteral("Kolvenmark - clé de synchronisation")));
    EXPECT_TRUE(words.contains(QStringLiteral("de Kolvenmark")));

    const ProcessResult pages = run("/usr/bin/pdfinfo", {pdf.toStdString()});
    // pdfinfo pads its labels to a column, so the spaces are part of the text searched for.
    EXPECT_NE(pages.out.find("Pages:           1"), std::string::npos) << pages.out;

    const QString prefix = dir.filePath(QStringLiteral("page"));
    // -singlefile writes prefix.png without a page number, the name used below. At 150 dpi an A4
    // page comes to about 1240 by 1754 pixels.
    const ProcessResult drawn = run("/usr/bin/pdftoppm", {"-r", "150", "-png", "-singlefile", pdf.toStdString(),
                                                          prefix.toStdString()});
    ASSERT_TRUE(drawn.succeeded()) << drawn.err;
    const QString payload = zbarimg(prefix + QStringLiteral(".png"));
    EXPECT_EQ(SyncKeyCode::parse(payload), secret());

    // Paper is white and the text dark even when the desktop is dark.
    const QImage page(prefix + QStringLiteral(".png"));
    // Ten pixels at 150 dpi is under 2 mm from the corner, inside the blank margin.
    EXPECT_EQ(page.pixelColor(10, 10), QColor(Qt::white));
    // Starts at white and keeps the lowest grey found in the top tenth of the page, about 175
    // rows. A blank top would leave 255, and text in the dark palette's colour would stay near
    // 230, so both fail the limit of 60.
    int darkest = 255;
    for (int y = 0; y < page.height() / 10; ++y) // the title at the top
        for (int x = 0; x < page.width(); ++x)
            darkest = std::min(darkest, qGray(page.pixel(x, y)));
    EXPECT_LT(darkest, 60);
    const QString shown = test::buildDir() + QStringLiteral("/screenshots/SyncKeyPrinter-page.png");
    // QFile::copy refuses to overwrite, so the picture of an earlier run goes first. The copy
    // outlives the temporary folder.
    QFile::remove(shown);
    QFile::copy(prefix + QStringLiteral(".png"), shown);
}

// Replaces the shared clock by one the test moves by hand, so two minutes pass without waiting.
// TearDown takes the pointer back before the clock member is destroyed. Clipboards made in a test
// body are gone by then, as its locals end before TearDown runs.
struct CopyFixture : ::testing::Test {
    ManualClock clock;
    FakePasteboard board;
    void SetUp() override { Clock::setShared(&clock); }
    void TearDown() override { Clock::setShared(nullptr); }
};

// Copies at 0 s and at 60 s. At 120 s the first deadline is reached, yet the text stays because
// the second copy moved it to 180 s. It is still there at 179.999 s and gone at 180 s. Moving the
// clock is followed by poll() before each check, as that is where the clearing is tested.
TEST_F(CopyFixture, CopiedKeyIsClearedAfterTwoMinutesCountedFromTheLastCopy)
{
    SecretClipboard clipboard(board);
    SyncKeyPrinter::copy(secret(), clipboard);
    EXPECT_EQ(board.content, SyncKeyQR::groupedText(secret()));
    EXPECT_TRUE(board.secret);
    clock.advance(60000);
    SyncKeyPrinter::copy(secret(), clipboard);
    clock.advance(60000); // 120 s after the first copy
    clipboard.poll();
    EXPECT_EQ(board.content, SyncKeyQR::groupedText(secret()));
    clock.advance(59999);
    clipboard.poll();
    EXPECT_FALSE(board.content.isEmpty());
    clock.advance(1);
    clipboard.poll();
    EXPECT_TRUE(board.content.isEmpty());
    EXPECT_EQ(clipboard.pending(), 0);
}

// The other text arrives at 30 s and the poll comes at 120 s, exactly when the key would be
// cleared. The clearing must notice that the clipboard no longer holds the key.
TEST_F(CopyFixture, TextCopiedMeanwhileSurvivesTheTwoMinuteMark)
{
    SecretClipboard clipboard(board);
    SyncKeyPrinter::copy(secret(), clipboard);
    clock.advance(30000);
    board.setText(QStringLiteral("ls -la"), false);
    clock.advance(90000);
    clipboard.poll();
    EXPECT_EQ(board.content, QStringLiteral("ls -la"));
}

TEST(SyncKeyPrinter, PrintDialogAcceptedPrintsTheSheetAndCancelledPrintsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each answer has its own file name, so the file's existence tells the two rounds apart.
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        const QString pdf = dir.filePath(accept ? QStringLiteral("accepted.pdf") : QStringLiteral("cancelled.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageSize(QPageSize(QPageSize::A4));
        bool seen = false;
        // The dialog is modal: answer it from the event loop it runs.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = dialog->objectName() == QLatin1String("syncKeyPrintDialog");
            if (accept)
                test::saveScreenshot(dialog, QStringLiteral("SyncKeyPrinter-dialog"));
            accept ? dialog->accept() : dialog->reject();
        });
        EXPECT_EQ(PrintDialog::run(printer, nullptr, SyncKeyPrinter::printRequest(secret())), accept);
        // Shows that the callback ran and that the dialog it answered was the key's print dialog.
        EXPECT_TRUE(seen);
        EXPECT_EQ(QFile::exists(pdf), accept);
    }
    const ProcessResult text = run("/usr/bin/pdftotext", {dir.filePath(QStringLiteral("accepted.pdf")).toStdString(), "-"});
    EXPECT_TRUE(QString::fromStdString(text.out).contains(SyncKeyQR::groupedText(secret()))) << text.out << text.err;
}

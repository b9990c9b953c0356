// Mouse report encoding, the SGR release fix, nano detection and link display.
#include "terminal/TerminalKeyRouting.h"
#include "terminal/TerminalLinkDisplay.h"
#include "terminal/TerminalMouse.h"
#include "terminal/BracketedPaste.h"

#include <gtest/gtest.h>

using namespace kol;

// One input of sgrRelease: the bytes about to be sent, the number of the button that was let go,
// and the bytes that must come out.
struct ReleaseCase {
    std::string chunk;
    int button;
    std::string expected;
};

TEST(TerminalMouse, SgrReleasePutsTheButtonBack)
{
    // The button goes into the low bits of the first field and the modifier bits stay: 4 (Shift)
    // with button 2 gives 6, while 2 with button 2 stays 2, so it is not a plain addition.
    // Anything that is not exactly a three-field SGR report ending in a small m must come back
    // byte for byte, the empty chunk included.
    const ReleaseCase cases[] = {
        {"\x1b[<0;12;5m", 1, "\x1b[<1;12;5m"},  // middle
        {"\x1b[<4;3;1m", 2, "\x1b[<6;3;1m"},    // right with Shift
        {"\x1b[<2;3;1m", 2, "\x1b[<2;3;1m"},    // already right
        {"\x1b[<+0;3;1m", 2, "\x1b[<2;3;1m"},   // sign allowed
        {"\x1b[<0;12;5M", 1, "\x1b[<0;12;5M"},  // a press
        {"\x1b[M#!!", 1, "\x1b[M#!!"},          // the normal encoding
        {"\x1b[<0;12m", 1, "\x1b[<0;12m"},      // two fields
        {"\x1b[<0;1;2;3m", 1, "\x1b[<0;1;2;3m"},// four fields
        {"\x1b[<x;1;2m", 1, "\x1b[<x;1;2m"},    // not a number
        {"\x1b[<0;\xc3\xa9;2m", 1, "\x1b[<0;\xc3\xa9;2m"}, // not ASCII
        {"", 1, ""},
    };
    for (const ReleaseCase& c : cases)
        EXPECT_EQ(TerminalMouse::sgrRelease(c.chunk, c.button), c.expected) << c.chunk;
}

TEST(TerminalMouse, ModesAllowActionsLikeXterm)
{
    struct Row {
        MouseTracking tracking;
        bool down, up, dragged;
    };
    // Of these modes, only ButtonEvent and AnyEvent let a drag through; Normal reports the button
    // but no movement, and Off reports nothing.
    const Row rows[] = {
        {MouseTracking::Off, false, false, false},
        {MouseTracking::X10, false, true, false},
        {MouseTracking::Normal, true, true, false},
        {MouseTracking::ButtonEvent, true, true, true},
        {MouseTracking::AnyEvent, true, true, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(TerminalMouse::allows(r.tracking, MouseAction::Down), r.down);
        EXPECT_EQ(TerminalMouse::allows(r.tracking, MouseAction::Up), r.up);
        EXPECT_EQ(TerminalMouse::allows(r.tracking, MouseAction::Dragged), r.dragged);
    }
}

TEST(TerminalMouse, EncodesReports)
{
    struct Row {
        MouseEncoding encoding;
        int button;
        bool release, shift, meta, control, motion;
        // Zero-based cell; the reports count from 1, so column 11 and row 4 are written as 12;5.
        int column, row;
        std::string expected;
    };
    // Default adds 32 to the button code and 33 to each coordinate: a release is code 3, sent as
    // '#' (35), and column 4 becomes '%' (37). Shift (4) and Control (16) on button 1 make 21,
    // sent as '5' (53). Column 300 does not fit in a byte and is held at 0xff, whereas Utf8 writes
    // column 200 as character 233, in two bytes.
    const Row rows[] = {
        {MouseEncoding::Default, 2, false, false, false, false, false, 0, 0, "\x1b[M\"!!"},
        {MouseEncoding::Default, 2, true, false, false, false, false, 4, 2, "\x1b[M#%#"},
        {MouseEncoding::Default, 1, false, true, false, true, false, 0, 0, "\x1b[M5!!"},
        {MouseEncoding::Default, 0, false, false, false, false, true, 1, 1, "\x1b[M@\"\""},
        {MouseEncoding::Default, 0, false, false, false, false, false, 300, 0, "\x1b[M \xff!"},
        {MouseEncoding::Utf8, 0, false, false, false, false, false, 200, 0, "\x1b[M \xc3\xa9!"},
        {MouseEncoding::Sgr, 2, false, false, true, false, false, 11, 4, "\x1b[<10;12;5M"},
        {MouseEncoding::Sgr, 1, true, false, false, false, false, 11, 4, "\x1b[<1;12;5m"},
        {MouseEncoding::Sgr, 1, false, false, false, false, true, 0, 0, "\x1b[<33;1;1M"},
        {MouseEncoding::Urxvt, 2, false, false, false, false, false, 0, 0, "\x1b[34;1;1M"},
    };
    for (const Row& r : rows) {
        // encodeButton is not told about motion, so motionReport has to add the 32 itself: button
        // 1 dragged in Sgr gives 33. It does need the encoding, because a release loses its button
        // number in Default but keeps it in Sgr, where buttonReport marks it with the final m
        // instead.
        int flags = TerminalMouse::encodeButton(r.button, r.release, r.shift, r.meta, r.control, r.encoding);
        std::string got = r.motion ? TerminalMouse::motionReport(r.encoding, flags, r.column, r.row, 0, 0)
                                   : TerminalMouse::buttonReport(r.encoding, flags, r.column, r.row, 0, 0, r.release);
        EXPECT_EQ(got, r.expected) << r.expected;
    }
    // SgrPixels takes the last two coordinates, in pixels, and ignores the cell; they also count
    // from 1, so 99 and 20 become 100 and 21.
    EXPECT_EQ(TerminalMouse::buttonReport(MouseEncoding::SgrPixels, 2, 0, 0, 99, 20, false), "\x1b[<2;100;21M");
}

TEST(TerminalKeyRouting, RecognisesNano)
{
    struct Row {
        QString title;
        QStringList bottom;
        bool nano;
    };
    // A title counts when it starts with the program's name in this exact case, after blanks that
    // may include a no-break space. With an empty title the bottom lines decide: both ^G and ^X
    // must be there, on one line or spread over two, since either alone proves too little.
    const Row rows[] = {
        {QStringLiteral("  GNU nano 7.2        fichier"), {}, true},
        {QStringLiteral("\tUW PICO 5.09"), {}, true},
        {QStringLiteral("\u00a0GNU nano"), {}, true},
        {QStringLiteral("gnu nano"), {}, false},
        {QString(), {QStringLiteral("^G Help  ^O Write Out"), QStringLiteral("^X Exit  ^R Read File")}, true},
        {QString(), {QStringLiteral("^G Get Help ^X Exit")}, true},
        {QString(), {QStringLiteral("^G Help")}, false},
        {QString(), {QStringLiteral("^X Exit")}, false},
        {QStringLiteral("vim"), {QStringLiteral("-- INSERT --")}, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TerminalKeyRouting::looksLikeNano(r.title, r.bottom), r.nano) << r.title.toStdString();
}

TEST(TerminalLinkDisplay, MakesInvisibleCharactersVisible)
{
    struct Row {
        QString in, out;
    };
    // The code point is written in hexadecimal with at least four digits, so a tab gives U+0009
    // and U+F0000 keeps its five. That last one takes two UTF-16 units in a QString but must give
    // a single mark. Ordinary spaces and accented letters stay as they are.
    const Row rows[] = {
        {QString(), QString()},
        {QStringLiteral("a b"), QStringLiteral("a b")},
        {QStringLiteral("a\tb"), QStringLiteral("a\u2039U+0009\u203Ab")},
        {QStringLiteral("a\u00a0b"), QStringLiteral("a\u2039U+00A0\u203Ab")},
        {QStringLiteral("x\u200by"), QStringLiteral("x\u2039U+200B\u203Ay")},
        {QStringLiteral("\u202egpj.exe"), QStringLiteral("\u2039U+202E\u203Agpj.exe")},
        {QString::fromUcs4(U"\U000F0000"), QStringLiteral("\u2039U+F0000\u203A")},
        {QStringLiteral("\u00e9t\u00e9"), QStringLiteral("\u00e9t\u00e9")},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TerminalLinkDisplay::makeVisible(r.in), r.out) << r.in.toStdString();
}

TEST(TerminalLinkDisplay, ShortensLongLinksInTheMiddle)
{
    using TerminalLinkDisplay::characterCount;
    using TerminalLinkDisplay::shown;
    // 10 characters and 290 make exactly 300, the longest link shown whole; one more starts the
    // shortening.
    const QString exact = QStringLiteral("https://h/") + QString(290, QLatin1Char('a'));
    EXPECT_EQ(shown(exact), exact);
    const QString over = exact + QLatin1Char('b');
    EXPECT_NE(shown(over), over);
    EXPECT_EQ(characterCount(shown(over)), 300);

    // Head of 25, rest of 400: 91 kept at the start, the ellipsis, 183 at the end.
    const QString head = QStringLiteral("https://exemple.fr.x.y.zz"); // 25 characters
    // 300 less the head of 25 and the ellipsis leaves 274, a third of it (91) for the start and
    // the remainder (183) for the end. The final E shows that the tail really is the end of the
    // link.
    const QString rest = QLatin1Char('/') + QString(398, QLatin1Char('r')) + QLatin1Char('E');
    const QString s = shown(head + rest);
    EXPECT_EQ(characterCount(s), 300);
    EXPECT_TRUE(s.startsWith(head + rest.left(91) + QStringLiteral("\u2026")));
    EXPECT_TRUE(s.endsWith(rest.right(183)));

    // A host longer than 300 stays whole; the rest is cut to 29, the ellipsis and 60.
    const QString host = QString(320, QLatin1Char('h'));
    // The host alone uses up the 300, so the rest falls back to a minimum of 90 characters: 29,
    // the ellipsis and 60. The result is then longer than 300.
    const QString path = QLatin1Char('/') + QString(120, QLatin1Char('p'));
    const QString t = shown(QStringLiteral("https://") + host + path);
    EXPECT_EQ(t, QStringLiteral("https://") + host + path.left(29) + QStringLiteral("\u2026") + path.right(60));

    // A user part of 41 becomes 20 + ellipsis + 19; one of 40 is kept.
    for (int length : {40, 41}) {
        // The length includes the @, which therefore ends the 19 characters kept on the right.
        const QString user = QString(length - 1, QLatin1Char('u')) + QLatin1Char('@');
        const QString link = QStringLiteral("ssh://") + user + QStringLiteral("hote") + QLatin1Char('/') + QString(300, QLatin1Char('z'));
        const QString shownUser = shown(link).mid(6, 40);
        if (length == 40)
            EXPECT_EQ(shownUser, user);
        else
            EXPECT_EQ(shownUser, user.left(20) + QStringLiteral("\u2026") + user.right(19));
    }

    // Without a colon the authority runs from the start to the first slash.
    const QString bare = QString(280, QLatin1Char('w')) + QLatin1Char('/') + QString(100, QLatin1Char('q'));
    EXPECT_TRUE(shown(bare).startsWith(QString(280, QLatin1Char('w')) + QLatin1Char('/')));
    // Only 20 characters would remain after the 280, so the minimum of 90 applies here as well.
    EXPECT_EQ(characterCount(shown(bare)), 280 + 90);
}

TEST(BracketedPaste, FramesAndRemovesEndMarkers)
{
    // Without bracketed paste the text goes out with no markers around it.
    EXPECT_EQ(BracketedPaste::framed("ls", false), "ls");
    // An end marker inside the text would close the paste early, hence its removal before framing.
    // In the next case, taking out the inner marker leaves ESC[20 followed by 1~, which is again
    // an end marker, so one pass is not enough.
    EXPECT_EQ(BracketedPaste::framed("ls", true), "\x1b[200~ls\x1b[201~");
    // A removal that joins a new marker removes that one too.
    EXPECT_EQ(BracketedPaste::framed("a\x1b[20\x1b[201~1~b", true), "\x1b[200~ab\x1b[201~");
}

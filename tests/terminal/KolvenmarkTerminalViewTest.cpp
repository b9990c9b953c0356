/*
 * Drives a terminal view with no program behind it: output is fed in through receive, and what the
 * view would send back is caught by an interceptor and compared byte for byte. Escape sequences
 * fed first set the modes that decide how later keys, pastes and mouse events are encoded, so
 * order matters within a test. The table-driven tests build a fresh Harness per row, which keeps
 * modes and captured bytes from leaking between cases. Other tests cover logging, links, search,
 * resizing and theme colours.
 */
#include "terminal/KolvenmarkTerminalView.h"

#include "support/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;

namespace {

// Kept as a separate string so that a letter after it is not read as part of the hexadecimal
// escape: "\x1b" directly followed by b in one literal would be a different number.
const std::string ESC = "\x1b";

struct Sent {
    std::string bytes;
    TerminalInputKind kind;
    bool operator==(const Sent&) const = default;
};

// A view without a child: every chunk of the input path is caught by the interceptor.
struct Harness {
    // The interceptor captures this, so a Harness is built in place and must not be copied or
    // moved. The fixed size gives the grid enough cells for the mouse and text positions used
    // below.
    KolvenmarkTerminalView view;
    std::vector<Sent> sent;
    Harness()
    {
        view.resize(800, 400);
        view.inputInterceptor = [this](std::string_view b) {
            // The kind is read during the call because it only holds for the chunk being sent;
            // after a paste the view is back to Typed. The bytes are copied since a string_view
            // does not own them.
            sent.push_back({std::string(b), view.inputKind()});
            return true;
        };
    }
    std::string all() const
    {
        std::string out;
        for (const Sent& s : sent)
            out += s.bytes;
        return out;
    }
};

} // namespace

TEST(TerminalViewPaste, SendsThreeChunksWhenTheProgramAskedForBracketedPaste)
{
    Harness h;
    h.view.receive(ESC + "[?2004h");
    // The pasted text contains the end-of-paste marker itself. It has to be dropped, leaving "ls
    // -l" and "rm" on two lines, or the program would take the paste as finished before "rm" and
    // read the rest as typed keys.
    h.view.pasteText(QStringLiteral("ls -l\n\x1b[201~rm"));
    ASSERT_EQ(h.sent.size(), 3u);
    EXPECT_EQ(h.sent[0], (Sent{"\x1b[200~", TerminalInputKind::PasteMarker}));
    EXPECT_EQ(h.sent[1], (Sent{"ls -l\nrm", TerminalInputKind::PasteText}));
    EXPECT_EQ(h.sent[2], (Sent{"\x1b[201~", TerminalInputKind::PasteMarker}));
    EXPECT_EQ(h.view.inputKind(), TerminalInputKind::Typed);

    // With the mode switched off again the same call sends one chunk, without markers and encoded
    // as UTF-8. An empty paste sends nothing.
    h.sent.clear();
    h.view.receive(ESC + "[?2004l");
    h.view.pasteText(QStringLiteral("\u00e9t\u00e9"));
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.sent[0], (Sent{"\xc3\xa9t\xc3\xa9", TerminalInputKind::PasteText}));

    h.sent.clear();
    h.view.pasteText(QString());
    EXPECT_TRUE(h.sent.empty());
}

TEST(TerminalViewOutput, RunsTheFiltersInOrderAndLogsRawBytes)
{
    Harness h;
    std::string sniffed;
    int told = 0;
    h.view.outputSniffer = [&sniffed](std::string_view b) { sniffed.append(b); };
    h.view.onOutput = [&told] { ++told; };
    h.view.x11RefusalFilter = X11RefusalLineFilter();
    bool highlight = true;
    h.view.keywordHighlighting = [&highlight] { return highlight; };
    const QString logPath = QDir::tempPath() + QStringLiteral("/logs/sous/dossier/out.log");
    h.view.startLogging(logPath);

    // One piece of output that gives each stage something to do: a refusal line to drop, a
    // clipboard sequence that must not show, and a word to colour. The "\x07" stands apart from
    // "error" because the e would otherwise be read as a third hexadecimal digit.
    const std::string raw = "X11 forwarding request failed on channel 0\r\n" + ESC + "]52;c;QUFB" + "\x07" + "error ok\r\n";
    h.view.receive(raw);
    // The sniffer and the log get the bytes as received, while the emulator gets the filtered
    // ones. That is why "error ok" lands on row 0 although a whole line came before it. onOutput
    // fires once per receive, not once per line.
    EXPECT_EQ(sniffed, raw);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(h.view.emulator().lineText(0), QStringLiteral("error ok"));
    EXPECT_FALSE(h.view.emulator().cell(0, 0).defaultForeground); // coloured by the highlighter
    // Column 6 is the o of "ok", after the five letters of "error" and a space, so the colour must
    // end with the matched word.
    EXPECT_TRUE(h.view.emulator().cell(0, 6).defaultForeground);

    // Turned off in the middle of a colour sequence, then on again: a clean start.
    h.view.receive(ESC + "[3");
    // The sequence started by the previous receive is completed while highlighting is off. If the
    // highlighter kept its half-read state from before, it would misjudge where the next sequence
    // begins and could miss "error" on row 1.
    highlight = false;
    h.view.receive("1m");
    highlight = true;
    h.view.receive(ESC + "[0merror");
    EXPECT_FALSE(h.view.emulator().cell(1, 0).defaultForeground);

    h.view.stopLogging();
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log holds the pieces joined up: "[3" and "1m" from two calls read as one sequence, and
    // no highlighting codes are added to it.
    EXPECT_EQ(log.readAll().toStdString(), raw + ESC + "[31m" + ESC + "[0merror");
    EXPECT_EQ(QFileInfo(logPath).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(logPath).absolutePath()).constData(), &st), 0);
    // The directory that startLogging created is open to its owner alone, as session output can
    // hold private text.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TerminalViewOutput, ARestartDoesNotInheritAPendingClipboardWrite)
{
    Harness h;
    // The clipboard sequence is left without its terminator. Unless prepareRestart forgets it,
    // "login: " would be swallowed as more clipboard data and row 0 would stay empty. The expected
    // text has no trailing space because lineText leaves blank ends out.
    h.view.receive(ESC + "]52;c;QUFB");
    h.view.prepareRestart();
    h.view.receive("login: ");
    EXPECT_EQ(h.view.emulator().lineText(0), QStringLiteral("login:"));
}

TEST(TerminalViewLog, NamesTheFileAfterTheTitleAndUtcTime)
{
    // The zone is 3600 seconds ahead of UTC, so 23:59:59 local time becomes 225959 in the name.
    // The slash and the space turn into underscores, while the accented letter and the @ stay.
    const QDateTime local(QDate(2026, 3, 5), QTime(23, 59, 59), QTimeZone(3600));
    EXPECT_EQ(TerminalOutputLog::fileName(QStringLiteral("prod/web 01@h\u00f4te"), local),
              QStringLiteral("Kolvenmark_prod_web_01@h\u00f4te_20260305T225959.log"));
    Harness h;
    // A plain file stands where the log's directory would have to be, so the directory cannot be
    // made. The failure must surface as an exception and leave the view not logging.
    const QString blocked = QDir::tempPath() + QStringLiteral("/fichier");
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_THROW(h.view.startLogging(blocked + QStringLiteral("/x.log")), TerminalLogError);
    EXPECT_FALSE(h.view.isLogging());
}

TEST(TerminalViewLog, AnExistingFileIsNeverEmptied)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kolvenmark_web_20260305T225959.log"));
    const QString second = dir.filePath(QStringLiteral("Kolvenmark_web_20260305T225959-2.log"));
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier output\n");
    earlier.close();

    Harness h;
    // startLogging returns the path it really used, which differs from the one asked for when that
    // name is taken. Callers must use the returned path to find the log.
    EXPECT_EQ(h.view.startLogging(path), second);
    h.view.receive("later output\r\n");
    h.view.stopLogging();
    // Started again in the same second: a third name, the two earlier files as they were.
    Harness again;
    EXPECT_EQ(again.view.startLogging(path), dir.filePath(QStringLiteral("Kolvenmark_web_20260305T225959-3.log")));
    again.view.stopLogging();

    QFile first(path), next(second);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly) && next.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "earlier output\n");
    EXPECT_EQ(next.readAll(), "later output\r\n");
}

struct MouseCase {
    const char* name;
    std::string modes;
    Qt::MouseButton button;
    MouseAction action;
    Qt::KeyboardModifiers modifiers;
    QPointF at;
    bool consumed;
    std::string bytes;
};

// Each row feeds the mode sequences first, then one mouse event. consumed tells whether the view
// took the event for the program; when it is false, no bytes may be sent either.
class TerminalViewMouseTest : public ::testing::TestWithParam<MouseCase> {};

TEST_P(TerminalViewMouseTest, ReportsButtonsAsTheProgramAsked)
{
    const MouseCase& c = GetParam();
    Harness h;
    h.view.receive(c.modes);
    // The cell size depends on the font, so pixel positions are computed from it. The quarter-cell
    // offset keeps a point clear of cell edges, where rounding could pick the neighbour.
    const QSizeF cell = h.view.cellSize();
    // Positions are given in cells (x, y), a quarter into the cell; negative means outside.
    const QPointF at(c.at.x() * cell.width() + cell.width() / 4, c.at.y() * cell.height() + cell.height() / 4);
    EXPECT_EQ(h.view.reportMouse(c.button, c.action, c.modifiers, at), c.consumed);
    EXPECT_EQ(h.all(), c.bytes);
    EXPECT_FALSE(h.view.releasingButton.has_value());
}

// The older form adds 32 to each value and counts cells from 1: right button at cell (2, 0) gives
// 34, 35, 33, which are the characters ", # and !. The <...M form writes decimal numbers: a middle
// drag is 1 + 32 = 33, Control adds 16 to the right button's 2, and Shift adds 4. A trailing m
// marks a release. Shift is held back from the program unless it asked for it.
INSTANTIATE_TEST_SUITE_P(
    Reports, TerminalViewMouseTest,
    ::testing::Values(
        MouseCase{"off", "", Qt::RightButton, MouseAction::Down, {}, {1, 1}, false, ""},
        MouseCase{"x10PressNotReported", ESC + "[?9h", Qt::RightButton, MouseAction::Down, {}, {1, 1}, false, ""},
        MouseCase{"x10Release", ESC + "[?9h", Qt::RightButton, MouseAction::Up, {}, {1, 1}, true, "\x1b[M#\"\""},
        MouseCase{"normalRight", ESC + "[?1000h", Qt::RightButton, MouseAction::Down, {}, {2, 0}, true, "\x1b[M\"#!"},
        MouseCase{"normalMiddleDragNot", ESC + "[?1000h", Qt::MiddleButton, MouseAction::Dragged, {}, {1, 1}, false, ""},
        MouseCase{"buttonEventMiddleDrag", ESC + "[?1002;1006h", Qt::MiddleButton, MouseAction::Dragged, {}, {3, 2}, true, "\x1b[<33;4;3M"},
        MouseCase{"sgrMiddleRelease", ESC + "[?1000;1006h", Qt::MiddleButton, MouseAction::Up, {}, {11, 4}, true, "\x1b[<1;12;5m"},
        MouseCase{"sgrRightControl", ESC + "[?1000;1006h", Qt::RightButton, MouseAction::Down, Qt::ControlModifier, {0, 0}, true, "\x1b[<18;1;1M"},
        MouseCase{"shiftNotAsked", ESC + "[?1000;1006h", Qt::RightButton, MouseAction::Down, Qt::ShiftModifier, {0, 0}, false, ""},
        MouseCase{"shiftAsked", ESC + "[?1000;1006h" + ESC + "[>1s", Qt::RightButton, MouseAction::Down, Qt::ShiftModifier, {0, 0}, true, "\x1b[<6;1;1M"},
        MouseCase{"leftOfFirstColumn", ESC + "[?1000;1006h", Qt::RightButton, MouseAction::Down, {}, {-5, 2}, true, "\x1b[<2;1;3M"},
        MouseCase{"otherButton", ESC + "[?1000h", Qt::BackButton, MouseAction::Down, {}, {0, 0}, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalViewMouse, AClickBelowTheLastRowIsReportedOnIt)
{
    Harness h;
    h.view.receive(ESC + "[?1000;1006h");
    const int rows = h.view.emulator().rows();
    // A y of 5000 pixels lies far under the 400-pixel view, so the row is clamped to the last one.
    // Reports count from 1, hence the row number equals rows().
    EXPECT_TRUE(h.view.reportMouse(Qt::RightButton, MouseAction::Down, {}, QPointF(3, 5000)));
    EXPECT_EQ(h.all(), "\x1b[<2;1;" + std::to_string(rows) + "M");
}

struct WordKeyCase {
    const char* name;
    std::string screen;
    Qt::KeyboardModifiers modifiers;
    bool handled;
    std::string bytes;
};

class TerminalViewWordKeyTest : public ::testing::TestWithParam<WordKeyCase> {};

TEST_P(TerminalViewWordKeyTest, DeletesThePreviousWord)
{
    const WordKeyCase& c = GetParam();
    Harness h;
    h.view.receive(c.screen);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Backspace, c.modifiers);
    // The handler is called directly instead of through sendEvent, so that its return value can be
    // checked: false leaves the key to the normal key path.
    EXPECT_EQ(h.view.handleDeleteWordKey(&key), c.handled);
    EXPECT_EQ(h.all(), c.bytes);
}

const std::string nanoScreen = ESC + "[?1049h" + ESC + "[H  GNU nano 7.2   notes.txt";
// Row 99 is beyond the screen, so the cursor stops on the last row; the line feed then scrolls,
// which leaves the two help lines at the bottom whatever the view's height.
const std::string helpLines = ESC + "[?1049h" + ESC + "[99;1H^G Help  ^O Write Out\r\n^X Exit  ^R Read";

// A shell gets 0x17, its delete-word key, while nano gets Escape and 0x7f. nano is recognised by
// its title or help lines, and only on the alternate screen, so the same title printed on the
// normal screen still yields 0x17. Once a program turns on keyboard flags, the handler steps
// aside.
INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalViewWordKeyTest,
    ::testing::Values(
        WordKeyCase{"shell", "", Qt::AltModifier, true, "\x17"},
        WordKeyCase{"keypadFlagIgnored", "", Qt::AltModifier | Qt::KeypadModifier, true, "\x17"},
        WordKeyCase{"withShift", "", Qt::AltModifier | Qt::ShiftModifier, false, ""},
        WordKeyCase{"withControl", "", Qt::AltModifier | Qt::ControlModifier, false, ""},
        WordKeyCase{"withMeta", "", Qt::AltModifier | Qt::MetaModifier, false, ""},
        WordKeyCase{"noAlt", "", Qt::NoModifier, false, ""},
        WordKeyCase{"nanoTitle", nanoScreen, Qt::AltModifier, true, "\x1b\x7f"},
        WordKeyCase{"nanoHelpLines", helpLines, Qt::AltModifier, true, "\x1b\x7f"},
        WordKeyCase{"nanoTextOnNormalScreen", "  GNU nano 7.2", Qt::AltModifier, true, "\x17"},
        WordKeyCase{"keyboardFlags", ESC + "[>1u", Qt::AltModifier, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::string bytes;
};

class TerminalViewKeysTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalViewKeysTest, SendsKeysToTheProgram)
{
    const KeyCase& c = GetParam();
    Harness h;
    // Qt sends ShortcutOverride before a key press, and accepting it stops shortcuts from taking
    // the key. Events made by hand skip that step, so the test sends both.
    QKeyEvent override(QEvent::ShortcutOverride, c.key, c.modifiers, c.text);
    QApplication::sendEvent(&h.view, &override);
    EXPECT_TRUE(override.isAccepted()); // the program's key wins over application shortcuts
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
    QApplication::sendEvent(&h.view, &press);
    EXPECT_EQ(h.all(), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalViewKeysTest,
    ::testing::Values(
        KeyCase{"text", Qt::Key_E, Qt::NoModifier, QStringLiteral("\u00e9"), "\xc3\xa9"},
        KeyCase{"ctrlC", Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"), "\x03"},
        KeyCase{"ctrlW", Qt::Key_W, Qt::ControlModifier, QStringLiteral("\x17"), "\x17"},
        KeyCase{"altB", Qt::Key_B, Qt::AltModifier, QStringLiteral("b"), "\x1b" "b"},
        KeyCase{"altDot", Qt::Key_Period, Qt::AltModifier, QStringLiteral("."), "\x1b."},
        KeyCase{"tab", Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), "\t"},
        KeyCase{"enter", Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), "\r"},
        KeyCase{"up", Qt::Key_Up, Qt::NoModifier, QString(), "\x1b[A"},
        KeyCase{"f5", Qt::Key_F5, Qt::NoModifier, QString(), "\x1b[15~"},
        KeyCase{"altBackspace", Qt::Key_Backspace, Qt::AltModifier, QString(), "\x17"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalViewKeys, CtrlShiftLettersReachTheApplication)
{
    Harness h;
    std::vector<QKeySequence> asked;
    QObject::connect(&h.view, &KolvenmarkTerminalView::shortcutRequested, [&asked](const QKeySequence& s) { asked.push_back(s); });
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(&h.view, &override);
    EXPECT_FALSE(override.isAccepted()); // an application shortcut on Ctrl+Shift+T may take it
    QKeyEvent press(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(&h.view, &press);
    ASSERT_EQ(asked.size(), 1u);
    // Shift is removed from the request: Ctrl+Shift+T asks the application for Ctrl+T, as plain
    // Ctrl+T belongs to the program.
    EXPECT_EQ(asked[0], QKeySequence(Qt::ControlModifier | Qt::Key_T));
    EXPECT_TRUE(h.sent.empty());
}

TEST(TerminalViewKeys, CtrlShiftCopiesAndPastes)
{
    Harness h;
    h.view.receive("bonjour le monde");
    // Column 9 is the e of "le", since "bonjour " fills columns 0 to 7. Paste then sends back what
    // copy put on the clipboard, without markers because bracketed paste is off.
    h.view.selectWordAt(0, 9);
    EXPECT_EQ(h.view.selectedText(), QStringLiteral("le"));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(&h.view, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("le"));
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(&h.view, &paste);
    EXPECT_EQ(h.all(), "le");
}

struct LinkCase {
    const char* name;
    QString link;
    bool asks;
    bool answer;
    bool opens;
};

class TerminalViewLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(TerminalViewLinkTest, OpensSafeSchemesAndAsksForOthers)
{
    const LinkCase& c = GetParam();
    Harness h;
    int asked = 0;
    QString details;
    std::vector<QUrl> opened;
    h.view.confirmLink = [&](const QString& message, const QString& d) {
        ++asked;
        EXPECT_EQ(message, QStringLiteral("Ouvrir ce lien ?"));
        details = d;
        return c.answer;
    };
    h.view.openUrl = [&opened](const QUrl& u) { opened.push_back(u); };
    h.view.requestOpenLink(c.link);
    // Links that open without a question have answer set to false in the table, so a view that
    // asked anyway would also fail to open them.
    EXPECT_EQ(asked, c.asks ? 1 : 0);
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
    if (c.asks) {
        EXPECT_TRUE(details.startsWith(QStringLiteral("Le terminal demande d'ouvrir :\n\n")));
        EXPECT_TRUE(details.endsWith(QStringLiteral(
            "\n\nN'ouvrez que ce que vous reconnaissez : un serveur peut afficher un lien qui masque sa vraie destination.")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, TerminalViewLinkTest,
    ::testing::Values(LinkCase{"https", QStringLiteral("https://exemple.fr/a"), false, false, true},
                      LinkCase{"httpUpper", QStringLiteral("HTTP://exemple.fr"), false, false, true},
                      LinkCase{"mailto", QStringLiteral("mailto:a@exemple.fr"), false, false, true},
                      LinkCase{"fileRefused", QStringLiteral("file:///etc/passwd"), true, false, false},
                      LinkCase{"sshAccepted", QStringLiteral("ssh://h\u200bote"), true, true, true},
                      LinkCase{"smb", QStringLiteral("smb://serveur/partage"), true, false, false},
                      LinkCase{"bareWord", QStringLiteral("bonjour"), true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalViewLinks, ConfirmationShowsInvisibleCharactersAndTheLengthOfLongLinks)
{
    const QString shortDetails = KolvenmarkTerminalView::linkConfirmationDetails(QStringLiteral("ssh://h\u200bote"));
    EXPECT_TRUE(shortDetails.contains(QStringLiteral("ssh://h\u2039U+200B\u203Aote")));
    EXPECT_FALSE(shortDetails.contains(QStringLiteral("(adresse de")));
    // The prefix has 8 characters and 400 follow, which gives the 408 in the message.
    const QString longLink = QStringLiteral("smb://h/") + QString(400, QLatin1Char('x'));
    EXPECT_TRUE(KolvenmarkTerminalView::linkConfirmationDetails(longLink)
                    .contains(QStringLiteral("\n(adresse de 408 caract\u00e8res, abr\u00e9g\u00e9e au milieu : l'h\u00f4te et la fin sont complets)")));
}

TEST(TerminalViewLinks, FindsHyperlinksAndPlainAddresses)
{
    Harness h;
    // The first link's target is hidden behind the word "lien" in columns 0 to 3, and the empty
    // address ends it. The plain address starts at column 13, and its final full stop is not part
    // of the link.
    h.view.receive(ESC + "]8;;https://cible.fr/x" + ESC + "\\lien" + ESC + "]8;;" + ESC + "\\ et voir https://exemple.fr/doc.");
    EXPECT_EQ(h.view.linkAt(0, 1).value_or(QString()), QStringLiteral("https://cible.fr/x"));
    EXPECT_FALSE(h.view.linkAt(0, 6).has_value());
    EXPECT_EQ(h.view.linkAt(0, 20).value_or(QString()), QStringLiteral("https://exemple.fr/doc"));
}

TEST(TerminalViewGeometry, TellsSizeChangesOnly)
{
    KolvenmarkTerminalView view;
    int told = 0;
    view.onGeometryChange = [&told] { ++told; };
    // Qt holds back resize events for a hidden widget, so the view must be shown first. Showing it
    // may report a size of its own, hence the baseline count instead of an exact number.
    view.show();
    view.resize(640, 300);
    QApplication::processEvents();
    const int afterFirst = told;
    EXPECT_GE(afterFirst, 1);
    view.move(50, 60);
    QApplication::processEvents();
    EXPECT_EQ(told, afterFirst);
    view.resize(700, 320);
    QApplication::processEvents();
    EXPECT_EQ(told, afterFirst + 1);
}

TEST(TerminalViewSearch, FindsInScreenAndScrollback)
{
    Harness h;
    for (int i = 0; i < 100; ++i)
        h.view.receive("ligne " + std::to_string(i) + (i == 3 ? " aiguille" : "") + "\r\n");
    ASSERT_TRUE(h.view.find(QStringLiteral("AIGUILLE")));
    EXPECT_EQ(h.view.selectedText(), QStringLiteral("aiguille"));
    EXPECT_GT(h.view.scrollOffset(), 0);
    EXPECT_FALSE(h.view.find(QStringLiteral("absent")));
}

TEST(TerminalViewStyle, TakesTheThemesColoursAndCaret)
{
    struct Row {
        TerminalTheme theme;
        std::optional<QColor> caret; // none: the theme's foreground
    };
    const Row rows[] = {{TerminalTheme::light, QColor(60, 60, 60)},
                        {TerminalTheme::classic, QColor(180, 180, 192)},
                        {TerminalTheme::dracula, std::nullopt}};
    for (const Row& r : rows) {
        const TerminalViewStyle style = TerminalViewStyle::forTheme(r.theme, QStringLiteral("police inconnue"), 14);
        EXPECT_EQ(style.foreground, kol::foreground(r.theme));
        EXPECT_EQ(style.background, kol::background(r.theme));
        EXPECT_EQ(style.caret, r.caret.value_or(kol::foreground(r.theme)));
        EXPECT_EQ(style.ansi[1], QColor(ansi(r.theme)[1].red, ansi(r.theme)[1].green, ansi(r.theme)[1].blue));
        KolvenmarkTerminalView view(nullptr, style);
        // Code 31 selects entry 1 of the palette, which ties the style's colours to what the
        // emulator really puts in a cell.
        view.receive(ESC + "[31mx");
        EXPECT_EQ(view.emulator().cell(0, 0).foreground, style.ansi[1]);
    }
}

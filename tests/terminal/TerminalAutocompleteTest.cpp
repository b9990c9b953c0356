// The autocomplete over a screen model fed like a shell would: prompt capture, the typed line,
// recording on Return, and the keys that accept, cycle and dismiss.
#include "terminal/TerminalEmulator.h"
#include "terminal/autocomplete/TerminalAutocomplete.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// A screen whose "shell" echoes every typed byte, as a line editor does.
class EchoScreen : public AutocompleteScreen {
public:
    TerminalEmulator emulator{24, 80};
    QWidget widget_;
    bool focus = true;
    bool bottom = true;
    TerminalAutocomplete* autocomplete = nullptr;

    int cursorRow() const override { return emulator.cursorRow(); }
    int cursorColumn() const override { return emulator.cursorColumn(); }
    int columns() const override { return emulator.columns(); }
    std::optional<QString> text(int row, int from, int to) const override { return screenRowText(emulator, row, from, to); }
    bool altScreen() const override { return emulator.altScreen(); }
    bool showsBottom() const override { return bottom; }
    bool hasFocus() const override { return focus; }
    void send(const QByteArray& bytes) override { type(bytes); }
    QWidget* widget() override { return &widget_; }
    QFont font() const override { return QFont(QStringLiteral("DejaVu Sans Mono"), 11); }
    QSizeF cellSize() const override { return {8, 16}; }
    QColor foreground() const override { return Qt::black; }
    QColor background() const override { return Qt::white; }

    void output(const QByteArray& bytes)
    {
        emulator.write(std::string_view(bytes.constData(), size_t(bytes.size())));
        autocomplete->outputReceived();
    }
    // The user's bytes go to the autocomplete first, then the shell echoes them.
    void type(const QByteArray& bytes)
    {
        autocomplete->userTyped(bytes);
        if (bytes == "\x7f")
            output("\b \b");
        else if (bytes == "\r")
            output("\r\n$ ");
        else if (bytes.startsWith('\x1b'))
            output(bytes); // an arrow key moves the cursor
        else
            output(bytes);
    }
};

struct Fixture {
    QTemporaryDir dir;
    CommandHistory history{dir.path()};
    EchoScreen* screen = new EchoScreen;
    TerminalAutocomplete autocomplete{std::unique_ptr<AutocompleteScreen>(screen)};
    Fixture()
    {
        screen->autocomplete = &autocomplete;
        screen->widget_.resize(640, 384);
        autocomplete.history = &history;
        autocomplete.host = QStringLiteral("root@web01");
        autocomplete.now = [] { return QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC); };
        screen->output("$ ");
    }
    void typeText(const QString& text)
    {
        for (const QChar c : text)
            screen->type(QString(c).toUtf8());
    }
    bool key(int k, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, k, m);
        return autocomplete.handleKey(&event);
    }
    QString line() const { return screen->text(screen->cursorRow(), 2, 80)->trimmed(); }
};

} // namespace

TEST(TerminalAutocomplete, PromptTable)
{
    const struct {
        QString text;
        bool prompt;
    } cases[] = {{QStringLiteral("user@host:~$"), true}, {QStringLiteral("root@web01:/srv#"), true},
                 {QStringLiteral("% "), true}, {QStringLiteral("\u279c  ~"), true}, {QStringLiteral("\u279c"), true},
                 {QStringLiteral("Password:"), false}, {QStringLiteral("Enter passphrase for key:"), false},
                 {QStringLiteral("Enter PIN for ED25519-SK key>"), false}, {QStringLiteral("(venv) $ "), true},
                 {QStringLiteral("Continue?"), false}, {QStringLiteral("[y/n]"), false}, {QStringLiteral(""), false},
                 {QStringLiteral("shopping >"), false} /* "pin" inside a word */, {QStringLiteral("mysql>"), true},
                 // a login's user name question with the start of a name echoed after it
                 {QStringLiteral("srv1 login: jean."), false}, {QStringLiteral("Username: ops-"), false}};
    for (const auto& c : cases)
        EXPECT_EQ(TerminalAutocomplete::looksLikeCommandPrompt(c.text), c.prompt) << c.text.toStdString();
}

TEST(TerminalAutocomplete, FollowsTheLineAndRecordsOnReturn)
{
    Fixture f;
    f.typeText(QStringLiteral("ls"));
    f.screen->type("\x7f");
    f.typeText(QStringLiteral("s"));
    EXPECT_EQ(f.autocomplete.shadow(), QStringLiteral("ls"));
    f.screen->type("\r");
    EXPECT_EQ(f.history.entries().value(QStringLiteral("ls")).hosts.value(QStringLiteral("root@web01")), 1);
    EXPECT_EQ(f.autocomplete.previousCommand(), QStringLiteral("ls"));

    // An arrow key loses the typed text; Return then reads the line from the screen.
    f.typeText(QStringLiteral("df -h"));
    f.screen->type("\x1b[D");
    EXPECT_FALSE(f.autocomplete.shadow().has_value());
    f.screen->type("\x1b[C");
    f.screen->type("\r");
    EXPECT_EQ(f.history.entries().value(QStringLiteral("df -h")).after.value(QStringLiteral("ls")), 1);

    // Ctrl-U empties the line; a two-line paste records nothing.
    f.typeText(QStringLiteral("abc"));
    f.screen->type("\x15");
    EXPECT_EQ(f.autocomplete.shadow(), QString());
    f.screen->type("a\nb");
    EXPECT_FALSE(f.autocomplete.hasPrompt());
    EXPECT_EQ(f.history.entries().size(), 2);
}

// In an ssh tab, "~" at the start of a line is ssh's: the line of its command line ("~C") is no
// command, and the shell commands typed after it are recorded as usual.
TEST(TerminalAutocomplete, SshEscapeLinesAreNotCommands)
{
    struct Step {
        const char* typed; // given to the autocomplete key by key
        const char* shown; // what the terminal then shows
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
        QStringList recorded;
    } cases[] = {
        {"command line, then a command",
         {{"~C", "\r\nssh> "}, {"-L 8080:localhost:80", "-L 8080:localhost:80"}, {"\r", "\r\nForwarding port.\r\n"},
          {"ls -la", "ls -la"}, {"\r", "\r\n$ "}, {"uptime", "uptime"}, {"\r", "\r\n$ "}},
         {"ls -la", "uptime"}},
        {"local command from the command line",
         {{"~C", "\r\nssh> "}, {"!sleep 8", "!sleep 8"}, {"\r", "\r\n"}, {"df -h", "df -h"}, {"\r", "\r\n$ "}},
         {"df -h"}},
        {"help, then a command", {{"~?", "\r\nSupported escape sequences: ...\r\n"}, {"whoami", "whoami"}, {"\r", "\r\n$ "}},
         {"whoami"}},
        {"a tilde inside the line", {{"echo ~C", "echo ~C"}, {"\r", "\r\n$ "}}, {"echo ~C"}},
        {"a doubled tilde sends one", {{"~~/bin/x", "~/bin/x"}, {"\r", "\r\n$ "}}, {"~/bin/x"}},
        {"another key after the tilde", {{"~/run.sh", "~/run.sh"}, {"\r", "\r\n$ "}}, {"~/run.sh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.autocomplete.sshEscapes = true;
        for (const Step& step : c.steps) {
            for (const QChar ch : QString::fromUtf8(step.typed))
                f.autocomplete.userTyped(QString(ch).toUtf8());
            f.screen->output(step.shown);
        }
        QStringList recorded = f.history.entries().keys();
        recorded.sort();
        QStringList expected = c.recorded;
        expected.sort();
        EXPECT_EQ(recorded, expected);
    }
}

TEST(TerminalAutocomplete, NothingFromSecretPromptsOrWhenSwitchedOff)
{
    Fixture f;
    f.screen->output("\r\nEnter passphrase for key '/root/.ssh/id': ");
    f.typeText(QStringLiteral("hunter2"));
    f.screen->type("\r");
    EXPECT_TRUE(f.history.entries().isEmpty());

    f.autocomplete.isEnabled = [] { return false; };
    f.autocomplete.isRecording = [] { return false; };
    f.typeText(QStringLiteral("uptime"));
    EXPECT_FALSE(f.autocomplete.hasPrompt());
    f.screen->type("\r");
    EXPECT_TRUE(f.history.entries().isEmpty());

    // Recording without suggestions.
    f.autocomplete.isRecording = [] { return true; };
    f.typeText(QStringLiteral("uptime"));
    f.autocomplete.refreshNow();
    EXPECT_TRUE(f.autocomplete.suggestions().isEmpty());
    EXPECT_FALSE(f.autocomplete.overlay()->isVisibleTo(&f.screen->widget_));
    f.screen->type("\r");
    EXPECT_EQ(f.history.entries().size(), 1);
}

TEST(TerminalAutocomplete, AcceptCycleAndDismiss)
{
    Fixture f;
    f.typeText(QStringLiteral("git st"));
    f.autocomplete.refreshNow();
    ASSERT_EQ(f.autocomplete.suggestions().size(), 1);
    ASSERT_TRUE(f.autocomplete.overlay()->model().has_value());
    EXPECT_EQ(f.autocomplete.overlay()->model()->ghost, QStringLiteral("atus"));
    EXPECT_FALSE(f.key(Qt::Key_Down, Qt::AltModifier)) << "one suggestion: nothing to cycle";
    EXPECT_TRUE(f.key(Qt::Key_Right));
    EXPECT_EQ(f.line(), QStringLiteral("git status"));
    f.screen->type("\r");

    // Word by word: the space with the first slash, then each folder.
    f.history.record(QStringLiteral("ls /usr/local"), QStringLiteral("root@web01"), std::nullopt, f.autocomplete.now());
    f.typeText(QStringLiteral("ls"));
    f.autocomplete.refreshNow();
    EXPECT_EQ(f.autocomplete.suggestions().first().line, QStringLiteral("ls /usr/local"));
    EXPECT_TRUE(f.key(Qt::Key_Right, Qt::AltModifier));
    EXPECT_EQ(f.line(), QStringLiteral("ls /"));
    f.autocomplete.refreshNow();
    EXPECT_TRUE(f.key(Qt::Key_Right, Qt::AltModifier));
    EXPECT_EQ(f.line(), QStringLiteral("ls /usr/"));
    f.screen->type("\x15");
    f.screen->output("\r$ \x1b[K");

    // Several suggestions: Alt+Down and Alt+Up cycle; plain arrows are the shell's.
    f.typeText(QStringLiteral("docker compose "));
    f.autocomplete.refreshNow();
    ASSERT_GE(f.autocomplete.suggestions().size(), 2);
    EXPECT_FALSE(f.key(Qt::Key_Down));
    EXPECT_TRUE(f.key(Qt::Key_Down, Qt::AltModifier));
    EXPECT_EQ(f.autocomplete.selected(), 1);
    EXPECT_TRUE(f.key(Qt::Key_Up, Qt::AltModifier));
    EXPECT_TRUE(f.key(Qt::Key_Up, Qt::AltModifier));
    EXPECT_EQ(f.autocomplete.selected(), int(f.autocomplete.suggestions().size()) - 1);

    // Escape hides until the next typed input, whatever output arrives.
    EXPECT_TRUE(f.key(Qt::Key_Escape));
    f.screen->output("");
    f.autocomplete.refreshNow();
    EXPECT_FALSE(f.autocomplete.overlay()->model().has_value());
    EXPECT_FALSE(f.key(Qt::Key_Right)) << "dismissed: the key goes to the shell";
    f.typeText(QStringLiteral("u"));
    f.autocomplete.refreshNow();
    EXPECT_TRUE(f.autocomplete.overlay()->model().has_value());
}

TEST(TerminalAutocomplete, HiddenWhenScrolledBackOrNotAtTheEnd)
{
    Fixture f;
    f.typeText(QStringLiteral("git st"));
    f.screen->bottom = false;
    f.autocomplete.refreshNow();
    EXPECT_TRUE(f.autocomplete.suggestions().isEmpty());
    f.screen->bottom = true;
    f.screen->output("\x1b[3D"); // the cursor moves back into the line
    f.autocomplete.refreshNow();
    EXPECT_TRUE(f.autocomplete.suggestions().isEmpty());
}

TEST(TerminalAutocomplete, ReadsAWrappedLineWhole)
{
    Fixture f;
    const QString longLine = QStringLiteral("echo ") + QString(150, QLatin1Char('x'));
    f.typeText(longLine);
    f.screen->type("\x1b[D"); // lose the shadow: the line must come from the screen
    f.screen->type("\x1b[C");
    const auto read = f.autocomplete.readLine();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->first, longLine);
    EXPECT_TRUE(read->second);
}

TEST(SuggestionOverlay, PanelPlacement)
{
    SuggestionOverlay::Model m;
    m.font = QFont(QStringLiteral("DejaVu Sans Mono"), 11);
    m.cellSize = QSizeF(8, 16);
    m.lines = {QStringLiteral("git status"), QStringLiteral("git stash")};
    m.typedCount = 6;
    m.cursorTopLeft = QPointF(8 * 8, 16 * 2);
    const QSizeF bounds(640, 384);
    QRectF below = SuggestionOverlay::panelRect(m, bounds);
    EXPECT_DOUBLE_EQ(below.top(), 16 * 3 + 2);
    EXPECT_DOUBLE_EQ(below.height(), 18 * 2 + 8);
    EXPECT_DOUBLE_EQ(below.left(), 8 * 8 - 8 * 6);
    m.cursorTopLeft = QPointF(8 * 8, 16 * 22); // bottom rows: opens upwards
    QRectF above = SuggestionOverlay::panelRect(m, bounds);
    EXPECT_DOUBLE_EQ(above.bottom(), 16 * 22 - 2);
    m.lines = {QString(200, QLatin1Char('x')), QStringLiteral("y")};
    QRectF wide = SuggestionOverlay::panelRect(m, bounds);
    EXPECT_DOUBLE_EQ(wide.width(), 640 - 8);
    EXPECT_DOUBLE_EQ(wide.left(), 4);
    m.lines = {QStringLiteral("only")};
    EXPECT_TRUE(SuggestionOverlay::panelRect(m, bounds).isEmpty());
}

#pragma once
// Inline command suggestions for one terminal tab, and the feed of the command history. It follows
// the line typed after the shell prompt from the bytes the user sends and from the screen, asks the
// suggestion engine for up to six completions, shows them over the terminal, and records each line
// committed with Return at a recognised prompt.

#include "terminal/autocomplete/SuggestionEngine.h"
#include "terminal/autocomplete/SuggestionOverlay.h"

#include <QByteArray>
#include <QPointer>
#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace kol {

class KolvenmarkTerminalView;

// What the autocomplete reads of the terminal: the screen model and the view's state.
class AutocompleteScreen {
public:
    virtual ~AutocompleteScreen() = default;
    virtual int cursorRow() const = 0;
    virtual int cursorColumn() const = 0;
    virtual int columns() const = 0;
    // The text of a screen row from one column up to (not including) another, blanks kept; none
    // when the row does not exist.
    virtual std::optional<QString> text(int row, int from, int to) const = 0;
    virtual bool altScreen() const = 0;
    // The user looks at the bottom of the scroll-back, where the cursor row is.
    virtual bool showsBottom() const = 0;
    // The terminal has the keyboard focus in its window.
    virtual bool hasFocus() const = 0;
    // Sends text through the terminal's ordinary input path, as typed keys go.
    virtual void send(const QByteArray& bytes) = 0;
    virtual QWidget* widget() = 0;
    virtual QFont font() const = 0;
    virtual QSizeF cellSize() const = 0;
    virtual QColor foreground() const = 0;
    virtual QColor background() const = 0;
};

class TerminalEmulator;

// The text of an emulator's row between two columns: a blank cell reads as a space, the right half
// of a wide character adds nothing.
std::optional<QString> screenRowText(const TerminalEmulator& screen, int row, int from, int to);

// The screen of a terminal view.
class TerminalViewScreen final : public AutocompleteScreen {
public:
    explicit TerminalViewScreen(KolvenmarkTerminalView& view) : view_(view) {}
    int cursorRow() const override;
    int cursorColumn() const override;
    int columns() const override;
    std::optional<QString> text(int row, int from, int to) const override;
    bool altScreen() const override;
    bool showsBottom() const override;
    bool hasFocus() const override;
    void send(const QByteArray& bytes) override;
    QWidget* widget() override;
    QFont font() const override;
    QSizeF cellSize() const override;
    QColor foreground() const override;
    QColor background() const override;

private:
    KolvenmarkTerminalView& view_;
};

class TerminalAutocomplete : public QObject {
    Q_OBJECT
public:
    static constexpr int refreshDelayMs = 40;
    static constexpr int suggestionLimit = 6;

    explicit TerminalAutocomplete(std::unique_ptr<AutocompleteScreen> screen, QObject* parent = nullptr);
    ~TerminalAutocomplete() override;

    // Set by the owner.
    std::function<bool()> isEnabled = [] { return true; };
    std::function<bool()> isRecording = [] { return true; };
    QPointer<CommandHistory> history;
    QString host = QStringLiteral("local");
    // The tab runs ssh, which takes "~" at the start of a line as its escape: "~C" opens its own
    // command line, whose text is no shell command, and the shell's line is still empty after it.
    bool sshEscapes = false;
    std::function<QList<PathCandidate>()> pathCandidates = [] { return QList<PathCandidate>(); };
    std::function<QDateTime()> now;

    // From the terminal view's notifications.
    void userTyped(const QByteArray& bytes);
    bool handleKey(QKeyEvent* event);
    void outputReceived();
    void clearState();

    static bool looksLikeCommandPrompt(const QString& text);

    // What is tracked, for the owner and tests.
    const QList<Suggestion>& suggestions() const { return suggestions_; }
    int selected() const { return selected_; }
    const std::optional<QString>& shadow() const { return shadow_; }
    bool hasPrompt() const { return prompt_.has_value(); }
    const std::optional<QString>& previousCommand() const { return previousCommand_; }
    bool dismissed() const { return dismissed_; }
    SuggestionOverlay* overlay() const { return overlay_; }
    // The line from the prompt to the cursor, read from the screen, and whether nothing follows it.
    std::optional<std::pair<QString, bool>> readLine() const;
    // Runs a due refresh at once (tests and the accept path).
    void refreshNow();

private:
    struct Prompt {
        QString text;
        int width = 0;
    };

    void capturePrompt();
    // Takes the keys ssh keeps for itself; true when nothing more is to be done with them.
    bool sshEscape(const QByteArray& bytes);
    void track(const QByteArray& bytes);
    void commit();
    void scheduleRefresh();
    void refresh();
    void render();
    void accept(bool wordOnly);
    void hideOverlay();
    QDateTime currentTime() const;

    std::unique_ptr<AutocompleteScreen> screen_;
    QPointer<SuggestionOverlay> overlay_;
    std::optional<Prompt> prompt_;
    std::optional<QString> shadow_ = QString();
    std::optional<QString> previousCommand_;
    QList<Suggestion> suggestions_;
    int selected_ = 0;
    QString typed_;
    bool dismissed_ = false;
    bool refreshScheduled_ = false;
    enum class Escape { none, tilde, commandLine };
    Escape escape_ = Escape::none;
};

} // namespace kol

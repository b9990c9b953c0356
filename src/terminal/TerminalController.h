#pragma once
// The object behind one terminal tab: runs the launch spec in the tab's terminal view, watches the
// child, types the saved password once at the right prompt, and decides what an end means (a
// relaunch with legacy algorithms, a changed host key, a server's refusal, an automatic reconnect,
// or the end). It never closes its tab: it asks its owner through onCloseRequest.
//
// The owner sets the configuration and callbacks, then calls start(). Everything runs on the GUI
// thread; timers and callbacks installed on the view do nothing once the controller is gone.

#include "launch/LaunchSpec.h"
#include "launch/SSHLegacyAlgorithms.h"
#include "model/HostKeyOutput.h"
#include "model/SessionType.h"
#include "model/TerminalTheme.h"
#include "terminal/KolvenmarkTerminalView.h"
#include "terminal/PasswordPrompt.h"
#include "terminal/SessionBanner.h"
#include "terminal/autocomplete/TerminalAutocomplete.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QTimer;

namespace kol {

class Clock;
class ProcessExitWatch;

struct TerminalAppearance {
    QString fontName;
    double fontSize = 12;
    TerminalTheme theme = TerminalTheme::kolvenmark;

    bool operator==(const TerminalAppearance&) const = default;
};

class TerminalController : public QObject {
    Q_OBJECT
public:
    // Running (also before the first start), or exited with the code when it is known.
    struct State {
        bool running = true;
        std::optional<int> exitCode;

        static State exited(std::optional<int> code) { return {false, code}; }
        bool operator==(const State&) const = default;
    };

    // What the owner wants done about a server that needs legacy algorithms.
    struct LegacyResponse {
        enum class Kind { relaunch, message, ignore };
        Kind kind = Kind::ignore;
        LaunchSpec spec; // relaunch
        QString text;    // relaunch: the notice shown; message: the error shown

        static LegacyResponse relaunch(LaunchSpec spec, QString notice)
        {
            return {Kind::relaunch, std::move(spec), std::move(notice)};
        }
        static LegacyResponse message(QString text) { return {Kind::message, {}, std::move(text)}; }
        static LegacyResponse ignore() { return {}; }
    };

    struct AutoReconnect {
        bool enabled = false;
        int maxAttempts = 0;
    };

    static constexpr double establishedAfter = 10;   // seconds of run that prove the tab works
    static constexpr int progressDelayMs = 2000;      // silence before "Connexion à …"
    static constexpr int bannerTickMs = 1000;
    static constexpr int fillDelayMs = 150;           // prompt seen → password sent
    static constexpr double fillWindow = 120;         // seconds after the start the fill may happen
    static constexpr size_t earlyOutputLimit = 16384; // bytes kept for the end-of-run parsers
    static constexpr double earlyOutputWindow = 60;
    static constexpr double legacyWindow = 30;        // a refusal later than this is not relaunched
    static constexpr int maxLegacyRelaunches = 4;
    static constexpr double reconnectSeriesReset = 30;
    static constexpr size_t lastOutputLimit = 4096;   // bytes of a run's end read for ssh's last words
    static constexpr int shellWatchMs = 300;          // how often ssh's terminal modes are looked at
    static constexpr int shellConfirmMs = 200;        // line mode back: looked at again after this

    static QString reconnectCancelledNotice();

    // `clock` drives every time rule (the shared clock when null); it must outlive the controller.
    explicit TerminalController(const LaunchSpec& spec, const TerminalAppearance& appearance,
                                QObject* parent = nullptr, Clock* clock = nullptr);
    ~TerminalController() override;

    KolvenmarkTerminalView* view() const { return view_; }
    SessionBanner& banner() { return *banner_; }
    // The tab's inline suggestions; the owner sets its settings, history, host and path source.
    TerminalAutocomplete& autocomplete() { return *autocomplete_; }
    const LaunchSpec& spec() const { return spec_; }

    // --- Set by the owner before start() ---------------------------------------------------------
    std::optional<QString> connectingTarget; // "user@host" named by the progress banner
    std::optional<SessionType> reconnectType;
    // The tab runs one command (a key tool's script): a run that ended with code 0 did its work,
    // is told without a warning, and is never run again (another run would install or add again).
    bool runsOnce = false;
    bool filtersX11Refusal = false;
    PasswordPrompt autofillPrompt = PasswordPrompt::any();
    // The password typed at the login prompt; none turns the fill off. Kept in a buffer that is
    // wiped when replaced and when the controller goes.
    void setAutofillPassword(const std::optional<QString>& password);
    bool hasAutofillPassword() const { return hasPassword_; }
    std::function<AutoReconnect()> autoReconnectSettings;
    std::function<double(int attemptIndex)> reconnectDelay = defaultReconnectDelay;

    std::function<void(std::string_view, TerminalInputKind, TerminalController*)> onInput;
    std::function<void()> onCloseRequest;
    std::function<void(const HostKeyWarning&)> onHostKeyChange; // ssh and sftp tabs
    std::function<LegacyResponse(const SSHLegacyRefusal&)> onLegacyRefusal; // ssh, sftp and mosh tabs
    std::function<void()> onSessionEnded;
    std::function<void()> onSessionRestarted;
    // A lost connection is to be tried again: this run is over, the next one comes after the delay
    // (onSessionRestarted then), or onSessionEnded when the countdown is cancelled.
    std::function<void()> onReconnectScheduled;
    // ssh's own shell session ended (ssh gave the terminal back its line mode) while ssh itself
    // still runs: other clients riding its connection (a file browser, a monitor) keep it open.
    // Once per run, for ssh tabs; the owner lets those clients go and has ssh end.
    std::function<void()> onShellClosed;

    // --- Lifecycle -------------------------------------------------------------------------------
    void start();
    // A fresh series by hand: counters cleared, screen reset. Nothing while running or after terminate().
    void restart();
    // The user ends the session (tab closed, application quitting). Final: no end handling follows.
    void terminate();
    void cancelPendingReconnect(const QString& notice);
    bool reconnectPending() const;

    // --- Published -------------------------------------------------------------------------------
    const State& state() const { return state_; }
    const std::optional<QString>& logURL() const { return logURL_; }
    void setLogURL(const std::optional<QString>& path);
    const std::optional<QString>& remoteTitle() const { return remoteTitle_; }
    const std::optional<QString>& currentDirectory() const { return currentDirectory_; }
    const std::optional<QString>& legacyNotice() const { return legacyNotice_; }
    // The owner names, before the first start, the legacy algorithms it already re-enables.
    void setLegacyNotice(const std::optional<QString>& notice);
    bool closedByUser() const { return closedByUser_; }
    // A tab that runs once whose command ended with code 0.
    bool endedWell() const { return runsOnce && !state_.running && state_.exitCode == std::optional<int>(0); }

    // --- Appearance and log ----------------------------------------------------------------------
    const TerminalAppearance& appearance() const { return appearance_; }
    void apply(const TerminalAppearance& appearance);
    // Starts writing the raw output to a new file of the folder; returns its path. Throws TerminalLogError.
    QString startLogging(const QString& folder, const QString& name);
    void stopLogging();
    bool isLogging() const { return view_->isLogging(); }

    // --- Prompts ---------------------------------------------------------------------------------
    static bool isLoginPasswordPrompt(const QString& line, const PasswordPrompt& expecting);
    // Password, passphrase, PIN, one-time and verification code prompts: what is typed there is
    // neither recorded into a macro nor repeated into other terminals.
    static bool isSecretPrompt(const QString& line);
    bool isAtSecretPrompt() const;

    static double defaultReconnectDelay(int attemptIndex);

    // Counters, for the owner's menus and for tests.
    int startCount() const { return startCount_; }
    int reconnectAttempts() const { return reconnectAttempts_; }
    int legacyRelaunches() const { return legacyRelaunches_; }
    bool established() const { return established_; }
    bool autofillSent() const { return autofillSent_; }

Q_SIGNALS:
    void stateChanged();
    void logURLChanged();
    void remoteTitleChanged();
    void currentDirectoryChanged();
    void legacyNoticeChanged();

private:
    class Secret;

    double secondsSinceStart() const;
    void setState(const State& state);
    void keepBannerTicking();
    void stopBannerTimer();
    void showProgressIfSilent(int forStart);
    void outputShown();
    bool intercept(std::string_view bytes);
    std::optional<QString> cursorLine() const;
    bool isAtHostKeyQuestion() const;
    bool isAtUserNameAnswer() const;
    bool isAtSshCommandLine() const;
    void fillPasswordIfAsked();
    // Writes the text (none: the password) and a carriage return to the program after fillDelayMs,
    // if this run still goes on.
    void writeAfterFillDelay(std::optional<std::string> text);
    void resolvePromptHost();
    void noteOutput(std::string_view chunk);
    QString earlyText() const;
    void didTerminate(std::optional<int> exitCode);
    bool relaunchForLegacyAlgorithmsIfAny(std::optional<int> exitCode);
    bool reportHostKeyChangeIfAny(std::optional<int> exitCode);
    bool reportServerRefusalIfAny(std::optional<int> exitCode);
    bool scheduleReconnectIfNeeded(std::optional<int> exitCode);
    void cancelReconnectTimer();
    void watchShellEnd();

    Clock& clock_;
    LaunchSpec spec_;
    TerminalAppearance appearance_;
    SessionBanner* banner_ = nullptr;
    TerminalAutocomplete* autocomplete_ = nullptr;
    QPointer<KolvenmarkTerminalView> view_;
    ProcessExitWatch* watch_ = nullptr;
    QTimer* bannerTimer_ = nullptr;
    QTimer* pendingReconnect_ = nullptr;
    QTimer* shellWatch_ = nullptr;

    State state_;
    std::optional<QString> logURL_;
    std::optional<QString> remoteTitle_;
    std::optional<QString> currentDirectory_;
    std::optional<QString> legacyNotice_;

    std::unique_ptr<Secret> password_;
    bool hasPassword_ = false;
    bool autofillSent_ = false;
    bool autofillDisarmed_ = false;
    bool autofillUserSent_ = false;
    bool resolvingHost_ = false;

    bool outputSinceStart_ = false;
    std::string earlyOutput_;
    std::string lastOutput_; // the end of the current run's output, whenever it came
    int64_t startedAtMs_ = 0;
    int startCount_ = 0;
    int reconnectAttempts_ = 0;
    int legacyRelaunches_ = 0;
    bool established_ = false;
    bool closedByUser_ = false;
    bool sawSingleKeys_ = false; // this run's ssh has read single keys (its shell session was open)
    int lineModeTicks_ = 0;      // looks in a row that found line mode again since then
    bool sshLocalCommand_ = false; // ssh runs a local command of its command line ("~C", "!…")
    bool shellClosedTold_ = false;
};

} // namespace kol

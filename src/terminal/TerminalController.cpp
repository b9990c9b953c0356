#include "terminal/TerminalController.h"

#include "launch/LaunchText.h"
#include "launch/SessionLauncher.h"
#include "model/ServerRefusalOutput.h"
#include "platform/Clock.h"
#include "terminal/ProcessExitWatch.h"
#include "terminal/TerminalOutputLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <string.h>

namespace kol {

namespace {

bool isLostConnection(std::optional<SessionType> type, std::optional<int> code)
{
    if (!type || !code)
        return false;
    switch (*type) {
    case SessionType::ssh:
    case SessionType::sftp:
        return *code == 255;
    case SessionType::telnet:
    case SessionType::mosh:
        return *code != 0;
    default:
        return false;
    }
}

} // namespace

// The password's bytes, wiped when the buffer goes.
class TerminalController::Secret {
public:
    explicit Secret(const QString& text)
    {
        QByteArray utf8 = text.toUtf8();
        bytes_.assign(utf8.constData(), utf8.constData() + utf8.size());
        explicit_bzero(utf8.data(), size_t(utf8.size()));
    }
    ~Secret()
    {
        if (!bytes_.empty())
            explicit_bzero(bytes_.data(), bytes_.size());
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }

private:
    std::vector<char> bytes_;
};

QString TerminalController::reconnectCancelledNotice()
{
    return tr("Reconnexion automatique annulée.");
}

double TerminalController::defaultReconnectDelay(int attemptIndex)
{
    switch (std::max(attemptIndex, 0)) {
    case 0:
        return 3;
    case 1:
        return 5;
    case 2:
        return 10;
    default:
        return 15;
    }
}

TerminalController::TerminalController(const LaunchSpec& spec, const TerminalAppearance& appearance,
                                       QObject* parent, Clock* clock)
    : QObject(parent), clock_(clock ? *clock : Clock::shared()), spec_(spec), appearance_(appearance)
{
    startedAtMs_ = clock_.monotonicMs();
    Clock* bannerClock = &clock_;
    banner_ = new SessionBanner([bannerClock] { return bannerClock->now(); }, this);

    view_ = new KolvenmarkTerminalView(nullptr, TerminalViewStyle::forTheme(appearance.theme, appearance.fontName,
                                                                           appearance.fontSize));
    view_->resize(800, 500);

    watch_ = new ProcessExitWatch(this);
    watch_->isRunning = [this] { return state_.running; };
    QPointer<KolvenmarkTerminalView> watchedView = view_;
    watch_->reap = [watchedView](int pid, int* rawStatus) {
        return watchedView ? watchedView->reapProcess(pid, rawStatus) : -1;
    };
    connect(watch_, &ProcessExitWatch::terminated, this, [this](std::optional<int> code) { didTerminate(code); });

    // Remote programs cannot write the clipboard: the view's filter and emulator drop OSC 52.
    QPointer<TerminalController> self(this);
    view_->onOutput = [self] {
        if (self)
            self->outputShown();
    };
    view_->outputSniffer = [self](std::string_view chunk) {
        if (self)
            self->noteOutput(chunk);
    };
    view_->inputInterceptor = [self](std::string_view bytes) { return self ? self->intercept(bytes) : false; };
    autocomplete_ = new TerminalAutocomplete(std::make_unique<TerminalViewScreen>(*view_), this);
    view_->keyHook = [self](QKeyEvent* event) { return self && self->autocomplete_->handleKey(event); };
    view_->onGeometryChange = [self] {
        if (self)
            self->autocomplete_->clearState();
    };
    view_->onProcessTerminated = [self](std::optional<int> status) {
        if (self)
            self->watch_->viewReportedEnd(status);
    };
    connect(view_, &KolvenmarkTerminalView::titleChanged, this,
            [this](const QString& title) {
                remoteTitle_ = title.isEmpty() ? std::nullopt : std::optional<QString>(title);
                Q_EMIT remoteTitleChanged();
            },
            Qt::QueuedConnection);
    connect(view_, &KolvenmarkTerminalView::workingDirectoryChanged, this,
            [this](const QString& folder) {
                currentDirectory_ = folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
                Q_EMIT currentDirectoryChanged();
            },
            Qt::QueuedConnection);

    bannerTimer_ = new QTimer(this);
    bannerTimer_->setInterval(bannerTickMs);
    connect(bannerTimer_, &QTimer::timeout, this, [this] {
        banner_->tick();
        if (!banner_->state())
            bannerTimer_->stop();
    });

    pendingReconnect_ = new QTimer(this);
    pendingReconnect_->setSingleShot(true);
    connect(pendingReconnect_, &QTimer::timeout, this, [this] {
        if (!state_.running && !closedByUser_)
            start();
    });

    shellWatch_ = new QTimer(this);
    shellWatch_->setInterval(shellWatchMs);
    connect(shellWatch_, &QTimer::timeout, this, &TerminalController::watchShellEnd);
}

TerminalController::~TerminalController()
{
    // The view lives in whatever container shows it; it goes with its controller.
    if (view_) {
        view_->inputInterceptor = nullptr;
        view_->keyHook = nullptr;
        view_->onGeometryChange = nullptr;
        view_->onOutput = nullptr;
        view_->outputSniffer = nullptr;
        view_->onProcessTerminated = nullptr;
        delete view_.data();
    }
}

void TerminalController::setAutofillPassword(const std::optional<QString>& password)
{
    password_.reset();
    hasPassword_ = password.has_value();
    if (password)
        password_ = std::make_unique<Secret>(*password);
}

void TerminalController::setLogURL(const std::optional<QString>& path)
{
    if (logURL_ == path)
        return;
    logURL_ = path;
    Q_EMIT logURLChanged();
}

void TerminalController::setState(const State& state)
{
    if (state_ == state)
        return;
    state_ = state;
    Q_EMIT stateChanged();
}

double TerminalController::secondsSinceStart() const
{
    return double(clock_.monotonicMs() - startedAtMs_) / 1000.0;
}

// --- Lifecycle -----------------------------------------------------------------------------------

void TerminalController::start()
{
    if (closedByUser_)
        return;
    setState(State{});
    startedAtMs_ = clock_.monotonicMs();
    view_->x11RefusalFilter =
        filtersX11Refusal ? std::optional<X11RefusalLineFilter>(X11RefusalLineFilter()) : std::nullopt;
    if (startCount_ > 0) {
        // A reconnect or relaunch: the new program starts from a clean terminal state.
        view_->prepareRestart();
        if (onSessionRestarted)
            onSessionRestarted();
    }
    ++startCount_;
    autofillSent_ = false;
    autofillDisarmed_ = false;
    autofillUserSent_ = false;
    earlyOutput_.clear();
    lastOutput_.clear();
    resolvePromptHost();
    banner_->problem.clear();
    banner_->problemIsError = false;
    banner_->setState(std::nullopt);
    outputSinceStart_ = false;
    if (connectingTarget) {
        const int forStart = startCount_;
        QPointer<TerminalController> self(this);
        QTimer::singleShot(progressDelayMs, this, [self, forStart] {
            if (self)
                self->showProgressIfSilent(forStart);
        });
    }

    // A spec that names its folder (the local shell: the home folder) starts there, not wherever
    // the application was started from.
    const QString folder = spec_.environment.value(QStringLiteral("PWD"));
    TerminalLaunch launch = TerminalLaunch::fromSpec(
        spec_, !folder.isEmpty() && QFileInfo(folder).isDir() ? QFile::encodeName(folder).toStdString() : std::string());
    if (launch.environment)
        std::sort(launch.environment->begin(), launch.environment->end());
    QString error;
    if (!view_->startProcess(launch, &error)) {
        // Nothing will report an end: settle one now, with the reason on the banner.
        banner_->error(error);
        watch_->watchProcess(-1);
        watch_->noteExit(std::nullopt, false);
        return;
    }
    watch_->watchProcess(view_->processId());
    sawSingleKeys_ = false;
    sshLocalCommand_ = false;
    lineModeTicks_ = 0;
    shellClosedTold_ = false;
    if (onShellClosed)
        shellWatch_->start(shellWatchMs);
}

void TerminalController::restart()
{
    if (state_.running || closedByUser_ || endedWell())
        return;
    cancelReconnectTimer();
    reconnectAttempts_ = 0;
    established_ = false;
    legacyRelaunches_ = 0;
    view_->emulator().reset();
    start();
}

void TerminalController::terminate()
{
    closedByUser_ = true;
    stopBannerTimer();
    shellWatch_->stop();
    watch_->stopWatching();
    cancelReconnectTimer();
    stopLogging();
    const bool wasRunning = state_.running;
    // Leaves the running state, so nothing (a macro, a broadcast) keeps typing into a closed tab.
    setState(State::exited(std::nullopt));
    autofillDisarmed_ = true;
    if (wasRunning)
        view_->terminateProcess();
}

bool TerminalController::reconnectPending() const
{
    return pendingReconnect_->isActive();
}

void TerminalController::cancelReconnectTimer()
{
    pendingReconnect_->stop();
}

void TerminalController::cancelPendingReconnect(const QString& notice)
{
    cancelReconnectTimer();
    banner_->ended(std::nullopt, notice, false);
    if (onSessionEnded)
        onSessionEnded();
}

// --- Banner --------------------------------------------------------------------------------------

void TerminalController::keepBannerTicking()
{
    if (!bannerTimer_->isActive())
        bannerTimer_->start();
}

void TerminalController::stopBannerTimer()
{
    bannerTimer_->stop();
}

void TerminalController::showProgressIfSilent(int forStart)
{
    if (!state_.running || outputSinceStart_ || startCount_ != forStart || !connectingTarget)
        return;
    banner_->progress(tr("Connexion à ") + *connectingTarget + QStringLiteral("…"));
    keepBannerTicking();
}

// --- Output and input ----------------------------------------------------------------------------

void TerminalController::outputShown()
{
    if (!outputSinceStart_) {
        outputSinceStart_ = true;
        banner_->clear(BannerKind::progress);
    }
    autocomplete_->outputReceived();
    fillPasswordIfAsked();
}

bool TerminalController::intercept(std::string_view bytes)
{
    const TerminalInputKind kind = view_->inputKind();
    if (state_.running) {
        // Answering ssh's host key question or a login's user name question leads to the password
        // prompt: the fill stays armed for it.
        if ((hasPassword_ || autofillPrompt.typesUserAtLogin) && !autofillSent_ && !autofillDisarmed_
            && bytes.find_first_of("\r\n") != std::string_view::npos && !isAtHostKeyQuestion()
            && !isAtUserNameAnswer())
            autofillDisarmed_ = true;
        autocomplete_->userTyped(QByteArray(bytes.data(), qsizetype(bytes.size())));
        // Enter on ssh's command line after "!": ssh runs that local command in line mode.
        if (bytes.find_first_of("\r\n") != std::string_view::npos && isAtSshCommandLine())
            if (const std::optional<QString> line = cursorLine(); line && line->mid(4).trimmed().startsWith(u'!'))
                sshLocalCommand_ = true;
        if (kind != TerminalInputKind::PasteMarker && onInput)
            onInput(bytes, kind, this);
        return false;
    }
    if (closedByUser_ || kind != TerminalInputKind::Typed)
        return true;
    if (reconnectPending()) {
        cancelPendingReconnect(reconnectCancelledNotice());
        return true;
    }
    if (bytes.size() == 1) {
        // Deferred: this runs inside the view's key handling, which a reset or a closed tab must not
        // pull the ground from under.
        QPointer<TerminalController> self(this);
        if (bytes[0] == '\r' || bytes[0] == '\n') {
            QTimer::singleShot(0, this, [self] {
                if (self && self->onCloseRequest)
                    self->onCloseRequest();
            });
        } else if (bytes[0] == 'R' || bytes[0] == 'r') {
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->restart();
            });
        }
    }
    return true;
}

// --- Prompts and the password --------------------------------------------------------------------

bool TerminalController::isLoginPasswordPrompt(const QString& line, const PasswordPrompt& expecting)
{
    return expecting.accepts(line);
}

bool TerminalController::isSecretPrompt(const QString& line)
{
    const QString text = Text::trimmedWhitespace(line).toLower();
    if (!text.endsWith(QLatin1Char(':')))
        return false;
    static const char* const words[] = {"password",  "passphrase",        "mot de passe",
                                        "passcode",  "verification code", "code de vérification",
                                        "pin code",  "code pin",          "pin",
                                        "otp"};
    for (const char* word : words) {
        const QString w = QString::fromUtf8(word);
        if (w.size() > 3) {
            if (text.contains(w))
                return true;
            continue;
        }
        // Short words count only as whole words: "pin" asks for a PIN, "spinning:" does not.
        for (qsizetype at = text.indexOf(w); at >= 0; at = text.indexOf(w, at + 1)) {
            const bool startOk = at == 0 || !text[at - 1].isLetterOrNumber();
            const qsizetype end = at + w.size();
            const bool endOk = end >= text.size() || !text[end].isLetterOrNumber();
            if (startOk && endOk)
                return true;
        }
    }
    return false;
}

std::optional<QString> TerminalController::cursorLine() const
{
    const TerminalEmulator& t = view_->emulator();
    const int row = t.cursorRow();
    if (row < 0 || row >= t.rows())
        return std::nullopt;
    // A line the terminal wrapped (the rows above are full) is read whole: ssh's questions and
    // prompts are longer than a narrow window.
    QString line = t.lineText(row);
    for (int above = row - 1; above >= 0; --above) {
        const QString text = t.lineText(above);
        if (t.cell(above, t.columns() - 1).text.isEmpty())
            break;
        line.prepend(text);
    }
    return line;
}

bool TerminalController::isAtSecretPrompt() const
{
    const TerminalEmulator& t = view_->emulator();
    const int row = t.cursorRow();
    const int column = t.cursorColumn();
    if (t.altScreen() || column <= 0 || row < 0 || row >= t.rows())
        return false;
    QString before;
    for (int c = 0; c < std::min(column, t.columns()); ++c) {
        const TerminalCell cell = t.cell(row, c);
        if (cell.width == 0)
            continue;
        before += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
    }
    while (before.endsWith(u' '))
        before.chop(1);
    return isSecretPrompt(before);
}

bool TerminalController::isAtHostKeyQuestion() const
{
    const std::optional<QString> line = cursorLine();
    if (!line)
        return false;
    const QString lower = line->toLower();
    return lower.contains(QLatin1String("yes/no")) || lower.contains(QLatin1String("continue connecting"));
}

bool TerminalController::isAtUserNameAnswer() const
{
    const std::optional<QString> line = cursorLine();
    return line && autofillPrompt.acceptsUserNameAnswer(*line);
}

bool TerminalController::isAtSshCommandLine() const
{
    // ssh writes its prompt at the start of a fresh line, and the command typed after it may wrap.
    const std::optional<QString> line = cursorLine();
    return line && line->startsWith(QLatin1String("ssh>"));
}

void TerminalController::resolvePromptHost()
{
    if (!hasPassword_ || autofillPrompt.acceptedHosts.isEmpty() || autofillPrompt.restrictsHost || resolvingHost_)
        return;
    // Until ssh's configuration has named the real host, only the hosts already listed are filled.
    resolvingHost_ = true;
    QPointer<TerminalController> self(this);
    SessionLauncher::resolvedHostnameInBackground(
        autofillPrompt.acceptedHosts.first(), autofillPrompt.port, this, [self](std::optional<QString> name) {
            if (!self)
                return;
            self->resolvingHost_ = false;
            self->autofillPrompt.resolve(name);
            self->fillPasswordIfAsked();
        });
}

void TerminalController::fillPasswordIfAsked()
{
    const bool typesUser = autofillPrompt.typesUserAtLogin && !autofillUserSent_;
    if ((!hasPassword_ && !typesUser) || autofillSent_ || autofillDisarmed_ || !state_.running)
        return;
    if (secondsSinceStart() >= fillWindow || view_->emulator().altScreen())
        return;
    const std::optional<QString> line = cursorLine();
    if (!line)
        return;
    // The user name comes first, as the user would type it; the password stays armed for the
    // question that follows. Once per run like the password: a refused login that asks again from
    // the start is left to the user.
    if (typesUser && PasswordPrompt::isUserNameQuestion(*line)) {
        autofillUserSent_ = true;
        writeAfterFillDelay(autofillPrompt.user.toUtf8().toStdString());
        return;
    }
    if (!hasPassword_)
        return;
    PasswordPrompt expecting = autofillPrompt;
    if (resolvingHost_)
        expecting.restrictsHost = true;
    if (!expecting.accepts(*line))
        return;
    autofillSent_ = true;
    autofillDisarmed_ = true;
    writeAfterFillDelay(std::nullopt);
}

void TerminalController::writeAfterFillDelay(std::optional<std::string> text)
{
    const int forStart = startCount_;
    QPointer<TerminalController> self(this);
    QTimer::singleShot(fillDelayMs, this, [self, forStart, text = std::move(text)] {
        if (!self || !self->state_.running || self->startCount_ != forStart)
            return;
        // Straight to the program: the input path (macros, other terminals, the history) never
        // sees the login.
        if (text) {
            self->view_->writeToProcess(*text + '\r');
            return;
        }
        if (!self->password_)
            return;
        std::string bytes(self->password_->view());
        bytes += '\r';
        self->view_->writeToProcess(bytes);
        explicit_bzero(bytes.data(), bytes.size());
    });
}

// --- The end of ssh's shell session ---------------------------------------------------------------

void TerminalController::watchShellEnd()
{
    if (!state_.running || shellClosedTold_) {
        shellWatch_->stop();
        return;
    }
    // ssh reads single keys while its shell session is open and gives the terminal its line mode
    // back when the session closes, even when it stays for other channels of its connection.
    const std::optional<bool> lines = view_->childReadsLines();
    if (!lines)
        return;
    if (!*lines) {
        sawSingleKeys_ = true;
        sshLocalCommand_ = false;
        lineModeTicks_ = 0;
        shellWatch_->setInterval(shellWatchMs);
        return;
    }
    if (!sawSingleKeys_)
        return;
    // ssh's own command line (its escape "~C") reads a whole line too while the shell session
    // stays open: the prompt "ssh>" at the cursor tells it apart from the session's end. Ending
    // there would close the connection under the shell and its riders.
    // A local command run from there ("!sleep 8") keeps that line mode with its own output at the
    // cursor: it stays ssh's own until single keys come back.
    if (sshLocalCommand_ || isAtSshCommandLine()) {
        lineModeTicks_ = 0;
        shellWatch_->setInterval(shellWatchMs);
        return;
    }
    // Seen twice, a moment apart: ssh also leaves single-key mode for an instant when told to
    // suspend itself, and writes its command line's prompt only after leaving it, so the second
    // look finds that prompt on the screen.
    if (++lineModeTicks_ < 2) {
        shellWatch_->setInterval(shellConfirmMs);
        return;
    }
    shellClosedTold_ = true;
    shellWatch_->stop();
    if (onShellClosed)
        onShellClosed();
}

// --- Early output and the end --------------------------------------------------------------------

void TerminalController::noteOutput(std::string_view chunk)
{
    // The answer to ssh's host key question may come long after the start: the end of the run is
    // kept whatever its time.
    lastOutput_.append(chunk.substr(chunk.size() - std::min(chunk.size(), lastOutputLimit)));
    if (lastOutput_.size() > lastOutputLimit)
        lastOutput_.erase(0, lastOutput_.size() - lastOutputLimit);
    if (!onHostKeyChange && !onLegacyRefusal)
        return;
    if (earlyOutput_.size() >= earlyOutputLimit || secondsSinceStart() > earlyOutputWindow)
        return;
    // Kept up to the limit exactly, however the output was cut into chunks.
    earlyOutput_.append(chunk.substr(0, earlyOutputLimit - earlyOutput_.size()));
}

QString TerminalController::earlyText() const
{
    return QString::fromUtf8(earlyOutput_.data(), qsizetype(earlyOutput_.size()));
}

void TerminalController::didTerminate(std::optional<int> exitCode)
{
    if (!state_.running)
        return;
    shellWatch_->stop();
    setState(State::exited(exitCode));
    if (spec_.hold)
        spec_.hold->ended(); // what the program left on what the tab holds (a serial line's mode)
    if (secondsSinceStart() >= establishedAfter)
        established_ = true;
    autofillDisarmed_ = true;

    if (endedWell()) {
        banner_->done(tr("Terminé"));
        if (onSessionEnded)
            onSessionEnded();
        return;
    }
    if (relaunchForLegacyAlgorithmsIfAny(exitCode))
        return;
    if (!reportHostKeyChangeIfAny(exitCode) && !reportServerRefusalIfAny(exitCode)
        && scheduleReconnectIfNeeded(exitCode)) {
        if (onReconnectScheduled)
            onReconnectScheduled();
        return;
    }
    banner_->ended(exitCode, std::nullopt, false);
    if (onSessionEnded)
        onSessionEnded();
}

bool TerminalController::relaunchForLegacyAlgorithmsIfAny(std::optional<int> exitCode)
{
    if (!onLegacyRefusal || closedByUser_ || !reconnectType)
        return false;
    const SessionType type = *reconnectType;
    if (type != SessionType::ssh && type != SessionType::sftp && type != SessionType::mosh)
        return false;
    if (!exitCode || *exitCode == 0 || (type != SessionType::mosh && *exitCode != 255))
        return false;
    if (secondsSinceStart() >= legacyWindow)
        return false;
    const std::optional<SSHLegacyRefusal> refusal = SSHLegacyAlgorithms::parse(earlyText());
    if (!refusal)
        return false;
    earlyOutput_.clear();
    if (legacyRelaunches_ >= maxLegacyRelaunches) {
        banner_->error(tr("Ce serveur refuse encore les algorithmes essayés : Kolvenmark n'insiste pas."));
        return false;
    }
    const LegacyResponse response = onLegacyRefusal(*refusal);
    switch (response.kind) {
    case LegacyResponse::Kind::relaunch:
        ++legacyRelaunches_;
        spec_ = response.spec;
        legacyNotice_ = response.text;
        Q_EMIT legacyNoticeChanged();
        start();
        banner_->info(response.text);
        keepBannerTicking();
        return true;
    case LegacyResponse::Kind::message:
        banner_->error(response.text);
        return false;
    case LegacyResponse::Kind::ignore:
        return false;
    }
    return false;
}

bool TerminalController::reportHostKeyChangeIfAny(std::optional<int> exitCode)
{
    if (exitCode != 255 || !onHostKeyChange)
        return false;
    const std::optional<HostKeyWarning> warning = HostKeyOutput::parse(earlyText());
    if (!warning)
        return false;
    earlyOutput_.clear();
    onHostKeyChange(*warning);
    return true;
}

bool TerminalController::reportServerRefusalIfAny(std::optional<int> exitCode)
{
    if (exitCode != 255 || !onHostKeyChange)
        return false;
    const std::optional<ServerRefusal> refusal = ServerRefusalOutput::parse(earlyText());
    if (!refusal)
        return false;
    earlyOutput_.clear();
    banner_->error(ServerRefusalOutput::message(*refusal));
    return true;
}

bool TerminalController::scheduleReconnectIfNeeded(std::optional<int> exitCode)
{
    const AutoReconnect settings = autoReconnectSettings ? autoReconnectSettings() : AutoReconnect{};
    if (!settings.enabled || closedByUser_)
        return false;
    if (!isLostConnection(reconnectType, exitCode))
        return false;
    // A refused host key is the user's or the known hosts' answer: trying again only asks again.
    if (exitCode == 255
        && HostKeyOutput::verificationFailed(QString::fromUtf8(lastOutput_.data(), qsizetype(lastOutput_.size())))) {
        banner_->problem = tr("Clé du serveur refusée : pas de reconnexion automatique.");
        banner_->problemIsError = false;
        return false;
    }
    if (!established_) {
        banner_->problem = tr("La connexion n'a pas abouti : pas de reconnexion automatique.");
        banner_->problemIsError = false;
        return false;
    }
    if (secondsSinceStart() > reconnectSeriesReset)
        reconnectAttempts_ = 0;
    if (reconnectAttempts_ >= settings.maxAttempts) {
        banner_->problem = tr("Reconnexion automatique abandonnée après %1 tentatives.").arg(settings.maxAttempts);
        banner_->problemIsError = false;
        reconnectAttempts_ = 0;
        return false;
    }
    const double delay = reconnectDelay ? reconnectDelay(reconnectAttempts_) : defaultReconnectDelay(reconnectAttempts_);
    ++reconnectAttempts_;
    banner_->reconnecting(exitCode, reconnectAttempts_, settings.maxAttempts, delay);
    keepBannerTicking();
    pendingReconnect_->start(int(std::max(0.0, delay) * 1000));
    return true;
}

// --- Appearance and log --------------------------------------------------------------------------

void TerminalController::apply(const TerminalAppearance& appearance)
{
    appearance_ = appearance;
    view_->applyStyle(TerminalViewStyle::forTheme(appearance.theme, appearance.fontName, appearance.fontSize,
                                                  view_->style().scrollbackLines));
}

QString TerminalController::startLogging(const QString& folder, const QString& name)
{
    const QString path = view_->startLogging(QDir(folder).filePath(TerminalOutputLog::fileName(name, clock_.now())));
    setLogURL(path);
    return path;
}

void TerminalController::stopLogging()
{
    view_->stopLogging();
}

void TerminalController::setLegacyNotice(const std::optional<QString>& notice)
{
    if (legacyNotice_ == notice)
        return;
    legacyNotice_ = notice;
    Q_EMIT legacyNoticeChanged();
}

} // namespace kol

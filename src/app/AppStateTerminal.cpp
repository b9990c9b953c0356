// A terminal tab joined to the state: its controller's callbacks, input broadcast to other panes,
// paths for the shell's folder, autocomplete, legacy algorithms, the start-up macro, host-key
// changes, and the tab's server monitor.
#include "app/AppState.h"

#include "files/SSHControl.h"
#include "launch/SSHLegacyAlgorithms.h"
#include "launch/SSHLegacyStore.h"
#include "model/AppSettings.h"
#include "model/Text.h"
#include "platform/Clock.h"
#include "terminal/BracketedPaste.h"
#include "terminal/KolvenmarkTerminalView.h"
#include "terminal/macros/MacroPlayer.h"
#include "terminal/macros/MacroStore.h"

#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

namespace kol {

namespace {

// The value of the first interval at once, then at most one value per interval: the latest one.
class LatestThrottle : public QObject {
public:
    // Each delivery starts the timer again, even one made by the timer, so a steady stream of
    // offers gives evenly spaced calls. With an interval of 1000 ms and offers at 0, 100 and 200,
    // deliver_ runs at 0 and once more at 1000.
    LatestThrottle(int intervalMs, std::function<void()> deliver, QObject* parent)
        : QObject(parent), deliver_(std::move(deliver))
    {
        timer_.setSingleShot(true);
        timer_.setInterval(intervalMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // A quiet interval ends here with the timer left stopped, which is what lets the next
            // offer() through at once.
            if (!pending_)
                return;
            pending_ = false;
            deliver_();
            timer_.start();
        });
    }
    void offer()
    {
        // A running timer means a delivery less than one interval ago. Only the fact of an offer
        // is noted, not its value: deliver_ reads the value when it runs, so it finds the latest
        // one.
        if (timer_.isActive()) {
            pending_ = true;
            return;
        }
        deliver_();
        timer_.start();
    }

private:
    std::function<void()> deliver_;
    QTimer timer_;
    bool pending_ = false;
};

// Both closures hold the controller weakly, because a macro can still be playing when its terminal
// goes. From then on the target reports itself as not running and the bytes sent to it are
// dropped.
MacroTarget targetOf(TerminalController* controller)
{
    QPointer<TerminalController> c = controller;
    return MacroTarget{controller, [c] { return c && c->state().running; },
                       [c](const QByteArray& bytes) {
                           if (c)
                               c->view()->writeToProcess(std::string_view(bytes.constData(), size_t(bytes.size())));
                       }};
}

} // namespace

// --- Terminal tab wiring -------------------------------------------------------------------------------

void AppState::wireTerminal(OpenTab* tab, TerminalController* controller, const std::optional<Session>& session,
                            const std::optional<QString>& controlSocket, const std::optional<QString>& autofillPassword)
{
    // The callbacks set below can run long after this call, so they hold guarded pointers and test
    // them on each run. The tab's id is copied as well, for the callbacks that need to name the
    // tab without touching it.
    QPointer<AppState> self = this;
    QPointer<OpenTab> weakTab = tab;
    QPointer<TerminalController> weakController = controller;
    const QUuid id = tab->id;

    tab->controlSocket = controlSocket;
    controller->onCloseRequest = [self, id] {
        if (self)
            self->close(id, true);
    };
    controller->onInput = [self, weakTab](std::string_view bytes, TerminalInputKind kind, TerminalController* from) {
        if (self)
            self->onTerminalInput(weakTab, from, bytes, kind);
    };
    controller->view()->onFocus = [self, id] {
        // Focus moves the selection only for a tab shown in the mosaic, and the comparison with
        // the selected tab avoids selecting it a second time.
        if (!self || !self->mosaic_ || !self->mosaic_->contains(id) || self->selectedTabID_ == id)
            return;
        self->setSelectedTabID(id);
    };
    configureAutocomplete(controller, session, tab);
    controller->view()->keywordHighlighting = [self] { return self && self->settings_->highlightKeywords(); };

    controller->reconnectType = session ? std::optional<SessionType>(session->type) : std::nullopt;
    controller->filtersX11Refusal = session && session->type == SessionType::ssh && session->ssh.x11Forwarding;
    // This must be assigned before onReconnectScheduled, which takes a copy of the callback as it
    // stands at that moment.
    controller->onSessionEnded = [self, weakTab] {
        if (self && weakTab)
            self->pauseMonitoring(weakTab);
    };
    controller->onSessionRestarted = [self, weakTab] {
        if (self && weakTab)
            self->resumeMonitoring(weakTab);
    };
    // Until the connection is back the monitor pauses with its last measure kept, as at an end.
    controller->onReconnectScheduled = controller->onSessionEnded;
    // Destination and socket path are captured by value while the session is at hand. The worker
    // that ends the connection therefore needs neither the tab nor the state, and the environment
    // is built before it starts because that reads the settings.
    if (session && session->type == SessionType::ssh && controlSocket)
        controller->onShellClosed = [self, weakTab, destination = SSHControl::Destination::of(*session),
                                     socket = *controlSocket] {
            if (!self || !weakTab)
                return;
            // What rides the connection lets go of it: the monitor keeps its last measure, the
            // side browser shows itself closed until the session runs again.
            self->pauseMonitoring(weakTab);
            if (weakTab->sftp)
                weakTab->sftp->sessionEnded();
            // Then ssh is asked to end: the server holds a closed channel until its command
            // notices (the monitor's script, up to its next tick), and the tab ends with the shell.
            const Environment environment =
                SessionLauncher::baseEnvironment(LaunchSettings::from(*self->settings_), self->launchContext());
            (void)QtConcurrent::run([destination, socket, environment] {
                // Runs on the thread pool so that waiting for ssh does not hold up the interface.
                // When ssh then ends, pauseMonitoring() is called again and finds the end already
                // noted.
                SSHControl::endMaster(destination, socket, environment);
            });
        };
    controller->setAutofillPassword(autofillPassword);
    if (session)
        controller->autofillPrompt = PasswordPrompt::forSession(*session);
    controller->autoReconnectSettings = [self] {
        // Without the state there are no settings to read, so reconnection is answered as off.
        if (!self)
            return TerminalController::AutoReconnect{false, 5};
        return TerminalController::AutoReconnect{self->settings_->autoReconnect(),
                                                 int(self->settings_->autoReconnectAttempts())};
    };
    if (session && (session->type == SessionType::ssh || session->type == SessionType::sftp)) {
        // The reference received here may not last as long as the controller, so the callback
        // keeps its own copy of the session.
        const Session copy = *session;
        controller->onHostKeyChange = [self, copy, weakController](const HostKeyWarning&) {
            if (self && weakController)
                self->presentHostKeyChange(copy, weakController);
        };
    }
    if (session
        && (session->type == SessionType::ssh || session->type == SessionType::sftp || session->type == SessionType::mosh))
        configureLegacyAlgorithms(controller, *session, controlSocket);

    // The view is fitted before start(), so the program is not launched first and resized
    // afterwards.
    if (terminalArea && controller->view())
        controller->view()->fitTo(terminalArea());
    // Starting comes after the callbacks are in place: a host-key warning, a legacy refusal or an
    // immediate end can come from the very first launch and would otherwise find no handler.
    controller->start();
    scheduleStartupMacro(session, controller, tab);
    if (session && controlSocket && routes_.attachSFTP)
        routes_.attachSFTP(*tab, *controller, *session, *controlSocket);
    // The tab's own session and control socket are what startMonitoring() reads, not the
    // parameters of this method, so the caller must have set tab->session by now. Without a
    // control socket the call does nothing.
    if (session && session->type == SessionType::ssh && settings_->monitoringByDefault())
        startMonitoring(tab, true);
}

// Looks for the keys after which the shell may be back at its prompt, perhaps in another folder:
// Ctrl-C, Ctrl-D, line feed, carriage return and Ctrl-Z. The input "ls" gives false, "ls" followed
// by Return gives true.
bool AppState::wakesShellFollower(std::string_view bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](char c) {
        return c == 0x03 || c == 0x04 || c == 0x0A || c == 0x0D || c == 0x1A;
    });
}

// One piece of input goes through three independent steps: the recorder, the shell follower, then
// the other panes. A tab that is gone skips the first two, but the input is still broadcast.
void AppState::onTerminalInput(OpenTab* tab, TerminalController* controller, std::string_view bytes,
                               TerminalInputKind kind)
{
    // Input is recorded only for the tab the recording was started on, and not while its terminal
    // waits for a secret, which keeps a typed password out of the recording.
    if (tab && recorder_ && recordingTabID_ == tab->id && !controller->isAtSecretPrompt()) {
        recorder_->record(QByteArray(bytes.data(), qsizetype(bytes.size())), clock_.now());
        Q_EMIT recordingChanged();
    }
    // Only typed keys: a pasted command does not mean the shell went back to its prompt.
    if (tab && kind == TerminalInputKind::Typed && tab->shellFollower && wakesShellFollower(bytes))
        tab->shellFollower->nudge(0.3);
    broadcast(bytes, kind, controller);
}

void AppState::broadcast(std::string_view bytes, TerminalInputKind kind, TerminalController* from)
{
    // Paste markers belong to the terminal where the paste was made. Passing them on would frame
    // the text twice, or frame it for a program that did not ask for it.
    if (!multiExec_ || kind == TerminalInputKind::PasteMarker)
        return;
    // What is typed at a password prompt never reaches the other tabs.
    if (from && from->isAtSecretPrompt())
        return;
    for (OpenTab* tab : std::as_const(tabs_)) {
        TerminalController* target = tab->terminal();
        // The source has already received these bytes, and a terminal whose process is not running
        // has nothing to take them.
        if (!target || target == from || !target->state().running)
            continue;
        KolvenmarkTerminalView* view = target->view();
        if (kind == TerminalInputKind::PasteText) {
            // Each target frames the paste as its own program asked.
            view->writeToProcess(BracketedPaste::framed(bytes, view->emulator().modes().bracketedPaste()));
        } else {
            view->writeToProcess(bytes);
        }
    }
}

std::optional<QString> AppState::path(const QString& directoryURI)
{
    QString text = directoryURI;
    if (text.startsWith(QLatin1String("file://"))) {
        text = text.mid(7);
        const qsizetype slash = text.indexOf(QLatin1Char('/'));
        if (slash < 0)
            return std::nullopt;
        text = text.mid(slash);
    }
    if (!text.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // Percent escapes decoded; an invalid escape or bytes that are not UTF-8 leave the text as it is.
    const QByteArray utf8 = text.toUtf8();
    // Decoding works on bytes and not characters, because one character can be spread over several
    // escapes: "%C3%A9" is two bytes that only together make "é".
    QByteArray decoded;
    decoded.reserve(utf8.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            decoded.append(utf8[i]);
            continue;
        }
        // The first test demands two characters after the percent sign: in "/a%4" the sign is at
        // index 2 and the size is 4, so 2 + 2 >= 4 holds. A bad escape gives back the whole text,
        // including escapes already decoded before it.
        if (i + 2 >= utf8.size() || hex(utf8[i + 1]) < 0 || hex(utf8[i + 2]) < 0)
            return text;
        decoded.append(char(hex(utf8[i + 1]) * 16 + hex(utf8[i + 2])));
        // Skips the two digits; the loop's own increment skips the percent sign.
        i += 2;
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The explicit QString matters: decode() returns a lazy object, and the decoding takes place
    // in this conversion. With auto, hasError() would be asked before anything was decoded.
    const QString result = decoder.decode(decoded);
    if (decoder.hasError())
        return text;
    return result;
}

// The browser's listing stands in for the shell's folder only when both are in the same place, so
// a mismatch gives no candidates rather than names from elsewhere.
QList<PathCandidate> AppState::pathCandidates(const QString& shellDirectory, const QString& browserPath,
                                              const QList<SFTPEntry>& entries)
{
    auto normalised = [](QString p) {
        // The size test keeps the root "/" from becoming empty.
        if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
            p.chop(1);
        // On macOS, /tmp and /var are links into /private, so the two sides can name one folder
        // differently. "/private/tmp/" first loses its last slash, then its first 8 characters,
        // and compares equal to "/tmp".
        if (p.startsWith(QLatin1String("/private/")))
            p = p.mid(8);
        return p;
    };
    if (normalised(shellDirectory) != normalised(browserPath))
        return {};
    QList<PathCandidate> candidates;
    candidates.reserve(entries.size());
    for (const SFTPEntry& entry : entries) {
        bool directory = false;
        if (entry.attributes.permissions) {
            // The high four bits of the POSIX mode hold the file type: 0x4000 is a directory,
            // 0xA000 a symbolic link. A mode of 0x41ED masks to 0x4000. An entry sent without
            // permissions is treated as a plain file.
            const uint32_t type = *entry.attributes.permissions & 0xF000;
            directory = type == 0x4000 || (type == 0xA000 && entry.linkTargetIsDirectory);
        }
        candidates.append(PathCandidate{entry.name, directory});
    }
    return candidates;
}

void AppState::configureAutocomplete(TerminalController* controller, const std::optional<Session>& session,
                                     OpenTab* tab)
{
    QPointer<AppState> self = this;
    QPointer<OpenTab> weakTab = tab;
    QPointer<TerminalController> weakController = controller;
    TerminalAutocomplete& autocomplete = controller->autocomplete();
    autocomplete.history = commandHistory_.get();
    // The settings are asked at each call, so a change in the preferences reaches terminals that
    // are already open.
    autocomplete.isEnabled = [self] { return self && self->settings_->autocompleteEnabled(); };
    autocomplete.isRecording = [self] { return self && self->settings_->rememberCommands(); };
    autocomplete.sshEscapes = session && session->type == SessionType::ssh;
    if (session && !session->host.isEmpty())
        autocomplete.host =
            session->username.isEmpty() ? session->host : session->username + QLatin1Char('@') + session->host;
    // Worked out at each request from the shell's current folder and the browser's present
    // listing. Until the browser is ready and the shell has reported a usable folder, the list is
    // empty.
    autocomplete.pathCandidates = [weakTab, weakController]() -> QList<PathCandidate> {
        if (!weakTab || !weakTab->sftp || !weakTab->sftp->isReady())
            return {};
        if (!weakController || !weakController->currentDirectory())
            return {};
        const std::optional<QString> folder = path(*weakController->currentDirectory());
        if (!folder)
            return {};
        return pathCandidates(*folder, weakTab->sftp->path(), weakTab->sftp->entries());
    };
}

void AppState::configureLegacyAlgorithms(TerminalController* controller, const Session& session,
                                         const std::optional<QString>& controlSocket)
{
    // The trimmed host and the effective port form the key for both the lookup here and remember()
    // below. They must stay the same pair, or an entry saved after a refusal would not be found at
    // the next opening. A port of 0 counts as 22.
    const QString host = session.host.trimmed();
    const int port = session.port < 1 ? 22 : int(session.port);
    if (const std::optional<SSHLegacyEntry> entry = SSHLegacyStore::shared().entry(host, port))
        controller->setLegacyNotice(SSHLegacyAlgorithms::notice(*entry));

    QPointer<AppState> self = this;
    controller->onLegacyRefusal = [self, session, controlSocket, host,
                                   port](const SSHLegacyRefusal& refusal) -> TerminalController::LegacyResponse {
        if (!self)
            return TerminalController::LegacyResponse::ignore();
        // The outcome decides the answer: only newly added algorithms lead to a relaunch. Since a
        // repeated refusal adds nothing, the exchange cannot go round endlessly.
        const SSHLegacyAlgorithms::Outcome outcome = SSHLegacyStore::shared().remember(refusal, host, port);
        switch (outcome.type) {
        case SSHLegacyAlgorithms::Outcome::Type::unsupported:
            return TerminalController::LegacyResponse::message(
                SSHLegacyAlgorithms::unsupportedMessage(outcome.kind, outcome.names));
        case SSHLegacyAlgorithms::Outcome::Type::nothingNew:
            return TerminalController::LegacyResponse::message(
                tr("Ce serveur refuse encore les algorithmes essayés : Kolvenmark n'insiste pas."));
        case SSHLegacyAlgorithms::Outcome::Type::added:
            // Building the command can throw; the error becomes the message shown in the terminal
            // instead of leaving through the callback.
            try {
                return TerminalController::LegacyResponse::relaunch(
                    SessionLauncher::spec(session, LaunchSettings::from(*self->settings_), controlSocket,
                                          self->launchContext()),
                    SSHLegacyAlgorithms::notice(outcome.entry));
            } catch (const Error& error) {
                return TerminalController::LegacyResponse::message(error.message());
            }
        }
        return TerminalController::LegacyResponse::ignore();
    };
}

// Gives code outside this file the same weakly held target that the start-up macro uses.
MacroTarget AppState::macroTarget(TerminalController* controller)
{
    return targetOf(controller);
}

void AppState::scheduleStartupMacro(const std::optional<Session>& session, TerminalController* controller, OpenTab* tab)
{
    if (!session || !session->startupMacroID)
        return;
    const std::optional<Macro> macro = macros_->macro(*session->startupMacroID);
    if (!macro || macro->steps.isEmpty())
        return;
    // The tab owns the player. Assigning a new one destroys any earlier player, and a start still
    // pending on it goes too.
    tab->startupMacroPlayer = std::make_unique<MacroPlayer>();
    MacroPlayer* player = tab->startupMacroPlayer.get();
    // Every comparison with NaN is false, so it falls to 0 like a negative delay. A delay of 1.5
    // becomes 1500 ms.
    const double delay = session->startupMacroDelay >= 0 ? session->startupMacroDelay : 0; // NaN counts as 0
    QPointer<TerminalController> weakController = controller;
    // Bound to the player: a tab closed during the delay takes the pending start with it.
    QTimer::singleShot(int(std::lround(delay * 1000)), player, [player, weakController, macro = *macro] {
        if (weakController)
            player->play(macro, targetOf(weakController));
    });
}

void AppState::presentHostKeyChange(const Session& session, TerminalController* controller)
{
    // One request is shown at a time. The test is repeated when the inspection answers, because
    // another tab may have put up its own request in between.
    if (hostKeyChange_ || !hostKeyChecks_)
        return;
    QPointer<TerminalController> weakController = controller;
    hostKeyChecks_->inspect(session, this, [this, weakController](std::optional<HostKeyChange> change) {
        // Unchanged or inconclusive: nothing to show. A request that appeared meanwhile stays.
        if (!change || hostKeyChange_)
            return;
        HostKeyChangeRequest request;
        request.change = *change;
        // Run by the sheet off the GUI thread: it holds only what cannot go away.
        HostKeyChecks* checks = hostKeyChecks_;
        const std::optional<QString> entry = change->entryName;
        const QStringList matching = change->files;
        // An empty result means the old key was removed; a text is the reason it was not. Removing
        // zero entries counts as a failure too, since reconnecting would meet the same old key.
        request.removeOldKey = [checks, entry, matching]() -> std::optional<QString> {
            if (!entry)
                return tr("Kolvenmark ne sait pas quel serveur retirer.");
            const auto [removed, error] = checks->remove(*entry, matching);
            if (error)
                return error;
            if (removed == 0)
                return tr("Aucune ancienne clé de ce serveur n'a été trouvée dans vos fichiers known_hosts.");
            return std::nullopt;
        };
        request.reconnect = [weakController] {
            if (weakController)
                weakController->restart();
        };
        // The request is stored before the signals go out, so whoever reads the state in response
        // finds it there.
        hostKeyChange_ = std::move(request);
        Q_EMIT hostKeyChangeChanged();
        Q_EMIT sheetsChanged();
    });
}

// --- Server monitoring -----------------------------------------------------------------------------------

void AppState::keepLastMeasure(OpenTab* tab)
{
    // A monitor that has not measured anything yet is passed over, so it cannot replace the
    // measure kept from an earlier connection.
    if (monitoring_ && tab->session && tab->monitor() && tab->monitor()->hasStats())
        monitoring_->keepLastMeasure(tab->session->id, *tab->monitor());
}

void AppState::startMonitoring(OpenTab* tab, bool automatically)
{
    // A tab has at most one monitor, and a second call leaves the present one alone.
    if (!tab || tab->monitor() || !tab->session || !tab->controlSocket || !monitoring_)
        return;
    std::unique_ptr<TabMonitor> made = monitoring_->makeMonitor(automatically);
    if (!made)
        return;
    TabMonitor* monitor = made.get();
    tab->setMonitor(std::move(made));
    QPointer<AppState> self = this;
    QPointer<OpenTab> weakTab = tab;
    const QUuid sessionID = tab->session->id;

    // The connection's handle exists only once connect() has returned, yet the lambda needs it to
    // disconnect itself. A shared holder is therefore made first, captured, and filled afterwards.
    if (automatically) {
        // A server that cannot be monitored loses an automatic monitor; one asked for stays and says why.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(monitor, &TabMonitor::stateChanged, tab, [weakTab, monitor, connection] {
            if (!monitor->isUnsupported())
                return;
            // Disconnected before stop(), so a state change caused by stopping does not enter this
            // handler again.
            QObject::disconnect(*connection);
            monitor->stop();
            // The tab may have been given another monitor, which must stay. The deletion is
            // deferred because this code runs inside a signal of the monitor being removed.
            if (weakTab && weakTab->monitor() == monitor)
                weakTab->takeMonitor().release()->deleteLater();
        });
    }
    // The monitor is the throttle's parent, so the throttle goes with it and its plain pointer is
    // not used afterwards. The session's id is captured to store measures without going through
    // the tab.
    auto* throttle = new LatestThrottle(lastMeasureIntervalMs, [self, monitor, sessionID] {
        if (self && self->monitoring_ && monitor->hasStats())
            self->monitoring_->keepLastMeasure(sessionID, *monitor);
    }, monitor);
    connect(monitor, &TabMonitor::statsChanged, throttle, [monitor, throttle] {
        if (monitor->hasStats())
            throttle->offer();
    });

    // On a tab whose session has ended the monitor is attached but not started; resumeMonitoring()
    // starts it when the connection is back.
    if (!tab->sessionEnded())
        monitor->start(*tab->session, *tab->controlSocket,
                       SessionLauncher::baseEnvironment(LaunchSettings::from(*settings_), launchContext()));
}

void AppState::stopMonitoring(OpenTab* tab)
{
    if (!tab || !tab->monitor())
        return;
    // Must come before takeMonitor(), because the measure is read through the tab's monitor.
    keepLastMeasure(tab);
    tab->monitor()->stop();
    tab->takeMonitor().release()->deleteLater();
}

void AppState::pauseMonitoring(OpenTab* tab)
{
    // Once per end: the shell's end, then ssh's, or a reconnect's countdown and then its
    // cancellation, each say so.
    const bool alreadyEnded = tab->sessionEnded();
    // The flag is set even when the tab has no monitor, since startMonitoring() reads it later.
    // The previous value is read first, so that a second report of the same end neither saves nor
    // stops again.
    tab->setSessionEnded(true);
    if (!tab->monitor() || alreadyEnded)
        return;
    keepLastMeasure(tab);
    tab->monitor()->stop();
}

void AppState::resumeMonitoring(OpenTab* tab)
{
    // Clearing the flag also arms pauseMonitoring() for the next end. The monitor kept through the
    // pause is started again with the settings of the moment.
    tab->setSessionEnded(false);
    if (tab->monitor() && tab->session && tab->controlSocket)
        tab->monitor()->start(*tab->session, *tab->controlSocket,
                              SessionLauncher::baseEnvironment(LaunchSettings::from(*settings_), launchContext()));
}

} // namespace kol

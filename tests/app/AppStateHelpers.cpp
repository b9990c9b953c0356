/*
 * Gives the application-state tests a real AppState wired to fakes that record each call and
 * answer from values the test set beforehand. A StateFixture builds the state from setup() and
 * then plugs in prompts, logins, monitoring and host key checks by raw pointer, so the fakes must
 * outlive the state. Scripted answers are queues consumed from the front, and have to be filled
 * before the action that asks. Terminal tabs run real bash scripts, so their effects show only
 * once the event loop has run.
 */
#include "AppStateHelpers.h"

#include "credentials/SecretStorage.h"
#include "model/AppSettings.h"
#include "model/SessionStore.h"
#include "launch/SSHLegacyStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>

namespace kol::test {

// Returns once at least `ms` have passed, whatever happened meanwhile; it suits checks that
// something does not occur. The short sleep keeps the loop from using a full core.
void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// --- Prompts ---------------------------------------------------------------------------------------

std::optional<OpenChoice> ScriptedAppPrompts::chooseOpen(const OpenPanel& panel)
{
    // Recorded before the script is looked at, so a call without a scripted answer can still be
    // checked. An empty queue and a queued nullopt give the same result, but the queued one is
    // used up.
    openPanels.push_back(panel);
    if (opens.empty())
        return std::nullopt;
    std::optional<OpenChoice> answer = opens.front();
    opens.pop_front();
    return answer;
}

std::optional<QString> ScriptedAppPrompts::chooseSave(const SavePanel&)
{
    return std::nullopt;
}

Answer ScriptedAppPrompts::ask(const Question& question)
{
    questions.push_back(question);
    // Unlike the file and text prompts, a question nobody scripted fails the test. ADD_FAILURE
    // does not stop it, so a default Answer is still returned for the state to go on with.
    if (buttons.empty()) {
        ADD_FAILURE() << "unexpected question: " << question.message.toStdString();
        return {};
    }
    const int button = buttons.front();
    buttons.pop_front();
    return Answer{button, false};
}

void ScriptedAppPrompts::alert(AlertKind, const QString& title, const QString& message)
{
    alerts.emplace_back(title, message);
}

std::optional<QString> ScriptedAppPrompts::text(const QString& title, const QString& message,
                                                const QString& defaultValue)
{
    textPrompts.emplace_back(title, message, defaultValue);
    if (texts.empty())
        return std::nullopt;
    const std::optional<QString> answer = texts.front();
    texts.pop_front();
    return answer;
}

// --- Logins ------------------------------------------------------------------------------------------

std::optional<StoredLogin> FakeLogins::credential(const QUuid& id) const
{
    const auto found = logins.constFind(id);
    if (found == logins.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<QString> FakeLogins::password(const QUuid& id) const
{
    const auto found = passwords.constFind(id);
    if (found == passwords.constEnd())
        return std::nullopt;
    return *found;
}

// --- Monitoring ----------------------------------------------------------------------------------------

void FakeMonitor::start(const Session&, const QString& s, const Environment&)
{
    ++starts;
    socket = s;
}

void FakeMonitor::stop()
{
    ++stops;
}

void FakeMonitor::setUnsupported()
{
    // Set before the signal, since a directly connected slot may call isUnsupported() while it is
    // being emitted.
    unsupported = true;
    Q_EMIT stateChanged();
}

void FakeMonitor::tick()
{
    // Counted before the signal for the same reason: from the first tick on, hasStats() is true
    // for the slots too.
    ++stats;
    Q_EMIT statsChanged();
}

std::unique_ptr<TabMonitor> FakeMonitoring::makeMonitor(bool startedAutomatically)
{
    made.push_back(startedAutomatically);
    auto monitor = std::make_unique<FakeMonitor>();
    // Ownership goes to the caller. `last` is a QPointer, so it turns null when that monitor is
    // destroyed instead of dangling.
    last = monitor.get();
    return monitor;
}

void FakeMonitoring::keepLastMeasure(const QUuid& sessionID, const TabMonitor& monitor)
{
    // The cast holds only for monitors that came from makeMonitor(). Keeping the count shows when
    // the measure was taken: after three ticks the entry is the session id with 3.
    kept.emplace_back(sessionID, static_cast<const FakeMonitor&>(monitor).stats);
}

// --- Host keys ------------------------------------------------------------------------------------------

void FakeHostKeyChecks::inspect(const Session& session, QObject*, std::function<void(std::optional<HostKeyChange>)> done)
{
    inspected.push_back(session);
    // Nothing is answered here: the check stays open until the test calls the stored function with
    // a change or nullopt, which lets it act while the inspection is still running.
    pending.push_back(std::move(done));
}

std::pair<int, std::optional<QString>> FakeHostKeyChecks::remove(const QString& entry, const QStringList& files)
{
    removals.emplace_back(entry, files);
    // The same answer for every call, one key removed and no error unless the test changes the two
    // fields.
    return {removed, removeError};
}

// --- Login dialogs ------------------------------------------------------------------------------------

QDialog* FakeLoginDialogs::secretDialog(const SecretQuestion& question)
{
    secretQuestions.push_back(question);
    auto* dialog = new QDialog;
    // The object name is what open() and answer() look a dialog up by.
    dialog->setObjectName(QStringLiteral("secret"));
    // Kept as a QPointer, which does not own the dialog: the entry becomes null once the dialog is
    // deleted, and open() skips it.
    made.emplace_back(dialog);
    return dialog;
}

std::optional<SecretText> FakeLoginDialogs::secretAnswer(QDialog& finished)
{
    if (finished.result() != QDialog::Accepted)
        return std::nullopt;
    // take() also drops the entry, so a typed secret is handed out once. A second call for the
    // same dialog would give an empty text, not nullopt.
    return SecretText(typed_.take(&finished));
}

QDialog* FakeLoginDialogs::certificateDialog(const S3CertificateRequest& request)
{
    certificateRequests.push_back(request);
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("certificate"));
    made.emplace_back(dialog);
    return dialog;
}

bool FakeLoginDialogs::trusted(QDialog& finished)
{
    return finished.result() == QDialog::Accepted;
}

QDialog* FakeLoginDialogs::open(const QString& name) const
{
    for (const QPointer<QDialog>& dialog : made) {
        // The null test comes first because deleted dialogs stay in the list. Finished ones are
        // hidden by accept() or reject(), so visibility tells an open dialog from an answered one;
        // of several open under one name, the oldest is returned.
        if (dialog && dialog->objectName() == name && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

void FakeLoginDialogs::answer(const QString& name, bool confirm, const QString& secret)
{
    QDialog* dialog = open(name);
    if (!dialog) {
        ADD_FAILURE() << "no open dialog " << name.toStdString();
        return;
    }
    // Stored before the dialog is finished: accept() emits its signals at once, and a handler may
    // call secretAnswer() before accept() returns.
    typed_.insert(dialog, secret);
    if (confirm)
        dialog->accept();
    else
        dialog->reject();
}

// --- Fixture ------------------------------------------------------------------------------------------------

StateFixture::StateFixture() : folder(dir.path())
{
    // setup() reads folder, secrets and clock, which are all initialised by now. `dir` is declared
    // before `folder`, so its path exists when the initialiser list uses it.
    state = std::make_unique<AppState>(setup());
    state->setPrompts(&prompts);
    state->setLoginSource(&logins);
    state->setMonitoring(&monitoring);
    state->setHostKeyChecks(&hostKeys);
}

// Works on a folder the caller owns, for instance one another state has already written to. The
// fixture does not remove it; its own temporary directory goes unused.
StateFixture::StateFixture(const QString& f) : folder(f)
{
    state = std::make_unique<AppState>(setup());
    state->setPrompts(&prompts);
    state->setLoginSource(&logins);
    state->setMonitoring(&monitoring);
    state->setHostKeyChecks(&hostKeys);
}

StateFixture::StateFixture(Clock& c) : folder(dir.path()), clock(&c)
{
    state = std::make_unique<AppState>(setup());
    state->setPrompts(&prompts);
    state->setLoginSource(&logins);
    state->setMonitoring(&monitoring);
    state->setHostKeyChecks(&hostKeys);
}

StateFixture::~StateFixture()
{
    // Declared last, the state would be destroyed before the fakes anyway. It is reset by hand so
    // that the deferred deletions run after its end and before theirs.
    state.reset();
    // Tabs closed by the tests are deleted later: let that happen while the fakes still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

AppStateSetup StateFixture::setup() const
{
    AppStateSetup s;
    s.dataDirectory = folder;
    s.settingsFile = folder + QStringLiteral("/settings.conf");
    s.launchContext = testLaunchContext;
    // The pointer is shared, so another state built from this setup finds the same secrets.
    s.credentialSecrets = secrets;
    s.clock = clock;
    return s;
}

Session StateFixture::saved(const QString& name, SessionType type, const QString& host)
{
    Session s;
    s.name = name;
    s.type = type;
    s.port = type == SessionType::ssh ? 1 : defaultPort(type); // nothing listens on port 1
    s.host = host;
    s.username = QStringLiteral("alice");
    s.ssh.agentForwarding = false;
    state->store().add({s});
    // The returned session is a separate value: a test may edit it and open the edited one while
    // the store keeps what was added.
    return s;
}

OpenTab* StateFixture::sessionTab(const Session& session, const QString& script, const QString& socket)
{
    return state->addTerminalTab(scriptSpec(script), session, session.tabTitle(), state->globalAppearance(), true,
                                 socket, std::nullopt);
}

LaunchSpec StateFixture::scriptSpec(const QString& script)
{
    LaunchSpec spec;
    spec.executable = QStringLiteral("/bin/bash");
    spec.arguments = {QStringLiteral("-c"), script};
    spec.environment = testLaunchContext().environment;
    // Has to follow the assignment above, which replaces the whole environment.
    spec.environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    return spec;
}

OpenTab* StateFixture::scriptTab(const QString& script, const QString& title)
{
    return state->addTerminalTab(scriptSpec(script), std::nullopt, title, state->globalAppearance(), false,
                                 std::nullopt, std::nullopt);
}

std::optional<Session> StateFixture::onDisk(const QUuid& id) const
{
    // A new store over the same folder, so the answer comes from what was written and not from
    // what the running state holds in memory.
    SessionStore reread(folder);
    return reread.session(id);
}

} // namespace kol::test

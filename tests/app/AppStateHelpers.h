#pragma once
// Shared by the application-state tests: a state over a private folder, fakes of the services it
// calls, and waiting on the event loop.

#include "support/StateSetup.h"
#include "support/Wait.h"
#include "app/AppState.h"
#include "credentials/SecretStorage.h"
#include "launch/LoginPrompts.h"

#include <QDialog>
#include <QMap>
#include <QPointer>

#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace kol::test {

void spin(int ms);

// Answers the state's questions from a script and keeps what was asked.
class ScriptedAppPrompts : public AppPrompts {
public:
    std::optional<OpenChoice> chooseOpen(const OpenPanel& panel) override;
    std::optional<QString> chooseSave(const SavePanel& panel) override;
    Answer ask(const Question& question) override;
    void alert(AlertKind kind, const QString& title, const QString& message) override;
    std::optional<QString> text(const QString& title, const QString& message, const QString& defaultValue) override;

    std::deque<std::optional<OpenChoice>> opens; // answers to chooseOpen(), in order
    std::vector<OpenPanel> openPanels;
    std::deque<int> buttons;                 // answers to ask(), in order
    std::deque<std::optional<QString>> texts; // answers to text()
    std::vector<Question> questions;
    std::vector<std::pair<QString, QString>> alerts;
    std::vector<std::tuple<QString, QString, QString>> textPrompts;
};

class FakeLogins : public LoginSource {
public:
    std::optional<StoredLogin> credential(const QUuid& id) const override;
    std::optional<QString> password(const QUuid& id) const override;

    QMap<QUuid, StoredLogin> logins;
    QMap<QUuid, QString> passwords;
};

class FakeMonitor : public TabMonitor {
public:
    void start(const Session& session, const QString& socket, const Environment& environment) override;
    void stop() override;
    bool isUnsupported() const override { return unsupported; }
    bool hasStats() const override { return stats > 0; }

    void setUnsupported();
    void tick(); // one statistics sample

    int starts = 0;
    int stops = 0;
    bool unsupported = false;
    int stats = 0;
    QString socket;
};

class FakeMonitoring : public MonitoringServices {
public:
    std::unique_ptr<TabMonitor> makeMonitor(bool startedAutomatically) override;
    void keepLastMeasure(const QUuid& sessionID, const TabMonitor& monitor) override;

    std::vector<bool> made;                           // startedAutomatically of each monitor made
    std::vector<std::pair<QUuid, int>> kept;          // session id and the sample count at that time
    QPointer<FakeMonitor> last;
};

class FakeHostKeyChecks : public HostKeyChecks {
public:
    void inspect(const Session& session, QObject* receiver,
                 std::function<void(std::optional<HostKeyChange>)> done) override;
    std::pair<int, std::optional<QString>> remove(const QString& entry, const QStringList& files) override;

    std::vector<Session> inspected;
    std::vector<std::function<void(std::optional<HostKeyChange>)>> pending; // answered by the test
    int removed = 1;
    std::optional<QString> removeError;
    std::vector<std::pair<QString, QStringList>> removals;
};

class FakeFollower : public ShellFollower {
public:
    void nudge(double seconds) override { nudges.push_back(seconds); }
    std::vector<double> nudges;
};

class FakeBrowser : public TabFileBrowser {
public:
    bool isReady() const override { return ready; }
    QString path() const override { return folder; }
    QList<SFTPEntry> entries() const override { return listing; }
    void close() override { ++closes; }
    void sessionEnded() override { ++sessionEnds; }

    bool ready = true;
    QString folder = QStringLiteral("/");
    QList<SFTPEntry> listing;
    int closes = 0;
    int sessionEnds = 0;
};

class FakeDocument : public TabDocument {
public:
    QString fileName() const override { return name; }
    bool isModified() const override { return modified; }
    void save(std::function<void(bool)> done) override
    {
        ++saves;
        done(saveSucceeds);
    }
    void showFind(bool replace) override { finds.push_back(replace); }

    QString name = QStringLiteral("notes.txt");
    bool modified = true;
    bool saveSucceeds = true;
    int saves = 0;
    std::vector<bool> finds;
};

// Login dialogs the test answers: every dialog made is kept; the test finishes it with
// answer() or leaves it open.
class FakeLoginDialogs : public LoginDialogs {
public:
    QDialog* secretDialog(const SecretQuestion& question) override;
    std::optional<SecretText> secretAnswer(QDialog& finished) override;
    QDialog* certificateDialog(const S3CertificateRequest& request) override;
    bool trusted(QDialog& finished) override;

    // The dialog still open, of the given object name ("secret" or "certificate"), if any.
    QDialog* open(const QString& name) const;
    // Confirms (with `secret` typed in a secret dialog) or cancels the open dialog of that name.
    void answer(const QString& name, bool confirm, const QString& secret = {});

    std::vector<SecretQuestion> secretQuestions;
    std::vector<S3CertificateRequest> certificateRequests;
    std::vector<QPointer<QDialog>> made;

private:
    QMap<QDialog*, QString> typed_;
};

// A state over its own folder and settings file, with the fakes plugged in.
struct StateFixture {
    StateFixture();
    explicit StateFixture(const QString& folder);
    // A state whose time rules follow `clock`.
    explicit StateFixture(Clock& clock);
    ~StateFixture();

    AppStateSetup setup() const;
    // A saved session of the store.
    Session saved(const QString& name, SessionType type = SessionType::ssh, const QString& host = QStringLiteral("127.0.0.1"));
    // A local terminal running `script` through bash.
    OpenTab* scriptTab(const QString& script, const QString& title = QStringLiteral("script"));
    // A tab of that session (and socket) whose terminal runs `script` instead of the session's program.
    OpenTab* sessionTab(const Session& session, const QString& script, const QString& socket);
    static LaunchSpec scriptSpec(const QString& script);
    // Reads the store file again from disk.
    std::optional<Session> onDisk(const QUuid& id) const;

    QTemporaryDir dir;
    QString folder;
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    ScriptedAppPrompts prompts;
    FakeLogins logins;
    FakeMonitoring monitoring;
    FakeHostKeyChecks hostKeys;
    Clock* clock = nullptr; // the shared clock when none
    std::unique_ptr<AppState> state;
};

} // namespace kol::test

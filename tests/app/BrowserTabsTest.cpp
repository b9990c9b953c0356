// File browser tabs and the side browser of terminal tabs, without outside servers: the settings
// read from the session, the side connection's legacy retries, the questions put on the GUI thread
// for a worker, and how the side browser follows the terminal (the server is sftp-server on this
// machine, reached as a side connection would reach it).
#include "AppStateHelpers.h"

#include "app/GuiThreadStep.h"
#include "app/RemoteBrowser.h"
#include "app/SideBrowserFollow.h"
#include "files/SFTPBrowserModel.h"
#include "files/SFTPClient.h"
#include "files/SFTPError.h"
#include "model/AppSettings.h"
#include "model/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>

using namespace kol;
using namespace kol::test;
using Kind = SFTPBrowserModel::State::Kind;

namespace {

// The port is stored exactly as given, even 0 or a negative number, so the tables below can check
// how the builders under test handle such values.
Session withHost(SessionType type, const QString& host, qint64 port)
{
    Session s;
    s.name = QStringLiteral("x");
    s.type = type;
    s.host = host;
    s.port = port;
    s.username = QStringLiteral("bob");
    return s;
}

// Gives null both for a missing tab and for a tab without a browser, so a test can check for "no
// pane" without first looking at the tab's fields.
SFTPBrowserModel* paneOf(OpenTab* tab)
{
    return tab && tab->sftp ? tab->sftp->model() : nullptr;
}

// A side connection to this machine's sftp-server, whose pid is written to `pidFile`; the master is
// not waited for. `starts` counts the connections.
RemoteConnectors::SideConnection localSide(const QString& pidFile, std::shared_ptr<int> starts,
                                           bool failing = false)
{
    RemoteConnectors::SideConnection c;
    c.waitForMaster = [](std::stop_token) {};
    // The shell writes its own pid and then replaces itself with the server through exec. The pid
    // therefore stays the same, and a test that kills the number in the file hits the server and
    // not a leftover shell.
    c.transport = [pidFile] {
        SFTPTransportSpec spec;
        spec.executable = QStringLiteral("/bin/sh");
        spec.arguments = {QStringLiteral("-c"),
                          QStringLiteral("echo $$ > '%1'; exec /usr/lib/openssh/sftp-server").arg(pidFile)};
        spec.environment = currentEnvironmentMap();
        return spec;
    };
    // The count goes up before the outcome is known, so a start that throws is counted too. The
    // counter is shared by pointer because every connection made for a test gets its own copy of
    // these functions.
    c.start = [starts, failing](const SFTPTransportSpec& spec, std::stop_token stop) -> std::shared_ptr<RemoteFileClient> {
        ++*starts;
        if (failing)
            throw SFTPError::closed(QStringLiteral("Permission denied (publickey)."));
        return SFTPClient::connect(spec, 10, stop);
    };
    // Answering "nothing new" means that a refusal would end the connection after one start, so
    // legacy retries cannot change the counts.
    c.remember = [](const SSHLegacyRefusal&) { return SSHLegacyAlgorithms::Outcome::nothingNew(); };
    return c;
}

} // namespace

// The host loses the blanks around it, and a port of 0 or below becomes 21, also when the login is
// secure: -7 with `secure` set gives 21, while 2121 is kept. An IPv6 address such as ::1 goes
// through without brackets.
TEST(BrowserTabSettings, FtpLoginFromTheSession)
{
    struct Case {
        const char* host;
        qint64 port;
        bool secure;
        const char* expectedHost;
        int expectedPort;
    };
    const Case cases[] = {
        {" ftp.lan\t", 0, false, "ftp.lan", 21},
        {"ftp.lan", -7, true, "ftp.lan", 21},
        {"ftp.lan", 2121, true, "ftp.lan", 2121},
        {"::1", 21, false, "::1", 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        Session s = withHost(SessionType::ftp, QString::fromUtf8(c.host), c.port);
        s.ftpSecure = c.secure;
        FTPLogin login = RemoteConnectors::ftpLogin(s, QStringLiteral("pw"), {});
        const FTPClient::Login l = login.credentials();
        EXPECT_EQ(l.host, QString::fromUtf8(c.expectedHost));
        EXPECT_EQ(l.port, c.expectedPort);
        EXPECT_EQ(l.username, "bob");
        EXPECT_EQ(l.password.copy().toString(), "pw");
        EXPECT_EQ(l.secure, c.secure);
    }
}

// The bucket field may hold a bucket or a path inside one, and it becomes the start path: outer
// blanks and slashes go, inner slashes stay, and one leading slash is added. So " /photos/ " gives
// "/photos", "archives/2024/" gives "/archives/2024", and "/ /" has nothing left and gives "/". An
// empty region becomes us-east-1.
TEST(BrowserTabSettings, S3ConnectionFromTheSession)
{
    struct Case {
        const char* bucket;
        const char* region;
        qint64 port;
        const char* startPath;
        const char* expectedRegion;
    };
    const Case cases[] = {
        {" /photos/ ", "eu-west-3", 9000, "/photos", "eu-west-3"},
        {"", "", 0, "/", "us-east-1"},
        {"/ /", "us-east-1", 443, "/", "us-east-1"},
        {"archives/2024/", "fr-par", 0, "/archives/2024", "fr-par"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bucket);
        Session s = withHost(SessionType::s3, QStringLiteral("  minio.lan "), c.port);
        s.s3.bucket = QString::fromUtf8(c.bucket);
        s.s3.region = QString::fromUtf8(c.region);
        s.s3.secure = false;
        s.s3.addressing = S3Addressing::path;
        const S3Client::Configuration configuration = RemoteConnectors::s3Configuration(s);
        EXPECT_EQ(configuration.startPath, QString::fromUtf8(c.startPath));
        EXPECT_EQ(configuration.region, QString::fromUtf8(c.expectedRegion));
        // Port 0 is passed on unchanged, unlike for FTP, where it is replaced by the default port.
        // The host is trimmed here as well.
        EXPECT_EQ(configuration.endpoint, (S3Endpoint{"minio.lan", int(c.port), false, S3Addressing::path}));
    }
}

TEST(BrowserTabs, FtpAndS3SessionsOpenABrowserTabAndAnEmptyHostNone)
{
    struct Case {
        SessionType type;
        bool secure;
        const char* protocol;
    };
    for (const Case& c : {Case{SessionType::ftp, false, "FTP"}, Case{SessionType::ftp, true, "FTP"},
                          Case{SessionType::s3, false, "S3"}}) {
        SCOPED_TRACE(c.protocol);
        StateFixture f;
        Session s = f.saved(QStringLiteral("fichiers"), c.type, QStringLiteral("127.0.0.1"));
        s.port = 1; // nothing listens there
        s.ftpSecure = c.secure;
        f.state->open(s, false);
        ASSERT_EQ(f.state->tabs().size(), 1);
        OpenTab* tab = f.state->tabs().first();
        EXPECT_EQ(tab->kind, OpenTab::Kind::external);
        ASSERT_NE(paneOf(tab), nullptr);
        EXPECT_EQ(paneOf(tab)->protocolName(), QString::fromUtf8(c.protocol));
        EXPECT_EQ(paneOf(tab)->title(), s.tabTitle());
        EXPECT_EQ(tab->sidebarBrowser(), nullptr); // the tab itself is the browser
        // A file opened in the pane goes through the file-open policy, which asks first.
        std::vector<QString> asked;
        // The answer holds no choice, so this check stops at the question and does not depend on a
        // transfer.
        f.state->askFileOpen = [&asked](const QString& name) -> std::optional<FileOpenChoice> {
            asked.push_back(name);
            return std::nullopt;
        };
        SFTPEntry file;
        file.name = QStringLiteral("notes.txt");
        // In octal, 0100000 marks a regular file and 0644 is its access mode, so the entry counts
        // as a file and not as a folder.
        file.attributes.permissions = 0100644;
        paneOf(tab)->open(file);
        // There is no wait before this check: the question has to be put during the call to open()
        // itself.
        EXPECT_EQ(asked, std::vector<QString>{"notes.txt"});
        // No dialogs given: the missing password counts as cancelled, and the pane says so.
        ASSERT_TRUE(waitUntil([&] { return paneOf(tab)->state().kind == Kind::failed; }));
        // The tab has to go before the second half, which checks that the tab list is empty after
        // an attempt with a blank host.
        f.state->close(tab->id, true);

        // A space and a tab are not an empty string, so this also checks that the host is trimmed
        // before it is tested. The refusal shows up as an alert, and no tab is left behind.
        s.host = QStringLiteral(" \t");
        if (c.type == SessionType::ftp)
            f.state->openFTP(s, std::nullopt);
        else
            f.state->openS3(s, std::nullopt);
        EXPECT_TRUE(f.state->tabs().isEmpty());
        ASSERT_TRUE(f.state->alert().has_value());
        EXPECT_EQ(f.state->alert()->message, QString::fromUtf8("Aucun hôte n'est renseigné pour cette session."));
    }
}

// Each row plays one connection against a server that refuses an old algorithm. A new start
// follows a refusal only if `remember` reports something added: "learnt once" fails, learns and
// connects on start 2, while "nothing new" and "unsupported" give up after start 1. "keeps
// refusing" learns every time and would go on for ever without the limit, which ends it at 5.
TEST(SideConnection, LegacyRefusalsAreLearntAndTriedAgainFiveStartsAtMost)
{
    const QString refusal = QStringLiteral(
        "Unable to negotiate with 10.0.0.5 port 22: no matching host key type found. Their offer: ssh-rsa");
    using Outcome = SSHLegacyAlgorithms::Outcome;
    struct Case {
        const char* name;
        std::vector<Outcome::Type> outcomes; // what the store answers, refusal after refusal
        int succeedAt;                       // the start that connects; 0: none
        int starts;
        const char* error;                   // nullptr: connected
    };
    const Case cases[] = {
        {"learnt once", {Outcome::Type::added}, 2, 2, nullptr},
        {"keeps refusing", {Outcome::Type::added}, 0, 5, "no matching host key"},
        {"nothing new", {Outcome::Type::nothingNew}, 0, 1, "no matching host key"},
        {"unknown locally", {Outcome::Type::unsupported}, 0, 1, "ssh-rsa"},
        {"first try", {}, 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int starts = 0, waits = 0;
        RemoteConnectors::SideConnection connection;
        connection.waitForMaster = [&](std::stop_token) { ++waits; };
        connection.transport = [&] { return SFTPTransportSpec{QStringLiteral("/bin/true"), {}, {}}; };
        // The caller is checked for a non-null client and nothing more, so an FTPClient with an
        // empty login will do.
        connection.start = [&](const SFTPTransportSpec&, std::stop_token) -> std::shared_ptr<RemoteFileClient> {
            ++starts;
            if (starts == c.succeedAt)
                return std::make_shared<FTPClient>(FTPClient::Login{});
            throw SFTPError::closed(refusal);
        };
        size_t asked = 0;
        connection.remember = [&](const SSHLegacyRefusal& r) {
            EXPECT_EQ(r.kind, SSHLegacyKind::hostKeys);
            Outcome outcome;
            // Once the list is used up its last outcome is repeated, which is how a single `added`
            // serves all the refusals of "keeps refusing". "first try" can leave the list empty
            // because its first start connects and nothing is remembered.
            outcome.type = c.outcomes.at(std::min(asked++, c.outcomes.size() - 1));
            outcome.kind = SSHLegacyKind::hostKeys;
            outcome.names = {QStringLiteral("ssh-rsa")};
            return outcome;
        };
        try {
            EXPECT_NE(RemoteConnectors::connectSide(connection, {}), nullptr);
            // Reached when no exception came, so the row must expect a connection. The catch block
            // below checks the opposite case, and a row cannot pass through the wrong branch.
            EXPECT_EQ(c.error, nullptr);
        } catch (const SFTPError& error) {
            ASSERT_NE(c.error, nullptr) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.error))) << error.message().toStdString();
        }
        EXPECT_EQ(starts, c.starts);
        // The wait for the master happens once per call and is not repeated with the retries, even
        // after five starts.
        EXPECT_EQ(waits, 1);
    }

    // Other failures are not retried.
    int starts = 0;
    RemoteConnectors::SideConnection connection;
    connection.waitForMaster = [](std::stop_token) {};
    connection.transport = [] { return SFTPTransportSpec{}; };
    connection.start = [&](const SFTPTransportSpec&, std::stop_token) -> std::shared_ptr<RemoteFileClient> {
        ++starts;
        throw SFTPError::closed(QStringLiteral("Permission denied (publickey)."));
    };
    // This message is not a refusal of algorithms, so it must not get as far as the store; a call
    // here fails the test.
    connection.remember = [](const SSHLegacyRefusal&) -> Outcome {
        ADD_FAILURE() << "nothing to remember";
        return {};
    };
    EXPECT_THROW(RemoteConnectors::connectSide(connection, {}), SFTPError);
    EXPECT_EQ(starts, 1);
}

// FolderNews compares an offer with the last folder alone, not with all those seen: /home/a is
// `changed` again after /tmp. The same folder twice in a row means `prompt` when the shell is at
// one and `none` otherwise. A new folder counts as changed even away from a prompt, as /tmp shows.
// One object takes all the steps, so their order matters.
TEST(SideBrowserFollow, RepeatedFoldersAreAPromptAndReadinessWakesOnce)
{
    using News = FolderNews::Kind;
    struct Step {
        const char* folder;
        bool atPrompt;
        News news;
    };
    const Step steps[] = {
        {"/home/a", true, News::changed}, {"/home/a", true, News::prompt}, {"/home/a", false, News::none},
        {"/tmp", false, News::changed},   {"/home/a", true, News::changed}, {"/home/a", true, News::prompt},
    };
    FolderNews news;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.folder);
        EXPECT_EQ(news.offer(QString::fromUtf8(s.folder), s.atPrompt), s.news);
    }

    struct Wake {
        bool ready, following, wakes;
    };
    // A wake comes when "ready and following" turns from false to true, and not while it stays
    // true. Losing either half arms it again: row 4 stops following and row 5 wakes, rows 6 and 7
    // are not ready and row 8 wakes.
    const Wake wakes[] = {
        {false, true, false}, {true, true, true},  {true, true, false}, {true, false, false},
        {true, true, true},   {false, true, false}, {false, false, false}, {true, true, true},
    };
    ReadyWake wake;
    int i = 0;
    for (const Wake& w : wakes) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(wake.offer(w.ready, w.following), w.wakes);
    }
    ReadyWake already;
    EXPECT_TRUE(already.offer(true, true)); // ready and following when first seen
}

TEST(GuiThreadStep, AWorkerGetsTheAnswerOrIsReleasedWhenStopped)
{
    FakeLoginDialogs dialogs;
    // The worker runs on a thread of its own while the test thread plays the GUI thread. That is
    // why the tests below poll with waitUntil() where a dialog is needed: blocking on the future
    // would keep the test thread from showing the dialog the worker waits for.
    auto ask = [&](std::stop_token stop) {
        return std::async(std::launch::async, [&dialogs, stop] {
            // The step has two halves, both run on the GUI thread: the first makes the dialog, the
            // second turns the finished dialog into the worker's result. No answer becomes an
            // exception, which the future hands over in get().
            return onGuiThread<QString>(
                stop, [&]() -> QDialog* { return dialogs.secretDialog(SecretQuestion::ftpPassword("h", "u")); },
                [&](QDialog* finished) {
                    std::optional<SecretText> typed = dialogs.secretAnswer(*finished);
                    if (!typed)
                        throw SFTPError::closed(QStringLiteral("connexion annulée"));
                    return typed->copy().toString();
                });
        });
    };

    std::stop_source answered;
    std::future<QString> first = ask(answered.get_token());
    ASSERT_TRUE(waitUntil([&] { return dialogs.open("secret") != nullptr; }));
    dialogs.answer("secret", true, "s3cret");
    ASSERT_TRUE(waitUntil([&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(first.get(), "s3cret");

    // An exception of the GUI step reaches the worker.
    std::future<QString> cancelled = ask(std::stop_token{});
    ASSERT_TRUE(waitUntil([&] { return dialogs.open("secret") != nullptr; }));
    dialogs.answer("secret", false);
    ASSERT_TRUE(waitUntil([&] { return cancelled.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_THROW(cancelled.get(), SFTPError);

    // Stopped while asked: the worker leaves at once and the dialog goes away unanswered.
    std::stop_source stopped;
    std::future<QString> left = ask(stopped.get_token());
    ASSERT_TRUE(waitUntil([&] { return dialogs.open("secret") != nullptr; }));
    // A QPointer turns null when its dialog is destroyed, so the end of the dialog can be watched
    // without touching freed memory.
    QPointer<QDialog> shown = dialogs.open("secret");
    EXPECT_EQ(workersWaitingForGuiThread(), 1);
    stopped.request_stop();
    // This wait blocks the test thread on purpose: the worker must get away without any help from
    // the GUI thread. The dialog can be gone only later, hence the polling at the end of this
    // part.
    ASSERT_EQ(left.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THROW(left.get(), Cancelled);
    EXPECT_EQ(workersWaitingForGuiThread(), 0);
    EXPECT_TRUE(waitUntil([&] { return shown.isNull(); }));

    // Stopped while the question is being made: it is taken back as soon as it is there.
    std::stop_source during;
    std::future<int> made = std::async(std::launch::async, [&] {
        return onGuiThread<int>(
            during.get_token(),
            [&]() -> QDialog* {
                // The stop arrives inside the making function, before there is a dialog to close.
                // The worker must still end with Cancelled and not with the 1 of the second half,
                // and the dialog returned just after must not stay open.
                during.request_stop();
                return dialogs.secretDialog(SecretQuestion::ftpPassword("h", "u"));
            },
            [](QDialog*) { return 1; });
    });
    ASSERT_TRUE(waitUntil([&] { return made.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    EXPECT_THROW(made.get(), Cancelled);
    EXPECT_TRUE(waitUntil([&] { return dialogs.made.back().isNull(); }));

    // Stopped before the GUI thread took the step: nothing is shown.
    const size_t before = dialogs.made.size();
    std::stop_source early;
    early.request_stop();
    EXPECT_THROW(ask(early.get_token()).get(), Cancelled);
    // Gives a step still waiting in the queue the time to run, so that an unwanted dialog would be
    // counted below.
    spin(50);
    EXPECT_EQ(dialogs.made.size(), before);
}

// The browser comes with the control socket. The follower also needs an ssh session with an
// interactive shell, so the remote command "  top " rules it out, as does the sftp type.
TEST(SideBrowser, TerminalTabsGetTheirBrowserAndInteractiveSshAFollower)
{
    struct Case {
        SessionType type;
        const char* remoteCommand;
        bool socket;
        bool browser;
        bool follower;
    };
    const Case cases[] = {
        {SessionType::ssh, "", true, true, true},
        {SessionType::ssh, "  top ", true, true, false},
        {SessionType::sftp, "", true, true, false},
        {SessionType::telnet, "", false, false, false},
        {SessionType::shell, "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.type).toStdString() + "/" + c.remoteCommand);
        StateFixture f;
        Session s = f.saved(QStringLiteral("serveur"), c.type);
        s.ssh.remoteCommand = QString::fromUtf8(c.remoteCommand);
        // Only ssh and sftp tabs get a control socket when they open.
        OpenTab* tab = f.state->addTerminalTab(
            StateFixture::scriptSpec("exec cat > /dev/null"), s, s.tabTitle(), f.state->globalAppearance(), true,
            c.socket ? std::optional<QString>(f.folder + QStringLiteral("/socket")) : std::nullopt, std::nullopt);
        EXPECT_EQ(paneOf(tab) != nullptr, c.browser);
        EXPECT_EQ(tab->shellFollower != nullptr, c.follower);
        if (c.browser) {
            EXPECT_EQ(paneOf(tab)->protocolName(), "SFTP");
            EXPECT_EQ(tab->sidebarBrowser(), tab->sftp.get());
            int asked = 0;
            f.state->askFileOpen = [&asked](const QString&) -> std::optional<FileOpenChoice> {
                ++asked;
                return std::nullopt;
            };
            SFTPEntry file;
            file.name = QStringLiteral("app.log");
            paneOf(tab)->open(file);
            EXPECT_EQ(asked, 1); // through the file-open policy
        }
        if (c.follower) {
            // Typed line ends wake the follower 0.3 s later.
            auto* follower = dynamic_cast<FolderFollower*>(tab->shellFollower.get());
            ASSERT_NE(follower, nullptr);
            tab->terminal()->onInput("ls\r", TerminalInputKind::Typed, tab->terminal());
            // The delay is read straight after the input, while the wake is still pending; letting
            // the event loop run first could use it up.
            EXPECT_EQ(follower->follower().pendingDelay(), std::optional<int>(300));
        }
    }
}

TEST(SideBrowser, WokenOnceReadyWhileFollowingAndReconnectedOnlyFromClosed)
{
    if (!QFile::exists(QStringLiteral("/usr/lib/openssh/sftp-server")))
        GTEST_SKIP() << "no sftp-server";
    for (bool following : {true, false}) {
        SCOPED_TRACE(following);
        StateFixture f;
        f.state->settings().setFollowShellDirectory(true);
        const QString pidFile = f.folder + QStringLiteral("/sftp.pid");
        auto starts = std::make_shared<int>(0);
        // Called for each side connection of the tab, so the shared counter adds up the first
        // connection and the later one.
        f.state->sideConnection = [&](const Session&, const QString&, const Environment&) {
            return localSide(pidFile, starts);
        };
        Session s = f.saved(QStringLiteral("serveur"));
        // The script ends at the first line it reads, which lets the test end the session when it
        // chooses by sending a newline.
        OpenTab* tab = f.sessionTab(s, QStringLiteral("read line"), f.folder + QStringLiteral("/socket"));
        SFTPBrowserModel* pane = paneOf(tab);
        ASSERT_NE(pane, nullptr);
        // Set before the event loop runs and the pane becomes ready, because readiness wakes the
        // follower only if the pane is following at that moment.
        pane->setFollowTerminal(following);
        // Ready alone is not enough: the path is checked next, so the first listing has to be over
        // too.
        ASSERT_TRUE(waitUntil([&] { return pane->state().kind == Kind::ready && !pane->isLoading(); }));
        EXPECT_EQ(pane->path(), QDir::currentPath()); // where sftp-server started
        auto* follower = dynamic_cast<FolderFollower*>(tab->shellFollower.get());
        ASSERT_NE(follower, nullptr);
        if (following) {
            EXPECT_TRUE(waitUntil([&] { return follower->follower().readCount() == 1; }));
        } else {
            // There is no event to wait for when nothing should happen, so time is left for an
            // unwanted read to show itself.
            spin(1500);
            EXPECT_EQ(follower->follower().readCount(), 0);
        }

        // The server goes away: closed; the session runs again: connected again.
        QFile pid(pidFile);
        ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
        ASSERT_EQ(::kill(pid.readAll().trimmed().toInt(), SIGKILL), 0);
        ASSERT_TRUE(waitUntil([&] { return pane->state().kind == Kind::closed; }));
        tab->terminal()->view()->writeToProcess("\n");
        // The old process must have ended before the restart, since it is the session running
        // again that brings a closed pane back.
        ASSERT_TRUE(waitUntil([&] { return !tab->terminal()->state().running; }));
        tab->terminal()->restart();
        ASSERT_TRUE(waitUntil([&] { return pane->state().kind == Kind::ready; }));
        // Two starts in all: the first connection and one reconnection, without extra attempts in
        // between.
        EXPECT_EQ(*starts, 2);
    }

    // A browser that failed is left alone when the session runs again.
    StateFixture f;
    // With `failing` set, the first start throws an error that allows no legacy retry. The pane
    // was never connected and ends as `failed`, not as `closed`, and that difference is what
    // decides about reconnecting.
    auto starts = std::make_shared<int>(0);
    f.state->sideConnection = [&](const Session&, const QString&, const Environment&) {
        return localSide(f.folder + QStringLiteral("/sftp.pid"), starts, true);
    };
    OpenTab* tab = f.sessionTab(f.saved(QStringLiteral("serveur")), QStringLiteral("read line"),
                                f.folder + QStringLiteral("/socket"));
    ASSERT_TRUE(waitUntil([&] { return paneOf(tab)->state().kind == Kind::failed; }));
    EXPECT_TRUE(paneOf(tab)->state().text.contains("Permission denied")) << paneOf(tab)->state().text.toStdString();
    tab->terminal()->view()->writeToProcess("\n");
    ASSERT_TRUE(waitUntil([&] { return !tab->terminal()->state().running; }));
    tab->terminal()->restart();
    ASSERT_TRUE(waitUntil([&] { return tab->terminal()->state().running; }));
    // Leaves time for an unwanted reconnection, which would raise the count to 2.
    spin(300);
    EXPECT_EQ(*starts, 1);
    EXPECT_EQ(paneOf(tab)->state().kind, Kind::failed);
}

// The vault against a real Secret Service: a private D-Bus session bus (no service activation, so
// nothing starts behind the test's back) with gnome-keyring-daemon unlocked on a login keyring in
// the test's own HOME. Each step runs in a child process of this program, as a new launch of the
// application would: a secret saved by one is read by the next, and the keyring holds one item.
// Each step writes through QtKeychain linked into this program, handed over as the keychain module.
#include "credentials/KeychainVaultBackend.h"
#include "credentials/SecretVault.h"
#include "keychain/QtKeychainAccess.h"
#include "peers/PrivateBus.h"
#include "platform/LoadedLibrary.h"
#include "platform/Process.h"
#include "platform/ProgramModule.h"
#include "platform/SettingsStore.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kol;

namespace {

const char* stepVariable = "KOL_KEYRING_STEP";
const char* outVariable = "KOL_KEYRING_OUT";
const char* busVariable = "KOL_KEYRING_BUS";
const QString account = QStringLiteral("6B1D2F3E-0000-4000-8000-00000000ABCD");

std::string env(const char* name) { return qEnvironmentVariable(name).toStdString(); }

// A private bus and a keyring daemon; both end with the fixture.
class KeyringSession {
public:
    bool start(bool withKeyring)
    {
        if (!dir_.isValid())
            return fail("no temporary folder");
        QString problem;
        address_ = kol::test::startPrivateBus(dir_.path(), bus_, problem);
        if (address_.empty())
            return fail(problem);
        return !withKeyring || startKeyring();
    }

    // Starts gnome-keyring-daemon, which unlocks the login keyring with the password it reads.
    bool startKeyring()
    {
        // Its keyring files in this session's folder: a session never meets an earlier one's items.
        QMap<QString, QString> environment = currentEnvironmentMap();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(address_));
        try {
            SpawnOptions keyring;
            keyring.program = "/usr/bin/gnome-keyring-daemon";
            keyring.arguments = {"--foreground", "--unlock", "--components=secrets"};
            keyring.environment = environmentEntries(environment);
            keyring.mergeStderr = true;
            keyring_ = spawnProcess(keyring);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        const std::string password = "mot de passe du trousseau";
        if (::write(keyring_.stdinFd, password.data(), password.size()) != ssize_t(password.size()))
            return fail("could not unlock the keyring");
        ::close(keyring_.stdinFd);
        keyring_.stdinFd = -1;
        for (int i = 0; i < 100; ++i) {
            if (nameHasOwner())
                return true;
            QThread::msleep(100);
        }
        return fail("gnome-keyring-daemon did not come up");
    }

    // A new daemon, as at the next login: the keyring is unlocked again.
    bool restartKeyring()
    {
        if (keyring_.pid > 0)
            terminateProcess(keyring_.pid, 5000);
        keyring_ = SpawnedProcess();
        for (int i = 0; i < 100 && nameHasOwner(); ++i)
            QThread::msleep(100);
        return startKeyring();
    }

    // Locks the collection the vault item lives in, as the desktop does when the screen locks.
    bool lockKeyring()
    {
        ProcessRequest ask = dbusSend({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                       "org.freedesktop.Secret.Service.Lock",
                                       "array:objpath:/org/freedesktop/secrets/collection/login"});
        ProcessResult r = runProcess(ask);
        return r.succeeded() || fail(QString::fromStdString("Lock: " + r.err));
    }

    ~KeyringSession()
    {
        if (keyring_.pid > 0)
            terminateProcess(keyring_.pid, 1000);
        if (bus_.pid > 0)
            terminateProcess(bus_.pid, 1000);
    }

    std::vector<std::string> environment(const char* step, const QString& out) const
    {
        std::vector<std::string> e;
        for (const std::string& entry : currentEnvironment())
            if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
                e.push_back(entry);
        e.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
        e.push_back(std::string(stepVariable) + "=" + step);
        e.push_back(std::string(outVariable) + "=" + out.toStdString());
        e.push_back(std::string(busVariable) + "=" + std::to_string(bus_.pid));
        return e;
    }

    // Runs one step of KeyringChild in a new process; returns what it wrote.
    std::string runStep(const char* step)
    {
        const QString out = dir_.filePath(QStringLiteral("out-%1").arg(++steps_));
        ProcessRequest request;
        request.program = QCoreApplication::applicationFilePath().toStdString();
        request.arguments = {"--gtest_filter=KeyringChild.Step"};
        request.environment = environment(step, out);
        request.mergeStderr = true;
        request.timeoutMs = 60000;
        ProcessResult r = runProcess(request);
        EXPECT_TRUE(r.succeeded()) << step << ": " << r.out;
        QFile f(out);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<no output>");
    }

    ProcessResult secretTool(const std::vector<std::string>& arguments)
    {
        ProcessRequest request;
        request.program = "/usr/bin/secret-tool";
        request.arguments = arguments;
        request.environment = environment("none", {});
        request.timeoutMs = 30000;
        return runProcess(request);
    }

    QString error() const { return error_; }

private:
    ProcessRequest dbusSend(std::vector<std::string> arguments) const
    {
        ProcessRequest ask;
        ask.program = "/usr/bin/dbus-send";
        ask.arguments = {"--session", "--print-reply"};
        ask.arguments.insert(ask.arguments.end(), arguments.begin(), arguments.end());
        ask.environment = environment("none", {});
        ask.timeoutMs = 30000;
        return ask;
    }

    bool nameHasOwner() const
    {
        ProcessResult r = runProcess(dbusSend({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"}));
        return r.succeeded() && r.out.find("boolean true") != std::string::npos;
    }

    bool fail(const QString& why)
    {
        error_ = why;
        return false;
    }

    QTemporaryDir dir_;
    SpawnedProcess bus_;
    SpawnedProcess keyring_;
    std::string address_;
    QString error_;
    int steps_ = 0;
};

std::atomic<bool> terminationAsked{false};

// The step "busEnds": the vault reads, the bus ends, the vault reads again; whether the process
// was then asked to end.
std::string readAcrossTheEndOfTheBus(KeychainVaultBackend& backend)
{
    struct sigaction record {}, previous {};
    record.sa_handler = [](int) { terminationAsked = true; };
    sigemptyset(&record.sa_mask);
    ::sigaction(SIGTERM, &record, &previous);
    if (backend.load().kind != VaultLoadResult::Kind::notFound)
        return "the keyring did not answer";
    // GIO's one session bus connection of the process, the one the read went through (2 is
    // G_BUS_TYPE_SESSION).
    LoadedLibrary gio("libgio-2.0.so.0");
    void* (*busGet)(int, void*, void**) = nullptr;
    int (*isClosed)(void*) = nullptr;
    void (*unref)(void*) = nullptr;
    gio.find(busGet, "g_bus_get_sync");
    gio.find(isClosed, "g_dbus_connection_is_closed");
    gio.find(unref, "g_object_unref");
    void* connection = gio.complete() ? busGet(2, nullptr, nullptr) : nullptr;
    if (!connection)
        return "no connection to the bus";
    ::kill(qEnvironmentVariableIntValue(busVariable), SIGTERM);
    const bool closed = kol::test::waitUntil([&] { return isClosed(connection) != 0; }, 30000);
    // The end is told on the vault's thread, in the turn of its loop after the one that learnt
    // it: two reads there come after it.
    backend.load();
    backend.load();
    unref(connection);
    ::sigaction(SIGTERM, &previous, nullptr);
    if (!closed)
        return "the connection never saw the bus end";
    return terminationAsked ? "asked to end" : "going on";
}

int count(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace

// One launch of the application's vault; does nothing unless a parent test asked for a step.
TEST(KeyringChild, Step)
{
    const std::string step = env(stepVariable);
    if (step.empty())
        GTEST_SKIP() << "run by the keyring tests only";
    QFile out(qEnvironmentVariable(outVariable));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // A step without the module looks for it beside this program, where there is none.
    if (step != "writeWithoutModule")
        ProgramModule::provide(keychainModuleEntry, static_cast<const KeychainAccess*>(&QtKeychainAccess::instance()));
    auto backend = std::make_shared<KeychainVaultBackend>();
    auto vault = std::make_shared<SecretVault>(backend, nullptr, std::make_shared<SettingsStore>());
    KeychainSecrets credentials(VaultServices::credentials(), {}, *vault);
    if (step == "write" || step == "rewrite") {
        const bool saved = credentials.save(SecretText(QString::fromUtf8(step == "write" ? "mot de passe é \"x\"" : "second")), account);
        KeychainSecrets(VaultServices::sync(), {}, *vault).save(SecretText(QStringLiteral("synchro")), QStringLiteral("clé"));
        out.write(saved ? "saved" : "refused");
    } else if (step == "writeWithoutModule") {
        const bool saved = credentials.save(SecretText(QStringLiteral("perdu")), account);
        out.write(saved ? QByteArray("saved") : "refused: " + backend->failure().toUtf8());
    } else if (step == "third") {
        const bool saved = KeychainSecrets(VaultServices::rdp(), {}, *vault).save(SecretText(QStringLiteral("bureau")), QStringLiteral("poste"));
        out.write(saved ? "saved" : "refused");
    } else if (step == "busEnds") {
        out.write(readAcrossTheEndOfTheBus(*backend).c_str());
    } else if (step == "read") {
        SecretLookup found = credentials.lookup(account);
        const char* status[] = {"found:", "missing", "unavailable"};
        out.write(status[int(found.status)]);
        out.write(found.value.utf8().data(), qint64(found.value.utf8().size()));
    }
    vault->flushAndClear();
}

TEST(KeyringE2E, SecretSavedByOneLaunchIsReadByTheNextAsOneItem)
{
    KeyringSession session;
    ASSERT_TRUE(session.start(true)) << session.error().toStdString();

    EXPECT_EQ(session.runStep("read"), "missing");
    EXPECT_EQ(session.runStep("write"), "saved");
    EXPECT_EQ(session.runStep("read"), "found:mot de passe é \"x\"");
    EXPECT_EQ(session.runStep("rewrite"), "saved");
    EXPECT_EQ(session.runStep("read"), "found:second");

    // One item for every secret, the payload as stored.
    ProcessResult search = session.secretTool({"search", "--all", "--unlock", "server", KeychainVaultBackend::service().toStdString()});
    ASSERT_TRUE(search.succeeded()) << search.err;
    EXPECT_EQ(count(search.out, "secret = "), 1) << search.out;
    EXPECT_EQ(count(search.out, "label = Kolvenmark — coffre\n"), 1) << search.out;
    ProcessResult lookup = session.secretTool({"lookup", "server", KeychainVaultBackend::service().toStdString(), "user", "coffre"});
    ASSERT_TRUE(lookup.succeeded()) << lookup.err;
    EXPECT_EQ(lookup.out, "{\"services\":{\"Kolvenmark Identifiants\":{\"" + account.toStdString()
                              + "\":\"second\"},\"Kolvenmark Synchro\":{\"clé\":\"synchro\"}},\"version\":1}");
}

// The vault reads through GIO's session bus connection, which by default raises SIGTERM when the
// bus goes away: the program quit as if asked to when the bus it started with ended (one started
// for an X display ends with it). The reads only fail from then on.
TEST(KeyringE2E, TheEndOfTheSessionBusDoesNotEndTheProgram)
{
    KeyringSession session;
    ASSERT_TRUE(session.start(true)) << session.error().toStdString();
    EXPECT_EQ(session.runStep("busEnds"), "going on");
}

TEST(KeyringE2E, WithoutASecretServiceTheVaultIsUnreadableNotEmpty)
{
    KeyringSession session;
    ASSERT_TRUE(session.start(false)) << session.error().toStdString();
    EXPECT_EQ(session.runStep("read"), "unavailable");
    EXPECT_EQ(session.runStep("write"), "refused");
}

// Without the keychain module the vault writes nothing, and says why; the keyring stays as it was.
TEST(KeyringE2E, WithoutTheKeychainModuleAWriteIsRefusedAndNothingIsStored)
{
    KeyringSession session;
    ASSERT_TRUE(session.start(true)) << session.error().toStdString();
    const std::string refused = session.runStep("writeWithoutModule");
    EXPECT_EQ(refused.rfind("refused: Le coffre n'a pas été enregistré dans le trousseau. Le module ", 0), 0u) << refused;
    EXPECT_NE(refused.find("/kolvenmark-keychain.so est introuvable."), std::string::npos) << refused;
    EXPECT_EQ(session.runStep("read"), "missing");
}

// With the collection locked and nobody to answer the unlock prompt (no prompter on this bus: the
// prompt ends dismissed), the vault is unreadable, not empty, and a save is refused instead of
// replacing every secret with the new one alone.
TEST(KeyringE2E, ALockedKeyringWhosePromptIsDismissedKeepsEverySecret)
{
    KeyringSession session;
    ASSERT_TRUE(session.start(true)) << session.error().toStdString();
    ASSERT_EQ(session.runStep("write"), "saved");
    ASSERT_TRUE(session.lockKeyring()) << session.error().toStdString();

    EXPECT_EQ(session.runStep("read"), "unavailable");
    EXPECT_EQ(session.runStep("third"), "refused");

    ASSERT_TRUE(session.restartKeyring()) << session.error().toStdString();
    EXPECT_EQ(session.runStep("read"), "found:mot de passe é \"x\"");
    EXPECT_EQ(session.runStep("third"), "saved");
    ProcessResult lookup = session.secretTool({"lookup", "server", KeychainVaultBackend::service().toStdString(), "user", "coffre"});
    ASSERT_TRUE(lookup.succeeded()) << lookup.err;
    EXPECT_EQ(lookup.out, "{\"services\":{\"Kolvenmark Identifiants\":{\"" + account.toStdString()
                              + "\":\"mot de passe é \\\"x\\\"\"},\"Kolvenmark RDP\":{\"poste\":\"bureau\"},"
                                "\"Kolvenmark Synchro\":{\"clé\":\"synchro\"}},\"version\":1}");
}

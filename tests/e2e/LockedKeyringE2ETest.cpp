// A desktop whose keyring is locked and whose unlock dialog nobody answers. The real program: its
// window comes up and answers while the keyring waits, and the session manager's SIGTERM ends it
// meanwhile. A tunnel whose stored password the keyring keeps: its question says the keyring is
// locked, not that no password is stored (asked in a child process, which meets the keyring as a
// new launch would, and whose wait a time limit bounds).
#include "app/StoreServices.h"
#include "credentials/CredentialStore.h"
#include "credentials/KeychainVaultBackend.h"
#include "credentials/SecretVault.h"
#include "e2e/RunningApp.h"
#include "peers/LockedKeyring.h"
#include "platform/SettingsStore.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "support/Xvfb.h"
#include "tunnels/TunnelManager.h"
#include "ui/tunnels/TunnelPasswordPrompt.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A picture of the whole X screen, as the user sees it, under build/screenshots/.
void saveScreen(const QString& display, const QString& name)
{
    QDir().mkpath(test::buildDir() + QStringLiteral("/screenshots"));
    ProcessRequest shot;
    shot.program = "/usr/bin/import";
    shot.arguments = {"-display", display.toStdString(), "-window", "root",
                      (test::buildDir() + QStringLiteral("/screenshots/") + name + QStringLiteral(".png")).toStdString()};
    shot.timeoutMs = 30000;
    runProcess(shot);
}

} // namespace

TEST(LockedKeyringE2E, TheWindowAnswersAndSigtermEndsItWhileTheUnlockDialogWaits)
{
    test::Xvfb x;
    ASSERT_TRUE(x.start());
    test::LockedKeyring keyring;
    ASSERT_TRUE(keyring.start()) << keyring.error().toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString items = home.filePath(QStringLiteral("items.log"));
    const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + keyring.address(),
                                               "KOLVENMARK_ITEM_LOG=" + items.toStdString()};

    test::RunningApp app;
    app.start(home.path(), x.display, environment);
    // The program reached the keyring, which now waits for the user to unlock it.
    ASSERT_TRUE(waitUntil([&] { return keyring.asked(QStringLiteral("Prompt")) || app.wait(0); }))
        << app.text();
    ASSERT_TRUE(keyring.asked(QStringLiteral("Prompt"))) << app.text();

    // A later start hands an item over: the running window takes it on its own thread.
    {
        test::RunningApp later;
        later.start(home.path(), x.display, environment, {"rapport.kolvenmark"});
        EXPECT_TRUE(waitUntil([&] { return readAll(items).contains("rapport.kolvenmark"); }, 30000))
            << "the window did not answer while the keyring waited\n" << app.text();
        EXPECT_TRUE(later.wait(30000)) << later.text();
    }
    saveScreen(x.display, QStringLiteral("locked-keyring-window"));

    ::kill(app.pid(), SIGTERM);
    const std::optional<int> status = app.wait(30000);
    ASSERT_TRUE(status) << "SIGTERM was not acted on while the keyring waited\n" << app.text();
    EXPECT_EQ(*status, 0) << app.text();
}

// A keyring daemon that takes calls and answers none, each then waiting out the bus's time limit.
// At an account's first launch the move of the earlier items reads the vault first; once that
// move is recorded, the team's stores do.
TEST(LockedKeyringE2E, TheWindowAnswersWhileTheKeyringAnswersNothing)
{
    test::Xvfb x;
    ASSERT_TRUE(x.start());
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "earlier items moved" : "first launch");
        test::LockedKeyring keyring;
        ASSERT_TRUE(keyring.start(true)) << keyring.error().toStdString();
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        test::RunningApp::prepareHome(home.path());
        if (moved)
            SettingsStore(home.filePath(QStringLiteral(".config/Kolvenmark/Kolvenmark.conf")))
                .setValue(QStringLiteral("keychainVaultMigrated"), true);
        const QString items = home.filePath(QStringLiteral("items.log"));
        const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + keyring.address(),
                                                   "KOLVENMARK_ITEM_LOG=" + items.toStdString()};

        test::RunningApp app;
        app.start(home.path(), x.display, environment);
        ASSERT_TRUE(waitUntil([&] {
            return keyring.asked(QStringLiteral("OpenSession")) || keyring.asked(QStringLiteral("GetAll")) || app.wait(0);
        })) << app.text();
        ASSERT_FALSE(app.wait(0)) << app.text();
        {
            test::RunningApp later;
            later.start(home.path(), x.display, environment, {"rapport.kolvenmark"});
            EXPECT_TRUE(waitUntil([&] { return readAll(items).contains("rapport.kolvenmark"); }, 20000))
                << "the window did not answer while the keyring answered nothing\n" << app.text();
            EXPECT_TRUE(later.wait(30000)) << later.text();
        }
        saveScreen(x.display, QStringLiteral("silent-keyring-window"));

        // The keyring answers at last: the read ends once it said the item is locked (or once the
        // calls it held ran out of time on a very loaded machine), and the program ends at SIGTERM.
        keyring.answer();
        waitUntil([&] { return keyring.asked(QStringLiteral("Unlock")); }, 20000);
        ::kill(app.pid(), SIGTERM);
        const std::optional<int> status = app.wait(30000);
        ASSERT_TRUE(status) << app.text();
        EXPECT_EQ(*status, 0) << app.text();
    }
}

// The tunnel's question, in a child that meets the keyring through KOL_LOCKED_KEYRING_OUT's
// parent: writes the question's text there. Does nothing unless that parent asked for it.
TEST(LockedKeyringChild, TunnelQuestion)
{
    const QString out = qEnvironmentVariable("KOL_LOCKED_KEYRING_OUT");
    if (out.isEmpty())
        GTEST_SKIP() << "run by the locked keyring test only";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("credentials.json"));
    Credential credential = Credential::make();
    credential.name = QStringLiteral("Bastion");
    credential.username = QStringLiteral("exploitation");
    // The credential was saved with its password in an earlier run, when the keyring was open.
    ASSERT_TRUE(CredentialStore(std::make_shared<MemorySecrets>(), file).upsert(credential, std::nullopt));

    auto vault = std::make_shared<SecretVault>(std::make_shared<KeychainVaultBackend>(), nullptr,
                                               std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("defaults.conf"))));
    CredentialStore store(std::make_shared<KeychainSecrets>(VaultServices::credentials(), QStringList{}, *vault), file);
    StoreTunnelCredentials credentials(store);
    TunnelManager tunnels(dir.path(), nullptr);
    TunnelPasswordPrompt prompt(credentials, tunnels, nullptr, nullptr);
    const TunnelLogins logins = prompt.logins(QStringLiteral("/bin/true"));
    Tunnel tunnel;
    tunnel.name = QStringLiteral("Base de données");
    tunnel.sshHost = QStringLiteral("bastion.example");
    tunnel.credentialID = credential.id;

    // As the tunnel does when ssh asks for the password: the stored one, else the question.
    const std::optional<TunnelCredentialInfo> info = logins.credential(tunnel);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->password);
    logins.ask(tunnel, info->user, [](std::optional<SecretText>) {});
    QDialog* question = prompt.question(tunnel.id);
    ASSERT_TRUE(question);
    auto* informative = question->findChild<QLabel*>(QStringLiteral("promptInformative"));
    ASSERT_TRUE(informative);
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(informative->text().toUtf8());
    question->adjustSize();
    test::saveScreenshot(question, QStringLiteral("tunnel-question-locked-keyring"));
    question->reject();
}

TEST(LockedKeyringE2E, ATunnelWhosePasswordTheLockedKeyringKeepsSaysSoInsteadOfNotStored)
{
    test::LockedKeyring keyring;
    ASSERT_TRUE(keyring.start()) << keyring.error().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("question.txt"));
    ProcessRequest child;
    child.program = QCoreApplication::applicationFilePath().toStdString();
    child.arguments = {"--gtest_filter=LockedKeyringChild.TunnelQuestion"};
    child.environment = std::vector<std::string>{};
    for (const std::string& entry : currentEnvironment())
        if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
            child.environment->push_back(entry);
    child.environment->push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring.address());
    child.environment->push_back("KOL_LOCKED_KEYRING_OUT=" + out.toStdString());
    child.mergeStderr = true;
    child.timeoutMs = 30000;
    const ProcessResult r = runProcess(child);
    ASSERT_TRUE(r.succeeded()) << (r.end == ProcessResult::End::TimedOut ? "the read waited for the unlock\n" : "") << r.out;
    const QString question = QString::fromUtf8(readAll(out));
    EXPECT_TRUE(question.startsWith(QStringLiteral("Le trousseau est verrouillé"))) << question.toStdString();
    EXPECT_FALSE(question.contains(QStringLiteral("Aucun mot de passe"))) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("exploitation@bastion.example"))) << question.toStdString();
    EXPECT_TRUE(waitUntil([&] { return keyring.asked(QStringLiteral("Unlock")); }, 10000))
        << "the user was not asked to unlock the keyring";
}

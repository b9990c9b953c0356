// A password tunnel started from the tunnels window of the main window, through the real ssh and
// kolvenmark-askpass to the sshd fixture's password account (root only, as in CI): the question
// shows over the tunnels window at once, and closing that window answers "cancel": ssh ends and
// the row says why.
#include "app/AppState.h"
#include "peers/SshdFixture.h"
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "tunnels/TunnelManager.h"
#include "ui/main/MainWindow.h"
#include "ui/tunnels/TunnelEditor.h"
#include "ui/tunnels/TunnelPasswordPrompt.h"
#include "ui/tunnels/TunnelsView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kol;
using namespace kol::test;
using S = TunnelStatus::State;

namespace {

struct TunnelWindow {
    QTemporaryDir dir;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindow> window;
    Tunnel tunnel;

    explicit TunnelWindow(const SshdFixture& server)
    {
        state = std::make_unique<AppState>(setupIn(dir));
        window = std::make_unique<MainWindow>(*state);
        window->resize(1280, 800);
        window->show();
        TunnelManager& tunnels = state->tunnels();
        const QString knownHosts = server.knownHosts();
        tunnels.setExtraOptions([knownHosts] {
            return QStringList{QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"),
                               QStringLiteral("UserKnownHostsFile=") + knownHosts, QStringLiteral("-o"),
                               QStringLiteral("GlobalKnownHostsFile=/dev/null"), QStringLiteral("-o"),
                               QStringLiteral("IdentityAgent=none"), QStringLiteral("-o"),
                               QStringLiteral("ConnectTimeout=15")};
        });
        // The window's own prompt, with the helper of this build.
        auto* prompt = window->findChild<TunnelPasswordPrompt*>();
        EXPECT_TRUE(prompt);
        if (prompt)
            tunnels.setLogins(prompt->logins(QStringLiteral(KOL_ASKPASS_PROGRAM)));
        tunnel.name = QStringLiteral("Base interne");
        tunnel.sshHost = server.host();
        tunnel.sshPort = server.port();
        tunnel.sshUser = server.user();
        tunnel.listenPort = 1; // never reached: the password is never given
        tunnel.destinationHost = QStringLiteral("127.0.0.1");
        tunnel.destinationPort = 9;
        tunnel.credentialID = QUuid::createUuid(); // a password tunnel whose password is not stored
        tunnels.upsert(tunnel);
    }
    ~TunnelWindow()
    {
        state->tunnels().stopAll();
        window.reset();
        state.reset();
    }

    TunnelsView* tunnelsView() const { return window->findChild<TunnelsView*>(QStringLiteral("tunnelsView")); }
    QDialog* question() const { return window->findChild<QDialog*>(QStringLiteral("tunnelPasswordPrompt")); }
    S status() const { return state->tunnels().state(tunnel).state; }
};

} // namespace

TEST(TunnelPromptWindowE2E, TheQuestionShowsOverTheTunnelsWindowAndClosingItCancels)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "sshd checks passwords only when run as root";
    SshdFixture& server = SshdFixture::shared();
    ASSERT_TRUE(server.running() || server.start()) << server.error().toStdString();
    TunnelWindow w(server);

    w.state->setShown(AppState::Sheet::tunnels, true);
    ASSERT_TRUE(waitUntil([&] { return w.tunnelsView() && w.tunnelsView()->isVisible(); }, 5000));
    TunnelsView* view = w.tunnelsView();
    view->findChild<QPushButton*>(QStringLiteral("startAll"))->click();

    // ssh asks through the helper: the question is on screen above the tunnels window, the
    // window that started it, while that window is still open.
    ASSERT_TRUE(waitUntil([&] { return w.question() && w.question()->isVisible(); }, 30000))
        << "the question waits behind the tunnels window";
    QDialog* question = w.question();
    EXPECT_EQ(question->parentWidget(), view);
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_EQ(w.status(), S::starting);
    QTest::qWait(300);
    EXPECT_FALSE(saveScreenshot(question, QStringLiteral("tunnel-prompt-over-tunnels-window")).isEmpty());
    EXPECT_FALSE(saveScreenshot(w.window.get(), QStringLiteral("tunnel-prompt-main-window")).isEmpty());

    // The tunnels window goes: the question answers "cancel", ssh ends, and the row says so.
    QPointer<QDialog> asked = question;
    view->reject();
    ASSERT_TRUE(waitUntil([&] { return asked.isNull() || !asked->isVisible(); }, 5000));
    ASSERT_TRUE(waitUntil([&] { return w.status() == S::failed; }, 30000)) << int(w.status());
    EXPECT_EQ(w.state->tunnels().state(w.tunnel).message,
              QStringLiteral("Mot de passe non saisi : le tunnel n'a pas démarré."));

    // Opened again, the window shows the row's end; a new start asks again, and "Annuler" on
    // the question says the same.
    w.state->setShown(AppState::Sheet::tunnels, true);
    ASSERT_TRUE(waitUntil([&] { return w.tunnelsView() && w.tunnelsView()->isVisible(); }, 5000));
    view = w.tunnelsView();
    auto* table = view->findChild<QTableWidget*>(QStringLiteral("tunnelsTable"));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->item(0, table->columnCount() - 1)->text(),
              QStringLiteral("Mot de passe non saisi : le tunnel n'a pas démarré."));
    auto* start = qobject_cast<QAbstractButton*>(table->cellWidget(0, 0));
    ASSERT_TRUE(start);
    start->click();
    ASSERT_TRUE(waitUntil([&] { return w.question() && w.question()->isVisible(); }, 30000));
    w.question()->findChild<QPushButton*>(QStringLiteral("promptCancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return w.status() == S::failed; }, 30000)) << int(w.status());
    EXPECT_EQ(w.state->tunnels().state(w.tunnel).message,
              QStringLiteral("Mot de passe non saisi : le tunnel n'a pas démarré."));
    view->reject();
}

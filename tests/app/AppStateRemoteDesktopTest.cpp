// Remote desktop sessions open a tab holding their controller; an SSH gateway goes through an
// ad-hoc tunnel whose failure ends the tab's desktop with the reason instead of an alert.
#include "AppStateHelpers.h"

#include "app/RemoteDesktop.h"
#include "model/SessionStore.h"
#include "rdp/RDPController.h"
#include "support/Wait.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;
using Kind = RDPController::State::Kind;

namespace {

RDPController* controllerOf(OpenTab* tab)
{
    // A null tab, a tab without a desktop and a desktop of another type all end in a null result,
    // so callers assert on the pointer before using it.
    auto* desktop = tab ? qobject_cast<RemoteDesktop*>(tab->remoteDesktop()) : nullptr;
    return desktop ? &desktop->controller() : nullptr;
}

} // namespace

TEST(AppStateRemoteDesktop, SessionOpensATabWithItsControllerWaitingForTheView)
{
    StateFixture f;
    // The blanks around the host are deliberate: they must neither raise the missing host alert
    // nor keep the tab from opening.
    const Session session = f.saved(QStringLiteral("bureau"), SessionType::rdp, QStringLiteral(" win.example.org\t"));
    f.state->open(session, true);
    EXPECT_FALSE(f.state->alert().has_value());
    ASSERT_EQ(f.state->tabs().size(), 1);
    OpenTab* tab = f.state->tabs().first();
    EXPECT_EQ(tab->kind, OpenTab::Kind::rdp);
    EXPECT_EQ(tab->title(), QStringLiteral("2. bureau"));
    RDPController* rdp = controllerOf(tab);
    ASSERT_NE(rdp, nullptr);
    EXPECT_EQ(rdp->session().id, session.id);
    // The controller exists but has not begun to connect. With no gateway, nothing holds the
    // connection back and there is no preparation text to show.
    EXPECT_EQ(rdp->state().kind, Kind::idle);
    EXPECT_FALSE(rdp->holdConnection);
    EXPECT_FALSE(rdp->preparing().has_value());
    EXPECT_FALSE(rdp->tunnelled);
}

TEST(AppStateRemoteDesktop, PasswordOfTheLoginIsPresetForTheConnection)
{
    StateFixture f;
    f.state->openEmbeddedRDP(f.saved(QStringLiteral("b"), SessionType::rdp, QStringLiteral("win")),
                             QStringLiteral("sésame"));
    RDPController* rdp = controllerOf(f.state->tabs().value(0));
    ASSERT_NE(rdp, nullptr);
    // Asserted before the dereference below, since an absent preset would leave nothing to
    // compare.
    ASSERT_TRUE(rdp->presetPassword.has_value());
    EXPECT_EQ(rdp->presetPassword->toString(), QString::fromUtf8("sésame"));
}

TEST(AppStateRemoteDesktop, HostOfOnlySpacesAndTabsIsTheMissingHostAlert)
{
    StateFixture f;
    Session session = f.saved(QStringLiteral("vide"), SessionType::rdp, QStringLiteral("x"));
    // Changed after saving, so only the copy passed in has a blank host. The alert still names the
    // session, and no tab may be left behind.
    session.host = QStringLiteral(" \t ");
    f.state->openEmbeddedRDP(session, std::nullopt);
    EXPECT_TRUE(f.state->tabs().isEmpty());
    ASSERT_TRUE(f.state->alert().has_value());
    EXPECT_EQ(f.state->alert()->title, QString::fromUtf8("Impossible d'ouvrir « vide »"));
    EXPECT_EQ(f.state->alert()->message, QString::fromUtf8("Aucun hôte n'est renseigné pour cette session."));
}

TEST(AppStateRemoteDesktop, GatewayHoldsTheConnectionAndATunnelFailureIsTheTabsEndNotAnAlert)
{
    StateFixture f;
    // The program exits at once with a failure status, so the tunnel can never come up and no
    // network is needed.
    f.state->tunnelOptions.program = QStringLiteral("/bin/false"); // "ssh" ends at once
    // Few cycles with short pauses bring the failure well within the 30 seconds allowed below.
    f.state->tunnelOptions.maxCycles = 4;
    f.state->tunnelOptions.pauseMs = 10;
    Session session = f.saved(QStringLiteral("derrière"), SessionType::rdp, QStringLiteral("10.1.2.3"));
    session.ssh.jumpHost = QStringLiteral("admin@bastion");
    f.state->openEmbeddedRDP(session, std::nullopt);
    ASSERT_EQ(f.state->tabs().size(), 1);
    RDPController* rdp = controllerOf(f.state->tabs().first());
    ASSERT_NE(rdp, nullptr);
    // Checked before the wait runs the event loop, while the tunnel is still being opened: the
    // controller must hold off and say what it is waiting for.
    EXPECT_TRUE(rdp->holdConnection);
    EXPECT_EQ(rdp->preparing(), std::optional<QString>(QString::fromUtf8("Ouverture du tunnel via admin@bastion…")));

    ASSERT_TRUE(waitUntil([&] { return rdp->state().kind == Kind::disconnected; }, 30000));
    EXPECT_FALSE(rdp->preparing().has_value());
    // The reason has to be carried by the controller's state, because the alert checked next must
    // stay empty.
    EXPECT_TRUE(rdp->state().text.has_value() && !rdp->state().text->isEmpty());
    EXPECT_FALSE(f.state->alert().has_value());
    // The failed tunnel must not stay attached to the tab, which itself remains open to show the
    // reason.
    EXPECT_FALSE(f.state->tabs().first()->tunnel);
    EXPECT_EQ(rdp->host, QStringLiteral("10.1.2.3")); // never pointed at a local end
}

TEST(AppStateRemoteDesktop, TabClosedWhileItsTunnelOpensIsLeftAlone)
{
    StateFixture f;
    f.state->tunnelOptions.program = QStringLiteral("/bin/false");
    Session session = f.saved(QStringLiteral("fermé"), SessionType::rdp, QStringLiteral("10.1.2.3"));
    session.ssh.jumpHost = QStringLiteral("bastion");
    f.state->openEmbeddedRDP(session, std::nullopt);
    ASSERT_EQ(f.state->tabs().size(), 1);
    // Closed straight after opening, before the test waits on anything, so the tunnel's outcome
    // arrives when its tab is already going away.
    f.state->close(f.state->tabs().first()->id, true);
    // Waits for the tab to leave the list; the pause that follows then gives the late tunnel
    // result time to arrive.
    ASSERT_TRUE(waitUntil([&] { return f.state->tabs().isEmpty(); }, 5000));
    // The opening ends without a tab to report to (and without touching the deleted controller).
    QTest::qWait(300);
    EXPECT_FALSE(f.state->alert().has_value());
}

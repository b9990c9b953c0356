// The SSH page against a real ssh-agent on a socket of the test's own: two keys listed with their
// fingerprints, then none after ssh-add -D, then an agent that is gone.
#include "peers/SshAgentPeer.h"
#include "support/Screenshot.h"
#include "support/Wait.h"

#include "launch/AgentStatus.h"
#include "model/AppSettings.h"
#include "ui/settings/SSHSettingsPage.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace kol;
using kol::test::SshAgentPeer;
using kol::test::waitUntil;

// Takes one page through three states of a single agent. Each step changes the agent, clicks the
// test button and waits for the summary to end in the words for that state; since the click only
// starts the probe, the fingerprints are read after the wait. The three endings must stay
// distinct, or a wait could be met by the previous result.
TEST(SSHSettingsAgentE2E, KeysThenNoKeyThenAGoneAgent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath("agent.sock");
    // Held by pointer so that reset() can end the agent in the middle of the test.
    auto agentPeer = std::make_unique<SshAgentPeer>(socket);
    ASSERT_TRUE(agentPeer->ready());
    ASSERT_TRUE(agentPeer->addNewKey(dir.path(), "premiere"));
    ASSERT_TRUE(agentPeer->addNewKey(dir.path(), "seconde"));

    AppSettings settings(dir.filePath("settings.conf"));
    // The custom choice with this path keeps the test off whatever agent the user's own session
    // runs.
    settings.setAgentSocket(AgentSocketChoice::custom);
    settings.setCustomAgentSocketPath(socket);
    AgentStatus agent;
    SSHSettingsPage page(settings, agent);
    page.resize(660, 640);
    page.show();
    auto* test = page.findChild<QPushButton*>("testAgent");
    auto* summary = page.findChild<QLabel*>("agentSummary");
    auto* fingerprints = page.findChild<QLabel*>("agentFingerprints");

    test->click();
    ASSERT_TRUE(waitUntil([&] { return summary->text().endsWith("2 clés"); }, 30000)) << summary->text().toStdString();
    EXPECT_EQ(summary->text(), "Agent SSH (personnalisé) : 2 clés");
    // One key per line, in the order in which they were added.
    const QStringList lines = fingerprints->text().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("SHA256:") && lines[0].endsWith("premiere (ED25519)")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("SHA256:") && lines[1].endsWith("seconde (ED25519)")) << lines[1].toStdString();
    EXPECT_TRUE(fingerprints->isVisible());
    test::saveScreenshot(&page, "SSHSettingsPage-twoKeys");

    ASSERT_TRUE(agentPeer->removeAllKeys());
    test->click();
    ASSERT_TRUE(waitUntil([&] { return summary->text().endsWith("aucune clé chargée"); }, 30000));
    EXPECT_FALSE(fingerprints->isVisible());

    // The settings still name the old socket path, so the page must report an agent it cannot
    // reach, and not one without keys.
    agentPeer.reset();
    test->click();
    ASSERT_TRUE(waitUntil([&] { return summary->text().endsWith("injoignable"); }, 30000));
    EXPECT_EQ(summary->text(), "Agent SSH (personnalisé) : injoignable");
    EXPECT_FALSE(fingerprints->isVisible());
    test::saveScreenshot(&page, "SSHSettingsPage-gone");
}

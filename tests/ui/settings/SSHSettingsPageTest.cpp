// The SSH page with a prepared agent probe: which rows each socket choice shows, the chosen socket
// shown before any probe, and the summary that stays empty until the first probe has ended.
#include "SettingsFixture.h"

#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/settings/SSHSettingsPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::SettingsFixture;
using kol::test::waitUntil;

namespace {

// Checks the SSH page with settings in a temporary folder and a probe that answers from the
// fixture's log, so no ssh-add runs. Shown reads widgets by object name, and choose() acts as a
// user picking an entry. The first test changes choices and expects the log to stay empty; the
// second prepares an answer, clicks the test button and waits, because the probe replies from a
// worker thread.
struct Shown {
    SSHSettingsPage& page;
    bool visible(const char* name) const
    {
        auto* w = page.findChild<QWidget*>(name);
        // A widget that does not exist and one that is hidden both count as not visible.
        return w && w->isVisible();
    }
    // Reads the label even when it is hidden, but the label must exist.
    QString text(const char* name) const { return page.findChild<QLabel*>(name)->text(); }
};

void choose(SSHSettingsPage& page, AgentSocketChoice choice)
{
    auto* box = page.findChild<QComboBox*>("agentSocket");
    // Entries are found by the data they carry, not by their label, so rewording a label does not
    // affect this helper.
    const int index = box->findData(toString(choice));
    box->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the signal is sent by hand to reach the page's handler.
    Q_EMIT box->activated(index);
}

} // namespace

TEST(SSHSettingsPage, EachSocketChoiceShowsItsRows)
{
    SettingsFixture f;
    SSHSettingsPage page(f.settings, f.agent);
    page.resize(660, 640);
    page.show();
    Shown shown{page};
    auto* box = page.findChild<QComboBox*>("agentSocket");
    QStringList labels;
    for (int i = 0; i < box->count(); ++i)
        labels << box->itemText(i);
    EXPECT_EQ(labels, (QStringList{"Agent du système (recommandé)", "Agent SSH Bitwarden", "Socket personnalisé"}));

    // System agent, no socket anywhere, nothing probed yet: the button alone, the summary empty.
    EXPECT_FALSE(shown.visible("customAgentSocketPath"));
    EXPECT_FALSE(shown.visible("agentFooter"));
    EXPECT_FALSE(shown.visible("agentName"));
    EXPECT_FALSE(shown.visible("agentSocketRow"));
    EXPECT_TRUE(shown.visible("testAgent"));
    EXPECT_EQ(shown.text("agentSummary"), "");

    choose(page, AgentSocketChoice::custom);
    EXPECT_EQ(f.settings.agentSocket(), AgentSocketChoice::custom);
    EXPECT_TRUE(shown.visible("customAgentSocketPath"));
    EXPECT_TRUE(shown.visible("agentFooter"));
    EXPECT_EQ(page.findChild<QLineEdit*>("customAgentSocketPath")->placeholderText(), "~/.ssh/agent.sock");
    QTest::keyClicks(page.findChild<QLineEdit*>("customAgentSocketPath"), "/run/agent.sock");
    EXPECT_EQ(f.settings.customAgentSocketPath(), "/run/agent.sock");
    // The row follows the typed path straight from the settings, with no probe in between.
    EXPECT_EQ(shown.text("agentSocketRow"), "/run/agent.sock");

    // The Bitwarden socket shows at once, before any new probe, with no "Agent" row.
    choose(page, AgentSocketChoice::bitwarden);
    EXPECT_FALSE(shown.visible("customAgentSocketPath"));
    EXPECT_TRUE(shown.visible("agentFooter"));
    EXPECT_EQ(shown.text("agentSocketRow"), AppSettings::bitwardenSocketCandidates().first());
    EXPECT_FALSE(shown.visible("agentName"));
    // Two changes of choice and a typed path have gone by, and none of them asked the agent
    // anything.
    EXPECT_TRUE(f.log->asked().isEmpty());

    choose(page, AgentSocketChoice::system);
    EXPECT_FALSE(shown.visible("customAgentSocketPath"));
    EXPECT_FALSE(shown.visible("agentFooter"));
    EXPECT_FALSE(shown.visible("agentSocketRow"));

    auto* forwarding = page.findChild<QCheckBox*>("defaultAgentForwarding");
    const bool before = f.settings.defaultAgentForwarding();
    forwarding->click();
    EXPECT_EQ(f.settings.defaultAgentForwarding(), !before);
}

TEST(SSHSettingsPage, TheSystemAgentFoundByTheProbeIsNamedWithItsOrigin)
{
    SettingsFixture f;
    AgentStatus::Probe probe = f.fakeProbe();
    // Set before AgentStatus receives the probe. The path is only text here: the expected agent
    // name comes from it, and nothing listens on it.
    probe.environment.insert(QStringLiteral("SSH_AUTH_SOCK"), QStringLiteral("/run/user/1000/keyring/ssh"));
    AgentStatus agent(probe);
    // Prepared before the click, since the worker thread reads it as soon as the probe runs.
    // Status 0 with one line of listing must give "1 clé", in the singular.
    f.log->answer({0, QStringLiteral("256 SHA256:abc une (ED25519)\n")});
    SSHSettingsPage page(f.settings, agent);
    page.show();
    Shown shown{page};
    page.findChild<QPushButton*>("testAgent")->click();
    // The summary is empty until the first probe ends, so any text at all marks the end of the
    // wait.
    ASSERT_TRUE(waitUntil([&] { return !shown.text("agentSummary").isEmpty(); }, 10000));
    EXPECT_EQ(shown.text("agentName"), "GNOME Keyring - SSH_AUTH_SOCK");
    EXPECT_EQ(shown.text("agentSocketRow"), "/run/user/1000/keyring/ssh");
    EXPECT_EQ(shown.text("agentSummary"), "Agent SSH (GNOME Keyring) : 1 clé");
    // The line break that ends the listing is not shown.
    EXPECT_EQ(shown.text("agentFingerprints"), "256 SHA256:abc une (ED25519)");
    // A single entry: showing the page asked nothing, and the click asked once, with the socket
    // taken from the environment.
    EXPECT_EQ(f.log->asked(), (QList<std::optional<QString>>{QStringLiteral("/run/user/1000/keyring/ssh")}));
}

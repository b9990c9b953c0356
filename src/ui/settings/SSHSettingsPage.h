#pragma once
// The "SSH" tab: which agent socket the ssh processes get (the system's agent, Bitwarden's, or a
// path of the user's choice), whether new sessions forward the agent, and what the chosen agent
// holds, probed again with "Tester l'agent".

#include "ui/settings/SettingsPage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kol {

class AgentStatus;
class AppSettings;

class SSHSettingsPage : public SettingsPage {
    Q_OBJECT
public:
    SSHSettingsPage(AppSettings& settings, AgentStatus& agent, QWidget* parent = nullptr);

private:
    void refresh();

    AppSettings& settings_;
    AgentStatus& agent_;
    QComboBox* socket_ = nullptr;
    QLabel* pathLabel_ = nullptr;
    QLineEdit* path_ = nullptr;
    QCheckBox* forwarding_ = nullptr;
    QLabel* footer_ = nullptr;
    QLabel* agentTitle_ = nullptr;
    QLabel* agentRow_ = nullptr;
    QLabel* socketTitle_ = nullptr;
    QLabel* socketRow_ = nullptr;
    QPushButton* test_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* fingerprints_ = nullptr;
};

} // namespace kol

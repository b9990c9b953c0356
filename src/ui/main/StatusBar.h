#pragma once
// The thin strip along the bottom of the main window: the SSH agent that sessions use (click to
// probe it again), multi-execution, and the number of open tabs.

#include <QWidget>

class QLabel;
class QToolButton;

namespace kol {

class AgentStatus;
class AppSettings;
class AppState;

class StatusBar : public QWidget {
    Q_OBJECT
public:
    StatusBar(AppState& state, AgentStatus& agent, QWidget* parent = nullptr);

    // The indicator's colour for the agent's state (green, red, orange, or the secondary text colour).
    static QColor agentColour(const AgentStatus& agent, const QPalette& palette);
    // The tooltip of the indicator.
    static QString agentHelp(const AgentStatus& agent);
    // "N onglet" with its plural.
    static QString tabCount(qsizetype count);

private:
    void refresh();

    AppState& state_;
    AgentStatus& agent_;
    QToolButton* agentButton_ = nullptr;
    QWidget* multiExec_ = nullptr;
    QLabel* tabs_ = nullptr;
};

} // namespace kol

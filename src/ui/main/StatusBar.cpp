/*
 * Shows the SSH agent's condition, the multi-execution mark and the tab count, which refresh()
 * reads afresh from the agent and the application state. Signals from those two objects trigger
 * it, so the bar keeps no copy of their values. Clicking the agent button or the end of a terminal
 * command asks the agent to probe again, and the bar repaints when the agent reports a change.
 */
#include "ui/main/StatusBar.h"

#include "app/AppState.h"
#include "launch/AgentStatus.h"
#include "model/AppSettings.h"
#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"
#include "ui/main/AppInfo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace kol {

StatusBar::StatusBar(AppState& state, AgentStatus& agent, QWidget* parent)
    : QWidget(parent), state_(state), agent_(agent)
{
    setObjectName(QStringLiteral("statusBar"));
    setFixedHeight(22);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    QFont small = font();
    small.setPointSizeF(9);
    setFont(small);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(14);

    agentButton_ = new QToolButton(this);
    agentButton_->setObjectName(QStringLiteral("agentIndicator"));
    agentButton_->setAutoRaise(true);
    agentButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    agentButton_->setIconSize(QSize(12, 12));
    agentButton_->setFocusPolicy(Qt::TabFocus);
    // The socket path is read at each click, so a path changed in the settings is used by the next
    // probe.
    connect(agentButton_, &QToolButton::clicked, this, [this] { agent_.refresh(state_.settings().agentSocketPath()); });
    row->addWidget(agentButton_);

    // The symbol and the word, both orange.
    const QColor orange(0xE6, 0x7E, 0x22);
    // Symbol and word share one parent widget, so that refresh() shows or hides both with a single
    // call.
    multiExec_ = new QWidget(this);
    multiExec_->setObjectName(QStringLiteral("multiExecIndicator"));
    multiExec_->setAccessibleName(tr("Multi-exécution active"));
    auto* indicator = new QHBoxLayout(multiExec_);
    indicator->setContentsMargins(0, 0, 0, 0);
    indicator->setSpacing(4);
    auto* symbol = new QLabel(multiExec_);
    symbol->setObjectName(QStringLiteral("multiExecSymbol"));
    symbol->setPixmap(SymbolIcons::tinted(QStringLiteral("rectangle.3.group.fill"), orange, 12).pixmap(12, 12));
    indicator->addWidget(symbol);
    auto* word = new QLabel(tr("MultiExec"), multiExec_);
    word->setObjectName(QStringLiteral("multiExecWord"));
    QPalette palette = word->palette();
    palette.setColor(QPalette::WindowText, orange);
    word->setPalette(palette);
    indicator->addWidget(word);
    row->addWidget(multiExec_);
    // The stretch keeps the tab count at the far edge whether or not the multi-execution mark is
    // visible.
    row->addStretch(1);

    tabs_ = new QLabel(this);
    tabs_->setObjectName(QStringLiteral("tabCount"));
    tabs_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(tabs_);

    connect(&agent_, &AgentStatus::changed, this, &StatusBar::refresh);
    // The application's own agent actions (ssh-add in a tab) are seen once their command ends.
    connect(&state_, &AppState::terminalCommandEnded, this, [this] { agent_.refresh(state_.settings().agentSocketPath()); });
    connect(&state_, &AppState::tabsChanged, this, &StatusBar::refresh);
    connect(&state_, &AppState::multiExecChanged, this, &StatusBar::refresh);
    // The signals tell of later changes only; this call fills in the first values.
    refresh();
}

QColor StatusBar::agentColour(const AgentStatus& agent, const QPalette& palette)
{
    switch (agent.state().kind) {
    case AgentStatus::State::Kind::keys:
        return QColor(0x2E, 0xA0, 0x43);
    case AgentStatus::State::Kind::unreachable:
        return QColor(0xD0, 0x31, 0x2D);
    case AgentStatus::State::Kind::empty:
        return QColor(0xE6, 0x7E, 0x22);
    case AgentStatus::State::Kind::unknown:
        // Unknown leaves the switch for the neutral colour below. With no default branch,
        // compilers that check switches over enumerations can point out a kind added later.
        break;
    }
    return palette.color(QPalette::PlaceholderText);
}

QString StatusBar::agentHelp(const AgentStatus& agent)
{
    const AgentStatus::State state = agent.state();
    switch (state.kind) {
    case AgentStatus::State::Kind::unreachable:
        // The message is appended rather than passed through arg(), so a percent sign in it stays
        // as it is.
        return tr("Agent SSH injoignable : ") + state.message;
    case AgentStatus::State::Kind::empty:
        return tr("L'agent ne contient aucune clé : ajoutez-en une avec « ssh-add ~/.ssh/votre_clé ».");
    case AgentStatus::State::Kind::keys:
        // One fingerprint a line, then an empty line and the hint: two keys give four lines.
        return agent.fingerprints().join(QLatin1Char('\n')) + tr("\n\nCliquez pour actualiser.");
    case AgentStatus::State::Kind::unknown:
        break;
    }
    return tr("Cliquez pour actualiser.");
}

QString StatusBar::tabCount(qsizetype count)
{
    // The ending follows the noun directly: for 3 the text is "3 onglet" plus whatever pluralS(3)
    // returns.
    return tr("%1 onglet").arg(count) + AppInfo::pluralS(count);
}

void StatusBar::refresh()
{
    // One colour serves the icon and the text, so the two agree after each refresh.
    const QColor colour = agentColour(agent_, palette());
    agentButton_->setText(agent_.summary());
    agentButton_->setIcon(SymbolIcons::tinted(QStringLiteral("key.fill"), colour, 12));
    // Starting from the button's own palette changes the text colour and leaves its other roles as
    // they were.
    QPalette p = agentButton_->palette();
    p.setColor(QPalette::ButtonText, colour);
    agentButton_->setPalette(p);
    agentButton_->setToolTip(agentHelp(agent_));
    agentButton_->setAccessibleName(agent_.summary());
    multiExec_->setVisible(state_.multiExec());
    tabs_->setText(tabCount(state_.tabs().size()));
}

} // namespace kol

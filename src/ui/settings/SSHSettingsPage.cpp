/*
 * Lets the user choose the agent socket and shows what is known about the agent behind it. The
 * upper section writes to AppSettings, while the lower one only displays AgentStatus, which the
 * test button asks to probe again. Both objects send a changed signal to the same refresh, which
 * recomputes every visible row from the two of them. The page keeps no state of its own beyond its
 * widgets, so a probe's result and a changed setting can arrive in either order.
 */
#include "ui/settings/SSHSettingsPage.h"

#include "launch/AgentStatus.h"
#include "model/AppSettings.h"
#include "ui/brand/InfoMark.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace kol {

namespace {

// Makes a label for values that come from outside the page, such as paths and agent names. Plain
// text keeps characters like "<" from being read as markup, and the text can be selected with the
// mouse for copying. With `caption` the font is reduced to 85 %, so 10 pt becomes 8.5 pt.
QLabel* valueLabel(QWidget* parent, const QString& name, bool caption)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    if (caption) {
        QFont small = label->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        label->setFont(small);
    }
    return label;
}

} // namespace

SSHSettingsPage::SSHSettingsPage(AppSettings& settings, AgentStatus& agent, QWidget* parent)
    : SettingsPage(QStringLiteral("sshSettings"), parent), settings_(settings), agent_(agent)
{
    QFormLayout* keys = addSection(tr("Clés et agent"));
    socket_ = new QComboBox(keys->parentWidget());
    socket_->setObjectName(QStringLiteral("agentSocket"));
    socket_->setAccessibleName(tr("Agent SSH"));
    // Each item carries the choice's string as its data. The handler and refresh both go by that
    // string and not by the index, so the items can change order freely.
    for (AgentSocketChoice choice : allCases<AgentSocketChoice>())
        socket_->addItem(label(choice), toString(choice));
    keys->addRow(new InfoLabel(tr("Agent SSH"),
                               tr("Bitwarden et 1Password se branchent sur l'agent SSH du système : « Agent du système » "
                                  "les couvre aussi. Si ~/.ssh/config a une ligne IdentityAgent, Kolvenmark la suit."),
                               keys->parentWidget()),
                 socket_);
    path_ = new QLineEdit(keys->parentWidget());
    path_->setObjectName(QStringLiteral("customAgentSocketPath"));
    path_->setPlaceholderText(QStringLiteral("~/.ssh/agent.sock"));
    path_->setAccessibleName(tr("Chemin du socket"));
    pathLabel_ = new QLabel(tr("Chemin du socket"), keys->parentWidget());
    keys->addRow(pathLabel_, path_);
    forwarding_ = addToggle(keys, QStringLiteral("defaultAgentForwarding"), tr("Transférer l'agent aux nouvelles sessions"));
    footer_ = addFooter(tr("Cet agent est utilisé pour toutes les connexions, y compris quand l'agent est transféré."),
                        QStringLiteral("agentFooter"));
    // activated is emitted for the user's choice only, so setCurrentIndex in refresh does not
    // write the setting back. An item whose data cannot be turned into a choice leaves the setting
    // alone.
    connect(socket_, &QComboBox::activated, this, [this](int i) {
        if (const std::optional<AgentSocketChoice> choice = fromString<AgentSocketChoice>(socket_->itemData(i).toString()))
            settings_.setAgentSocket(*choice);
    });
    connect(path_, &QLineEdit::textEdited, this, [this](const QString& text) { settings_.setCustomAgentSocketPath(text); });
    connect(forwarding_, &QCheckBox::clicked, this, [this](bool on) { settings_.setDefaultAgentForwarding(on); });

    QFormLayout* state = addSection(tr("État de l'agent"));
    agentTitle_ = new QLabel(tr("Agent"), state->parentWidget());
    agentRow_ = valueLabel(state->parentWidget(), QStringLiteral("agentName"), false);
    state->addRow(agentTitle_, agentRow_);
    socketTitle_ = new QLabel(tr("Socket"), state->parentWidget());
    socketRow_ = valueLabel(state->parentWidget(), QStringLiteral("agentSocketRow"), true);
    state->addRow(socketTitle_, socketRow_);
    auto* probeRow = new QWidget(state->parentWidget());
    auto* probeLine = new QHBoxLayout(probeRow);
    probeLine->setContentsMargins(0, 0, 0, 0);
    test_ = new QPushButton(tr("Tester l'agent"), probeRow);
    test_->setObjectName(QStringLiteral("testAgent"));
    probeLine->addWidget(test_);
    summary_ = valueLabel(probeRow, QStringLiteral("agentSummary"), false);
    summary_->setForegroundRole(QPalette::PlaceholderText);
    probeLine->addWidget(summary_, 1);
    state->addRow(probeRow);
    fingerprints_ = valueLabel(state->parentWidget(), QStringLiteral("agentFingerprints"), true);
    // Undoes the wrapping set by valueLabel: with one fingerprint per line, a wrapped one would
    // look like two.
    fingerprints_->setWordWrap(false);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed font takes over the reduced caption size, which must be read before setFont
    // replaces the font that holds it.
    mono.setPointSizeF(fingerprints_->font().pointSizeF());
    fingerprints_->setFont(mono);
    state->addRow(fingerprints_);
    finish();
    // The path is read at the moment of the click, so the probe goes to the socket chosen by then.
    // Nothing is read back here: the result reaches the page through AgentStatus::changed.
    connect(test_, &QPushButton::clicked, this, [this] { agent_.refresh(settings_.agentSocketPath()); });

    connect(&settings_, &AppSettings::changed, this, &SSHSettingsPage::refresh);
    connect(&agent_, &AgentStatus::changed, this, &SSHSettingsPage::refresh);
    // Fills the rows before any signal has come, and hides those that have nothing to show yet.
    refresh();
}

// Sets every row on each call, including the hidden ones, so nothing from an earlier choice or
// probe lingers.
void SSHSettingsPage::refresh()
{
    const AgentSocketChoice choice = settings_.agentSocket();
    socket_->setCurrentIndex(socket_->findData(toString(choice)));
    const bool custom = choice == AgentSocketChoice::custom;
    // The label is a separate widget in the form, so it is hidden along with its field.
    pathLabel_->setVisible(custom);
    path_->setVisible(custom);
    // Rewriting an equal text would move the cursor to the end while the user is typing in the
    // middle of the path.
    if (path_->text() != settings_.customAgentSocketPath())
        path_->setText(settings_.customAgentSocketPath());
    {
        const QSignalBlocker quiet(forwarding_);
        forwarding_->setChecked(settings_.defaultAgentForwarding());
    }
    // The footer speaks of a specific agent chosen for all connections, so it is left out for the
    // system's own.
    footer_->setVisible(choice != AgentSocketChoice::system);

    // The chosen socket shows at once; the system agent's shows once a probe has found it.
    const std::optional<QString> chosen = settings_.agentSocketPath();
    const std::optional<QString> found = agent_.socketPath();
    // With a chosen path, only the socket row shows. With none chosen but one found by a probe,
    // both the agent and the socket rows show. With neither, both are hidden.
    const bool showAgent = !chosen && found;
    agentTitle_->setVisible(showAgent);
    agentRow_->setVisible(showAgent);
    if (showAgent)
        agentRow_->setText(agent_.agentName() + QStringLiteral(" - ") + agent_.origin());
    // The chosen path takes precedence, so a result left from an earlier probe cannot stand in for
    // it.
    const std::optional<QString> socket = chosen ? chosen : found;
    socketTitle_->setVisible(socket.has_value());
    socketRow_->setVisible(socket.has_value());
    socketRow_->setText(socket.value_or(QString()));

    // One copy of the state serves all the lines below. Before any probe the summary is empty; an
    // unreachable agent adds its message as a tooltip; fingerprints show only when the agent holds
    // keys.
    const AgentStatus::State state = agent_.state();
    summary_->setText(state.kind == AgentStatus::State::Kind::unknown ? QString() : agent_.summary());
    summary_->setToolTip(state.kind == AgentStatus::State::Kind::unreachable ? state.message : QString());
    const bool keys = state.kind == AgentStatus::State::Kind::keys;
    fingerprints_->setVisible(keys);
    fingerprints_->setText(keys ? agent_.fingerprints().join(QLatin1Char('\n')) : QString());
}

} // namespace kol

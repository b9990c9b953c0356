#include "ui/tunnels/TunnelsView.h"

#include "platform/SymbolIcons.h"
#include "tunnels/TunnelCredentials.h"
#include "tunnels/TunnelManager.h"
#include "ui/tunnels/TunnelEditor.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kol {

namespace {

using State = TunnelStatus::State;

const QColor kGreen(0x34, 0xC7, 0x59);
const QColor kOrange(0xFF, 0x95, 0x00);
const QColor kRed(0xFF, 0x3B, 0x30);

QIcon dot(const TunnelStatus& status)
{
    QColor colour = status.state == State::running    ? kGreen
                    : status.state == State::starting ? kOrange
                    : status.state == State::failed   ? kRed
                                                      : QColor(0x8E, 0x8E, 0x93, 128);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(4, 4, 8, 8));
    return QIcon(pixmap);
}

// The status column wraps its text at the column's width instead of cutting it.
class WrappingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::WrapText;
    }
};

constexpr int stateColumnWidth = 160;
constexpr int cellPadding = 5;

bool active(const TunnelStatus& status) { return status.state == State::running || status.state == State::starting; }

// Text shown in a cell is the user's own: plain, never markup.
QString plain(const QString& text)
{
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

TunnelsView::TunnelsView(TunnelManager& manager, TunnelCredentials& credentials, QWidget* parent)
    : QDialog(parent), manager_(manager), credentials_(credentials)
{
    setObjectName(QStringLiteral("tunnelsView"));
    setWindowTitle(tr("Tunnels SSH"));
    setFixedSize(860, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(14, 14, 14, 14);
    headerLayout->setSpacing(2);
    auto* title = new QLabel(tr("Tunnels SSH"), header);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* subtitle = new QLabel(tr("Redirection de ports graphique : le trafic passe par un serveur SSH. L'authentification "
                                   "se fait par clé, par agent SSH ou par mot de passe."),
                                header);
    subtitle->setWordWrap(true);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    headerLayout->addWidget(title);
    headerLayout->addWidget(subtitle);
    layout->addWidget(header);
    auto divider = [this] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    layout->addWidget(divider());

    content_ = new QStackedWidget(this);
    auto* empty = new QWidget(content_);
    empty->setObjectName(QStringLiteral("tunnelsEmpty"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(10);
    emptyLayout->addStretch();
    auto* emptyIcon = new QLabel(empty);
    emptyIcon->setPixmap(SymbolIcons::tinted(QStringLiteral("point.3.connected.trianglepath.dotted"),
                                             palette().color(QPalette::PlaceholderText), 36)
                             .pixmap(36, 36));
    emptyIcon->setAlignment(Qt::AlignCenter);
    auto* emptyTitle = new QLabel(tr("Aucun tunnel"), empty);
    QFont headline = emptyTitle->font();
    headline.setBold(true);
    emptyTitle->setFont(headline);
    emptyTitle->setAlignment(Qt::AlignCenter);
    auto* emptyText = new QLabel(tr("Créez une redirection pour atteindre un service interne depuis cet ordinateur."), empty);
    emptyText->setForegroundRole(QPalette::PlaceholderText);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyIcon);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch();

    table_ = new QTableWidget(0, 6, content_);
    table_->setObjectName(QStringLiteral("tunnelsTable"));
    table_->setAccessibleName(tr("Tunnels"));
    table_->setHorizontalHeaderLabels({QString(), tr("Nom"), tr("Type"), tr("Redirection"), tr("Serveur SSH"), tr("État")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* columns = table_->horizontalHeader();
    columns->setMinimumSectionSize(34);
    columns->setSectionResizeMode(0, QHeaderView::Fixed);
    columns->resizeSection(0, 34);
    // The names are what the user reads first: the spare width goes to them, not to the status,
    // whose failure advice wraps in its row instead.
    columns->setSectionResizeMode(1, QHeaderView::Stretch);
    columns->setSectionResizeMode(2, QHeaderView::Fixed);
    columns->resizeSection(2, 70);
    columns->resizeSection(3, 250);
    columns->setSectionResizeMode(4, QHeaderView::Stretch);
    columns->resizeSection(5, stateColumnWidth);
    columns->setStretchLastSection(false);
    table_->setItemDelegateForColumn(5, new WrappingDelegate(table_));
    content_->addWidget(empty);
    content_->addWidget(table_);
    layout->addWidget(content_, 1);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("tunnelsError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setContentsMargins(14, 0, 14, 4);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, kRed);
    error_->setPalette(red);
    QFont caption = error_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    error_->setFont(caption);
    layout->addWidget(error_);
    layout->addWidget(divider());

    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(12, 12, 12, 12);
    auto* add = new QPushButton(SymbolIcons::icon(QStringLiteral("plus")), tr("Nouveau tunnel"), this);
    add->setObjectName(QStringLiteral("newTunnel"));
    startAll_ = new QPushButton(SymbolIcons::icon(QStringLiteral("play.fill")), tr("Tout démarrer"), this);
    startAll_->setObjectName(QStringLiteral("startAll"));
    stopAll_ = new QPushButton(SymbolIcons::icon(QStringLiteral("stop.fill")), tr("Tout arrêter"), this);
    stopAll_->setObjectName(QStringLiteral("stopAll"));
    auto* close = new QPushButton(tr("Fermer"), this);
    close->setObjectName(QStringLiteral("closeTunnels"));
    for (QPushButton* b : {add, startAll_, stopAll_, close})
        b->setAutoDefault(false);
    bar->addWidget(add);
    bar->addWidget(startAll_);
    bar->addWidget(stopAll_);
    bar->addStretch();
    bar->addWidget(close);
    layout->addLayout(bar);

    connect(add, &QPushButton::clicked, this, [this] { edit(newTunnel(), true); });
    connect(startAll_, &QPushButton::clicked, this, [this] { manager_.startAll(); });
    connect(stopAll_, &QPushButton::clicked, this, [this] { manager_.stopAll(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (row >= 0 && row < manager_.tunnels().size())
            edit(manager_.tunnels()[row], false);
    });
    connect(table_, &QTableWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        fillContextMenu(menu, table_->rowAt(at.y()));
        if (!menu.isEmpty())
            menu.exec(table_->viewport()->mapToGlobal(at));
    });
    // Redrawn on the next turn: a row's own button may be what changed the manager.
    connect(&manager_, &TunnelManager::changed, this, &TunnelsView::refresh, Qt::QueuedConnection);
    connect(&credentials_, &TunnelCredentials::changed, this, &TunnelsView::refresh, Qt::QueuedConnection);
    refresh();
}

QString TunnelsView::displayTarget(const Tunnel& tunnel, const TunnelCredentials& credentials)
{
    if (tunnel.sshUser.isEmpty() && tunnel.usesPassword()) {
        if (const auto c = credentials.credential(tunnel.credentialID); c && !c->username.isEmpty()) {
            Tunnel copy = tunnel;
            copy.sshUser = c->username;
            return copy.sshTarget();
        }
    }
    return tunnel.sshTarget();
}

QString TunnelsView::shownStatus(const TunnelStatus& status)
{
    QString shown = statusText(status);
    if (status.state != State::failed)
        return shown;
    // Two lines at most, the whole message in the tooltip. The last line is kept: that is where
    // the advice of what to do goes.
    const QStringList lines = shown.split(QLatin1Char('\n'));
    if (lines.size() > 2)
        shown = lines.first() + QStringLiteral("…\n") + lines.last();
    return shown;
}

QString TunnelsView::statusText(const TunnelStatus& status)
{
    switch (status.state) {
    case State::stopped: return tr("Arrêté");
    case State::starting: return tr("Démarrage…");
    case State::running: return tr("Actif");
    case State::failed: return status.message;
    }
    return QString();
}

Tunnel TunnelsView::duplicated(const Tunnel& tunnel)
{
    Tunnel copy = tunnel;
    copy.id = QUuid::createUuid();
    copy.name = (tunnel.name.isEmpty() ? tunnel.summary() : tunnel.name) + tr(" (copie)");
    return copy;
}

Tunnel TunnelsView::newTunnel() { return Tunnel(); }

void TunnelsView::edit(const Tunnel& tunnel, bool isNew)
{
    if (editor_)
        return;
    editor_ = new TunnelEditor(manager_, credentials_, tunnel, isNew, this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->open();
}

void TunnelsView::fillContextMenu(QMenu& menu, int row)
{
    if (row < 0 || row >= manager_.tunnels().size())
        return;
    const QUuid id = manager_.tunnels()[row].id;
    const auto find = [this, id] { return manager_.tunnel(id); };
    menu.addAction(tr("Modifier…"), this, [this, find] {
        if (const auto t = find())
            edit(*t, false);
    });
    menu.addAction(tr("Dupliquer"), this, [this, find] {
        if (const auto t = find())
            manager_.upsert(duplicated(*t));
    });
    const TunnelStatus status = manager_.state(id);
    if (openSyncSettings && status.state == State::failed &&
        status.message.contains(QStringLiteral("Réglages › Synchronisation"))) {
        menu.addAction(tr("Ouvrir Réglages › Synchronisation"), this, [this] {
            if (openSyncSettings)
                openSyncSettings();
        });
    }
    menu.addSeparator();
    QAction* remove = menu.addAction(tr("Supprimer"), this, [this, find] {
        if (const auto t = find())
            manager_.remove(*t);
    });
    remove->setIcon(SymbolIcons::tinted(QStringLiteral("trash"), kRed));
}

void TunnelsView::refresh()
{
    const QList<Tunnel>& tunnels = manager_.tunnels();
    content_->setCurrentIndex(tunnels.isEmpty() ? 0 : 1);
    startAll_->setEnabled(!tunnels.isEmpty());
    stopAll_->setEnabled(manager_.runningCount() > 0);
    error_->setVisible(!manager_.lastError().isEmpty());
    error_->setText(manager_.lastError());

    table_->setRowCount(static_cast<int>(tunnels.size()));
    const QFont mono = [&] {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSizeF(table_->font().pointSizeF() * 0.95);
        return f;
    }();
    for (int row = 0; row < tunnels.size(); ++row) {
        const Tunnel& t = tunnels[row];
        const TunnelStatus status = manager_.state(t);
        auto* button = new QToolButton(table_);
        button->setObjectName(QStringLiteral("startStop"));
        button->setAutoRaise(true);
        button->setIconSize(QSize(20, 20));
        const bool on = active(status);
        button->setIcon(SymbolIcons::tinted(on ? QStringLiteral("stop.circle.fill") : QStringLiteral("play.circle.fill"),
                                            on ? kRed : kGreen, 20));
        button->setToolTip(on ? tr("Arrêter") : tr("Démarrer"));
        button->setAccessibleName(on ? tr("Arrêter") : tr("Démarrer"));
        const QUuid id = t.id;
        connect(button, &QToolButton::clicked, this, [this, id, on] {
            if (const auto current = manager_.tunnel(id))
                on ? manager_.stop(*current) : manager_.start(*current);
        });
        table_->setCellWidget(row, 0, button);

        auto* name = new QTableWidgetItem(dot(status), t.name.isEmpty() ? t.summary() : t.name);
        auto* kind = new QTableWidgetItem(shortLabel(t.kind));
        auto* summary = new QTableWidgetItem(t.summary());
        summary->setFont(mono);
        summary->setToolTip(plain(t.summary()));
        const QString target = displayTarget(t, credentials_);
        auto* server = new QTableWidgetItem(target);
        server->setToolTip(plain(target));
        const QString shown = shownStatus(status);
        auto* state = new QTableWidgetItem(shown);
        state->setForeground(status.state == State::running    ? kGreen
                             : status.state == State::starting ? kOrange
                             : status.state == State::failed   ? kRed
                                                               : palette().color(QPalette::PlaceholderText));
        if (status.state == State::failed)
            state->setToolTip(plain(status.message));
        table_->setItem(row, 1, name);
        table_->setItem(row, 2, kind);
        table_->setItem(row, 3, summary);
        table_->setItem(row, 4, server);
        table_->setItem(row, 5, state);
        // A failure's lines wrap within the column: the row is as tall as they need.
        const int textWidth = table_->horizontalHeader()->sectionSize(5) - 2 * cellPadding;
        const int textHeight = status.state == State::failed
                                   ? table_->fontMetrics()
                                         .boundingRect(QRect(0, 0, std::max(textWidth, 1), 100000), Qt::TextWordWrap, shown)
                                         .height()
                                   : 0;
        table_->setRowHeight(row, std::max(28, textHeight + 2 * cellPadding));
    }
    // Rows are not kept selected: the status colours stay readable.
    table_->clearSelection();
    table_->setCurrentCell(-1, -1);
}

} // namespace kol

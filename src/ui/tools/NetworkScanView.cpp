#include "ui/tools/NetworkScanView.h"

#include "ui/brand/Brand.h"

#include "app/AppState.h"
#include "model/AppSettings.h"
#include "model/SessionType.h"
#include "platform/Clipboard.h"
#include "platform/SymbolIcons.h"
#include "tools/ScanTarget.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

namespace {

using NetworkScanRules::PortMode;

QFont caption(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

// Every text of a row comes from the network or the user: shown as plain text.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

enum Column { addressColumn, nameColumn, firstPortColumn };

// A text wrapped over at most two lines, the second ending in "…" when the text is longer.
class TwoLineLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text)
    {
        full_ = text;
        setToolTip(text);
        fit();
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    void fit()
    {
        const QFontMetrics metrics(font());
        const int width = std::max(40, contentsRect().width());
        QTextLayout layout(full_, font());
        layout.beginLayout();
        QStringList lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (lines.size() == 1) {
                lines.append(metrics.elidedText(full_.mid(line.textStart()), Qt::ElideRight, width));
                break;
            }
            lines.append(full_.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        setText(lines.join(u'\n'));
    }
    QString full_;
};

} // namespace

NetworkScanView::NetworkScanView(AppState& state, QWidget* parent, NetworkScanner::Probe probe,
                                 NetworkScanner::ReverseLookup reverse)
    : QDialog(parent), state_(state), scanner_(std::move(probe), std::move(reverse))
{
    setObjectName(QStringLiteral("networkScanView"));
    setWindowTitle(tr("Scanner réseau"));
    setFixedSize(900, 560);
    openSession = [this](const Session& session) { state_.open(session, false); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* controls = new QWidget(this);
    auto* controlsLayout = new QVBoxLayout(controls);
    controlsLayout->setContentsMargins(14, 14, 14, 14);
    controlsLayout->setSpacing(10);

    auto* targetRow = new QHBoxLayout;
    auto* targetLabel = new QLabel(tr("Cible"), controls);
    target_ = new QLineEdit(LocalNetwork::subnet().value_or(QStringLiteral("192.168.1.0/24")), controls);
    target_->setObjectName(QStringLiteral("scanTarget"));
    target_->setAccessibleName(tr("Cible"));
    target_->setPlaceholderText(tr("192.168.1.0/24, 10.0.0.5-40, serveur.local"));
    targetLabel->setBuddy(target_);
    startStop_ = new QPushButton(tr("Lancer l'analyse"), controls);
    startStop_->setObjectName(QStringLiteral("scanStartStop"));
    // Return anywhere in the window starts (or restarts) the scan: see keyPressEvent. The button
    // itself is no default button, else the same Return would also press "Arrêter".
    startStop_->setAutoDefault(false);
    targetRow->addWidget(targetLabel);
    targetRow->addWidget(target_, 1);
    targetRow->addWidget(startStop_);
    controlsLayout->addLayout(targetRow);
    connect(startStop_, &QPushButton::clicked, this, [this] {
        if (scanner_.isRunning())
            scanner_.stop();
        else
            start();
    });

    auto* portsRow = new QHBoxLayout;
    auto* portsLabel = new QLabel(tr("Ports"), controls);
    auto* picker = new QWidget(controls);
    picker->setObjectName(QStringLiteral("scanPortModes"));
    picker->setFixedWidth(380);
    auto* pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(0);
    modes_ = new QButtonGroup(this);
    modes_->setExclusive(true);
    for (PortMode mode : {PortMode::sessions, PortMode::common, PortMode::custom}) {
        auto* button = new QToolButton(picker);
        button->setObjectName(QStringLiteral("scanPortMode%1").arg(int(mode)));
        button->setText(NetworkScanRules::label(mode));
        button->setAccessibleName(NetworkScanRules::label(mode));
        button->setCheckable(true);
        button->setChecked(mode == mode_);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        modes_->addButton(button, int(mode));
        pickerLayout->addWidget(button);
    }
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) { setMode(PortMode(id)); });
    customPorts_ = new QLineEdit(QStringLiteral("22,80,443,3389"), controls);
    customPorts_->setObjectName(QStringLiteral("scanCustomPorts"));
    customPorts_->setAccessibleName(tr("Ports personnalisés"));
    customPorts_->setPlaceholderText(tr("22,80,8000-8010"));
    portsDescription_ = new TwoLineLabel(controls);
    portsDescription_->setObjectName(QStringLiteral("scanPortsDescription"));
    portsDescription_->setFont(caption(font()));
    portsDescription_->setForegroundRole(QPalette::PlaceholderText);
    portsDescription_->setTextFormat(Qt::PlainText);
    portsDescription_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    portsDescription_->setMinimumWidth(1);
    portsRow->addWidget(portsLabel);
    portsRow->addWidget(picker);
    portsRow->addWidget(customPorts_, 1);
    portsRow->addWidget(portsDescription_, 1);
    controlsLayout->addLayout(portsRow);

    progressRow_ = new QWidget(controls);
    auto* progressLayout = new QVBoxLayout(progressRow_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(2);
    progress_ = new QProgressBar(progressRow_);
    progress_->setObjectName(QStringLiteral("scanProgress"));
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progressText_ = new QLabel(progressRow_);
    progressText_->setTextFormat(Qt::PlainText);
    progressText_->setObjectName(QStringLiteral("scanProgressText"));
    progressText_->setFont(caption(font()));
    progressLayout->addWidget(progress_);
    progressLayout->addWidget(progressText_);
    controlsLayout->addWidget(progressRow_);

    error_ = new QLabel(controls);
    error_->setObjectName(QStringLiteral("scanError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    QPalette errorPalette = error_->palette();
    errorPalette.setColor(QPalette::WindowText, StandardColour::red());
    error_->setPalette(errorPalette);
    controlsLayout->addWidget(error_);
    layout->addWidget(controls);
    layout->addWidget(Brand::divider(this));

    QStringList headers{tr("Adresse IP"), tr("Nom")};
    for (const NetworkScanRules::Column& column : NetworkScanRules::columns())
        headers.append(column.title);
    headers.append(tr("Autres ports"));
    table_ = new QTableWidget(0, int(headers.size()), this);
    table_->setObjectName(QStringLiteral("scanHosts"));
    table_->setAccessibleName(tr("Hôtes trouvés"));
    table_->setHorizontalHeaderLabels(headers);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* columns = table_->horizontalHeader();
    columns->setMinimumSectionSize(36);
    columns->resizeSection(addressColumn, 120);
    columns->resizeSection(nameColumn, 220);
    for (int i = 0; i < NetworkScanRules::columns().size(); ++i) {
        columns->setSectionResizeMode(firstPortColumn + i, QHeaderView::Fixed);
        columns->resizeSection(firstPortColumn + i, NetworkScanRules::columns()[i].width + 14);
    }
    columns->setStretchLastSection(true);
    layout->addWidget(table_, 1);
    emptyText_ = new QLabel(tr("Les hôtes qui répondent sur au moins un port apparaissent ici."), table_->viewport());
    emptyText_->setObjectName(QStringLiteral("scanEmpty"));
    emptyText_->setForegroundRole(QPalette::PlaceholderText);
    emptyText_->setAlignment(Qt::AlignCenter);
    auto* emptyLayout = new QVBoxLayout(table_->viewport());
    emptyLayout->addWidget(emptyText_);
    connect(table_, &QTableWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        const int row = table_->rowAt(point.y());
        if (row < 0 || row >= shown_.size())
            return;
        QMenu menu(this);
        fillContextMenu(menu, shown_[row].address);
        menu.exec(table_->viewport()->mapToGlobal(point));
    });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { openRow(row); });
    table_->installEventFilter(this);

    Brand::addClosingRow(this, layout, QStringLiteral("scanClose"));

    connect(&scanner_, &NetworkScanner::changed, this, &NetworkScanView::scheduleRefresh);
    setMode(mode_);
    refresh();
}

NetworkScanView::~NetworkScanView() { scanner_.stop(); }

void NetworkScanView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        start();
        return;
    }
    QDialog::keyPressEvent(event); // Escape closes
}

bool NetworkScanView::eventFilter(QObject* watched, QEvent* event)
{
    // On the table, Return is the row's primary action, as a double-click.
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            openRow(table_->currentRow());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void NetworkScanView::done(int result)
{
    scanner_.stop(); // no scan outlives its window
    QDialog::done(result);
}

void NetworkScanView::setMode(PortMode mode)
{
    mode_ = mode;
    if (QAbstractButton* button = modes_->button(int(mode)))
        button->setChecked(true);
    customPorts_->setVisible(mode == PortMode::custom);
    portsDescription_->setVisible(mode != PortMode::custom);
    static_cast<TwoLineLabel*>(portsDescription_)->setFullText(NetworkScanRules::portsDescription(mode));
}

void NetworkScanView::start()
{
    QList<uint16_t> ports = NetworkScanRules::fixedPorts(mode_);
    if (mode_ == PortMode::custom) {
        try {
            ports = ScanTarget::parsePorts(customPorts_->text());
        } catch (const ScanTargetError& failure) {
            scanner_.setError(failure.message());
            return;
        }
    }
    scanner_.start(target_->text(), ports);
}

void NetworkScanView::scheduleRefresh()
{
    // A fast scan reports hundreds of probes a second: the window redraws at most every 50 ms.
    if (refreshPending_)
        return;
    refreshPending_ = true;
    QTimer::singleShot(50, this, [this] {
        refreshPending_ = false;
        refresh();
    });
}

void NetworkScanView::refresh()
{
    const bool running = scanner_.isRunning();
    startStop_->setText(running ? tr("Arrêter") : tr("Lancer l'analyse"));
    const qsizetype count = scanner_.hosts().size();
    progressRow_->setVisible(running || scanner_.total() > 0);
    progress_->setValue(int(scanner_.fraction() * 1000));
    progressText_->setText(running ? tr("Analyse en cours - %1 hôte(s) trouvé(s)").arg(count)
                                   : tr("Terminé - %1 hôte(s) avec au moins un port ouvert").arg(count));
    error_->setVisible(scanner_.error().has_value());
    error_->setText(scanner_.error().value_or(QString()));
    emptyText_->setVisible(count == 0 && !running);
    if (shown_ != scanner_.hosts())
        refreshTable();
}

void NetworkScanView::refreshTable()
{
    QString selected;
    if (const int row = table_->currentRow(); row >= 0 && row < shown_.size() && table_->selectionModel()->hasSelection())
        selected = shown_[row].address;
    shown_ = scanner_.hosts();
    table_->setRowCount(int(shown_.size()));
    const QIcon yes = SymbolIcons::tinted(QStringLiteral("checkmark.circle.fill"), StandardColour::green());
    QColor faint = palette().color(QPalette::PlaceholderText);
    faint.setAlphaF(0.4);
    const QIcon no = SymbolIcons::tinted(QStringLiteral("minus"), faint);
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (int row = 0; row < shown_.size(); ++row) {
        const ScanHost& host = shown_[row];
        QTableWidgetItem* address = cell(host.address);
        address->setFont(mono);
        table_->setItem(row, addressColumn, address);
        table_->setItem(row, nameColumn, cell(host.name));
        for (int i = 0; i < NetworkScanRules::columns().size(); ++i) {
            const NetworkScanRules::Column& column = NetworkScanRules::columns()[i];
            const bool open = std::any_of(column.ports.begin(), column.ports.end(),
                                          [&](uint16_t port) { return host.openPorts.contains(port); });
            QTableWidgetItem* mark = cell(QString());
            mark->setIcon(open ? yes : no);
            mark->setData(Qt::UserRole, open);
            mark->setData(Qt::AccessibleTextRole, open ? tr("ouvert") : tr("fermé"));
            table_->setItem(row, firstPortColumn + i, mark);
        }
        const QString otherPorts = NetworkScanRules::otherPorts(host);
        QTableWidgetItem* others = cell(otherPorts);
        others->setFont(caption(font()));
        // The column is narrow: the whole list, one port a line, is in the tooltip.
        if (!otherPorts.isEmpty())
            others->setToolTip(otherPorts.split(QStringLiteral(", ")).join(u'\n'));
        table_->setItem(row, firstPortColumn + int(NetworkScanRules::columns().size()), others);
        if (host.address == selected)
            table_->selectRow(row);
    }
}

void NetworkScanView::openRow(int row)
{
    if (row < 0 || row >= shown_.size())
        return;
    const std::optional<ScanHost> found = host(shown_[row].address);
    if (!found)
        return;
    const QList<NetworkScanRules::Opener> openers = NetworkScanRules::openers(*found);
    if (!openers.isEmpty()) // a host without opener does nothing
        open(*found, openers.first());
}

std::optional<ScanHost> NetworkScanView::host(const QString& address) const
{
    for (const ScanHost& host : scanner_.hosts())
        if (host.address == address)
            return host;
    return std::nullopt;
}

void NetworkScanView::fillContextMenu(QMenu& menu, const QString& address)
{
    const std::optional<ScanHost> found = host(address);
    if (!found)
        return;
    for (const NetworkScanRules::Opener& opener : NetworkScanRules::openers(*found)) {
        const ScanHost host = *found;
        menu.addAction(tr("Ouvrir en ") + label(opener.type), this, [this, host, opener] { open(host, opener); });
    }
    menu.addSeparator();
    menu.addAction(tr("Copier l'adresse"), this, [address] {
        SystemPasteboard::instance().clear();
        SystemPasteboard::instance().setText(address, false);
    });
}

void NetworkScanView::open(const ScanHost& host, const NetworkScanRules::Opener& opener)
{
    const Session session = NetworkScanRules::sessionFor(host, opener, state_.settings().defaultUsername(),
                                                         state_.settings().defaultAgentForwarding());
    const std::function<void(const Session&)> handOver = openSession;
    accept(); // the window closes first; the state reports a refusal itself
    if (handOver)
        handOver(session);
}

} // namespace kol

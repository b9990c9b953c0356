#include "ui/tools/PacketCaptureView.h"

#include "model/AppPaths.h"
#include "platform/Error.h"
#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"
#include "ui/brand/FilePanel.h"
#include "ui/tools/PacketTableModel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QStyle>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace kol {

namespace {

QLabel* secondary(const QString& text, QWidget* parent, int pointDelta = 0)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (pointDelta != 0) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() + pointDelta);
        label->setFont(font);
    }
    return label;
}

QLabel* heading(const QString& text, QWidget* parent, double scale = 1.15)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

// Spaces and tabs only: a line break inside the field is not the user's padding.
QString trimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// One bar of a card: its width follows the row's share of the card's largest value.
class Bar : public QWidget {
public:
    Bar(double share, QWidget* parent) : QWidget(parent), share_(share) { setFixedHeight(5); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor colour = Brand::accent(palette());
        colour.setAlphaF(0.7);
        const double width = std::max(3.0, double(this->width()) * share_);
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, width, height()), 2.5, 2.5);
        painter.fillPath(path, colour);
    }

private:
    double share_;
};

QWidget* barCard(const QString& title, const QList<QPair<QString, int64_t>>& rows, QWidget* parent)
{
    auto* card = new QWidget(parent);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(heading(title, card, 1.0));
    int64_t scale = 1;
    for (const auto& row : rows)
        scale = std::max(scale, row.second);
    for (const auto& row : rows) {
        auto* line = new QHBoxLayout;
        auto* name = new QLabel(row.first, card);
        name->setTextFormat(Qt::PlainText);
        name->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(name);
        line->addStretch();
        line->addWidget(secondary(PacketCaptureView::size(row.second), card, -1));
        column->addLayout(line);
        column->addWidget(new Bar(double(row.second) / double(scale), card));
    }
    column->addStretch();
    return card;
}

const QColor kRed(0xd7, 0x00, 0x15);
const QColor kOrange(0xc9, 0x34, 0x00);
const QColor kGreen(0x24, 0x8a, 0x3d);

QWidget* symbolRow(const QString& symbol, const QColor& colour, const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* sign = new QLabel(row);
    sign->setPixmap(SymbolIcons::tinted(symbol, colour, 16).pixmap(16, 16));
    line->addWidget(sign, 0, Qt::AlignTop);
    auto* label = new QLabel(text, row);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    line->addWidget(label, 1);
    return row;
}

QTableWidgetItem* cell(const QString& text, const QString& tip = QString())
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (!tip.isEmpty())
        item->setToolTip(tip);
    return item;
}

} // namespace

PacketCaptureView::PacketCaptureView(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("packetCaptureView"));
    setWindowTitle(tr("Capture du réseau"));
    setFixedSize(1020, 700);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 16, 16, 16);
    headerColumn->setSpacing(4);
    headerColumn->addWidget(heading(tr("Capture du réseau"), header, 1.35));
    headerColumn->addWidget(secondary(
        tr("Voyez ce qui passe sur le réseau de cet ordinateur : quelles machines, quels services, quels sites. "
           "Rien n'est envoyé nulle part, et la capture n'est pas gardée tant que vous ne l'enregistrez pas."),
        header));
    root->addWidget(header);
    root->addWidget(Brand::divider(this));

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(16, 10, 16, 10);
    controls->setSpacing(12);
    controls->addWidget(new QLabel(tr("Carte réseau"), this));
    interface_ = new QComboBox(this);
    interface_->setObjectName(QStringLiteral("interface"));
    interface_->setFixedWidth(270 - 80);
    controls->addWidget(interface_);
    controls->addWidget(new QLabel(tr("Observer"), this));
    presetBox_ = new QComboBox(this);
    presetBox_->setObjectName(QStringLiteral("preset"));
    presetBox_->setFixedWidth(330 - 70);
    for (int i = 0; i <= int(Preset::port); ++i)
        presetBox_->addItem(presetTitle(Preset(i)));
    controls->addWidget(presetBox_);
    machine_ = new QLineEdit(this);
    machine_->setObjectName(QStringLiteral("machine"));
    machine_->setPlaceholderText(tr("192.168.1.20 ou nas.local"));
    machine_->setFixedWidth(170);
    controls->addWidget(machine_);
    port_ = new QLineEdit(this);
    port_->setObjectName(QStringLiteral("port"));
    port_->setPlaceholderText(QStringLiteral("443"));
    port_->setFixedWidth(70);
    controls->addWidget(port_);
    controls->addStretch();
    main_ = new QPushButton(this);
    main_->setObjectName(QStringLiteral("mainButton"));
    controls->addWidget(main_);
    root->addLayout(controls);

    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setObjectName(QStringLiteral("message"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setContentsMargins(16, 0, 16, 8);
    root->addWidget(message_);
    auto* detailsRow = new QHBoxLayout();
    detailsRow->setContentsMargins(16, 0, 16, 8);
    detailsRow->setSpacing(8);
    detailsButton_ = new QPushButton(tr("Détails"), this);
    detailsButton_->setObjectName(QStringLiteral("messageDetailsButton"));
    detailsButton_->setAccessibleName(tr("Afficher les détails de l'erreur"));
    detailsButton_->setFlat(true);
    detailsButton_->setCheckable(true);
    detailsButton_->setCursor(Qt::PointingHandCursor);
    detailsRow->addWidget(detailsButton_, 0, Qt::AlignLeft | Qt::AlignTop);
    details_ = new QLabel(this);
    details_->setObjectName(QStringLiteral("messageDetails"));
    details_->setTextFormat(Qt::PlainText);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details_->setWordWrap(true);
    details_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    details_->setForegroundRole(QPalette::PlaceholderText);
    detailsRow->addWidget(details_, 1);
    root->addLayout(detailsRow);
    connect(detailsButton_, &QPushButton::toggled, this, [this](bool on) {
        details_->setVisible(on);
        detailsButton_->setText(on ? tr("Masquer les détails") : tr("Détails"));
    });
    root->addWidget(Brand::divider(this));

    area_ = new QStackedWidget(this);
    // Empty state.
    auto* empty = new QWidget(area_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(30, 30, 30, 30);
    emptyColumn->setSpacing(14);
    emptyColumn->addStretch();
    auto* wave = new QLabel(empty);
    // Shaded, not flat-tinted: the themed monitor icon is filled and would become a plain block.
    wave->setPixmap(SymbolIcons::shaded(QStringLiteral("waveform.path.ecg"), palette().color(QPalette::PlaceholderText), 44)
                        .pixmap(44, 44));
    wave->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(wave);
    emptyTitle_ = heading(QString(), empty, 1.0);
    emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle_);
    emptySteps_ = new QWidget(empty);
    auto* steps = new QVBoxLayout(emptySteps_);
    steps->setSpacing(6);
    for (const QString& step :
         {tr("1. Choisissez ce que vous voulez observer (ou laissez « Tout le trafic »)."),
          tr("2. Cliquez sur « Démarrer la capture » : le système demande votre mot de passe."),
          tr("3. Faites ce que vous voulez observer : ouvrir une page web, lancer une connexion…"),
          tr("4. Cliquez sur « Arrêter » : un résumé dit qui a parlé à qui, avec quoi, et ce qui a échoué.")})
        steps->addWidget(secondary(step, emptySteps_));
    steps->addSpacing(8);
    steps->addWidget(secondary(tr("Vous pouvez aussi ouvrir une capture déjà faite (fichier .pcap de tcpdump ou de "
                                  "Wireshark), sans mot de passe."),
                               emptySteps_, -1));
    for (QLabel* label : emptySteps_->findChildren<QLabel*>())
        label->setWordWrap(false);
    emptyColumn->addWidget(emptySteps_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch();
    area_->addWidget(empty);

    // Results.
    auto* results = new QWidget(area_);
    auto* resultsColumn = new QVBoxLayout(results);
    resultsColumn->setContentsMargins(0, 0, 0, 0);
    resultsColumn->setSpacing(0);
    tabs_ = new QTabBar(results);
    tabs_->setObjectName(QStringLiteral("tabs"));
    tabs_->addTab(tr("Résumé"));
    tabs_->addTab(tr("Conversations"));
    tabs_->addTab(tr("Paquets"));
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(10, 10, 10, 10);
    tabRow->addStretch();
    tabRow->addWidget(tabs_);
    tabRow->addStretch();
    resultsColumn->addLayout(tabRow);
    tabPages_ = new QStackedWidget(results);
    resultsColumn->addWidget(tabPages_, 1);

    auto* summaryScroll = new QScrollArea(tabPages_);
    summaryScroll->setWidgetResizable(true);
    summary_ = new QWidget(summaryScroll);
    summary_->setObjectName(QStringLiteral("summary"));
    summaryLayout_ = new QVBoxLayout(summary_);
    summaryLayout_->setContentsMargins(20, 20, 20, 20);
    summaryLayout_->setSpacing(18);
    summaryScroll->setWidget(summary_);
    tabPages_->addWidget(summaryScroll);

    // A list page: its search field on top, the column below for the list.
    auto searchedPage = [this](const QString& placeholder, const QString& fieldName, QLineEdit*& field) {
        auto* page = new QWidget(tabPages_);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        field = new QLineEdit(page);
        field->setObjectName(fieldName);
        field->setPlaceholderText(placeholder);
        field->setClearButtonEnabled(true);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(12, 0, 12, 8);
        row->addWidget(field);
        column->addLayout(row);
        return std::pair{page, column};
    };
    auto [conversationsPage, conversationsColumn] = searchedPage(
        tr("Rechercher (service, machine, site)"), QStringLiteral("conversationSearch"), conversationSearch_);
    conversations_ = new QTableWidget(0, 6, conversationsPage);
    conversations_->setObjectName(QStringLiteral("conversations"));
    conversations_->setHorizontalHeaderLabels(
        {tr("Service"), tr("Avec"), tr("Paquets"), tr("Envoyé"), tr("Reçu"), tr("Durée")});
    conversations_->setSelectionMode(QAbstractItemView::NoSelection);
    conversations_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    conversations_->verticalHeader()->hide();
    conversations_->setTextElideMode(Qt::ElideMiddle);
    for (int column : {0, 1, 2, 3, 4, 5})
        conversations_->setColumnWidth(column, std::array{260, 300, 70, 80, 80, 80}[column]);
    conversations_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    conversationsColumn->addWidget(conversations_);
    tabPages_->addWidget(conversationsPage);

    auto [packetsPage, packetsColumn] =
        searchedPage(tr("Rechercher dans les paquets"), QStringLiteral("packetSearch"), packetSearch_);
    packets_ = new QTableView(packetsPage);
    packets_->setObjectName(QStringLiteral("packets"));
    packetModel_ = new PacketTableModel(session_, packets_);
    packets_->setModel(packetModel_);
    // Every row has the one height of the font: the table then never measures rows it does not show.
    packets_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    packets_->setWordWrap(false);
    packets_->setSelectionMode(QAbstractItemView::SingleSelection);
    packets_->setSelectionBehavior(QAbstractItemView::SelectRows);
    packets_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    packets_->verticalHeader()->hide();
    packets_->setTextElideMode(Qt::ElideMiddle);
    packets_->horizontalHeader()->setStretchLastSection(true);
    for (int column : {0, 1, 2, 3, 4, 5})
        packets_->setColumnWidth(column, std::array{56, 80, 150, 150, 52, 56}[column]);
    packetsColumn->addWidget(packets_, 1);
    detail_ = new QWidget(packetsPage);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setFixedHeight(160);
    auto* detailRow = new QHBoxLayout(detail_);
    detailRow->setContentsMargins(10, 10, 10, 10);
    detailRow->setSpacing(16);
    auto* detailText = new QWidget(detail_);
    detailText->setFixedWidth(330);
    auto* detailColumn = new QVBoxLayout(detailText);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(4);
    detailInfo_ = heading(QString(), detailText, 1.0);
    detailService_ = secondary(QString(), detailText);
    detailRoute_ = new QLabel(detailText);
    detailRoute_->setTextFormat(Qt::PlainText);
    detailRoute_->setWordWrap(true);
    detailLengths_ = secondary(QString(), detailText, -1);
    for (QLabel* label : {detailInfo_, detailService_, detailRoute_, detailLengths_}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        detailColumn->addWidget(label);
    }
    detailColumn->addStretch();
    detailRow->addWidget(detailText);
    hex_ = new QPlainTextEdit(detail_);
    hex_->setObjectName(QStringLiteral("hexDump"));
    hex_->setReadOnly(true);
    hex_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(9);
    hex_->setFont(mono);
    detailRow->addWidget(hex_, 1);
    packetsColumn->addWidget(Brand::divider(packetsPage));
    packetsColumn->addWidget(detail_);
    tabPages_->addWidget(packetsPage);
    area_->addWidget(results);
    root->addWidget(area_, 1);
    root->addWidget(Brand::divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->setSpacing(12);
    status_ = secondary(QString(), this, -1);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(false);
    footer->addWidget(status_);
    footer->addStretch();
    open_ = new QPushButton(tr("Ouvrir un fichier .pcap…"), this);
    save_ = new QPushButton(tr("Enregistrer pour Wireshark…"), this);
    clear_ = new QPushButton(tr("Effacer"), this);
    auto* close = new QPushButton(tr("Fermer"), this);
    open_->setObjectName(QStringLiteral("open"));
    save_->setObjectName(QStringLiteral("save"));
    clear_->setObjectName(QStringLiteral("clear"));
    close->setObjectName(QStringLiteral("close"));
    for (QPushButton* button : {open_, save_, clear_, close}) {
        button->setAutoDefault(false);
        footer->addWidget(button);
    }
    root->addLayout(footer);

    connect(&session_, &CaptureSession::changed, this, &PacketCaptureView::refresh);
    connect(interface_, &QComboBox::activated, this, [this](int index) {
        session_.setInterfaceName(interface_->itemData(index).toString());
    });
    connect(presetBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        preset_ = Preset(index);
        refreshControls();
    });
    connect(main_, &QPushButton::clicked, this, [this] {
        if (session_.isCapturing())
            session_.stop();
        else
            startCapture();
    });
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        tabPages_->setCurrentIndex(index);
        refreshTab();
    });
    // One search text serves both lists.
    auto searchChanged = [this](const QString& text) {
        for (QLineEdit* field : {conversationSearch_, packetSearch_})
            if (field->text() != text)
                field->setText(text);
        refreshTab();
    };
    connect(conversationSearch_, &QLineEdit::textChanged, this, searchChanged);
    connect(packetSearch_, &QLineEdit::textChanged, this, searchChanged);
    connect(packets_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList rows = packets_->selectionModel()->selectedRows();
        if (!rows.isEmpty())
            selection_ = packetModel_->idAt(rows.first().row());
        refreshDetail();
    });
    connect(open_, &QPushButton::clicked, this, &PacketCaptureView::openFile);
    connect(save_, &QPushButton::clicked, this, &PacketCaptureView::saveFile);
    connect(clear_, &QPushButton::clicked, this, [this] { session_.clear(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &PacketCaptureView::refreshStatus);
    tick_.start();

    session_.loadInterfaces();
    int widest = 0;
    for (const CaptureInterface& entry : session_.interfaces()) {
        interface_->addItem(entry.label, entry.name);
        interface_->setItemData(interface_->count() - 1, entry.label, Qt::ToolTipRole);
        widest = std::max(widest, interface_->fontMetrics().horizontalAdvance(entry.label));
    }
    // The field keeps its width; its list is as wide as its longest name, which is never cut.
    interface_->view()->setMinimumWidth(widest + 4 * interface_->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    interface_->setCurrentIndex(interface_->findData(session_.interfaceName()));
    refresh();
}

PacketCaptureView::~PacketCaptureView()
{
    if (!shutDown_)
        session_.shutDown();
}

void PacketCaptureView::done(int result)
{
    // Closing by any way ends a running capture and its root tcpdump.
    if (!shutDown_) {
        shutDown_ = true;
        tick_.stop();
        session_.shutDown();
    }
    QDialog::done(result);
}

QString PacketCaptureView::presetTitle(Preset preset)
{
    switch (preset) {
    case Preset::all: return tr("Tout le trafic");
    case Preset::web: return tr("Le web (sites HTTP et HTTPS)");
    case Preset::dns: return tr("Les noms de sites (DNS)");
    case Preset::ssh: return tr("Les connexions SSH");
    case Preset::ping: return tr("Les pings");
    case Preset::rdp: return tr("Le bureau à distance (RDP)");
    case Preset::machine: return tr("Une machine précise…");
    case Preset::port: return tr("Un port précis…");
    }
    return {};
}

CaptureScript::Filter PacketCaptureView::filterFor(Preset preset, const QString& machine, const QString& portText)
{
    using Kind = CaptureScript::Filter::Kind;
    switch (preset) {
    case Preset::machine: return CaptureScript::Filter::machine(trimmed(machine));
    case Preset::port: {
        const QString text = trimmed(portText);
        bool ok = false;
        qlonglong value = 0;
        // Only an optional sign and ASCII digits: toLongLong alone would accept other forms.
        const bool digits = !text.isEmpty()
            && std::all_of(text.begin() + ((text[0] == u'+' || text[0] == u'-') ? 1 : 0), text.end(),
                           [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (digits)
            value = text.toLongLong(&ok);
        // Outside int the value is out of every port range anyway; keep it refused.
        const int number = !ok ? 0 : (value < 0 || value > 65535 ? -1 : int(value));
        return CaptureScript::Filter::port(number == -1 ? 0 : number);
    }
    case Preset::all: return CaptureScript::Filter::of(Kind::all);
    case Preset::web: return CaptureScript::Filter::of(Kind::web);
    case Preset::dns: return CaptureScript::Filter::of(Kind::dns);
    case Preset::ssh: return CaptureScript::Filter::of(Kind::ssh);
    case Preset::ping: return CaptureScript::Filter::of(Kind::ping);
    case Preset::rdp: return CaptureScript::Filter::of(Kind::rdp);
    }
    return {};
}

CaptureScript::Filter PacketCaptureView::currentFilter() const
{
    return filterFor(preset_, machine_->text(), port_->text());
}

QString PacketCaptureView::size(int64_t bytes)
{
    const QLocale locale;
    if (bytes >= 1000000)
        return tr("%1 Mo").arg(locale.toString(double(bytes) / 1e6, 'f', 1));
    if (bytes >= 1000)
        return tr("%1 Ko").arg(locale.toString(double(bytes) / 1e3, 'f', 1));
    return tr("%1 o").arg(bytes);
}

QString PacketCaptureView::duration(double seconds)
{
    if (!(seconds >= 1))
        return tr("moins d'une seconde");
    const int64_t whole = int64_t(seconds);
    if (whole < 60)
        return tr("%1 s").arg(whole);
    return tr("%1 min %2 s").arg(whole / 60).arg(whole % 60);
}

QString PacketCaptureView::hexDump(const QByteArray& bytes)
{
    QStringList lines;
    for (qsizetype start = 0; start < bytes.size(); start += 16) {
        const QByteArray line = bytes.mid(start, 16);
        QString hex;
        QString ascii;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto byte = uint8_t(line[i]);
            if (i > 0)
                hex += u' ';
            hex += QStringLiteral("%1").arg(byte, 2, 16, QChar(u'0'));
            ascii += (byte >= 0x20 && byte <= 0x7e) ? QChar(byte) : QChar(u'.');
        }
        lines << QStringLiteral("%1  %2  %3").arg(start, 4, 16, QChar(u'0')).arg(hex.leftJustified(47), ascii);
    }
    return lines.join(u'\n');
}

QString PacketCaptureView::statusLine() const
{
    int64_t seconds = int64_t(session_.analysis().lastTime);
    if (session_.isCapturing() && session_.startedAt())
        seconds = session_.startedAt()->secsTo(QDateTime::currentDateTime());
    QString text;
    if (session_.sourceName())
        text = *session_.sourceName() + QStringLiteral(" - ");
    text += QStringLiteral("%1:%2 - ").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
    text += tr("%1 paquets - %2").arg(session_.analysis().packets).arg(size(session_.analysis().bytes));
    return text;
}

void PacketCaptureView::startCapture()
{
    session_.setFilter(currentFilter());
    session_.start();
}

void PacketCaptureView::openFile()
{
    QFileDialog dialog(this, tr("Ouvrir une capture"));
    dialog.setObjectName(QStringLiteral("captureOpenPanel"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({tr("Captures (*.pcap *.cap)"), tr("Tous les fichiers (*)")});
    FilePanel::addMessage(dialog, tr("Choisissez un fichier .pcap (tcpdump, Wireshark…)."),
                          QStringLiteral("captureOpenMessage"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    openPath(dialog.selectedFiles().first());
}

void PacketCaptureView::openPath(const QString& path)
{
    session_.open(path);
    tabs_->setCurrentIndex(int(Tab::summary));
}

void PacketCaptureView::saveFile()
{
    QFileDialog dialog(this, tr("Enregistrer la capture"));
    dialog.setObjectName(QStringLiteral("captureSavePanel"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    FilePanel::addMessage(dialog, tr("Le fichier .pcap s'ouvre dans Wireshark."), QStringLiteral("captureSaveMessage"));
    dialog.selectFile(QStringLiteral("capture.pcap"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    savePath(dialog.selectedFiles().first());
}

void PacketCaptureView::savePath(const QString& path)
{
    try {
        AppPaths::write(session_.data(), path);
    } catch (const FileError& error) {
        showSaveFailure(FileError::describe(error.code()));
    } catch (const Error& error) {
        showSaveFailure(error.message());
    }
}

void PacketCaptureView::showSaveFailure(const QString& reason)
{
    // The message colour stays what it was: only the text says what failed.
    message_->setText(tr("Enregistrement impossible : %1").arg(reason));
    message_->setVisible(true);
}

QString PacketCaptureView::addressLabel(const QString& address) const
{
    return session_.analysis().label(address);
}

QString PacketCaptureView::searchText() const
{
    return trimmed(packetSearch_->text()).toLower();
}

void PacketCaptureView::refresh()
{
    refreshControls();
    const bool hasPackets = !session_.packets().isEmpty();
    area_->setCurrentIndex(hasPackets ? 1 : 0);
    if (const auto message = session_.message()) {
        message_->setText(*message);
        message_->setStyleSheet(session_.messageIsError() ? QStringLiteral("color: #d70015;") : QString());
        message_->setForegroundRole(QPalette::PlaceholderText);
        message_->setVisible(true);
    } else {
        message_->setVisible(false);
    }
    const QString details = session_.message() ? session_.messageDetails() : QString();
    if (details != details_->text()) {
        details_->setText(details);
        detailsButton_->setChecked(false);
    }
    detailsButton_->setVisible(!details.isEmpty());
    details_->setVisible(!details.isEmpty() && detailsButton_->isChecked());
    // The packet list follows every batch (appending is cheap), so its rows and the selection
    // never point past a cleared or replaced content.
    if (Tab(tabs_->currentIndex()) != Tab::packets)
        refreshPackets();
    refreshTab();
    refreshStatus();
}

void PacketCaptureView::refreshTab()
{
    // Only the summary and the conversations in view are rebuilt: a running capture publishes batch
    // after batch, and the hidden ones would be rebuilt for nothing. Switching tabs rebuilds the
    // one shown.
    switch (Tab(tabs_->currentIndex())) {
    case Tab::summary: refreshSummary(); break;
    case Tab::conversations: refreshConversations(); break;
    case Tab::packets: refreshPackets(); break;
    }
}

void PacketCaptureView::refreshControls()
{
    const bool capturing = session_.isCapturing();
    const CaptureSession::Phase phase = session_.phase();
    const bool hasPackets = !session_.packets().isEmpty();
    interface_->setEnabled(!capturing);
    presetBox_->setEnabled(!capturing);
    machine_->setVisible(preset_ == Preset::machine);
    port_->setVisible(preset_ == Preset::port);
    machine_->setEnabled(!capturing);
    port_->setEnabled(!capturing);
    if (capturing) {
        main_->setText(tr("Arrêter"));
        main_->setIcon(SymbolIcons::tinted(QStringLiteral("stop.fill"), Qt::white, 14));
        main_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #d70015; padding: 4px 14px; }"
                                            "QPushButton:disabled { background: #e89aa3; }"));
        main_->setEnabled(phase == CaptureSession::Phase::capturing);
        main_->setDefault(false);
    } else {
        main_->setText(phase == CaptureSession::Phase::finished ? tr("Nouvelle capture") : tr("Démarrer la capture"));
        main_->setIcon(SymbolIcons::tinted(QStringLiteral("record.circle"), Qt::white, 14));
        main_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #248a3d; padding: 4px 14px; }"));
        main_->setEnabled(true);
        main_->setDefault(true);
    }
    open_->setEnabled(!capturing);
    save_->setEnabled(hasPackets && !capturing);
    clear_->setEnabled(hasPackets && !capturing);
    if (capturing) {
        emptyTitle_->setText(phase == CaptureSession::Phase::starting
                                 ? tr("Démarrage…")
                                 : tr("Capture en cours… en attente des premiers paquets."));
        emptySteps_->setVisible(false);
    } else {
        emptyTitle_->setText(tr("Comment ça marche"));
        emptySteps_->setVisible(true);
    }
}

void PacketCaptureView::refreshStatus()
{
    const bool shown = session_.isCapturing() || !session_.packets().isEmpty();
    status_->setVisible(shown);
    if (shown)
        status_->setText(statusLine());
}

void PacketCaptureView::refreshSummary()
{
    while (QLayoutItem* item = summaryLayout_->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    if (session_.packets().isEmpty())
        return;
    const CaptureAnalysis& analysis = session_.analysis();
    int64_t others = 0;
    for (auto it = analysis.hosts.cbegin(); it != analysis.hosts.cend(); ++it)
        if (!it.key().isEmpty() && !analysis.localAddresses.contains(it.key()))
            ++others;
    const QString headline = tr("Pendant %1, %2 paquets (%3) ont circulé, avec %4 %5")
                                 .arg(duration(analysis.lastTime))
                                 .arg(analysis.packets)
                                 .arg(size(analysis.bytes))
                                 .arg(others)
                                 .arg(others < 2 ? tr("autre machine.") : tr("autres machines."));
    auto* title = heading(headline, summary_, 1.3);
    title->setObjectName(QStringLiteral("headline"));
    summaryLayout_->addWidget(title);

    auto* findings = new QWidget(summary_);
    findings->setObjectName(QStringLiteral("findings"));
    auto* findingsColumn = new QVBoxLayout(findings);
    findingsColumn->setContentsMargins(0, 0, 0, 0);
    findingsColumn->setSpacing(8);
    const QList<CaptureAnalysis::Finding> list = analysis.findings();
    if (list.isEmpty()) {
        auto* fine = symbolRow(QStringLiteral("checkmark.circle.fill"), kGreen, tr("Rien d'anormal dans cette capture."), findings);
        fine->setStyleSheet(QStringLiteral("color: #248a3d;"));
        findingsColumn->addWidget(fine);
    } else {
        findingsColumn->addWidget(heading(tr("À savoir"), findings, 1.0));
        for (const CaptureAnalysis::Finding& finding : list) {
            const bool problem = finding.level == CaptureAnalysis::Finding::Level::problem;
            findingsColumn->addWidget(symbolRow(problem ? QStringLiteral("exclamationmark.octagon.fill")
                                                        : QStringLiteral("exclamationmark.triangle.fill"),
                                                problem ? kRed : kOrange, finding.text, findings));
        }
    }
    summaryLayout_->addWidget(findings);

    QList<QPair<QString, int64_t>> hostRows;
    for (const CaptureAnalysis::Host& host : analysis.topHosts()) {
        QString label = addressLabel(host.id);
        if (analysis.names.contains(host.id))
            label += QStringLiteral("  ") + host.id;
        hostRows.append({label, host.bytes});
    }
    QList<QPair<QString, int64_t>> serviceRows;
    for (const CaptureAnalysis::Service& service : analysis.topServices())
        serviceRows.append({service.id, service.bytes});
    auto* cards = new QWidget(summary_);
    auto* cardsRow = new QHBoxLayout(cards);
    cardsRow->setContentsMargins(0, 0, 0, 0);
    cardsRow->setSpacing(30);
    cardsRow->addWidget(barCard(tr("Qui parle le plus"), hostRows, cards), 1, Qt::AlignTop);
    cardsRow->addWidget(barCard(tr("Quels services"), serviceRows, cards), 1, Qt::AlignTop);
    summaryLayout_->addWidget(cards);

    const QList<CaptureAnalysis::NameCount> names = analysis.topNames();
    if (!names.isEmpty()) {
        summaryLayout_->addWidget(heading(tr("Sites et noms vus"), summary_, 1.0));
        QStringList texts;
        for (const auto& name : names)
            texts << name.name;
        auto* seen = secondary(texts.join(QStringLiteral("   -   ")), summary_);
        seen->setObjectName(QStringLiteral("names"));
        seen->setTextInteractionFlags(Qt::TextSelectableByMouse);
        summaryLayout_->addWidget(seen);
    }
    summaryLayout_->addStretch();
}

void PacketCaptureView::refreshConversations()
{
    const CaptureAnalysis& analysis = session_.analysis();
    const QString search = searchText();
    QList<CaptureAnalysis::Conversation> rows;
    for (const CaptureAnalysis::Conversation& c : analysis.sortedConversations()) {
        if (!search.isEmpty()) {
            const QString known = analysis.names.value(c.remote);
            const bool hit = c.service.toLower().contains(search) || c.remote.toLower().contains(search)
                || c.local.toLower().contains(search) || c.name.value_or(QString()).toLower().contains(search)
                || known.toLower().contains(search);
            if (!hit)
                continue;
        }
        rows.append(c);
    }
    conversations_->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const CaptureAnalysis::Conversation& c = rows[r];
        QStringList tips;
        if (c.cleartext)
            tips << tr("Non chiffré");
        if (c.failures > 0)
            tips << tr("%1 échec(s)").arg(c.failures);
        QString remote = CaptureAnalysis::endpoint(c.remote, c.remotePort);
        const bool lookup = c.service.contains(QStringLiteral("DNS")) || c.service.contains(QStringLiteral("Bonjour"))
            || c.service.contains(QStringLiteral("LLMNR"));
        if (!lookup) {
            const std::optional<QString> name =
                c.name ? c.name : (analysis.names.contains(c.remote) ? std::optional(analysis.names.value(c.remote)) : std::nullopt);
            // Named: the port follows the parenthesis; bare, an IPv6 address goes in brackets.
            if (name && *name != c.remote) {
                remote = *name + QStringLiteral(" (") + c.remote + QStringLiteral(")");
                if (c.remotePort)
                    remote += QStringLiteral(":%1").arg(*c.remotePort);
            }
        }
        const double span = c.lastTime - c.firstTime;
        QTableWidgetItem* serviceItem = cell(c.service, tips.join(QStringLiteral(", ")));
        serviceItem->setIcon(PacketTableModel::marks(c.failures > 0, c.cleartext));
        conversations_->setItem(r, 0, serviceItem);
        conversations_->setItem(r, 1, cell(remote));
        conversations_->setItem(r, 2, cell(QString::number(c.packets)));
        conversations_->setItem(r, 3, cell(size(c.sentBytes)));
        conversations_->setItem(r, 4, cell(size(c.receivedBytes)));
        conversations_->setItem(r, 5, cell(span < 1 ? tr("< 1 s") : duration(span)));
    }
}

void PacketCaptureView::refreshPackets()
{
    // Cheap when nothing changed and when a batch only appended packets, so the list follows the
    // session even while another tab is shown.
    packetModel_->update(searchText());
    // A rebuilt list has lost the table's selection; the kept id selects its packet again, also
    // when it arrives later in another content.
    if (selection_ && !packets_->selectionModel()->hasSelection()) {
        const int row = packetModel_->rowOf(*selection_);
        if (row >= 0)
            packets_->selectRow(row);
    }
    refreshDetail();
}

void PacketCaptureView::refreshDetail()
{
    const QList<DecodedPacket>& all = session_.packets();
    const DecodedPacket* found = nullptr;
    // A packet's id is its place in arrival order; the search through the list is for safety.
    if (selection_ && *selection_ >= 0 && *selection_ < all.size() && all[*selection_].id == *selection_)
        found = &all[*selection_];
    else if (selection_)
        for (const DecodedPacket& p : all)
            if (p.id == *selection_) {
                found = &p;
                break;
            }
    detail_->setVisible(found != nullptr);
    if (!found)
        return;
    const DecodedPacket& p = *found;
    detailInfo_->setText(p.info);
    detailService_->setText(p.service);
    auto end = [](const QString& address, const std::optional<uint16_t>& port) {
        return port ? address + QStringLiteral(":%1").arg(*port) : address;
    };
    detailRoute_->setText(tr("De %1  vers  %2").arg(end(p.source, p.sourcePort), end(p.destination, p.destinationPort)));
    detailLengths_->setText(tr("%1 octets sur le réseau (%2 gardés)").arg(p.originalLength).arg(p.capturedLength));
    hex_->setPlainText(hexDump(session_.bytes(p)));
}

} // namespace kol

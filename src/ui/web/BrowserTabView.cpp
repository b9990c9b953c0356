#include "ui/web/BrowserTabView.h"

#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"
#include "ui/terminal/HostedViewContainer.h"
#include "web/BrowserController.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace kol {

BrowserTabView::BrowserTabView(BrowserController& controller, QWidget* parent)
    : QWidget(parent), controller_(&controller)
{
    setObjectName(QStringLiteral("browserTabView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("browserBar"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(2);
    back_ = iconButton(QStringLiteral("chevron.left"), tr("Page précédente"));
    forward_ = iconButton(QStringLiteral("chevron.right"), tr("Page suivante"));
    reload_ = iconButton(QStringLiteral("arrow.clockwise"), tr("Actualiser"));
    address_ = new QLineEdit(bar);
    address_->setObjectName(QStringLiteral("addressField"));
    address_->setPlaceholderText(tr("Adresse"));
    address_->setTextMargins(4, 1, 4, 1);
    address_->installEventFilter(this);
    outside_ = iconButton(QStringLiteral("safari"), tr("Ouvrir dans le navigateur par défaut"));
    row->addWidget(back_);
    row->addWidget(forward_);
    row->addWidget(reload_);
    row->addSpacing(4);
    row->addWidget(address_, 1);
    row->addSpacing(4);
    row->addWidget(outside_);
    column->addWidget(bar);
    column->addWidget(Brand::divider(this));

    // The page, with the progress line across its top and the failure panel over it.
    auto* page = new QWidget(this);
    auto* stack = new QGridLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    host_ = new HostedViewContainer(page);
    QPointer<BrowserController> owner = controller_;
    // The page view belongs to the controller and outlives this view: switching tabs moves it.
    host_->provider = [owner]() -> QWidget* { return owner ? owner->webView() : nullptr; };
    stack->addWidget(host_, 0, 0);
    progress_ = new QProgressBar(page);
    progress_->setObjectName(QStringLiteral("pageProgress"));
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    stack->addWidget(progress_, 0, 0, Qt::AlignTop);

    failurePanel_ = new QWidget(page);
    failurePanel_->setObjectName(QStringLiteral("failurePanel"));
    failurePanel_->setAutoFillBackground(true);
    failurePanel_->setBackgroundRole(QPalette::Window);
    auto* failure = new QVBoxLayout(failurePanel_);
    failure->setContentsMargins(30, 30, 30, 30);
    failure->setSpacing(10);
    failure->addStretch(1);
    auto* sign = new QLabel(failurePanel_);
    sign->setPixmap(SymbolIcons::tinted(QStringLiteral("exclamationmark.triangle.fill"), StandardColour::orange(), 40).pixmap(40, 40));
    sign->setAlignment(Qt::AlignCenter);
    failure->addWidget(sign);
    auto* heading = new QLabel(tr("Impossible d'ouvrir la page"), failurePanel_);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    heading->setFont(bold);
    heading->setAlignment(Qt::AlignCenter);
    failure->addWidget(heading);
    failureText_ = new QLabel(failurePanel_);
    failureText_->setObjectName(QStringLiteral("failureText"));
    failureText_->setTextFormat(Qt::PlainText);
    failureText_->setWordWrap(true);
    failureText_->setAlignment(Qt::AlignCenter);
    failureText_->setForegroundRole(QPalette::PlaceholderText);
    failure->addWidget(failureText_);
    retry_ = new QPushButton(tr("Réessayer"), failurePanel_);
    retry_->setObjectName(QStringLiteral("retryButton"));
    failure->addWidget(retry_, 0, Qt::AlignCenter);
    failure->addStretch(1);
    stack->addWidget(failurePanel_, 0, 0);
    column->addWidget(page, 1);

    downloadBar_ = new QWidget(this);
    downloadBar_->setObjectName(QStringLiteral("downloadBar"));
    downloadBar_->setAutoFillBackground(true);
    downloadBar_->setBackgroundRole(QPalette::Window);
    auto* notice = new QHBoxLayout(downloadBar_);
    notice->setContentsMargins(6, 6, 6, 6);
    auto* arrow = new QLabel(downloadBar_);
    arrow->setPixmap(SymbolIcons::icon(QStringLiteral("arrow.down.circle")).pixmap(16, 16));
    notice->addWidget(arrow);
    downloadText_ = new QLabel(downloadBar_);
    downloadText_->setObjectName(QStringLiteral("downloadText"));
    downloadText_->setTextFormat(Qt::PlainText);
    QFont caption = downloadText_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    downloadText_->setFont(caption);
    notice->addWidget(downloadText_, 1);
    column->addWidget(downloadBar_);

    connect(back_, &QToolButton::clicked, this, [this] {
        if (controller_)
            controller_->goBack();
    });
    connect(forward_, &QToolButton::clicked, this, [this] {
        if (controller_)
            controller_->goForward();
    });
    connect(reload_, &QToolButton::clicked, this, [this] {
        if (controller_)
            controller_->reloadOrStop();
    });
    connect(outside_, &QToolButton::clicked, this, [this] {
        if (controller_)
            controller_->openInDefaultBrowser();
    });
    connect(address_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (controller_)
            controller_->setAddressText(text);
    });
    connect(address_, &QLineEdit::returnPressed, this, &BrowserTabView::commitAddress);
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (controller_)
            controller_->load(controller_->addressText());
    });
    connect(&controller, &BrowserController::changed, this, &BrowserTabView::refresh);
    refresh();
}

QToolButton* BrowserTabView::iconButton(const QString& symbol, const QString& help)
{
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(28, 24);
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

bool BrowserTabView::eventFilter(QObject* watched, QEvent* event)
{
    // While the field has the focus the page's address does not replace what is being typed.
    if (watched == address_ && controller_) {
        if (event->type() == QEvent::FocusIn)
            controller_->setEditingAddress(true);
        else if (event->type() == QEvent::FocusOut)
            controller_->setEditingAddress(false);
    }
    return QWidget::eventFilter(watched, event);
}

void BrowserTabView::commitAddress()
{
    if (!controller_)
        return;
    controller_->setAddressText(address_->text());
    controller_->load(address_->text());
    address_->clearFocus();
    controller_->setEditingAddress(false);
}

void BrowserTabView::refresh()
{
    if (!controller_)
        return;
    BrowserController& c = *controller_;
    back_->setEnabled(c.canGoBack());
    forward_->setEnabled(c.canGoForward());
    const bool loading = c.isLoading();
    reload_->setIcon(SymbolIcons::icon(loading ? QStringLiteral("xmark") : QStringLiteral("arrow.clockwise")));
    reload_->setToolTip(loading ? tr("Arrêter") : tr("Actualiser"));
    reload_->setAccessibleName(reload_->toolTip());
    if (address_->text() != c.addressText())
        address_->setText(c.addressText());
    progress_->setVisible(loading);
    progress_->setValue(int(c.progress() * 1000));
    failurePanel_->setVisible(c.failure().has_value());
    failureText_->setText(c.failure().value_or(QString()));
    downloadBar_->setVisible(c.downloadNotice().has_value());
    downloadText_->setText(c.downloadNotice().value_or(QString()));
    host_->adoptIfVisible();
}

} // namespace kol

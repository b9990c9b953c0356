/*
 * Builds the widgets of a web tab and keeps them in step with one WebBrowser. Control runs in a
 * circle: a click or an edit calls the browser, the callback handed to onChange runs refresh(),
 * and refresh() copies the browser's state back into the widgets. Handlers reach the browser
 * through browser(), which turns null once its lifetime object is gone, so a view that outlasts
 * its browser ignores input. The address field also reports when it gains and loses the focus,
 * because typed text and the page's address share that one field.
 */
#include "ui/web/BrowserTabView.h"

#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"
#include "ui/terminal/HostedViewContainer.h"
#include "web/WebBrowser.h"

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

namespace kol {

// The browser is borrowed, not owned: browser_ is a plain pointer and alive_ tells whether it may
// still be used. Both are set before the body, since the provider below copies them.
BrowserTabView::BrowserTabView(WebBrowser& shown, QWidget* parent)
    : QWidget(parent), browser_(&shown), alive_(shown.lifetime())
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
    // QLineEdit has no signal for gaining the focus, so the view watches the field's events in
    // eventFilter().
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
    // The page, the progress line and the failure panel share cell (0, 0). Siblings created later
    // lie above earlier ones, so the order of creation here decides what covers what.
    auto* stack = new QGridLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The provider holds copies of the pointer and its guard rather than `this`, and tests the
    // guard at each call, so it yields null once the browser has ended.
    host_ = new HostedViewContainer(page);
    // The page view belongs to the browser and outlives this view: switching tabs moves it.
    host_->provider = [browser = browser_, alive = alive_]() -> QWidget* { return alive ? browser->pageView() : nullptr; };
    stack->addWidget(host_, 0, 0);
    progress_ = new QProgressBar(page);
    progress_->setObjectName(QStringLiteral("pageProgress"));
    // QProgressBar counts in integers; a thousand steps let a fraction such as 0.253 show as 253.
    // refresh() does the scaling and must keep the same factor.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    stack->addWidget(progress_, 0, 0, Qt::AlignTop);

    failurePanel_ = failureNotice(page, &failureText_);
    retry_ = new QPushButton(tr("Réessayer"), failurePanel_);
    retry_->setObjectName(QStringLiteral("retryButton"));
    // The cast relies on failureNotice() giving its panel a QVBoxLayout. That layout holds five
    // items (stretch, sign, heading, text, stretch), so count() - 1 is 4 and the button lands
    // under the reason, before the last stretch, which keeps the group centred.
    auto* failure = static_cast<QVBoxLayout*>(failurePanel_->layout());
    failure->insertWidget(failure->count() - 1, retry_, 0, Qt::AlignCenter);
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
        if (WebBrowser* b = browser())
            b->goBack();
    });
    connect(forward_, &QToolButton::clicked, this, [this] {
        if (WebBrowser* b = browser())
            b->goForward();
    });
    connect(reload_, &QToolButton::clicked, this, [this] {
        if (WebBrowser* b = browser())
            b->reloadOrStop();
    });
    connect(outside_, &QToolButton::clicked, this, [this] {
        if (WebBrowser* b = browser())
            b->openInDefaultBrowser();
    });
    // textEdited fires for the user's typing only, not for setText(), so the text that refresh()
    // writes does not come back here as an edit.
    connect(address_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (WebBrowser* b = browser())
            b->setAddressText(text);
    });
    connect(address_, &QLineEdit::returnPressed, this, &BrowserTabView::commitAddress);
    // Retrying loads the browser's current address text, the one this view's edits are passed to,
    // rather than an address remembered from the failure.
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (WebBrowser* b = browser())
            b->load(b->addressText());
    });
    // The first refresh() gives the widgets their state without waiting for a change; it also
    // hides the progress line, the failure panel and the download bar when they have nothing to
    // show.
    shown.onChange(this, [this] { refresh(); });
    refresh();
}

// Static, so that it can stand alone where there is no browser at all, as WebTabs does when the
// engine is missing. The panel owns the label stored in `reason`, which must not be null and is
// valid only as long as the panel.
QWidget* BrowserTabView::failureNotice(QWidget* parent, QLabel** reason)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("failurePanel"));
    // A filled background makes the panel opaque; without it the page underneath would show
    // through.
    panel->setAutoFillBackground(true);
    panel->setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(10);
    column->addStretch(1);
    auto* sign = new QLabel(panel);
    sign->setPixmap(SymbolIcons::tinted(QStringLiteral("exclamationmark.triangle.fill"), StandardColour::orange(), 40).pixmap(40, 40));
    sign->setAlignment(Qt::AlignCenter);
    column->addWidget(sign);
    auto* heading = new QLabel(tr("Impossible d'ouvrir la page"), panel);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    heading->setFont(bold);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto* text = new QLabel(panel);
    text->setObjectName(QStringLiteral("failureText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(text);
    column->addStretch(1);
    *reason = text;
    return panel;
}

// The button starts as a child of the view and moves to the bar when it is added to the bar's
// layout. It has no text, so the tooltip doubles as its accessible name.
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
    if (watched == address_ && browser()) {
        if (event->type() == QEvent::FocusIn)
            browser()->setEditingAddress(true);
        else if (event->type() == QEvent::FocusOut)
            browser()->setEditingAddress(false);
    }
    // The event is only observed: passing it on lets the field still handle its own focus change.
    return QWidget::eventFilter(watched, event);
}

// Runs on Return. The text is handed over before the load, so that the browser's address text
// matches what is loaded even if no edit was made.
void BrowserTabView::commitAddress()
{
    WebBrowser* b = browser();
    if (!b)
        return;
    b->setAddressText(address_->text());
    b->load(address_->text());
    // Dropping the focus already ends the editing through eventFilter(); the explicit call covers
    // a field that did not have the focus, for which no FocusOut arrives.
    address_->clearFocus();
    b->setEditingAddress(false);
}

void BrowserTabView::refresh()
{
    // Without a browser the widgets keep what they last showed.
    if (!browser())
        return;
    const WebBrowser& c = *browser();
    back_->setEnabled(c.canGoBack());
    forward_->setEnabled(c.canGoForward());
    const bool loading = c.isLoading();
    // One button serves both uses: its click goes to reloadOrStop(), so the icon, tooltip and
    // accessible name must change together with the loading state.
    reload_->setIcon(SymbolIcons::icon(loading ? QStringLiteral("xmark") : QStringLiteral("arrow.clockwise")));
    reload_->setToolTip(loading ? tr("Arrêter") : tr("Actualiser"));
    reload_->setAccessibleName(reload_->toolTip());
    // setText() moves the cursor to the end and clears the selection and the undo history, so it
    // is called only when the text really differs.
    if (address_->text() != c.addressText())
        address_->setText(c.addressText());
    progress_->setVisible(loading);
    progress_->setValue(int(c.progress() * 1000));
    failurePanel_->setVisible(c.failure().has_value());
    // With no failure the label is emptied, so an old reason does not linger in the hidden panel.
    // The download text below follows the same rule.
    failureText_->setText(c.failure().value_or(QString()));
    downloadBar_->setVisible(c.downloadNotice().has_value());
    downloadText_->setText(c.downloadNotice().value_or(QString()));
    host_->adoptIfVisible();
}

} // namespace kol

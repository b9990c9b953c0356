/*
 * Draws the current banner state as a row with an icon or busy indicator, two lines of text and
 * buttons, closed off by a thin divider. The constructor creates the widgets once; refresh() then
 * fills, shows or hides them, at the start and whenever the banner signals a change. Clicks act on
 * the controller or the banner, not on the row itself, which follows when the banner reports its
 * new state. Banner and controller are held weakly and tested before use.
 */
#include "ui/terminal/SessionBannerBar.h"

#include "platform/SymbolIcons.h"
#include "terminal/SessionBanner.h"
#include "terminal/TerminalController.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

namespace {

const QColor errorRed(204, 32, 32);

QString iconFor(BannerTone tone)
{
    switch (tone) {
    case BannerTone::info:
        return QStringLiteral("info.circle.fill");
    case BannerTone::warning:
        return QStringLiteral("exclamationmark.triangle.fill");
    case BannerTone::error:
        return QStringLiteral("xmark.octagon.fill");
    }
    // Reached only if tone holds a value outside the three cases; the icon lookup then gets an
    // empty name.
    return {};
}

QLabel* textLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // server text may end up here
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Minimum makes the hinted height a lower bound, so the layout does not squeeze the wrapped
    // lines.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return label;
}

} // namespace

SessionBannerBar::SessionBannerBar(SessionBanner* banner, TerminalController* controller, QWidget* parent)
    : QWidget(parent), banner_(banner), controller_(controller)
{
    setObjectName(QStringLiteral("sessionBannerBar"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(10);
    outer->addLayout(row);
    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("bannerDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    outer->addWidget(divider);

    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("bannerIcon"));
    icon_->setFixedSize(16, 16);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    busy_ = new QProgressBar(this);
    busy_->setObjectName(QStringLiteral("bannerBusy"));
    busy_->setAccessibleName(tr("En cours"));
    // A minimum and maximum of 0 make Qt show a moving busy indicator instead of a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(40, 8);
    row->addWidget(busy_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    text_ = textLabel(QStringLiteral("bannerText"), this);
    text_->setAccessibleName(tr("Message"));
    QFont font = text_->font();
    font.setWeight(QFont::Medium);
    text_->setFont(font);
    detail_ = textLabel(QStringLiteral("bannerDetail"), this);
    detail_->setAccessibleName(tr("Détail"));
    QFont small = detail_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    detail_->setFont(small);
    detail_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(text_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    row->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    cancel_ = new QPushButton(tr("Annuler"), this);
    cancel_->setObjectName(QStringLiteral("bannerCancel"));
    cancel_->setAccessibleName(tr("Annuler"));
    reconnect_ = new QPushButton(tr("Se reconnecter"), this);
    reconnect_->setObjectName(QStringLiteral("bannerReconnect"));
    reconnect_->setAccessibleName(tr("Se reconnecter"));
    reconnect_->setToolTip(QStringLiteral("R"));
    closeTab_ = new QPushButton(tr("Fermer l'onglet"), this);
    closeTab_->setObjectName(QStringLiteral("bannerCloseTab"));
    closeTab_->setAccessibleName(tr("Fermer l'onglet"));
    closeTab_->setToolTip(tr("Entrée"));
    dismiss_ = new QToolButton(this);
    dismiss_->setObjectName(QStringLiteral("bannerDismiss"));
    dismiss_->setAccessibleName(tr("Fermer"));
    dismiss_->setToolTip(tr("Fermer"));
    dismiss_->setAutoRaise(true);
    dismiss_->setIcon(SymbolIcons::icon(QStringLiteral("xmark")));
    // Without an icon the button would be blank, so a plain character stands in.
    if (dismiss_->icon().isNull())
        dismiss_->setText(QStringLiteral("×"));
    for (QWidget* b : {static_cast<QWidget*>(cancel_), static_cast<QWidget*>(reconnect_),
                       static_cast<QWidget*>(closeTab_), static_cast<QWidget*>(dismiss_)})
        buttons->addWidget(b);
    row->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, [this] {
        // The pending reconnect may have ended between the drawing of the button and the click, so
        // this is asked again before cancelling.
        if (controller_ && controller_->reconnectPending())
            controller_->cancelPendingReconnect(TerminalController::reconnectCancelledNotice());
        focusTerminal();
    });
    connect(reconnect_, &QPushButton::clicked, this, [this] {
        if (controller_)
            controller_->restart();
        focusTerminal();
    });
    connect(closeTab_, &QPushButton::clicked, this, [this] {
        // The callback is optional and tested along with the controller. Nothing after the call
        // touches this bar, which matters if the handler deletes the tab at once.
        if (controller_ && controller_->onCloseRequest)
            controller_->onCloseRequest();
    });
    connect(dismiss_, &QToolButton::clicked, this, [this] {
        if (banner_)
            banner_->dismiss();
        focusTerminal();
    });
    if (banner_)
        connect(banner_, &SessionBanner::changed, this, &SessionBannerBar::refresh);
    // The banner may already hold a message set before the connection was made, for which no
    // signal would come.
    refresh();
}

// Gives the keyboard back to the terminal after a click, which could otherwise leave it on a
// button that is about to hide.
void SessionBannerBar::focusTerminal()
{
    if (!controller_ || !controller_->view())
        return;
    KolvenmarkTerminalView* view = controller_->view();
    // The controller's view can exist while it is unparented or in a hidden tab; focus is moved
    // only when it is on screen.
    if (view->window() && view->window()->isVisible() && view->isVisible())
        view->setFocus(Qt::OtherFocusReason);
}

// Maps one banner state to the visibility of each widget. An ended session, for example, shows the
// icon for its tone with the reconnect and close buttons, while reconnecting shows the icon with
// the cancel button alone. The progress and agentWait kinds replace the icon with the busy
// indicator and get no button.
void SessionBannerBar::refresh()
{
    const std::optional<BannerState> state = banner_ ? banner_->current() : std::nullopt;
    if (!state) {
        hide();
        setAccessibleName({});
        return;
    }
    const bool busy = state->kind == BannerKind::progress || state->kind == BannerKind::agentWait;
    busy_->setVisible(busy);
    icon_->setVisible(!busy);
    if (!busy)
        icon_->setPixmap(SymbolIcons::icon(iconFor(state->tone)).pixmap(16, 16));

    text_->setText(state->text);
    // Starts from the bar's own palette each time, so the red of an earlier error does not stay on
    // the next message.
    QPalette textPalette = palette();
    if (state->tone == BannerTone::error)
        textPalette.setColor(QPalette::WindowText, errorRed);
    text_->setPalette(textPalette);
    detail_->setText(state->detail);
    detail_->setVisible(!state->detail.isEmpty());

    cancel_->setVisible(state->kind == BannerKind::reconnecting);
    reconnect_->setVisible(state->kind == BannerKind::ended);
    closeTab_->setVisible(state->kind == BannerKind::ended || state->kind == BannerKind::done);
    dismiss_->setVisible(state->kind == BannerKind::info);
    setAccessibleName(state->text);
    show();
}

} // namespace kol

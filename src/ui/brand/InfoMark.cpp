/*
 * Builds small help and warning widgets around one popover button. PopoverButton stores its text,
 * lines and link, and creates the popup frame at the first click; later clicks reuse that frame,
 * and only its size and position are worked out again. InfoMark and RelayWarningBadge are this
 * button with a fixed symbol, width and padding, and InfoLabel puts a title before an InfoMark.
 * RelayFailureNote stands apart: it lays its message out inline and reports clicks through the
 * callbacks it was given.
 */
#include "ui/brand/InfoMark.h"

#include "ui/brand/HelpPage.h"

#include "platform/SymbolIcons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

namespace {

const QColor kOrange(0xE6, 0x7E, 0x22);

} // namespace

PopoverButton::PopoverButton(const QString& symbol, const QColor& colour, const QString& text, int width,
                             int padding, QWidget* parent)
    : QToolButton(parent), width_(width), padding_(padding)
{
    setAutoRaise(true);
    // An invalid colour, as InfoMark passes, selects the plain icon instead of a tinted one.
    setIcon(colour.isValid() ? SymbolIcons::tinted(symbol, colour, 14) : SymbolIcons::icon(symbol));
    setIconSize(QSize(14, 14));
    // This is the class's own setText, which hides the one of QAbstractButton: the text goes to
    // the tooltip and the popover, and the button itself shows only its icon.
    setText(text);
    connect(this, &QToolButton::clicked, this, &PopoverButton::toggle);
}

void PopoverButton::setText(const QString& text)
{
    text_ = text;
    setToolTip(text);
    // label_ is null until the popover has been built, and stays null when it was built from
    // lines; the new text then reaches only text_ and the tooltip.
    if (label_)
        label_->setText(text);
}

void PopoverButton::setLines(const QList<std::pair<QString, QString>>& lines)
{
    lines_ = lines;
}

void PopoverButton::setLink(const QString& title, const QUrl& url)
{
    linkTitle_ = title;
    linkURL_ = url;
}

bool PopoverButton::isShown() const
{
    // The pointer is null before the first opening; afterwards the frame exists but is hidden
    // between openings.
    return popover_ && popover_->isVisible();
}

void PopoverButton::toggle()
{
    if (isShown()) {
        popover_->close();
        return;
    }
    // Lines and link are read only inside this block, which is why they must be set before the
    // first opening. The text can still change later, through label_.
    if (!popover_) {
        // A popup closes by itself when the user clicks anywhere else.
        popover_ = new QFrame(this, Qt::Popup);
        popover_->setObjectName(QStringLiteral("popover"));
        popover_->setFrameShape(QFrame::StyledPanel);
        auto* column = new QVBoxLayout(popover_);
        column->setContentsMargins(padding_, padding_, padding_, padding_);
        if (lines_.isEmpty()) {
            label_ = new QLabel(text_, popover_);
            label_->setObjectName(QStringLiteral("popoverText"));
            label_->setTextFormat(Qt::PlainText);
            label_->setWordWrap(true);
            column->addWidget(label_);
        } else {
            column->setSpacing(8);
            // The tint is taken from the palette as the popover is built and is fixed in the
            // pixmaps from then on.
            const QColor secondary = palette().color(QPalette::PlaceholderText);
            for (const auto& [symbol, text] : lines_) {
                auto* row = new QHBoxLayout;
                row->setSpacing(8);
                auto* sign = new QLabel(popover_);
                sign->setObjectName(QStringLiteral("popoverLineSymbol"));
                sign->setAccessibleName(symbol);
                sign->setPixmap(SymbolIcons::tinted(symbol, secondary, 16).pixmap(16, 16));
                sign->setFixedWidth(18);
                row->addWidget(sign, 0, Qt::AlignTop);
                auto* line = new QLabel(text, popover_);
                line->setObjectName(QStringLiteral("popoverLine"));
                line->setTextFormat(Qt::PlainText);
                line->setWordWrap(true);
                row->addWidget(line, 1);
                column->addLayout(row);
            }
        }
        if (linkURL_.isValid()) {
            column->setSpacing(10);
            auto* link = new QLabel(popover_);
            link->setObjectName(QStringLiteral("popoverLink"));
            link->setTextFormat(Qt::RichText);
            // Both values are escaped, since a quote in the address would end the attribute and a
            // "<" in the title would start a tag. They go through a single arg() call: with two
            // chained calls, the "%2" of an encoded "%2F" in the address would be taken for the
            // title's place.
            link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(linkURL_.toString(QUrl::FullyEncoded).toHtmlEscaped(), linkTitle_.toHtmlEscaped()));
            link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            link->setAccessibleName(linkTitle_);
            // The handler works from this copy of the address, not from the text of the activated
            // link, and HelpPage::open chooses between the help window and the desktop.
            const QUrl url = linkURL_;
            connect(link, &QLabel::linkActivated, this, [this, url] { HelpPage::open(url, this); });
            column->addWidget(link);
        }
        popover_->setFixedWidth(width_);
    }
    // A window does not take its height from its width by itself: the wrapped text needs the
    // height it has at the popover's fixed width, or its last lines are cut off.
    popover_->adjustSize();
    // Runs at each opening, because the text may have changed since the last one. A result of 0 or
    // less means that the layout has no height tied to its width, and the size from adjustSize()
    // stands.
    const int fitted = popover_->heightForWidth(width_);
    if (fitted > 0)
        popover_->resize(width_, fitted);
    // Centres the popover under the button: for a button 22 wide and a popover 320 wide, the left
    // edge is at 11 - 160 = -149 from the button's own, and the top is at the button's lower edge.
    popover_->move(mapToGlobal(QPoint(width() / 2 - width_ / 2, height())));
    popover_->show();
}

InfoMark::InfoMark(const QString& help, QWidget* parent)
    : PopoverButton(QStringLiteral("info.circle"), QColor(), help, 320, 14, parent)
{
    setObjectName(QStringLiteral("infoMark"));
    setAccessibleName(tr("Plus d'informations"));
    setAccessibleDescription(help);
    setForegroundRole(QPalette::PlaceholderText);
}

InfoLabel::InfoLabel(const QString& title, const QString& help, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* label = new QLabel(title, this);
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label, 0, Qt::AlignVCenter);
    mark_ = new InfoMark(help, this);
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so the mark stays beside the title when the row is wide.
    row->addStretch(1);
}

RelayFailureNote::RelayFailureNote(const RelayFailureText& failure, std::function<void()> onEnterKey,
                                   std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("relayFailureNote"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* sign = new QLabel(this);
    sign->setPixmap(SymbolIcons::tinted(QStringLiteral("exclamationmark.triangle.fill"), kOrange, 14).pixmap(14, 14));
    row->addWidget(sign, 0, Qt::AlignTop);
    auto* message = new QLabel(failure.message, this);
    message->setObjectName(QStringLiteral("relayFailureMessage"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette orange = message->palette();
    // QLabel draws its plain text in the WindowText role, so changing that role in the label's own
    // palette is enough.
    orange.setColor(QPalette::WindowText, kOrange);
    message->setPalette(orange);
    row->addWidget(message, 1, Qt::AlignTop);
    // An empty std::function tests false, and calling one would throw, so the button exists only
    // with a callback behind it. The lambda holds its own copy of that callback. The click does
    // nothing else: removing the note is left to the callback.
    if (onDismiss) {
        row->addSpacing(4);
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("relayFailureClose"));
        close->setAutoRaise(true);
        close->setIcon(SymbolIcons::icon(QStringLiteral("xmark")));
        close->setAccessibleName(tr("Fermer"));
        connect(close, &QToolButton::clicked, this, [onDismiss] { onDismiss(); });
        row->addWidget(close, 0, Qt::AlignTop);
    }
    column->addLayout(row);
    // Both conditions are needed: a failure that asks for a key shows no button when the view gave
    // no way to enter one.
    if (failure.asksForNewKey && onEnterKey) {
        auto* enter = new QPushButton(tr("Saisir la nouvelle clé…"), this);
        enter->setObjectName(QStringLiteral("relayFailureEnterKey"));
        connect(enter, &QPushButton::clicked, this, [onEnterKey] { onEnterKey(); });
        column->addWidget(enter, 0, Qt::AlignLeft);
    }
}

RelayWarningBadge::RelayWarningBadge(const RelayFailureText& failure, QWidget* parent)
    : PopoverButton(QStringLiteral("exclamationmark.triangle.fill"), kOrange, failure.message, 300, 12, parent)
{
    setObjectName(QStringLiteral("relayWarningBadge"));
    // The base constructor has already taken the message; this call adds the accessible name, by
    // the same path as later updates.
    setFailure(failure);
}

void RelayWarningBadge::setFailure(const RelayFailureText& failure)
{
    // Updates the tooltip and, if the popover has been built, its label, so an existing badge can
    // pass from one failure to another.
    setText(failure.message);
    setAccessibleName(failure.message);
}

} // namespace kol

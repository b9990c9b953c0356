/*
 * Lets the user pick the symbol and colour of the edited session and writes the choice straight
 * into the Session it holds by reference. Clicks on a symbol, on a colour or on the default button
 * all go through choose(), which updates the session, redraws the row and then emits edited(). The
 * popup is built by the first call to catalogue() and kept; from then on refresh() redraws its
 * cells too, so the row and the popup show the same values. Cells and swatches carry their value
 * in a dynamic property, which refreshCatalogue() reads back to find the selected one.
 */
#include "ui/sessioneditor/SessionIconPicker.h"

#include "model/SessionColor.h"
#include "model/SessionIcon.h"
#include "platform/SymbolIcons.h"
#include "ui/sessioneditor/EditorLook.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

namespace {

constexpr int kColumns = 8;
constexpr int kColumnWidth = 34;
constexpr int kSpacing = 6;

// The pixmap is 36 device pixels at ratio 2, so painting uses an 18 by 18 logical area. The ring
// is inset by 1 because its pen is 2 wide: centred on the edge of (1, 1, 16, 16), it covers 0 to
// 18 and is not cut off.
QIcon swatch(const QColor& colour, const QColor& ring, bool selected)
{
    QPixmap pixmap(36, 36);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0, 0, 18, 18));
    if (selected) {
        QColor r = ring;
        r.setAlphaF(0.7);
        p.setPen(QPen(r, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1, 1, 16, 16));
    }
    return QIcon(pixmap);
}

} // namespace

SessionIconPicker::SessionIconPicker(Session& session, QWidget* parent) : QWidget(parent), session_(session)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    symbol_ = new QLabel(this);
    symbol_->setObjectName(QStringLiteral("iconSymbol"));
    symbol_->setFixedWidth(22);
    symbol_->setAccessibleName(tr("Icône de la session"));
    choose_ = new QPushButton(tr("Choisir…"), this);
    choose_->setObjectName(QStringLiteral("iconChoose"));
    choose_->setAccessibleName(tr("Choisir l'icône"));
    reset_ = new QPushButton(tr("Par défaut"), this);
    reset_->setObjectName(QStringLiteral("iconDefault"));
    reset_->setAccessibleName(tr("Icône par défaut"));
    row->addWidget(symbol_);
    row->addWidget(choose_);
    row->addWidget(reset_);
    row->addStretch(1);
    connect(choose_, &QPushButton::clicked, this, &SessionIconPicker::showCatalogue);
    // Two writes, the icon then the tint: both go back to the type's.
    connect(reset_, &QPushButton::clicked, this, [this] { choose(std::nullopt, std::nullopt, true, true); });
    refresh();
}

// An empty optional is a real value here, meaning the type's own symbol or colour, so it cannot
// also mean "leave alone"; the two flags say which fields to write. The row is redrawn before
// edited() goes out, so listeners find the picker up to date.
void SessionIconPicker::choose(const std::optional<QString>& icon, const std::optional<SessionTint>& tint,
                               bool setIcon, bool setTint)
{
    if (setIcon)
        session_.icon = icon;
    if (setTint)
        session_.iconTint = tint;
    refresh();
    Q_EMIT edited();
}

void SessionIconPicker::refresh()
{
    symbol_->setPixmap(SymbolIcons::shaded(session_.symbol(), tint(session_), 18).pixmap(18, 18));
    // The default button shows as soon as either value is set, even when the chosen value looks
    // the same as the type's.
    reset_->setVisible(session_.icon.has_value() || session_.iconTint.has_value());
    if (catalogue_)
        refreshCatalogue();
}

QFrame* SessionIconPicker::catalogue()
{
    if (catalogue_)
        return catalogue_;
    // The popup is a child of the picker, so it is destroyed with it and the click handlers can
    // capture this.
    catalogue_ = new QFrame(this, Qt::Popup);
    catalogue_->setObjectName(QStringLiteral("iconCatalogue"));
    catalogue_->setFrameShape(QFrame::StyledPanel);
    // Eight columns of 34 and seven gaps of 6 make 314; the side margins of 8 bring it to 330.
    // Changing a column constant means changing this width too.
    catalogue_->setFixedWidth(330);
    auto* stack = new QVBoxLayout(catalogue_);
    stack->setContentsMargins(8, 14, 8, 14);
    stack->setSpacing(10);
    for (const SessionIcon::Group& group : SessionIcon::groups()) {
        auto* title = EditorLook::note(group.title, catalogue_);
        title->setContentsMargins(6, 0, 0, 0);
        stack->addWidget(title);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(kSpacing);
        grid->setVerticalSpacing(kSpacing);
        for (int i = 0; i < group.symbols.size(); ++i) {
            const QString name = group.symbols[i];
            auto* cell = new QToolButton(catalogue_);
            cell->setObjectName(QStringLiteral("iconCell"));
            cell->setProperty("symbol", name);
            cell->setToolTip(name);
            cell->setAccessibleName(name);
            cell->setAutoRaise(true);
            cell->setFixedSize(kColumnWidth, 28);
            cell->setIconSize(QSize(18, 18));
            connect(cell, &QToolButton::clicked, this, [this, name] { choose(name, std::nullopt, true, false); });
            // Cells fill row by row: symbol 10 of a group goes to row 1, column 2.
            grid->addWidget(cell, i / kColumns, i % kColumns);
            cells_.append(cell);
        }
        stack->addLayout(grid);
    }
    stack->addWidget(EditorLook::divider(catalogue_));
    auto* tints = new QHBoxLayout;
    tints->setSpacing(kSpacing);
    for (SessionTint tint : allCases<SessionTint>()) {
        auto* button = new QToolButton(catalogue_);
        button->setObjectName(QStringLiteral("tintSwatch"));
        button->setProperty("tint", toString(tint));
        button->setToolTip(label(tint));
        button->setAccessibleName(label(tint));
        button->setAutoRaise(true);
        button->setIconSize(QSize(18, 18));
        connect(button, &QToolButton::clicked, this, [this, tint] { choose(std::nullopt, tint, false, true); });
        tints->addWidget(button);
        swatches_.append(button);
    }
    tints->addStretch(1);
    stack->addLayout(tints);
    refreshCatalogue();
    return catalogue_;
}

void SessionIconPicker::refreshCatalogue()
{
    const QColor colour = tint(session_);
    const QColor accent = EditorLook::accent(this);
    for (QToolButton* cell : std::as_const(cells_)) {
        const QString name = cell->property("symbol").toString();
        cell->setIcon(SymbolIcons::shaded(name, colour, 18));
        // An empty optional equals no name, so a session on its type's default symbol has no cell
        // marked.
        const bool selected = session_.icon == name;
        cell->setProperty("selected", selected);
        QColor fill = accent;
        fill.setAlphaF(0.22);
        cell->setStyleSheet(selected ? QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 6px; }")
                                           .arg(fill.name(QColor::HexArgb), accent.name())
                                     : QString());
    }
    const QColor ring = palette().color(QPalette::WindowText);
    for (QToolButton* button : std::as_const(swatches_)) {
        // The result is dereferenced unchecked: it relies on fromString() reading back what
        // toString() wrote in catalogue().
        const SessionTint t = *fromString<SessionTint>(button->property("tint").toString());
        const bool selected = session_.iconTint == t;
        button->setProperty("selected", selected);
        button->setIcon(swatch(color(t), ring, selected));
    }
}

void SessionIconPicker::showCatalogue()
{
    QFrame* popup = catalogue();
    popup->adjustSize();
    // A popup is a window of its own, so it is placed in screen coordinates, at the lower left
    // corner of the button.
    popup->move(choose_->mapToGlobal(QPoint(0, choose_->height())));
    popup->show();
}

} // namespace kol

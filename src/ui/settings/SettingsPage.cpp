/*
 * Provides the frame and the building blocks that settings pages are made from. The constructor
 * sets up two layouts: outer_ fills the page and holds a scroll area, and column_ lies inside that
 * area. addSection and addFooter append to column_ in call order, addToggle fills a form that
 * addSection returned, and finish closes the column. addPinnedSection goes to outer_ instead, so
 * its content stays in view while the rest scrolls.
 */
#include "ui/settings/SettingsPage.h"

#include "ui/brand/InfoMark.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kol {

QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name, double scale, bool dimmed)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (dimmed)
        label->setForegroundRole(QPalette::PlaceholderText);
    // At a scale of exactly 1.0 no font is set, so the label keeps following its parent's font
    // size.
    if (scale != 1.0) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
    return label;
}

// Always dimmed, with one fixed reduction: `small` turns 10 pt into 8.5 pt.
QLabel* secondaryLabel(const QString& text, QWidget* parent, const QString& name, bool small)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (small) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    return label;
}

SettingsPage::SettingsPage(const QString& name, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
    auto* outer = new QVBoxLayout(this);
    outer_ = outer;
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(name + QStringLiteral("Scroll"));
    // The content takes the width of the visible area, so long labels wrap; this is what lets the
    // page do without a horizontal scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(10);
}

void SettingsPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The page's own hiding, not the window being minimised.
    if (!event->spontaneous())
        endTransient();
}

// The caller fills the returned form. The group box belongs to the scrolled content, and
// lastSection_ points to the newest one.
QFormLayout* SettingsPage::addSection(const QString& header, const QString& name)
{
    auto* box = new QGroupBox(header, column_->parentWidget());
    box->setObjectName(name);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    column_->addWidget(box);
    lastSection_ = box;
    return form;
}

QLabel* SettingsPage::addFooter(const QString& text, const QString& name)
{
    QLabel* footer = secondaryLabel(text, column_->parentWidget(), name);
    footer->setContentsMargins(8, 0, 8, 6);
    column_->addWidget(footer);
    return footer;
}

// Returns the checkbox itself in both cases, not the row around it, so hiding the result would
// leave the help mark in place. The mark's name is derived from the toggle's: "restoreTabs" gives
// "restoreTabsHelp".
QCheckBox* SettingsPage::addToggle(QFormLayout* form, const QString& name, const QString& title, const QString& help)
{
    QWidget* parent = form->parentWidget();
    auto* box = new QCheckBox(title, parent);
    box->setObjectName(name);
    box->setAccessibleName(title);
    if (help.isEmpty()) {
        form->addRow(box);
        return box;
    }
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(box);
    auto* mark = new InfoMark(help, row);
    mark->setObjectName(name + QStringLiteral("Help"));
    line->addWidget(mark);
    // Keeps the mark right beside the checkbox instead of letting the row's spare width part them.
    line->addStretch();
    form->addRow(row);
    return box;
}

// The stretch pushes the sections to the top when the page is taller than its content. Call it
// once, after the last section or footer.
void SettingsPage::finish() { column_->addStretch(); }

// Does not depend on finish, as it leaves column_ alone. The side margins of 16 match those of the
// column, so the box lines up with the sections above it.
QFormLayout* SettingsPage::addPinnedSection()
{
    auto* box = new QGroupBox(this);
    auto* form = new QFormLayout(box);
    auto* margins = new QVBoxLayout;
    margins->setContentsMargins(16, 4, 16, 12);
    margins->addWidget(box);
    outer_->addLayout(margins);
    return form;
}

} // namespace kol

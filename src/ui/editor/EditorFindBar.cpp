#include "ui/editor/EditorFindBar.h"

#include "ui/editor/EditorLineView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace kol {

EditorFindBar::EditorFindBar(EditorLineView* view, QWidget* parent)
    : QWidget(parent)
    , view(view)
    , findEdit(new QLineEdit(this))
    , replaceEdit(new QLineEdit(this))
    , status(new QLabel(this))
{
    findEdit->setPlaceholderText(QStringLiteral("Rechercher"));
    findEdit->setClearButtonEnabled(true);
    replaceEdit->setPlaceholderText(QStringLiteral("Remplacer par"));
    // Room for the longest status, so that it is never cut.
    status->setMinimumWidth(status->fontMetrics().horizontalAdvance(QStringLiteral("9999 remplacement(s)")));
    auto* previous = new QToolButton(this);
    previous->setText(QStringLiteral("‹"));
    previous->setToolTip(QStringLiteral("Occurrence précédente (Ctrl+Maj+G)"));
    auto* next = new QToolButton(this);
    next->setText(QStringLiteral("›"));
    next->setToolTip(QStringLiteral("Occurrence suivante (Ctrl+G)"));
    auto* replaceOne = new QPushButton(QStringLiteral("Remplacer"), this);
    auto* replaceEvery = new QPushButton(QStringLiteral("Tout remplacer"), this);
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Fermer (Échap)"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->addWidget(findEdit, 2);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(status);
    row->addWidget(replaceEdit, 2);
    row->addWidget(replaceOne);
    row->addWidget(replaceEvery);
    row->addWidget(close);
    // Incremental: each change of the field searches again from where the current match starts.
    connect(findEdit, &QLineEdit::textEdited, this, [this] { find(false, true); });
    connect(findEdit, &QLineEdit::returnPressed, this, &EditorFindBar::findNext);
    connect(previous, &QToolButton::clicked, this, &EditorFindBar::findPrevious);
    connect(next, &QToolButton::clicked, this, &EditorFindBar::findNext);
    connect(replaceOne, &QPushButton::clicked, this, &EditorFindBar::replace);
    connect(replaceEvery, &QPushButton::clicked, this, &EditorFindBar::replaceAll);
    connect(close, &QToolButton::clicked, this, [this] {
        hide();
        this->view->setFocus();
    });
    hide();
}

void EditorFindBar::open()
{
    show();
    findEdit->setFocus();
    findEdit->selectAll();
}

bool EditorFindBar::find(bool backward, bool fromSelectionStart)
{
    const QString needle = findEdit->text();
    if (needle.isEmpty())
        return false;
    const bool found = view->find(needle, backward, Qt::CaseInsensitive, fromSelectionStart);
    status->setText(found ? QString() : QStringLiteral("Introuvable"));
    return found;
}

bool EditorFindBar::findNext() { return find(false, false); }
bool EditorFindBar::findPrevious() { return find(true, false); }

void EditorFindBar::useSelectionForFind()
{
    const QString selected = view->selectedText();
    if (selected.isEmpty() || selected.contains(u'\n'))
        return;
    findEdit->setText(selected);
}

bool EditorFindBar::replace()
{
    const QString selected = view->selectedText();
    if (!selected.isEmpty() && selected == findEdit->text())
        view->replaceSelection(replaceEdit->text());
    return findNext();
}

int EditorFindBar::replaceAll()
{
    const QString needle = findEdit->text();
    if (needle.isEmpty())
        return 0;
    const int count = int(view->replaceAll(needle, replaceEdit->text()));
    status->setText(count ? QStringLiteral("%1 remplacement(s)").arg(count) : QStringLiteral("Introuvable"));
    return count;
}

void EditorFindBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        view->setFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kol

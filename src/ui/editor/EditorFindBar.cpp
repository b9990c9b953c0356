#include "ui/editor/EditorFindBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

namespace kol {

EditorFindBar::EditorFindBar(QPlainTextEdit* view, QWidget* parent)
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
    QTextDocument* doc = view->document();
    const QTextCursor current = view->textCursor();
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    const int from = backward || fromSelectionStart ? current.selectionStart() : current.selectionEnd();
    QTextCursor found = doc->find(needle, from, flags);
    if (found.isNull()) {
        // Round the end of the text.
        QTextCursor edge(doc);
        if (backward)
            edge.movePosition(QTextCursor::End);
        found = doc->find(needle, edge, flags);
    }
    status->setText(found.isNull() ? QStringLiteral("Introuvable") : QString());
    if (found.isNull())
        return false;
    view->setTextCursor(found);
    return true;
}

bool EditorFindBar::findNext() { return find(false, false); }
bool EditorFindBar::findPrevious() { return find(true, false); }

void EditorFindBar::useSelectionForFind()
{
    const QString selected = view->textCursor().selectedText();
    if (selected.isEmpty() || selected.contains(QChar::ParagraphSeparator))
        return;
    findEdit->setText(selected);
}

bool EditorFindBar::replace()
{
    const QTextCursor current = view->textCursor();
    if (current.hasSelection() && current.selectedText() == findEdit->text())
        view->textCursor().insertText(replaceEdit->text());
    return findNext();
}

int EditorFindBar::replaceAll()
{
    const QString needle = findEdit->text();
    if (needle.isEmpty() || view->isReadOnly())
        return 0;
    QTextDocument* doc = view->document();
    QTextCursor edit(doc);
    edit.beginEditBlock();
    int count = 0;
    QTextCursor found = doc->find(needle, 0);
    while (!found.isNull()) {
        found.insertText(replaceEdit->text());
        ++count;
        found = doc->find(needle, found.position());
    }
    edit.endEditBlock();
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

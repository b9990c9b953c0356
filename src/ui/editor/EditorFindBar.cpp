#include "ui/editor/EditorFindBar.h"

#include "ui/editor/EditorLineView.h"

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

namespace {

bool findIn(QPlainTextEdit* view, const QString& needle, bool backward, bool fromSelectionStart)
{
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
    if (found.isNull())
        return false;
    view->setTextCursor(found);
    return true;
}

int replaceAllIn(QPlainTextEdit* view, const QString& needle, const QString& replacement)
{
    QTextDocument* doc = view->document();
    QTextCursor edit(doc);
    edit.beginEditBlock();
    int count = 0;
    QTextCursor found = doc->find(needle, 0);
    while (!found.isNull()) {
        found.insertText(replacement);
        ++count;
        found = doc->find(needle, found.position());
    }
    edit.endEditBlock();
    return count;
}

} // namespace

EditorFindBar::EditorFindBar(QPlainTextEdit* view, QWidget* parent)
    : EditorFindBar(Target{view, [view](const QString& needle, bool backward, bool fromStart) { return findIn(view, needle, backward, fromStart); },
                           [view] { return view->textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n'); },
                           [view](const QString& text) { view->textCursor().insertText(text); },
                           [view](const QString& needle, const QString& replacement) { return replaceAllIn(view, needle, replacement); },
                           [view] { return view->isReadOnly(); }},
                    parent)
{
}

EditorFindBar::EditorFindBar(EditorLineView* view, QWidget* parent)
    : EditorFindBar(Target{view, [view](const QString& needle, bool backward, bool fromStart) { return view->find(needle, backward, Qt::CaseInsensitive, fromStart); },
                           [view] { return view->selectedText(); },
                           [view](const QString& text) { view->replaceSelection(text); },
                           [view](const QString& needle, const QString& replacement) { return int(view->replaceAll(needle, replacement)); },
                           [] { return false; }},
                    parent)
{
}

EditorFindBar::EditorFindBar(Target target, QWidget* parent)
    : QWidget(parent)
    , view(std::move(target))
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
        this->view.widget->setFocus();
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
    const bool found = view.find(needle, backward, fromSelectionStart);
    status->setText(found ? QString() : QStringLiteral("Introuvable"));
    return found;
}

bool EditorFindBar::findNext() { return find(false, false); }
bool EditorFindBar::findPrevious() { return find(true, false); }

void EditorFindBar::useSelectionForFind()
{
    const QString selected = view.selectedText();
    if (selected.isEmpty() || selected.contains(u'\n'))
        return;
    findEdit->setText(selected);
}

bool EditorFindBar::replace()
{
    const QString selected = view.selectedText();
    if (!selected.isEmpty() && selected == findEdit->text())
        view.replaceSelection(replaceEdit->text());
    return findNext();
}

int EditorFindBar::replaceAll()
{
    const QString needle = findEdit->text();
    if (needle.isEmpty() || view.readOnly())
        return 0;
    const int count = view.replaceAll(needle, replaceEdit->text());
    status->setText(count ? QStringLiteral("%1 remplacement(s)").arg(count) : QStringLiteral("Introuvable"));
    return count;
}

void EditorFindBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        view.widget->setFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kol

#include "ui/editor/EditorFindBar.h"

#include "ui/editor/EditorLineView.h"

#include "editor/EditorBuffer.h"
#include "editor/EditorPool.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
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
    status->setObjectName(QStringLiteral("findStatus"));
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
    connect(findEdit, &QLineEdit::textEdited, this, &EditorFindBar::searchAsTyped);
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

void EditorFindBar::searchAsTyped()
{
    const quint64 generation = ++searchGeneration_;
    latestSearch_->store(generation);
    const QString needle = findEdit->text();
    EditorBuffer* buffer = view->buffer();
    if (needle.isEmpty() || buffer->size() <= backgroundSearchUnits) {
        find(false, true);
        return;
    }
    status->setText(QStringLiteral("Recherche…"));
    const qint64 from = view->selection().start;
    const quint64 revision = buffer->revision();
    auto copy = std::make_shared<const EditorBuffer>(buffer->readingCopy());
    QPointer<EditorFindBar> self(this);
    EditorPool::run<qint64>(
        [copy, needle, from, latest = latestSearch_, generation]() -> qint64 {
            if (latest->load() != generation)
                return -1; // overtaken while it waited for a thread: not run at all
            std::optional<qint64> hit = copy->find(needle, from, Qt::CaseInsensitive);
            if (!hit) // round the end
                hit = copy->find(needle, 0, Qt::CaseInsensitive);
            return hit.value_or(-1);
        },
        std::function<void(std::optional<qint64>, std::exception_ptr)>(
            [self, generation, revision, needle](std::optional<qint64> hit, std::exception_ptr) {
                if (!self || generation != self->searchGeneration_)
                    return; // a newer query is under way, or the bar is gone
                if (self->view->buffer()->revision() != revision) {
                    self->searchAsTyped(); // the text changed meanwhile: its offsets are stale
                    return;
                }
                self->showMatch(hit && *hit >= 0 ? hit : std::nullopt, needle);
            }));
}

void EditorFindBar::showMatch(std::optional<qint64> hit, const QString& needle)
{
    if (hit)
        view->setSelection(*hit, *hit + needle.size());
    status->setText(hit ? QString() : QStringLiteral("Introuvable"));
}

bool EditorFindBar::find(bool backward, bool fromSelectionStart)
{
    const QString needle = findEdit->text();
    if (needle.isEmpty())
        return false;
    latestSearch_->store(++searchGeneration_); // what is asked now wins over a search still running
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

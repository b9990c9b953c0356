#include "ui/editor/EditorFindBar.h"

#include "ui/editor/EditorLineView.h"

#include "editor/EditorBuffer.h"
#include "editor/EditorPool.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace kol {

namespace {

// The progress bar counts in thousandths of the work.
constexpr int progressSteps = 1000;
// A background search shows its progress only when it lasts, so that quick ones do not flicker.
constexpr int progressDelayMs = 150;

} // namespace

EditorFindBar::EditorFindBar(EditorLineView* view, QWidget* parent)
    : QWidget(parent)
    , view(view)
    , findEdit(new QLineEdit(this))
    , replaceEdit(new QLineEdit(this))
    , status(new QLabel(this))
    , progress_(new QProgressBar(this))
    , cancel_(new QPushButton(QStringLiteral("Annuler"), this))
{
    status->setObjectName(QStringLiteral("findStatus"));
    progress_->setObjectName(QStringLiteral("findProgress"));
    cancel_->setObjectName(QStringLiteral("findCancel"));
    findEdit->setPlaceholderText(QStringLiteral("Rechercher"));
    findEdit->setClearButtonEnabled(true);
    replaceEdit->setPlaceholderText(QStringLiteral("Remplacer par"));
    // Room for the longest status, so that it is never cut.
    status->setMinimumWidth(status->fontMetrics().horizontalAdvance(QStringLiteral("9999999 remplacement(s)")));
    progress_->setRange(0, progressSteps);
    progress_->setMaximumWidth(160);
    progress_->hide();
    cancel_->setToolTip(QStringLiteral("Arrêter sans rien changer au texte (Échap)"));
    cancel_->hide();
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
    fields_ = {findEdit, previous, next, replaceEdit, replaceOne, replaceEvery};
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->addWidget(findEdit, 2);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(status);
    row->addWidget(progress_);
    row->addWidget(cancel_);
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
    connect(cancel_, &QPushButton::clicked, this, &EditorFindBar::cancel);
    connect(close, &QToolButton::clicked, this, [this] {
        cancel();
        hide();
        this->view->setFocus();
    });
    progressTimer_.setInterval(progressDelayMs);
    connect(&progressTimer_, &QTimer::timeout, this, &EditorFindBar::showProgress);
    hide();
}

EditorFindBar::~EditorFindBar()
{
    if (work_)
        work_->cancelled = true; // the pool stops at its next chunk; its answer finds no bar
}

void EditorFindBar::open()
{
    show();
    findEdit->setFocus();
    findEdit->selectAll();
}

std::shared_ptr<EditorFindBar::Work> EditorFindBar::startWork(qint64 total, bool replacing)
{
    if (work_)
        work_->cancelled = true; // the newest request wins
    work_ = std::make_shared<Work>();
    work_->total = std::max<qint64>(total, 1);
    work_->replacing = replacing;
    progress_->setValue(0);
    status->setText(replacing ? QStringLiteral("Remplacement…") : QStringLiteral("Recherche…"));
    // While the text is being replaced nothing else is asked of the bar but to stop.
    for (QWidget* field : std::as_const(fields_))
        field->setEnabled(!replacing);
    if (replacing) {
        showProgress(); // at once: the user asked for a long job
        cancel_->setFocus();
    }
    progressTimer_.start();
    return work_;
}

void EditorFindBar::showProgress()
{
    if (!work_)
        return;
    progress_->setValue(int(std::min<qint64>(progressSteps, work_->done.load() * progressSteps / work_->total)));
    progress_->show();
    cancel_->show();
}

void EditorFindBar::endWork()
{
    work_.reset();
    progressTimer_.stop();
    progress_->hide();
    cancel_->hide();
    for (QWidget* field : std::as_const(fields_))
        field->setEnabled(true);
}

void EditorFindBar::cancel()
{
    if (!work_)
        return;
    const bool replacing = work_->replacing;
    work_->cancelled = true;
    ++searchGeneration_;
    endWork();
    status->setText(replacing ? QStringLiteral("Remplacement annulé") : QStringLiteral("Recherche annulée"));
    if (replacing)
        findEdit->setFocus();
}

void EditorFindBar::searchAsTyped() { find(false, true); }

void EditorFindBar::showMatch(std::optional<qint64> hit, const QString& needle)
{
    if (hit)
        view->setSelection(*hit, *hit + needle.size());
    status->setText(hit ? QString() : QStringLiteral("Introuvable"));
}

bool EditorFindBar::find(bool backward, bool fromSelectionStart)
{
    const QString needle = findEdit->text();
    ++searchGeneration_; // what is asked now wins over a search still running
    if (needle.isEmpty()) {
        if (work_)
            cancel();
        status->clear();
        return false;
    }
    if (view->buffer()->size() > backgroundSearchUnits) {
        findInBackground(backward, fromSelectionStart);
        return false;
    }
    if (work_) {
        work_->cancelled = true;
        endWork();
    }
    const bool found = view->find(needle, backward, Qt::CaseInsensitive, fromSelectionStart);
    status->setText(found ? QString() : QStringLiteral("Introuvable"));
    return found;
}

void EditorFindBar::findInBackground(bool backward, bool fromSelectionStart)
{
    const QString needle = findEdit->text();
    EditorBuffer* buffer = view->buffer();
    const quint64 generation = searchGeneration_;
    const quint64 revision = buffer->revision();
    const qint64 total = buffer->size();
    const EditorSelection s = view->selection();
    const qint64 from = backward || fromSelectionStart ? s.start : s.start + s.length;
    const std::shared_ptr<Work> work = startWork(total, false);
    auto copy = std::make_shared<const EditorBuffer>(buffer->readingCopy());
    QPointer<EditorFindBar> self(this);
    EditorPool::run<qint64>(
        [copy, needle, from, total, backward, work]() -> qint64 {
            // Done counts the units searched: from `from` to one end, then round from the other.
            bool wrapped = false;
            const auto watch = [&](qint64 reached) {
                const qint64 first = backward ? from - reached : reached - from;
                const qint64 second = backward ? from + (total - reached) : (total - from) + reached;
                work->done = wrapped ? second : first;
                return !work->cancelled.load();
            };
            std::optional<qint64> hit = copy->find(needle, from, Qt::CaseInsensitive, backward, watch);
            if (!hit && !work->cancelled) { // round the end
                wrapped = true;
                hit = copy->find(needle, backward ? total : 0, Qt::CaseInsensitive, backward, watch);
            }
            return hit.value_or(-1);
        },
        std::function<void(std::optional<qint64>, std::exception_ptr)>(
            [self, work, generation, revision, needle, backward, fromSelectionStart](std::optional<qint64> hit, std::exception_ptr) {
                if (!self || work->cancelled || generation != self->searchGeneration_)
                    return; // cancelled, overtaken by a newer query, or the bar is gone
                self->endWork();
                if (self->view->buffer()->revision() != revision) {
                    self->find(backward, fromSelectionStart); // the text changed meanwhile: its offsets are stale
                    return;
                }
                self->showMatch(hit && *hit >= 0 ? hit : std::nullopt, needle);
            }));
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
    const QString replacement = replaceEdit->text();
    EditorBuffer* buffer = view->buffer();
    const auto told = [this](qint64 count) {
        status->setText(count ? QStringLiteral("%1 remplacement(s)").arg(count) : QStringLiteral("Introuvable"));
        if (count)
            Q_EMIT replacedAll(count);
    };
    if (buffer->size() <= backgroundSearchUnits) {
        const int count = int(view->replaceAll(needle, replacement));
        told(count);
        return count;
    }
    ++searchGeneration_;
    const quint64 revision = buffer->revision();
    const std::shared_ptr<Work> work = startWork(buffer->size(), true);
    auto copy = std::make_shared<const EditorBuffer>(buffer->readingCopy());
    using Result = std::shared_ptr<EditorBuffer::Replaced>;
    QPointer<EditorFindBar> self(this);
    EditorPool::run<Result>(
        [copy, needle, replacement, work]() -> Result {
            std::optional<EditorBuffer::Replaced> replaced =
                copy->replacedAll(needle, replacement, Qt::CaseInsensitive, [&work](qint64 reached) {
                    work->done = reached;
                    return !work->cancelled.load();
                });
            return replaced ? std::make_shared<EditorBuffer::Replaced>(std::move(*replaced)) : nullptr;
        },
        std::function<void(std::optional<Result>, std::exception_ptr)>(
            [self, work, revision, told](std::optional<Result> replaced, std::exception_ptr failure) {
                if (!self || work->cancelled || self->work_ != work)
                    return; // cancelled (the text is as it was), or the bar is gone
                self->endWork();
                if (failure) { // out of memory, most likely: nothing was changed
                    self->status->setText(QStringLiteral("Échec : rien n'a été remplacé"));
                    return;
                }
                if (self->view->buffer()->revision() != revision) {
                    // Its offsets belong to a text that is gone; the user's change is kept.
                    self->status->setText(QStringLiteral("Texte modifié : rien remplacé"));
                    return;
                }
                if (!replaced || !*replaced) {
                    told(0);
                    return;
                }
                const qint64 count = (*replaced)->count;
                self->view->adoptReplacement(std::move(**replaced));
                replaced->reset(); // the old chunks now live in the undo step only
                told(count);
            }));
    return -1;
}

void EditorFindBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (work_) { // the first Escape stops the work under way
            cancel();
            return;
        }
        hide();
        view->setFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kol

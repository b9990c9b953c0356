/*
 * Edits the name and steps of one macro in editing_ and hands the result to the store on OK.
 * Fields write each change straight into editing_, while adding, deleting, scaling and reordering
 * steps also redraw the whole list from it through rebuildSteps. Rows and steps are matched by
 * step id, never by position, because a drag changes the positions. Cancelling only closes the
 * dialog, so the store is not touched.
 */
#include "ui/macros/MacroEditor.h"

#include "platform/SymbolIcons.h"
#include "terminal/macros/MacroStore.h"

#include <QAbstractItemModel>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>

namespace kol {

namespace {

// Each list item carries its step's id under this role, which is how a selected or moved row finds
// its step again.
constexpr int stepIdRole = Qt::UserRole + 1;

QPushButton* button(const QString& text, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in a field could
    // then press one of the tools. Only the OK button turns this back on.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// The store is kept by reference and must outlive the dialog. The button pointers are still null
// while the first widgets are built, so updateButtons must not run before the rebuildSteps call at
// the end.
MacroEditor::MacroEditor(const Macro& macro, MacroStore& store, QWidget* parent)
    : QDialog(parent)
    , store_(store)
    , editing_(macro)
{
    setObjectName(QStringLiteral("macroEditor"));
    setWindowTitle(tr("Macro"));
    setAccessibleName(tr("Éditeur de macro"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(560, 520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    name_ = new QLineEdit(editing_.macro().name, this);
    name_->setObjectName(QStringLiteral("macroName"));
    name_->setAccessibleName(tr("Nom de la macro"));
    name_->setPlaceholderText(tr("Nom de la macro"));
    auto* nameBox = new QVBoxLayout;
    nameBox->setContentsMargins(12, 12, 12, 12);
    nameBox->addWidget(name_);
    layout->addLayout(nameBox);
    // Connected after the field got its initial text, so that text does not trigger the handler
    // during construction.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        editing_.macro().name = text;
        updateButtons();
    });

    auto* help = new QLabel(tr("Dans le texte : \\r = Entrée, \\t = tabulation, \\e = Échap, \\\\ = barre oblique inverse."), this);
    help->setObjectName(QStringLiteral("macroHelp"));
    help->setTextFormat(Qt::PlainText);
    help->setForegroundRole(QPalette::PlaceholderText);
    QFont small = help->font();
    // Scales the user's own font instead of fixing a size: 10 points become 8.5.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    help->setFont(small);
    auto* helpBox = new QHBoxLayout;
    helpBox->setContentsMargins(12, 0, 12, 0);
    helpBox->addWidget(help);
    layout->addLayout(helpBox);

    steps_ = new QListWidget(this);
    steps_->setObjectName(QStringLiteral("macroSteps"));
    steps_->setAccessibleName(tr("Étapes de la macro"));
    steps_->setMinimumHeight(220);
    steps_->setSelectionMode(QAbstractItemView::SingleSelection);
    steps_->setDragDropMode(QAbstractItemView::InternalMove);
    steps_->setDefaultDropAction(Qt::MoveAction);
    layout->addWidget(steps_, 1);
    connect(steps_, &QListWidget::itemSelectionChanged, this, [this] {
        // rebuildSteps clears and reselects rows, which sends this signal too. Without the guard,
        // clearing the list would set the selection in editing_ to none before the new rows could
        // restore it.
        if (rebuilding_)
            return;
        const QList<QListWidgetItem*> selected = steps_->selectedItems();
        editing_.select(selected.isEmpty() ? std::nullopt
                                           : std::optional<QUuid>(selected.first()->data(stepIdRole).toUuid()));
        updateButtons();
    });
    // rebuildSteps clears and inserts rows but does not move them, so the redraw that follows a
    // drag does not lead back here.
    connect(steps_->model(), &QAbstractItemModel::rowsMoved, this, [this] {
        // Queued: the list finishes its own move before the rows are drawn again.
        QMetaObject::invokeMethod(this, [this] { rowsReordered(); }, Qt::QueuedConnection);
    });

    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(12, 12, 12, 12);
    auto* addText = button(tr("Ajouter du texte"), QStringLiteral("addTextStep"), this);
    auto* addPause = button(tr("Ajouter une pause"), QStringLiteral("addPauseStep"), this);
    delete_ = button(tr("Supprimer la ligne"), QStringLiteral("deleteStep"), this);
    auto* pauses = new QToolButton(this);
    pauses->setObjectName(QStringLiteral("pausesMenu"));
    pauses->setText(tr("Pauses"));
    pauses->setAccessibleName(tr("Pauses"));
    pauses->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(pauses);
    QAction* halve = menu->addAction(tr("Diviser par 2"));
    halve->setObjectName(QStringLiteral("halvePauses"));
    QAction* twice = menu->addAction(tr("Multiplier par 2"));
    twice->setObjectName(QStringLiteral("doublePauses"));
    pauses->setMenu(menu);
    tools->addWidget(addText);
    tools->addWidget(addPause);
    tools->addWidget(delete_);
    tools->addStretch(1);
    tools->addWidget(pauses);
    layout->addLayout(tools);
    // These actions change editing_ first and redraw afterwards, since the number of rows or the
    // values they show no longer match.
    connect(addText, &QPushButton::clicked, this, [this] { editing_.addText(); rebuildSteps(); });
    connect(addPause, &QPushButton::clicked, this, [this] { editing_.addPause(); rebuildSteps(); });
    connect(delete_, &QPushButton::clicked, this, [this] { editing_.deleteSelected(); rebuildSteps(); });
    connect(halve, &QAction::triggered, this, [this] { editing_.scaleSleeps(0.5); rebuildSteps(); });
    connect(twice, &QAction::triggered, this, [this] { editing_.scaleSleeps(2); rebuildSteps(); });

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->addStretch(1);
    auto* cancel = button(tr("Annuler"), QStringLiteral("cancelMacro"), this);
    ok_ = button(tr("OK"), QStringLiteral("saveMacro"), this);
    // Return in a field presses this button. While it is disabled, Return does nothing.
    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    footer->addWidget(cancel);
    footer->addWidget(ok_);
    layout->addLayout(footer);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Goes through save rather than straight to accept, so the macro is stored before the dialog
    // closes.
    connect(ok_, &QPushButton::clicked, this, [this] { save(); });

    rebuildSteps();
}

// Throws away all rows and builds new ones from editing_. A field being typed in would lose its
// focus and cursor, which is why the handlers of the row fields change editing_ without calling
// this.
void MacroEditor::rebuildSteps()
{
    // Stays set until the rows are complete, so that the selection handler ignores what clear()
    // and setSelected() send.
    rebuilding_ = true;
    // The rows may be in the middle of sending a signal: they go away once it has returned, and
    // leave the window at once so nothing finds them meanwhile.
    for (int row = 0; row < steps_->count(); ++row) {
        if (QWidget* widget = steps_->itemWidget(steps_->item(row))) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
    }
    steps_->clear();
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QList<MacroStep>& steps = editing_.macro().steps;
    for (qsizetype index = 0; index < steps.size(); ++index) {
        const MacroStep& step = steps.at(index);
        auto* item = new QListWidgetItem(steps_);
        item->setData(stepIdRole, step.id);
        auto* row = new QWidget(steps_);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 2, 4, 2);
        rowLayout->setSpacing(8);
        auto* icon = new QLabel(row);
        // Any kind other than sleep is drawn as a text row.
        const bool pause = step.kind == MacroStep::Kind::sleep;
        icon->setPixmap(SymbolIcons::icon(pause ? QStringLiteral("hourglass") : QStringLiteral("text.cursor")).pixmap(16, 16));
        icon->setFixedWidth(18);
        rowLayout->addWidget(icon);
        if (pause) {
            auto* spin = new QSpinBox(row);
            // The number is the position among all steps, not among the pauses: a pause after two
            // texts is "pauseStep2".
            spin->setObjectName(QStringLiteral("pauseStep%1").arg(index));
            spin->setAccessibleName(tr("Pause en millisecondes"));
            // A value doubled past ten minutes stays shown as it is rather than clipped.
            const qint64 shown = std::min<qint64>(step.milliseconds, INT_MAX);
            // The range comes before setValue, which clamps to the current range: with the default
            // of 0 to 99, a pause of 500 ms would show as 99.
            spin->setRange(0, int(std::max<qint64>(MacroEditing::stepperMaximumMs, shown)));
            spin->setSingleStep(int(MacroEditing::stepperIncrementMs));
            spin->setPrefix(tr("Pause de "));
            spin->setSuffix(tr(" ms"));
            spin->setValue(int(shown));
            // Connected after setValue, so filling the box does not write back into the step. The
            // id is captured by value and looked up at each change, because the step reference
            // belongs to this loop and an index may no longer fit.
            connect(spin, &QSpinBox::valueChanged, this, [this, id = step.id](int value) {
                const QList<MacroStep>& all = editing_.macro().steps;
                for (qsizetype i = 0; i < all.size(); ++i)
                    if (all.at(i).id == id)
                        editing_.setPause(i, value);
            });
            rowLayout->addWidget(spin);
            rowLayout->addStretch(1);
        } else {
            // The field shows the notation explained in the help line, and setText receives the
            // text as typed in that same notation.
            auto* field = new QLineEdit(MacroEditing::escape(step.text), row);
            field->setObjectName(QStringLiteral("textStep%1").arg(index));
            field->setAccessibleName(tr("Texte"));
            field->setPlaceholderText(tr("Texte"));
            field->setFont(mono);
            // textEdited reports only what the user types, not changes made by code.
            connect(field, &QLineEdit::textEdited, this, [this, id = step.id](const QString& text) {
                const QList<MacroStep>& all = editing_.macro().steps;
                for (qsizetype i = 0; i < all.size(); ++i)
                    if (all.at(i).id == id)
                        editing_.setText(i, text);
            });
            rowLayout->addWidget(field, 1);
        }
        // An item does not take its height from its widget, so the hint is copied once the row's
        // layout is filled.
        item->setSizeHint(row->sizeHint());
        steps_->setItemWidget(item, row);
        // Brings back the selection that clear() dropped. With no selection, the empty optional
        // equals no id.
        if (editing_.selection() == step.id)
            item->setSelected(true);
    }
    rebuilding_ = false;
    // The selection signals were ignored during the rebuild, so the buttons are brought up to date
    // here.
    updateButtons();
}

// Rebuilds the step list in the order of the rows. With steps A, B, C and C dragged to the top,
// the rows read C, A, B and ordered ends up the same.
void MacroEditor::rowsReordered()
{
    // The list has moved its rows; the steps follow the new order of their ids.
    QList<MacroStep> ordered;
    const QList<MacroStep>& steps = editing_.macro().steps;
    for (int row = 0; row < steps_->count(); ++row) {
        const QUuid id = steps_->item(row)->data(stepIdRole).toUuid();
        for (const MacroStep& step : steps)
            if (step.id == id)
                ordered.append(step);
    }
    // A row whose id matches no step would make the sizes differ. The old order is then kept, so a
    // mismatch cannot drop a step.
    if (ordered.size() == steps.size())
        editing_.macro().steps = ordered;
    // Runs in both cases: it renumbers the object names after a move, or puts the rows back in the
    // steps' order if the move was not taken over.
    rebuildSteps();
}

void MacroEditor::updateButtons()
{
    delete_->setEnabled(editing_.canDelete());
    ok_->setEnabled(editing_.canSave());
}

void MacroEditor::save()
{
    // Checked again here, so a call made while the macro cannot be saved neither stores it nor
    // closes the dialog.
    if (!editing_.canSave())
        return;
    store_.upsert(editing_.macro());
    accept();
}

} // namespace kol

/*
 * Lists the stored macros and passes the user's actions to the host, the store, the player or the
 * editor. The panel keeps no copy of their state: refresh reads recording, readiness, macros and
 * playback anew and redraws everything, whenever one of the three signals a change. Actions
 * therefore do not update widgets themselves. Rows and the context menu hold a macro's id and
 * fetch the macro when it is needed, because it may have been changed or deleted since the row was
 * drawn.
 */
#include "ui/macros/MacrosPanel.h"

#include "platform/SymbolIcons.h"
#include "terminal/macros/MacroPlayer.h"
#include "terminal/macros/MacroStore.h"
#include "ui/macros/MacroEditor.h"
#include "ui/macros/MacrosHost.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

namespace {

// Each list item carries its macro's id under this role, for macroAtRow and the context menu.
constexpr int macroIdRole = Qt::UserRole + 1;

// Red marks recording and stopping, green marks playing. Any other symbol gives an invalid colour,
// so a new tinted symbol needs its own case here.
QColor symbolColour(const QString& symbol)
{
    if (symbol == QLatin1String("stop.circle.fill") || symbol == QLatin1String("record.circle.fill"))
        return QColor(0xFF, 0x3B, 0x30);
    if (symbol == QLatin1String("play.circle.fill"))
        return QColor(0x34, 0xC7, 0x59);
    return {};
}

} // namespace

// Host, store and player are kept by reference and must outlive the panel. The first refresh comes
// last because it touches the bar, the stacked pages and the list, which must all exist by then.
MacrosPanel::MacrosPanel(MacrosHost& host, MacroStore& store, MacroPlayer& player, QWidget* parent)
    : QWidget(parent)
    , host_(host)
    , store_(store)
    , player_(player)
{
    setObjectName(QStringLiteral("macrosPanel"));
    setAccessibleName(tr("Macros"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(8);
    recordIcon_ = new QLabel(this);
    recordIcon_->setObjectName(QStringLiteral("recordIcon"));
    record_ = new QPushButton(tr("Enregistrer"), this);
    record_->setObjectName(QStringLiteral("recordMacro"));
    record_->setAccessibleName(tr("Enregistrer"));
    record_->setToolTip(tr("Enregistre ce que vous tapez dans le terminal actif"));
    recordingText_ = new QLabel(tr("Enregistrement…"), this);
    recordingText_->setObjectName(QStringLiteral("recordingText"));
    add_ = new QToolButton(this);
    add_->setObjectName(QStringLiteral("newMacro"));
    add_->setAccessibleName(tr("Nouvelle macro vide"));
    add_->setToolTip(tr("Nouvelle macro vide"));
    add_->setIcon(SymbolIcons::icon(QStringLiteral("plus")));
    add_->setAutoRaise(true);
    finish_ = new QPushButton(tr("Terminer"), this);
    finish_->setObjectName(QStringLiteral("finishRecording"));
    finish_->setAccessibleName(tr("Terminer"));
    // The bar holds the widgets of both states at once. refresh shows the record and add buttons
    // when idle, the text and the finish button while recording; the icon stays and changes its
    // look.
    bar->addWidget(recordIcon_);
    bar->addWidget(record_);
    bar->addWidget(recordingText_);
    bar->addStretch(1);
    bar->addWidget(add_);
    bar->addWidget(finish_);
    layout->addLayout(bar);
    // The click only asks the host. The bar switches once the host sends changed(), so a recording
    // that does not start leaves it as it is.
    connect(record_, &QPushButton::clicked, this, [this] { host_.startMacroRecording(); });
    connect(finish_, &QPushButton::clicked, this, [this] { host_.stopMacroRecording(); });
    connect(add_, &QToolButton::clicked, this, [this] { newMacro(); });

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    content_ = new QStackedWidget(this);
    auto* empty = new QWidget(content_);
    empty->setObjectName(QStringLiteral("macrosEmpty"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(10);
    emptyLayout->addStretch(1);
    auto* emptyIcon = new QLabel(empty);
    emptyIcon->setPixmap(SymbolIcons::icon(QStringLiteral("record.circle")).pixmap(40, 40, QIcon::Disabled));
    emptyIcon->setAlignment(Qt::AlignCenter);
    auto* emptyText = new QLabel(tr("Une macro rejoue ce que vous avez tapé dans un terminal, pauses comprises. "
                                    "Cliquez sur « Enregistrer » puis tapez vos commandes."), empty);
    emptyText->setObjectName(QStringLiteral("macrosEmptyText"));
    emptyText->setWordWrap(true);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(emptyIcon);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch(1);
    list_ = new QListWidget(content_);
    list_->setObjectName(QStringLiteral("macrosList"));
    list_->setAccessibleName(tr("Macros enregistrées"));
    // Rows are used through their play button, a double click or the context menu, so there is no
    // selection that a redraw would have to restore.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The order of the pages matters: refresh picks 0 for the empty notice and 1 for the list.
    content_->addWidget(empty);
    content_->addWidget(list_);
    layout->addWidget(content_, 1);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (std::optional<Macro> macro = macroAtRow(list_->row(item)))
            edit(*macro);
    });
    connect(list_, &QWidget::customContextMenuRequested, this, &MacrosPanel::showContextMenu);

    connect(&store_, &MacroStore::changed, this, &MacrosPanel::refresh);
    connect(&player_, &MacroPlayer::playingChanged, this, &MacrosPanel::refresh);
    connect(&host_, &MacrosHost::changed, this, &MacrosPanel::refresh);
    refresh();
}

QString MacrosPanel::stepCountText(qsizetype count)
{
    // The qualifier selects the free function of the namespace; without it, this method would call
    // itself without end.
    return kol::stepCountText(count);
}

Macro MacrosPanel::newEmptyMacro()
{
    Macro macro;
    macro.name = tr("Nouvelle macro");
    // Gives the editor one row to type into at once instead of an empty list.
    macro.steps.append(MacroStep::makeText({}));
    return macro;
}

// Gives the copy and its steps new ids, because the panel finds macros by id and the editor finds
// steps by id. If both macros shared an id, both rows would show as playing. A macro named "ls"
// becomes "ls (copie)", and copying that one adds the suffix again.
Macro MacrosPanel::duplicated(const Macro& macro)
{
    Macro copy = macro;
    copy.id = QUuid::createUuid();
    copy.name += tr(" (copie)");
    for (MacroStep& step : copy.steps)
        step.id = QUuid::createUuid();
    return copy;
}

void MacrosPanel::play(const Macro& macro)
{
    // Compares ids, so a macro edited since playback started still counts as the one playing and
    // is stopped.
    if (player_.playing() && player_.playing()->id == macro.id) {
        player_.stop();
        return;
    }
    // Without a running terminal selected there is no target, and the call does nothing.
    if (std::optional<MacroTarget> target = host_.selectedTerminal())
        player_.play(macro, *target);
}

// The new macro reaches the store only if the editor is confirmed; cancelling leaves no trace in
// the list.
void MacrosPanel::newMacro() { edit(newEmptyMacro()); }

void MacrosPanel::duplicate(const Macro& macro) { store_.upsert(duplicated(macro)); }

// A request made while an editor is open is dropped, not queued. open() returns at once, so the
// result arrives later through the store's change signal.
void MacrosPanel::edit(const Macro& macro)
{
    if (editor_)
        return; // one sheet at a time
    editor_ = new MacroEditor(macro, store_, window());
    // Deleting the dialog on close resets the guarded pointer editor_ to null. Without this,
    // editor_ would stay set after the first edit and no further editor would open.
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->open();
}

// Gives nothing for a row outside the list, including the -1 that QListWidget returns for an
// unknown item, nor for a macro the store no longer has.
std::optional<Macro> MacrosPanel::macroAtRow(int row) const
{
    if (row < 0 || row >= list_->count())
        return std::nullopt;
    return store_.macro(list_->item(row)->data(macroIdRole).toUuid());
}

// Rebuilds all rows each time, so pointers to items or row widgets must not be kept across a call.
void MacrosPanel::refresh()
{
    const bool recording = host_.isRecording();
    const bool ready = host_.terminalReady();
    const QString recordSymbol = recording ? QStringLiteral("record.circle.fill") : QStringLiteral("record.circle");
    recordIcon_->setPixmap(recording ? SymbolIcons::tinted(recordSymbol, symbolColour(recordSymbol)).pixmap(16, 16)
                                     : SymbolIcons::icon(recordSymbol).pixmap(16, 16, QIcon::Disabled));
    record_->setVisible(!recording);
    // Recording needs a running terminal to listen to.
    record_->setEnabled(ready);
    add_->setVisible(!recording);
    recordingText_->setVisible(recording);
    finish_->setVisible(recording);

    const QList<Macro>& macros = store_.macros();
    content_->setCurrentIndex(macros.isEmpty() ? 0 : 1);
    // The rows may be in the middle of sending a signal: they go away once it has returned, and
    // leave the window at once so nothing finds them meanwhile.
    for (int row = 0; row < list_->count(); ++row) {
        if (QWidget* widget = list_->itemWidget(list_->item(row))) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
    }
    list_->clear();
    for (const Macro& macro : macros) {
        // At most the rows with the player's current id show the stop symbol; while nothing plays,
        // every row shows play.
        const bool playing = player_.playing() && player_.playing()->id == macro.id;
        auto* item = new QListWidgetItem(list_);
        item->setData(macroIdRole, macro.id);
        auto* row = new QWidget(list_);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(6, 4, 6, 4);
        rowLayout->setSpacing(8);
        auto* playButton = new QToolButton(row);
        playButton->setObjectName(QStringLiteral("playMacro"));
        playButton->setAutoRaise(true);
        const QString symbol = playing ? QStringLiteral("stop.circle.fill") : QStringLiteral("play.circle.fill");
        playButton->setIcon(SymbolIcons::tinted(symbol, symbolColour(symbol), 20));
        playButton->setIconSize(QSize(20, 20));
        playButton->setToolTip(tr("Rejouer dans l'onglet actif"));
        playButton->setAccessibleName(playing ? tr("Arrêter la macro") : tr("Rejouer dans l'onglet actif"));
        // An icon does not give back the symbol it was made from, so the name is kept on the
        // button as a property.
        playButton->setProperty("symbol", symbol);
        // The macro being played keeps its button even when the selected terminal is no longer
        // ready, so that it can still be stopped.
        playButton->setEnabled(ready || playing);
        // Captures the id and not the macro, whose reference belongs to the loop. The click may
        // lead to a refresh that removes this very button, which is why old rows are deleted later
        // and not at once.
        connect(playButton, &QToolButton::clicked, this, [this, id = macro.id] {
            if (std::optional<Macro> current = store_.macro(id))
                play(*current);
        });
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* name = new QLabel(macro.name, row);
        name->setObjectName(QStringLiteral("macroName"));
        // The name is free text typed by the user, so "<b>" has to appear as written.
        name->setTextFormat(Qt::PlainText);
        auto* count = new QLabel(stepCountText(macro.steps.size()), row);
        count->setObjectName(QStringLiteral("macroStepCount"));
        count->setForegroundRole(QPalette::PlaceholderText);
        QFont small = count->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        count->setFont(small);
        texts->addWidget(name);
        texts->addWidget(count);
        rowLayout->addWidget(playButton);
        rowLayout->addLayout(texts);
        rowLayout->addStretch(1);
        // The list takes the row's height from the item and not from the widget; the hint is read
        // after all labels are in place.
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }
}

// A click below the last row hits no item and opens no menu.
void MacrosPanel::showContextMenu(const QPoint& at)
{
    QListWidgetItem* item = list_->itemAt(at);
    if (!item)
        return;
    // The id is copied before the menu opens. The menu runs its own event loop, in which a refresh
    // may delete the item.
    const QUuid id = item->data(macroIdRole).toUuid();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("macroMenu"));
    QAction* replay = menu.addAction(tr("Rejouer"));
    QAction* modify = menu.addAction(tr("Modifier…"));
    QAction* copy = menu.addAction(tr("Dupliquer"));
    menu.addSeparator();
    QAction* remove = menu.addAction(tr("Supprimer"));
    // The position is in the coordinates of the viewport, not of the list widget, hence the
    // mapping. The result is null when the menu is dismissed.
    QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(at));
    // Read only after the menu has closed, so the action gets the macro as it is now; if it was
    // deleted meanwhile, nothing happens.
    const std::optional<Macro> macro = store_.macro(id);
    if (!chosen || !macro)
        return;
    // The actions belong to the menu on the stack, so comparing their pointers works until this
    // method returns.
    if (chosen == replay)
        play(*macro);
    else if (chosen == modify)
        edit(*macro);
    else if (chosen == copy)
        duplicate(*macro);
    else if (chosen == remove)
        store_.deleteMacro(id);
}

} // namespace kol

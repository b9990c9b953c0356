/*
 * Runs the SSH key window, with a list of key files and agent keys on the left and a pane for the
 * chosen key on the right. A change of the store redraws the header, the list and the pane, while
 * a click in the list only records the selection and updates the pane. The selection holds a file
 * path or a fingerprint rather than a pointer, so it survives the rebuilding of the list. Actions
 * that run a command close this window first and then hand the command to the host's terminal.
 * Errors are left in the store and reach the footer when the header is updated.
 */
#include "ui/credentials/KeyManagerView.h"

#include "credentials/KeyListing.h"
#include "model/AppPaths.h"
#include "platform/Clipboard.h"
#include "platform/PlatformDirs.h"
#include "platform/SymbolIcons.h"
#include "ui/credentials/GenerateKeySheet.h"
#include "ui/credentials/KeyDetailPanes.h"
#include "ui/credentials/KeyManagerHost.h"

#include <QShowEvent>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace kol {

namespace {

const QColor green(0x34, 0xC7, 0x59);
const QColor orange(0xFF, 0x95, 0x00);
const QColor yellow(0xFF, 0xCC, 0x00);
const QColor red(0xFF, 0x3B, 0x30);
// Each key row carries its selection in these two roles: the kind as a number and the path or
// fingerprint as text. The list's handler turns them back into a Selection.
constexpr int kindRole = Qt::UserRole + 1;
constexpr int valueRole = Qt::UserRole + 2;

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// At a scale of 1.0 the font is left alone, so the label goes on following the font of its parent.
QLabel* label(const QString& text, QWidget* parent, double scale = 1.0)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    if (scale != 1.0) {
        QFont f = l->font();
        f.setPointSizeF(f.pointSizeF() * scale);
        l->setFont(f);
    }
    return l;
}

// The role is set as well as the colour because the audit line alternates: with no weak key it
// uses the PlaceholderText role, and a later orange in WindowText would not show if the role
// stayed there.
void paint(QLabel* l, const QColor& c)
{
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
    l->setForegroundRole(QPalette::WindowText);
}

// An invalid colour selects the untinted symbol. The tip doubles as the accessible name, since a
// pixmap offers a screen reader no text.
QLabel* icon(const QString& symbol, const QColor& colour, QWidget* parent, const QString& tip = {})
{
    auto* l = new QLabel(parent);
    const QIcon i = colour.isValid() ? SymbolIcons::tinted(symbol, colour, 16) : SymbolIcons::icon(symbol);
    l->setPixmap(i.pixmap(16, 16));
    l->setToolTip(tip);
    if (!tip.isEmpty())
        l->setAccessibleName(tip);
    return l;
}

QWidget* twoLines(const QString& title, const QString& detail, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* t = label(title, box);
    t->setObjectName(QStringLiteral("rowTitle"));
    auto* d = label(detail, box, 0.85);
    d->setObjectName(QStringLiteral("rowDetail"));
    d->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(t);
    column->addWidget(d);
    return box;
}

} // namespace

KeyManagerView::KeyManagerView(SSHKeyStore& store, KeyManagerHost& host, Pasteboard& pasteboard, QWidget* parent)
    : QDialog(parent), store_(store), host_(host), pasteboard_(pasteboard)
{
    setObjectName(QStringLiteral("keyManagerView"));
    setWindowTitle(tr("Clés SSH"));
    setAccessibleName(tr("Clés SSH"));
    // Window modality blocks the parent's window, so it needs one; without a parent the dialog
    // blocks the whole application.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    setFixedSize(860, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = label(tr("Clés SSH"), this, 1.25);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* subtitle = label(tr("Les clés privées restent sur cet ordinateur : Kolvenmark n'affiche et ne copie que les clés publiques."), this, 0.92);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    audit_ = label({}, this, 0.85);
    audit_->setObjectName(QStringLiteral("auditLine"));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    texts->addWidget(audit_);
    busy_ = new QProgressBar(this);
    busy_->setObjectName(QStringLiteral("keysLoading"));
    // An empty range turns the bar into a busy indicator without a percentage. It is shown while
    // the store reports that it is loading.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(48, 10);
    auto* refreshButton = new QPushButton(SymbolIcons::icon(QStringLiteral("arrow.clockwise")), tr("Actualiser"), this);
    refreshButton->setObjectName(QStringLiteral("refreshKeys"));
    refreshButton->setAutoDefault(false);
    auto* generate = new QPushButton(SymbolIcons::icon(QStringLiteral("key.badge.plus")), tr("Générer une clé…"), this);
    generate->setObjectName(QStringLiteral("generateKey"));
    generate->setAutoDefault(false);
    // The highlight colours mark the main action even though the button is not auto-default, so
    // Return does not press it.
    QPalette accent = generate->palette();
    accent.setColor(QPalette::Button, accent.color(QPalette::Highlight));
    accent.setColor(QPalette::ButtonText, accent.color(QPalette::HighlightedText));
    generate->setPalette(accent);
    header->addLayout(texts, 1);
    header->addWidget(busy_, 0, Qt::AlignTop);
    header->addWidget(refreshButton, 0, Qt::AlignTop);
    header->addWidget(generate, 0, Qt::AlignTop);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("keySplit"));
    split->setChildrenCollapsible(false);
    list_ = new QTreeWidget(split);
    list_->setObjectName(QStringLiteral("keyList"));
    list_->setAccessibleName(tr("Clés"));
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setIndentation(0);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setMinimumWidth(280);
    list_->setMaximumWidth(420);
    auto* paneBox = new QWidget(split);
    paneBox->setMinimumWidth(380);
    paneHolder_ = new QVBoxLayout(paneBox);
    paneHolder_->setContentsMargins(0, 0, 0, 0);
    split->addWidget(list_);
    split->addWidget(paneBox);
    split->setStretchFactor(1, 1);
    // The two widths add up to the window's fixed 860. The list stays between 280 and 420 and the
    // pane keeps at least 380, so dragging the handle cannot squeeze either away.
    split->setSizes({330, 530});
    layout->addWidget(split, 1);
    layout->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(10, 10, 10, 10);
    error_ = label({}, this, 0.85);
    error_->setObjectName(QStringLiteral("keysError"));
    error_->setWordWrap(true);
    // Room for two lines: with a line spacing of 14 the limit is 30 pixels. A long message
    // therefore cannot take height from the list in a window of fixed size.
    error_->setMaximumHeight(error_->fontMetrics().lineSpacing() * 2 + 2);
    paint(error_, red);
    auto* close = new QPushButton(tr("Fermer"), this);
    close->setObjectName(QStringLiteral("keysClose"));
    close->setAutoDefault(false);
    footer->addWidget(error_, 1);
    footer->addStretch(0);
    footer->addWidget(close);
    layout->addLayout(footer);

    connect(refreshButton, &QPushButton::clicked, this, &KeyManagerView::refresh);
    connect(generate, &QPushButton::clicked, this, &KeyManagerView::showGenerator);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Clearing and refilling the list also changes the current item, and without the rebuilding_
    // test those signals could overwrite the selection that the rebuild is about to restore.
    // Headings and notes are not selectable, so moving onto one keeps the pane as it is.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (rebuilding_ || !item || !(item->flags() & Qt::ItemIsSelectable))
            return;
        selection_ = Selection{Selection::Kind(item->data(0, kindRole).toInt()), item->data(0, valueRole).toString()};
        rebuildPane();
    });
    // The store does not say what changed, so all three parts are redrawn. rebuildPane() keeps the
    // present pane if its key is still the same.
    connect(&store_, &SSHKeyStore::changed, this, [this] {
        updateHeader();
        rebuildList();
        rebuildPane();
    });
    // Draws what the store holds already, so the window is complete before its first reading has
    // finished.
    updateHeader();
    rebuildList();
    rebuildPane();
}

// A spontaneous event comes from the window system, for instance when a minimised window is
// restored, and does not start another reading.
void KeyManagerView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Each showing reads the folder and the agent again: keys made or loaded in a terminal tab
    // while the window was closed are listed at once.
    if (!event->spontaneous())
        refresh();
}

// The old message is cleared before the reading starts, so this cannot wipe an error the reading
// reports itself. The agent socket is asked for every time, so a changed setting takes effect at
// the next refresh.
void KeyManagerView::refresh()
{
    store_.setLastError({});
    store_.refresh(host_.agentSocketPath());
}

// Selects from code instead of by a click. A key the store does not list yet is accepted: the
// placeholder shows for now, and the next change of the store finds the key, because the selection
// is kept.
void KeyManagerView::select(const std::optional<Selection>& selection)
{
    selection_ = selection;
    rebuildList();
    rebuildPane();
}

// The audit line, the busy bar and the error line are all derived from the store here, so a new
// state of the store becomes visible in the header and footer only through this call.
void KeyManagerView::updateHeader()
{
    const int weak = KeyListing::keysToReplace(store_.keys());
    audit_->setText(KeyListing::auditLine(weak));
    if (weak > 0)
        paint(audit_, orange);
    else
        audit_->setForegroundRole(QPalette::PlaceholderText);
    busy_->setVisible(store_.isLoading());
    error_->setText(store_.lastError());
    error_->setVisible(!store_.lastError().isEmpty());
}

// The row is created without a parent; the list takes ownership when rebuildList() sets it as an
// item widget.
QWidget* KeyManagerView::makeRow(const SSHKeyInfo& key)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("keyRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(6, 3, 6, 3);
    h->setSpacing(8);
    // The same glyph for both; a public-only file's is in the secondary colour.
    h->addWidget(icon(QStringLiteral("key.fill"), key.hasPrivate ? yellow : row->palette().color(QPalette::PlaceholderText), row));
    h->addWidget(twoLines(key.fileName(), KeyListing::detailLine(key), row), 1);
    h->addSpacing(4);
    // The strength badge is for files with a private half; a file with only the public half gets
    // none.
    if (key.hasPrivate) {
        const KeyStrength strength = SSHKeyAudit::strength(key.type, key.bits);
        // Two different functions share this name: the inner call takes the strength and gives its
        // wording, the outer one is the helper above that makes the widget.
        auto* badge = label(label(strength), row, 0.78);
        badge->setObjectName(QStringLiteral("strengthBadge"));
        QFont f = badge->font();
        f.setWeight(QFont::DemiBold);
        badge->setFont(f);
        badge->setToolTip(SSHKeyAudit::reason(key.type, key.bits));
        // Excellent and good share green and weak is orange; whatever else the audit returns stays
        // in the secondary colour, as a neutral statement.
        if (strength == KeyStrength::excellent || strength == KeyStrength::good)
            paint(badge, green);
        else if (strength == KeyStrength::weak)
            paint(badge, orange);
        else
            badge->setForegroundRole(QPalette::PlaceholderText);
        h->addWidget(badge);
    }
    // Three outcomes: a closed lock in the secondary colour, an open lock in orange as a caution,
    // or no mark at all. The two marks share an object name and differ by their tooltip.
    switch (KeyListing::passphraseMark(key)) {
    case KeyListing::PassphraseMark::locked: {
        QLabel* mark = icon(QStringLiteral("lock.fill"), row->palette().color(QPalette::PlaceholderText), row, tr("Protégée par une phrase secrète"));
        mark->setObjectName(QStringLiteral("passphraseMark"));
        h->addWidget(mark);
        break;
    }
    case KeyListing::PassphraseMark::open: {
        QLabel* mark = icon(QStringLiteral("lock.open"), orange, row, tr("Sans phrase secrète"));
        mark->setObjectName(QStringLiteral("passphraseMark"));
        h->addWidget(mark);
        break;
    }
    case KeyListing::PassphraseMark::none:
        break;
    }
    if (key.inAgent) {
        QLabel* mark = icon(QStringLiteral("checkmark.seal.fill"), green, row, tr("Chargée dans l'agent"));
        mark->setObjectName(QStringLiteral("agentMark"));
        h->addWidget(mark);
    }
    return row;
}

// Simpler than the row of a file: no strength badge, no lock and no agent mark, since being in the
// agent is what puts the key in this section.
QWidget* KeyManagerView::makeRow(const AgentKey& key)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("agentRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(6, 3, 6, 3);
    h->setSpacing(8);
    h->addWidget(icon(QStringLiteral("key.radiowaves.forward"), green, row));
    h->addWidget(twoLines(KeyListing::agentTitle(key), KeyListing::detailLine(key), row), 1);
    return row;
}

// Rebuilds the whole list from the store. Items and their widgets are new each time, so no pointer
// to one may be kept across this call; the selection is found again by kind and value.
void KeyManagerView::rebuildList()
{
    rebuilding_ = true;
    list_->clear();
    // A heading is enabled but not selectable, which is what the click handler checks in order to
    // ignore it.
    auto section = [&](const QString& title) {
        auto* item = new QTreeWidgetItem(list_, {title});
        item->setFlags(Qt::ItemIsEnabled);
        QFont f = list_->font();
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() * 0.85);
        item->setFont(0, f);
        item->setForeground(0, list_->palette().color(QPalette::PlaceholderText));
        item->setExpanded(true);
        return item;
    };
    auto note = [&](QTreeWidgetItem* parent, const QString& text) {
        auto* item = new QTreeWidgetItem(parent, {text});
        item->setFlags(Qt::ItemIsEnabled);
        item->setData(0, Qt::AccessibleTextRole, text);
        item->setForeground(0, list_->palette().color(QPalette::PlaceholderText));
    };
    auto row = [&](QTreeWidgetItem* parent, Selection::Kind kind, const QString& value, QWidget* widget) {
        auto* item = new QTreeWidgetItem(parent);
        item->setData(0, kindRole, int(kind));
        item->setData(0, valueRole, value);
        // The item has no text of its own, so its size is taken from the widget to give both lines
        // of the row their full height.
        item->setSizeHint(0, widget->sizeHint());
        list_->setItemWidget(item, 0, widget);
        // Restores the highlight on the new item. This sets the current item while rebuilding_ is
        // true, so the click handler stays out of it.
        if (selection_ && selection_->kind == kind && selection_->value == value)
            list_->setCurrentItem(item);
    };

    QTreeWidgetItem* files = section(tr("Dans ") + KeyListing::displayPath(store_.directory(), store_.directory()));
    if (store_.keys().isEmpty())
        note(files, store_.isLoading() ? tr("Lecture…") : tr("Aucune clé."));
    for (const SSHKeyInfo& key : store_.keys())
        row(files, Selection::Kind::local, key.path, makeRow(key));
    QTreeWidgetItem* agent = section(tr("Dans l'agent"));
    // An agent that is empty and one that cannot be reached look the same from here, an empty
    // list, so the note names both. While loading, it says that reading is under way instead.
    if (store_.agentKeys().isEmpty())
        note(agent, store_.isLoading() ? tr("Lecture…") : tr("Aucune clé (agent vide ou injoignable)."));
    for (const AgentKey& key : store_.agentKeys())
        row(agent, Selection::Kind::agent, key.fingerprint, makeRow(key));
    list_->expandAll();
    // Must be reached on every way out of this method: if the flag stayed set, clicks in the list
    // would be ignored from then on.
    rebuilding_ = false;
}

QWidget* KeyManagerView::placeholder()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("keyPlaceholder"));
    auto* column = new QVBoxLayout(box);
    column->setSpacing(8);
    column->addStretch(1);
    auto* i = new QLabel(box);
    // The disabled variant of the icon gives a dimmed picture that goes with the secondary colour
    // of the text.
    i->setPixmap(SymbolIcons::icon(QStringLiteral("key.viewfinder")).pixmap(36, 36, QIcon::Disabled));
    i->setAlignment(Qt::AlignCenter);
    auto* t = label(tr("Choisissez une clé"), box);
    t->setAlignment(Qt::AlignCenter);
    t->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(i);
    column->addWidget(t);
    column->addStretch(1);
    return box;
}

// Works in three steps: find the selected key in the store, keep the present pane if it already
// shows that very key, otherwise replace it with a new one.
void KeyManagerView::rebuildPane()
{
    // The pane of a key keeps its own state (public text, copy notes) while it shows the same key.
    const SSHKeyInfo* file = nullptr;
    const AgentKey* agentKey = nullptr;
    if (selection_ && selection_->kind == Selection::Kind::local) {
        for (const SSHKeyInfo& k : store_.keys())
            if (k.path == selection_->value) {
                file = &k;
                break;
            }
    } else if (selection_) {
        for (const AgentKey& k : store_.agentKeys())
            if (k.fingerprint == selection_->value) {
                agentKey = &k;
                break;
            }
    }
    // A selection whose key is gone counts as nothing and leads to the placeholder. selection_
    // itself is not cleared, so the pane comes back if the key reappears.
    const std::optional<Selection> shown = (file || agentKey) ? selection_ : std::nullopt;
    if (pane_) {
        // The same path or fingerprint is not enough: the key's data may have changed, for example
        // because it was loaded into the agent, and the buttons were built from the old data. The
        // casts below are valid because an equal paneFor_ means the pane was built for the same
        // kind. Two placeholders compare equal and are kept.
        bool same = shown == paneFor_;
        if (same && file)
            same = static_cast<LocalKeyDetail*>(pane_)->key() == *file;
        if (same && agentKey)
            same = static_cast<AgentKeyDetail*>(pane_)->key() == *agentKey;
        if (same)
            return;
        // Hidden at once, because deletion waits for the event loop and the old pane would
        // otherwise linger beside the new one. Deferring it also lets a handler that is still
        // running inside the pane finish.
        paneHolder_->removeWidget(pane_);
        pane_->hide();
        pane_->deleteLater();
        pane_ = nullptr;
    }
    paneFor_ = shown;
    // Captures the host and not a list, so each call sees the sessions as they are at that moment.
    auto sessions = [&host = host_] { return host.sessions(); };
    if (file) {
        // Copied because the callbacks below run later, when the store's list that `file` points
        // into may have been replaced.
        const SSHKeyInfo key = *file;
        // The reveal callback is left unset, so the pane opens the file manager itself.
        LocalKeyActions actions;
        actions.deploy = [this](const QString& publicPath, const Session& s) { deploy(publicPath, s); };
        actions.addToAgent = [this, key] { addToAgent(key); };
        // Takes no key: replacing only opens the generator and leaves the old key alone until the
        // user puts it in the trash.
        actions.replace = [this] { showGenerator(); };
        actions.trash = [this, key] { askTrash(key); };
        // Counted once, when the pane is built, and shown unchanged for as long as that pane is
        // kept.
        const int usedBy = SSHKeyAudit::sessionCount(key.path, host_.sessions());
        pane_ = new LocalKeyDetail(key, store_, usedBy, sessions, actions, pasteboard_);
    } else if (agentKey) {
        const AgentKey key = *agentKey;
        pane_ = new AgentKeyDetail(key, sessions, [this, key](const Session& s) { deployAgentKey(key, s); }, pasteboard_);
    } else {
        pane_ = placeholder();
    }
    // The pane was created without a parent; adding it to the layout gives it one, and with that
    // an owner.
    paneHolder_->addWidget(pane_);
    pane_->show();
}

void KeyManagerView::showGenerator()
{
    // A second request while a sheet is there is ignored, so two generators cannot be stacked.
    if (generator_)
        return;
    // Both callbacks may be called after this window has been destroyed, so they hold a guarded
    // pointer and do nothing in that case.
    QPointer<KeyManagerView> self(this);
    generator_ = new GenerateKeySheet(store_, host_, this, [self](std::optional<QString> path) {
        if (self)
            self->generatorFinished(path);
    }, this);
    // Like every other action that runs a command, the window closes before the tab opens.
    generator_->setBeforeTerminal([self] {
        if (self)
            self->accept();
    });
    generator_->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once; the result arrives later through the callback given to the
    // constructor.
    generator_->open();
}

// The refresh comes whether or not a path was delivered. With a path the new key becomes the
// selection, even if the reading has not listed it yet; without one the previous selection stays.
void KeyManagerView::generatorFinished(const std::optional<QString>& path)
{
    store_.setLastError({});
    store_.refresh(host_.agentSocketPath());
    if (path)
        select(Selection{Selection::Kind::local, *path});
}

// Asks before anything is moved. The question opens without blocking, so the key is captured by
// value: the store may be read again before the answer comes.
void KeyManagerView::askTrash(const SSHKeyInfo& key)
{
    auto* box = new QMessageBox(QMessageBox::Warning, KeyListing::trashTitle(), KeyListing::trashTitle(), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("trashConfirm"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(KeyListing::trashMessage(key));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* move = box->addButton(KeyListing::trashButton(key), QMessageBox::DestructiveRole);
    move->setObjectName(QStringLiteral("confirmTrash"));
    QPushButton* cancel = box->addButton(tr("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelTrash"));
    // Cancel is the default, so pressing Return straight away keeps the key.
    box->setDefaultButton(cancel);
    // Compares the button rather than the result code, which for custom buttons has no fixed
    // meaning. Closing the box in another way counts as a refusal.
    connect(box, &QMessageBox::finished, this, [this, box, move, key] {
        if (box->clickedButton() == move)
            moveToTrash(key);
    });
    box->open();
}

// On failure the message is stored and the selection stays, so the key is still in view for
// another try.
void KeyManagerView::moveToTrash(const SSHKeyInfo& key)
{
    try {
        store_.trash(key);
    } catch (const Error& e) {
        store_.setLastError(e.message());
        return;
    }
    // Cleared before the refresh, so a redraw caused by it no longer looks for the trashed key.
    // The explicit rebuildPane() at the end shows the placeholder without waiting for the reading
    // to finish.
    selection_.reset();
    store_.setLastError({});
    store_.refresh(host_.agentSocketPath());
    rebuildPane();
}

void KeyManagerView::addToAgent(const SSHKeyInfo& key)
{
    // The window is modal, so it closes before the tab opens; otherwise it would block the
    // terminal in which the user has to answer ssh-add.
    accept();
    host_.runInTerminal(KeyListing::addToAgentTitle(key), SSHKeyStore::addToAgentCommand(key.path));
}

// The final false marks the public key as a lasting file that the command must leave in place;
// deployAgentKey() passes true for its temporary one.
void KeyManagerView::deploy(const QString& publicKeyPath, const Session& session)
{
    accept();
    host_.runInTerminal(KeyListing::deployTitle(session),
                        SSHKeyStore::deployCommand(publicKeyPath, session.host, session.port, host_.loginUser(session), false));
}

void KeyManagerView::deployAgentKey(const AgentKey& key, const Session& session)
{
    // The agent key has no file: its public line goes to a private temporary file that the
    // command removes after use.
    const QString folder = PlatformDirs::runtimeFolder();
    // The random part gives every deployment its own file, so two started one after the other
    // cannot overwrite or remove each other's key.
    const QString path = QDir(folder).filePath(QStringLiteral("kolvenmark-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                               + QStringLiteral(".pub"));
    try {
        // Tested before the write: with an empty folder the path above would be relative to the
        // current directory, and the key would end up there.
        if (folder.isEmpty())
            throw Error(tr("Aucun dossier temporaire privé n'est disponible."));
        AppPaths::write((key.publicLine + QLatin1Char('\n')).toUtf8(), path);
    } catch (const Error& e) {
        // The window is still open at this point, so the message can be read in its footer and no
        // terminal tab is started.
        store_.setLastError(e.message());
        return;
    }
    // Reached only once the file is written, so the command finds it. From here on the command is
    // responsible for removing it.
    accept();
    host_.runInTerminal(KeyListing::deployTitle(session),
                        SSHKeyStore::deployCommand(path, session.host, session.port, host_.loginUser(session), true));
}

} // namespace kol

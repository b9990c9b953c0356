/*
 * Lists the stored credentials and runs the actions on them: add, change, delete and copy. The
 * store is the source of truth: its changed signal and the search field both lead to rebuild(),
 * which makes all rows anew. The selection is therefore kept as an id in selection_, not as a row,
 * and each action looks its id up in the store again before it acts. Dialogs and owner checks do
 * not block; their results come back in callbacks. A copied password passes from access_ to store_
 * to clipboard_, with the outcome told in the footer notice.
 */
#include "ui/credentials/CredentialsView.h"

#include "credentials/CredentialAccess.h"
#include "credentials/CredentialListing.h"
#include "credentials/CredentialStore.h"
#include "platform/Clipboard.h"
#include "platform/SymbolIcons.h"
#include "ui/credentials/CredentialEditor.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

namespace {

// Holds the credential's id as text, the link from a list item back to the store.
constexpr int idRole = Qt::UserRole + 1;

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton* button(const QString& text, const char* objectName, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(objectName));
    b->setAccessibleName(text);
    // Escape is the window's only key: Return must not press a button.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

void setRole(QLabel* label, QPalette::ColorRole role)
{
    label->setForegroundRole(role);
}

} // namespace

CredentialsView::CredentialsView(CredentialStore& store, CredentialAccess& access, SecretClipboard& clipboard,
                                 QWidget* parent)
    : QDialog(parent), store_(store), access_(access), clipboard_(clipboard)
{
    setObjectName(QStringLiteral("credentialsView"));
    setWindowTitle(tr("Gestionnaire de mots de passe"));
    setAccessibleName(tr("Gestionnaire de mots de passe"));
    // Blocks only the parent's window when there is one, otherwise the whole application.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    setFixedSize(560, 420);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    auto* icon = new QLabel(this);
    icon->setPixmap(SymbolIcons::icon(QStringLiteral("lock.shield.fill")).pixmap(18, 18));
    auto* title = new QLabel(tr("Gestionnaire de mots de passe"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("credentialSearch"));
    search_->setAccessibleName(tr("Rechercher"));
    search_->setPlaceholderText(tr("Rechercher"));
    search_->setFixedWidth(180);
    search_->setClearButtonEnabled(true);
    header->addWidget(icon);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(search_);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    content_ = new QStackedWidget(this);
    auto* empty = new QWidget(content_);
    empty->setObjectName(QStringLiteral("credentialsEmpty"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(10);
    emptyLayout->addStretch(1);
    auto* emptyIcon = new QLabel(empty);
    emptyIcon->setPixmap(SymbolIcons::icon(QStringLiteral("key.viewfinder")).pixmap(34, 34, QIcon::Disabled));
    emptyIcon->setAlignment(Qt::AlignCenter);
    auto* emptyTitle = new QLabel(tr("Aucun identifiant enregistré"), empty);
    emptyTitle->setFont(headline);
    emptyTitle->setAlignment(Qt::AlignCenter);
    auto* emptyText = new QLabel(tr("Enregistrez un utilisateur et un mot de passe une fois, puis choisissez-le dans "
                                    "« Paramètres de la session ». Le mot de passe est envoyé à l'invite de connexion "
                                    "SSH, Telnet ou RDP."),
                                 empty);
    emptyText->setObjectName(QStringLiteral("credentialsEmptyText"));
    emptyText->setWordWrap(true);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setFixedWidth(380);
    setRole(emptyText, QPalette::PlaceholderText);
    emptyLayout->addWidget(emptyIcon);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    list_ = new QListWidget(content_);
    list_->setObjectName(QStringLiteral("credentialList"));
    list_->setAccessibleName(tr("Identifiants"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    // Without this policy the list does not emit customContextMenuRequested, and showRowMenu()
    // would not be reached.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setSpacing(2);
    // The order fixes the page numbers that rebuild() uses: 0 for the empty page, 1 for the list.
    content_->addWidget(empty);
    content_->addWidget(list_);
    layout->addWidget(content_, 1);
    layout->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    auto* add = button(tr("Ajouter"), "credentialAdd", this);
    add->setIcon(SymbolIcons::icon(QStringLiteral("plus")));
    edit_ = button(tr("Modifier…"), "credentialEdit", this);
    delete_ = button(tr("Supprimer…"), "credentialDelete", this);
    notice_label_ = new QLabel(this);
    notice_label_->setObjectName(QStringLiteral("credentialNotice"));
    notice_label_->setTextFormat(Qt::PlainText);
    QFont caption = notice_label_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    notice_label_->setFont(caption);
    setRole(notice_label_, QPalette::PlaceholderText);
    notice_label_->setWordWrap(true);
    auto* close = button(tr("Fermer"), "credentialsClose", this);
    footer->addWidget(add);
    footer->addWidget(edit_);
    footer->addWidget(delete_);
    // The notice takes the free width between the buttons and wraps inside it, so a long message
    // does not push Close out of the fixed-size window.
    footer->addWidget(notice_label_, 1);
    footer->addStretch(0);
    footer->addWidget(close);
    layout->addLayout(footer);

    connect(search_, &QLineEdit::textChanged, this, &CredentialsView::rebuild);
    // Clearing the list also changes the current item. Both tests keep that from touching
    // selection_, so that rebuild() can find the selected credential again.
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (rebuilding_ || !item)
            return;
        selection_ = QUuid(item->data(idRole).toString());
        updateButtons();
    });
    connect(list_, &QWidget::customContextMenuRequested, this, &CredentialsView::showRowMenu);
    connect(add, &QPushButton::clicked, this, &CredentialsView::add);
    // The selection may be empty, and it is read at the click, not when the connection is made.
    connect(edit_, &QPushButton::clicked, this, [this] {
        if (selection_)
            edit(*selection_);
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        if (selection_)
            askDelete(*selection_);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // No action here refreshes the list itself; rows follow the store whenever it emits changed,
    // whoever caused it.
    connect(&store_, &CredentialStore::changed, this, &CredentialsView::rebuild);

    // Needs the list, the pages and the buttons, so it comes after all of them are made. The
    // store's last error, if there is one, becomes the first notice.
    rebuild();
    setNotice(store_.lastError());
}

// Returns a widget without a parent; rebuild() hands it to the list, which then owns it and
// deletes it with its item. Clicks on the copy button go to this window, not to the row.
QWidget* CredentialsView::makeRow(const Credential& credential)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("credentialRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(10);
    auto* icon = new QLabel(row);
    icon->setPixmap(SymbolIcons::tinted(QStringLiteral("person.badge.key.fill"), QColor(0xFF, 0x95, 0x00), 18).pixmap(18, 18));
    icon->setFixedWidth(22);
    icon->setAlignment(Qt::AlignCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* title = new QLabel(CredentialListing::title(credential), row);
    title->setObjectName(QStringLiteral("credentialTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont medium = title->font();
    medium.setWeight(QFont::Medium);
    title->setFont(medium);
    auto* subtitle = new QLabel(CredentialListing::subtitle(credential), row);
    subtitle->setObjectName(QStringLiteral("credentialSubtitle"));
    subtitle->setTextFormat(Qt::PlainText);
    QFont caption = subtitle->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    subtitle->setFont(caption);
    setRole(subtitle, QPalette::PlaceholderText);
    lines->addWidget(title);
    lines->addWidget(subtitle);
    // A fixed row of eight bullets: it says nothing of the password's length, and no password is
    // read to draw the list.
    auto* bullets = new QLabel(QStringLiteral("••••••••"), row);
    setRole(bullets, QPalette::PlaceholderText);
    auto* copy = new QToolButton(row);
    copy->setObjectName(QStringLiteral("copyPassword"));
    copy->setAutoRaise(true);
    copy->setIcon(SymbolIcons::icon(QStringLiteral("doc.on.doc")));
    copy->setToolTip(tr("Copier le mot de passe (efface le presse-papiers après 30 s)"));
    copy->setAccessibleName(tr("Copier le mot de passe"));
    // Copied, because the reference points into a list that is gone by the time the button is
    // clicked.
    const QUuid id = credential.id;
    connect(copy, &QToolButton::clicked, this, [this, id] { copyPassword(id); });
    layout->addWidget(icon);
    layout->addLayout(lines);
    layout->addStretch(1);
    layout->addWidget(bullets);
    layout->addWidget(copy);
    return row;
}

// Runs at each change of the search text and of the store. The selected credential is looked for
// among the new rows: if a search hides it, selection_ still keeps its id, and the row is selected
// again once the search lets it through.
void CredentialsView::rebuild()
{
    // While this is set, the current-item changes caused by clear() and setCurrentItem() are
    // ignored.
    rebuilding_ = true;
    list_->clear();
    const QList<Credential> shown = CredentialListing::filtered(store_.credentials(), search_->text());
    for (const Credential& credential : shown) {
        auto* item = new QListWidgetItem(list_);
        item->setData(idRole, credential.id.toString());
        item->setData(Qt::AccessibleTextRole, CredentialListing::title(credential));
        QWidget* row = makeRow(credential);
        // The list does not take an item's height from its widget; without the hint, rows would
        // get the height of an item without text.
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
        if (selection_ && credential.id == *selection_)
            list_->setCurrentItem(item);
    }
    // Counts the whole store, not the rows shown. With three credentials and a search that matches
    // none, the list page stays, empty; only a store without credentials brings up page 0.
    content_->setCurrentIndex(store_.credentials().isEmpty() ? 0 : 1);
    rebuilding_ = false;
    updateButtons();
}

void CredentialsView::updateButtons()
{
    // Asks the store, not the list. After a deletion selection_ may still hold the old id; it then
    // finds nothing and both buttons go grey.
    const bool resolves = store_.credential(selection_).has_value();
    edit_->setEnabled(resolves);
    delete_->setEnabled(resolves);
}

// An empty notice hides the label, which is how a message is taken away.
void CredentialsView::setNotice(const QString& notice)
{
    notice_ = notice;
    notice_label_->setText(notice);
    notice_label_->setVisible(!notice.isEmpty());
}

void CredentialsView::showRowMenu(const QPoint& at)
{
    QListWidgetItem* item = list_->itemAt(at);
    if (!item)
        return;
    // The id is taken before the menu opens: a rebuild while it is open deletes the items, and
    // `item` would then point to nothing valid.
    const QUuid id(item->data(idRole).toString());
    QMenu menu(this);
    menu.addAction(tr("Modifier…"), this, [this, id] { edit(id); });
    menu.addAction(tr("Copier l'utilisateur"), this, [this, id] { copyUsername(id); });
    menu.addAction(tr("Copier le mot de passe"), this, [this, id] { copyPassword(id); });
    menu.addSeparator();
    menu.addAction(tr("Supprimer…"), this, [this, id] { askDelete(id); });
    // The position is in the viewport's coordinates, as for itemAt() above, so the viewport does
    // the mapping. exec() returns once the menu closes, which lets it live on the stack.
    menu.exec(list_->viewport()->mapToGlobal(at));
}

void CredentialsView::openEditor(const CredentialEditRequest& request)
{
    if (editor_)
        return; // one editor at a time
    editor_ = new CredentialEditor(store_, access_, request, this);
    // open() returns at once, so the editor is made on the heap and deletes itself when it closes.
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->open();
}

void CredentialsView::add() { openEditor(CredentialEditRequest::add()); }

void CredentialsView::edit(const QUuid& id)
{
    // The editor gets the record as the store has it now; an id that is no longer there opens
    // nothing.
    if (const std::optional<Credential> credential = store_.credential(id))
        openEditor(CredentialEditRequest::edit(*credential));
}

void CredentialsView::askDelete(const QUuid& id)
{
    const std::optional<Credential> credential = store_.credential(id);
    if (!credential || deleting_)
        return;
    // Set until the box reports finished. open() below does not wait, so without the flag a second
    // call could put up a second question.
    deleting_ = true;
    auto* box = new QMessageBox(QMessageBox::Warning, CredentialListing::deleteTitle(*credential),
                                CredentialListing::deleteMessage(), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("credentialDeleteConfirm"));
    // The title comes from the credential, so markup in it must show as plain characters.
    box->setTextFormat(Qt::PlainText);
    box->setText(CredentialListing::deleteTitle(*credential));
    box->setInformativeText(CredentialListing::deleteMessage());
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = box->addButton(tr("Supprimer"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDelete"));
    QPushButton* cancel = box->addButton(tr("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelDelete"));
    // Return cancels; deleting takes a deliberate choice of the other button.
    box->setDefaultButton(cancel);
    // The buttons are custom ones, so the answer is read from clickedButton() and not from the
    // result code. The flag is cleared for every answer, or no further deletion could be asked
    // for.
    connect(box, &QMessageBox::finished, this, [this, box, remove, id] {
        deleting_ = false;
        if (box->clickedButton() == remove)
            store_.remove(id);
    });
    box->open();
}

void CredentialsView::copyUsername(const QUuid& id)
{
    // A username goes straight to the pasteboard, without the owner check and without the notice
    // that a password copy brings.
    if (const std::optional<Credential> credential = store_.credential(id))
        clipboard_.pasteboard().setText(credential->username, false);
}

// Checks the owner first, then reads the password, then copies it; a refusal ends it before the
// store is asked for the password.
void CredentialsView::copyPassword(const QUuid& id)
{
    const std::optional<Credential> credential = store_.credential(id);
    if (!credential)
        return;
    // The window may close before the answer comes. The callback uses `self` only for notices and
    // reaches the store and the clipboard by pointers of their own, so both must outlive a pending
    // check.
    QPointer<CredentialsView> self(this);
    CredentialStore* store = &store_;
    SecretClipboard* clipboard = &clipboard_;
    // A copy, so that the id and the name in the messages stay valid whatever happens to the
    // record while the check is open.
    const Credential c = *credential;
    access_.authorize(CredentialListing::copyReason(c), this, [self, store, clipboard, c](bool yes) {
        if (!yes)
            return;
        SecretLookup password = store->password(c.id);
        // Two different outcomes end here: a password that could not be read, with `locked`
        // choosing the wording, and a credential that has none. The clipboard keeps what it held.
        if (!password.found()) {
            if (self)
                self->setNotice(password.unavailable() ? CredentialListing::unreadableNotice(c, password.locked)
                                                       : CredentialListing::noPasswordNotice(c));
            return;
        }
        // The wait outlives the window: the clipboard is cleared even when it was closed.
        clipboard->copy(password.value, [self] {
            if (self)
                self->setNotice({});
        });
        // Stays in the footer until the callback given to copy() empties it, or another notice
        // replaces it.
        if (self)
            self->setNotice(CredentialListing::copiedNotice());
    });
}

} // namespace kol

/*
 * Edits one tunnel through a TunnelEditorState: the fields are filled from it once, then each user
 * edit is written to it and refresh() derives from it what is visible, what the notes say and
 * whether saving is possible. The manager serves the port check and the final save, the
 * credentials the password choices. Both are held by reference and must outlive the dialog.
 * Nothing is handed over for storing until save(), so cancelling simply drops the state.
 */
#include "ui/tunnels/TunnelEditor.h"

#include "tunnels/TunnelCredentials.h"
#include "tunnels/TunnelManager.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

namespace {

// A labelled row whose label and field hide together.
QWidget* row(QFormLayout* form, const QString& label, QWidget* field, QWidget* parent)
{
    // The label and field sit in a holder of their own, added to the form as a single spanning
    // widget. Hiding the returned holder hides both; callers keep the pointer only for rows that
    // come and go.
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, holder);
    // Each row has its own layout, so the form cannot line up the labels. A common minimum width
    // does it instead.
    text->setMinimumWidth(110);
    text->setBuddy(field);
    layout->addWidget(text);
    layout->addWidget(field, 1);
    form->addRow(holder);
    return holder;
}

} // namespace

// The order matters: the fields receive their starting values before any signal is connected, so
// filling them does not count as an edit. The last call, refresh(), then sets all that depends on
// the state.
TunnelEditor::TunnelEditor(TunnelManager& manager, TunnelCredentials& credentials, const Tunnel& tunnel, bool isNew,
                           QWidget* parent)
    : QDialog(parent), manager_(manager), credentials_(credentials), state_(tunnel, isNew)
{
    setObjectName(QStringLiteral("tunnelEditor"));
    setWindowTitle(isNew ? tr("Nouveau tunnel") : tr("Modifier le tunnel"));
    setFixedSize(560, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* kindRow = new QHBoxLayout();
    kindRow->setContentsMargins(14, 14, 14, 14);
    kindRow->setSpacing(0);
    kinds_ = new QButtonGroup(this);
    kinds_->setExclusive(true);
    for (const TunnelKind kind : allTunnelKinds()) {
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("kind-") + toString(kind));
        b->setText(shortLabel(kind));
        b->setToolTip(label(kind));
        b->setAccessibleName(label(kind));
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The button's id is the kind's numeric value. The click handler casts it back and
        // refresh() finds the button by it.
        kinds_->addButton(b, static_cast<int>(kind));
        kindRow->addWidget(b);
    }
    layout->addLayout(kindRow);

    explanation_ = new QLabel(this);
    explanation_->setObjectName(QStringLiteral("explanation"));
    explanation_->setTextFormat(Qt::PlainText);
    explanation_->setWordWrap(true);
    explanation_->setForegroundRole(QPalette::PlaceholderText);
    explanation_->setContentsMargins(16, 0, 16, 6);
    layout->addWidget(explanation_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(14, 4, 14, 4);

    // Refers to the state's tunnel, the one edits are written to, and not to the constructor's
    // argument.
    const Tunnel& t = state_.tunnel;
    auto* nameForm = new QFormLayout();
    name_ = new QLineEdit(t.name, body);
    name_->setObjectName(QStringLiteral("name"));
    name_->setAccessibleName(tr("Nom"));
    row(nameForm, tr("Nom"), name_, body);
    bodyLayout->addLayout(nameForm);

    listenGroup_ = new QGroupBox(body);
    listenGroup_->setObjectName(QStringLiteral("listenGroup"));
    auto* listenForm = new QFormLayout(listenGroup_);
    listenHost_ = new QLineEdit(t.listenHost, listenGroup_);
    listenHost_->setObjectName(QStringLiteral("listenHost"));
    listenHost_->setAccessibleName(tr("Adresse"));
    listenHostRow_ = row(listenForm, tr("Adresse"), listenHost_, listenGroup_);
    listenPort_ = portField(t.listenPort);
    listenPort_->setObjectName(QStringLiteral("listenPort"));
    row(listenForm, tr("Port"), listenPort_, listenGroup_);
    // Beside the port it is about: a port another tunnel already listens on.
    portNote_ = new QLabel(listenGroup_);
    portNote_->setObjectName(QStringLiteral("portNote"));
    portNote_->setTextFormat(Qt::PlainText);
    portNote_->setWordWrap(true);
    portNote_->setForegroundRole(QPalette::PlaceholderText);
    portNote_->setVisible(false);
    listenForm->addRow(portNote_);
    bodyLayout->addWidget(listenGroup_);

    destinationGroup_ = new QGroupBox(tr("Serveur de destination"), body);
    destinationGroup_->setObjectName(QStringLiteral("destinationGroup"));
    auto* destinationForm = new QFormLayout(destinationGroup_);
    destinationHost_ = new QLineEdit(t.destinationHost, destinationGroup_);
    destinationHost_->setObjectName(QStringLiteral("destinationHost"));
    destinationHost_->setAccessibleName(tr("Hôte"));
    row(destinationForm, tr("Hôte"), destinationHost_, destinationGroup_);
    destinationPort_ = portField(t.destinationPort);
    destinationPort_->setObjectName(QStringLiteral("destinationPort"));
    row(destinationForm, tr("Port"), destinationPort_, destinationGroup_);
    bodyLayout->addWidget(destinationGroup_);

    auto* sshGroup = new QGroupBox(tr("Serveur SSH"), body);
    auto* sshForm = new QFormLayout(sshGroup);
    sshHost_ = new QLineEdit(t.sshHost, sshGroup);
    sshHost_->setObjectName(QStringLiteral("sshHost"));
    sshHost_->setAccessibleName(tr("Hôte"));
    row(sshForm, tr("Hôte"), sshHost_, sshGroup);
    sshPort_ = portField(t.sshPort);
    sshPort_->setObjectName(QStringLiteral("sshPort"));
    row(sshForm, tr("Port"), sshPort_, sshGroup);
    sshUser_ = new QLineEdit(t.sshUser, sshGroup);
    sshUser_->setObjectName(QStringLiteral("sshUser"));
    sshUser_->setAccessibleName(tr("Utilisateur"));
    row(sshForm, tr("Utilisateur"), sshUser_, sshGroup);
    authentication_ = new QComboBox(sshGroup);
    authentication_->setObjectName(QStringLiteral("authentication"));
    authentication_->setAccessibleName(tr("Authentification"));
    // The item data says whether a password is used, and that is what the handler reads. refresh()
    // selects by position instead, 0 for key or agent and 1 for password, so the order of the two
    // items must stay.
    authentication_->addItem(tr("Clé ou agent SSH"), false);
    authentication_->addItem(tr("Mot de passe"), true);
    row(sshForm, tr("Authentification"), authentication_, sshGroup);
    credential_ = new QComboBox(sshGroup);
    credential_->setObjectName(QStringLiteral("credential"));
    credential_->setAccessibleName(tr("Identifiant"));
    credentialRow_ = row(sshForm, tr("Identifiant"), credential_, sshGroup);
    password_ = new QLineEdit(sshGroup);
    password_->setObjectName(QStringLiteral("password"));
    password_->setAccessibleName(tr("Mot de passe"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(tr("enregistré dans le coffre"));
    passwordRow_ = row(sshForm, tr("Mot de passe"), password_, sshGroup);
    note_ = new QLabel(sshGroup);
    note_->setObjectName(QStringLiteral("passwordNote"));
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    note_->setForegroundRole(QPalette::PlaceholderText);
    sshForm->addRow(note_);
    key_ = new QLineEdit(t.privateKeyPath, sshGroup);
    key_->setObjectName(QStringLiteral("privateKey"));
    key_->setAccessibleName(tr("Clé privée"));
    key_->setPlaceholderText(tr("vide = agent SSH"));
    keyRow_ = row(sshForm, tr("Clé privée"), key_, sshGroup);
    bodyLayout->addWidget(sshGroup);
    bodyLayout->addStretch();
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    auto* buttons = new QDialogButtonBox(this);
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->addButton(tr("Annuler"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    save_ = buttons->addButton(tr("Enregistrer"), QDialogButtonBox::AcceptRole);
    save_->setObjectName(QStringLiteral("save"));
    save_->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The box's accepted signal is left unconnected on purpose of order: the click goes to save(),
    // which closes the dialog itself once the save has succeeded.
    connect(save_, &QPushButton::clicked, this, &TunnelEditor::save);

    // Wraps a setter into a slot that stores the value and then refreshes. The inner lambda is
    // generic, so the same wrapper serves texts, port numbers, button ids and combo indexes.
    // Changes made while refresh() is running are ignored, which prevents a loop.
    const auto edited = [this](auto apply) {
        return [this, apply](auto value) {
            if (refreshing_)
                return;
            apply(value);
            refresh();
        };
    };
    // idClicked, textEdited and activated come from the user's actions, not from values set by
    // code. The ports use valueChanged, which fires for both.
    connect(kinds_, &QButtonGroup::idClicked, this, edited([this](int id) { state_.tunnel.kind = static_cast<TunnelKind>(id); }));
    connect(name_, &QLineEdit::textEdited, this, edited([this](const QString& v) { state_.tunnel.name = v; }));
    connect(listenHost_, &QLineEdit::textEdited, this, edited([this](const QString& v) { state_.tunnel.listenHost = v; }));
    connect(destinationHost_, &QLineEdit::textEdited, this,
            edited([this](const QString& v) { state_.tunnel.destinationHost = v; }));
    connect(sshHost_, &QLineEdit::textEdited, this, edited([this](const QString& v) { state_.tunnel.sshHost = v; }));
    connect(sshUser_, &QLineEdit::textEdited, this, edited([this](const QString& v) { state_.tunnel.sshUser = v; }));
    connect(key_, &QLineEdit::textEdited, this, edited([this](const QString& v) { state_.tunnel.privateKeyPath = v; }));
    connect(password_, &QLineEdit::textEdited, this, edited([this](const QString& v) { state_.password = v; }));
    connect(listenPort_, &QSpinBox::valueChanged, this, edited([this](int v) { state_.tunnel.listenPort = v; }));
    connect(destinationPort_, &QSpinBox::valueChanged, this, edited([this](int v) { state_.tunnel.destinationPort = v; }));
    connect(sshPort_, &QSpinBox::valueChanged, this, edited([this](int v) { state_.tunnel.sshPort = v; }));
    connect(authentication_, &QComboBox::activated, this,
            edited([this](int index) { state_.setPasswordMode(authentication_->itemData(index).toBool(), credentials_); }));
    connect(credential_, &QComboBox::activated, this, edited([this](int index) {
                const QVariant data = credential_->itemData(index);
                // The entry for a new password is the one without data. The others carry a
                // credential's id, including one that is no longer in the list.
                if (data.isNull())
                    state_.setChoice(TunnelEditorState::NewPassword{});
                else
                    state_.setChoice(TunnelEditorState::CredentialChoice{data.toUuid()});
            }));
    // The credentials can change while the dialog is open; the combo and the notes then follow
    // without touching the other typed fields.
    connect(&credentials_, &TunnelCredentials::changed, this, &TunnelEditor::refresh);
    refresh();
}

// The password exists twice, in the state and in the field. Both are cleared here, so this also
// covers leaving through Cancel.
TunnelEditor::~TunnelEditor()
{
    wipeString(state_.password);
    password_->clear();
}

// The field starts with the dialog as parent and moves to its row's holder when row() lays it out.
QSpinBox* TunnelEditor::portField(qint64 value)
{
    auto* field = new QSpinBox(this);
    // Whole numbers without grouping; values out of the port range are kept so the rule can
    // refuse them rather than the field changing them silently.
    field->setRange(0, 999999);
    field->setGroupSeparatorShown(false);
    field->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // Clamped as a 64-bit number before the cast, so the conversion to int cannot overflow: 70000
    // stays 70000, -5 becomes 0 and 5000000000 becomes 999999.
    field->setValue(static_cast<int>(std::clamp<qint64>(value, 0, 999999)));
    return field;
}

// Rebuilds the combo from scratch, so its selection has to be restored from the state each time.
// The first entry is the one for a new password, at index 0, with a null variant as its mark.
void TunnelEditor::fillCredentials()
{
    credential_->clear();
    credential_->addItem(tr("Nouveau mot de passe…"), QVariant());
    for (const TunnelCredential& c : credentials_.credentials())
        credential_->addItem(c.label(), c.id);
    // A tunnel may refer to a credential that is not in the list. It gets an entry with its own
    // id, added before the selection below so that findData() can find it and the reference is not
    // lost by opening the editor.
    if (const auto missing = state_.missingCredential(credentials_))
        credential_->addItem(tr("Demandé au démarrage"), *missing);
    // Kept in a local variable because get_if returns a pointer into it.
    const auto choice = state_.choice();
    if (const auto* c = std::get_if<TunnelEditorState::CredentialChoice>(&choice))
        credential_->setCurrentIndex(credential_->findData(c->id));
    else
        credential_->setCurrentIndex(0);
}

// Brings the dialog in line with the state and can be called at any time. It does not write back
// the texts and ports: the fields already hold what was typed, and setting them again would move
// the cursor.
void TunnelEditor::refresh()
{
    refreshing_ = true;
    const Tunnel& t = state_.tunnel;
    kinds_->button(static_cast<int>(t.kind))->setChecked(true);
    explanation_->setText(state_.explanation());
    // With the name left empty, the summary shows through in its place and follows the other
    // fields as they change.
    name_->setPlaceholderText(t.summary());
    listenGroup_->setTitle(t.kind == TunnelKind::remote ? tr("Écoute sur le serveur SSH") : tr("Écoute sur cet ordinateur"));
    // A remote tunnel listens on the SSH server, so the local address row goes away; a dynamic one
    // has no fixed destination, so the next line hides that group.
    listenHostRow_->setVisible(t.kind != TunnelKind::remote);
    destinationGroup_->setVisible(t.kind != TunnelKind::dynamic);
    const auto credential = credentials_.credential(t.credentialID);
    sshUser_->setPlaceholderText(credential ? credential->username : QString());
    authentication_->setCurrentIndex(state_.usesPassword ? 1 : 0);
    credentialRow_->setVisible(state_.usesPassword);
    fillCredentials();
    passwordRow_->setVisible(state_.usesPassword && state_.newPassword);
    // isVisibleTo() asks whether the row would show if the dialog did. isVisible() would be false
    // for each row until the dialog is on screen. A password left in a hidden field is removed;
    // clear() does not emit textEdited, so no edit is triggered.
    if (!passwordRow_->isVisibleTo(this) && !password_->text().isEmpty())
        password_->clear();
    // Asked once and used twice: the text goes beside the port, and its mere presence disables
    // saving below.
    const std::optional<QString> taken = state_.portConflict(manager_);
    portNote_->setVisible(taken.has_value());
    portNote_->setText(taken.value_or(QString()));
    const auto note = state_.passwordNote(credentials_);
    note_->setVisible(note.has_value());
    note_->setText(note.value_or(QString()));
    keyRow_->setVisible(!state_.usesPassword);
    // Two separate conditions: the state's own rules, and a port not already taken by another
    // tunnel. A conflict therefore blocks saving even when all the fields are filled in correctly.
    save_->setEnabled(state_.canSave(credentials_) && !taken);
    refreshing_ = false;
}

// Checks the state again before storing anything. If the save does not succeed, the dialog stays
// open with its fields untouched; otherwise the password field is emptied before accept() closes
// it.
void TunnelEditor::save()
{
    if (!state_.canSave(credentials_))
        return;
    if (state_.save(credentials_, manager_)) {
        password_->clear();
        accept();
    }
}

} // namespace kol

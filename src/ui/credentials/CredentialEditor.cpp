/*
 * Edits one credential through editing_, which holds the working copy and the rules, while the
 * dialog only shows them. What the user types goes from the widgets into editing_ by signals;
 * refresh() carries the state back to the password field, the buttons and the failure line.
 * Showing the password first passes through access_, whose answer arrives in a callback. Nothing
 * reaches store_ before save(), so cancelling drops the working copy and leaves the store as it
 * was.
 */
#include "ui/credentials/CredentialEditor.h"

#include "credentials/CredentialAccess.h"
#include "credentials/CredentialStore.h"
#include "platform/SymbolIcons.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

CredentialEditRequest CredentialEditRequest::add()
{
    CredentialEditRequest r;
    r.credential = Credential::make();
    r.isNew = true;
    return r;
}

CredentialEditRequest CredentialEditRequest::edit(const Credential& credential)
{
    CredentialEditRequest r;
    r.credential = credential;
    r.isNew = false;
    return r;
}

CredentialEditor::CredentialEditor(CredentialStore& store, CredentialAccess& access, const CredentialEditRequest& request,
                                   QWidget* parent)
    : QDialog(parent), store_(store), access_(access), request_(request), editing_(request.credential, request.isNew)
{
    setObjectName(QStringLiteral("credentialEditor"));
    setWindowTitle(editing_.title());
    setAccessibleName(editing_.title());
    // Window modality needs a parent to block; without one the whole application is blocked
    // instead.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    setFixedWidth(460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* title = new QLabel(editing_.title(), this);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("editorTitle"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Captures by reference, which holds because it is called only inside this constructor. The
    // label doubles as the accessible name.
    auto field = [&](const char* objectName, const QString& label, const QString& value, const QString& placeholder) {
        auto* edit = new QLineEdit(value, this);
        edit->setObjectName(QLatin1String(objectName));
        edit->setAccessibleName(label);
        edit->setPlaceholderText(placeholder);
        form->addRow(label, edit);
        return edit;
    };
    name_ = field("credentialName", tr("Nom"), editing_.credential.name, tr("ex. Serveurs HomeLAB"));
    username_ = field("credentialUser", tr("Utilisateur"), editing_.credential.username, tr("root"));
    domain_ = field("credentialDomain", tr("Domaine (RDP)"), editing_.credential.domain, tr("facultatif"));

    auto* passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(4);
    // Made without a text, unlike the other fields: refresh() at the end of the constructor fills
    // it from editing_.
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("credentialPassword"));
    password_->setAccessibleName(tr("Mot de passe"));
    password_->setPlaceholderText(editing_.passwordPlaceholder());
    reveal_ = new QToolButton(this);
    reveal_->setObjectName(QStringLiteral("revealPassword"));
    reveal_->setAutoRaise(true);
    generate_ = new QToolButton(this);
    generate_->setObjectName(QStringLiteral("generatePassword"));
    generate_->setAutoRaise(true);
    generate_->setIcon(SymbolIcons::icon(QStringLiteral("wand.and.stars")));
    generate_->setToolTip(tr("Générer un mot de passe aléatoire"));
    generate_->setAccessibleName(tr("Générer un mot de passe aléatoire"));
    passwordRow->addWidget(password_, 1);
    passwordRow->addWidget(reveal_);
    passwordRow->addWidget(generate_);
    form->addRow(tr("Mot de passe"), passwordRow);

    notes_ = new QPlainTextEdit(editing_.credential.notes, this);
    notes_->setObjectName(QStringLiteral("credentialNotes"));
    notes_->setAccessibleName(tr("Notes"));
    // Tab moves on to the next field instead of being typed into the notes.
    notes_->setTabChangesFocus(true);
    form->addRow(tr("Notes"), notes_);
    layout->addLayout(form);

    failure_ = new QLabel(this);
    failure_->setObjectName(QStringLiteral("editorFailure"));
    failure_->setTextFormat(Qt::PlainText);
    failure_->setWordWrap(true);
    QFont caption = failure_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    failure_->setFont(caption);
    QPalette red = failure_->palette();
    red.setColor(QPalette::WindowText, QColor(0xFF, 0x3B, 0x30));
    failure_->setPalette(red);
    layout->addWidget(failure_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Annuler"), this);
    cancel->setObjectName(QStringLiteral("editorCancel"));
    cancel->setAccessibleName(tr("Annuler"));
    // With auto-default on, Cancel would take over Return while it has the focus; this way Return
    // stays with the confirm button.
    cancel->setAutoDefault(false);
    confirm_ = new QPushButton(editing_.confirmTitle(), this);
    confirm_->setObjectName(QStringLiteral("editorConfirm"));
    confirm_->setAccessibleName(editing_.confirmTitle());
    confirm_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);

    connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) { editing_.credential.name = t; });
    // Unlike the name, the domain and the notes, an edit here runs refresh(), so canSave() is
    // asked again after each change.
    connect(username_, &QLineEdit::textChanged, this, [this](const QString& t) {
        editing_.credential.username = t;
        refresh();
    });
    connect(domain_, &QLineEdit::textChanged, this, [this](const QString& t) { editing_.credential.domain = t; });
    connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
        editing_.credential.notes = notes_->toPlainText();
        fitNotes();
    });
    // Only the user's own edits count as a change; the reveal's read of the vault does not.
    connect(password_, &QLineEdit::textEdited, this, [this](const QString& t) {
        editing_.typePassword(t);
        refresh();
    });
    connect(reveal_, &QToolButton::clicked, this, &CredentialEditor::toggleReveal);
    connect(generate_, &QToolButton::clicked, this, &CredentialEditor::generate);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &CredentialEditor::save);

    // Both calls touch widgets made above, so they come last. refresh() also gives the reveal
    // button its first icon and settles whether the failure line shows.
    fitNotes();
    refresh();
    username_->setFocus();
}

// The field still exists here, as children are deleted later by the base class. clear() does not
// emit textEdited, so editing_ is not told of a change.
CredentialEditor::~CredentialEditor() { password_->clear(); }

void CredentialEditor::fitNotes()
{
    // Two to four lines, growing with the text.
    const QFontMetrics metrics(notes_->font());
    // One line of text still gets two, three get three, and nine get four. With a line spacing of
    // 17, a frame of 1 and a margin of 4, three lines make 3 * 17 + 2 + 8 = 61 pixels.
    const int lines = std::clamp(int(notes_->document()->lineCount()), 2, 4);
    const int frame = 2 * notes_->frameWidth() + int(notes_->document()->documentMargin() * 2);
    notes_->setFixedHeight(lines * metrics.lineSpacing() + frame);
}

// The one place that brings the widgets in line with editing_; call it after a change there that
// affects the password, the buttons or the failure.
void CredentialEditor::refresh()
{
    password_->setEchoMode(editing_.revealed() ? QLineEdit::Normal : QLineEdit::Password);
    // Written only when it differs: setText() moves the cursor to the end, which would disturb
    // someone typing in the middle of the password.
    if (password_->text() != editing_.password())
        password_->setText(editing_.password());
    reveal_->setIcon(SymbolIcons::icon(editing_.revealSymbol()));
    reveal_->setToolTip(editing_.revealToolTip());
    reveal_->setAccessibleName(editing_.revealToolTip());
    confirm_->setEnabled(editing_.canSave());
    failure_->setVisible(editing_.failure().has_value());
    failure_->setText(editing_.failure().value_or(QString()));
}

void CredentialEditor::toggleReveal()
{
    // Hiding needs no owner check, so it is done at once and ends here.
    if (editing_.hideIfRevealed()) {
        refresh();
        return;
    }
    // The answer may come after the dialog is gone, so the callback holds a guarded pointer and
    // tests it before touching a member.
    QPointer<CredentialEditor> self(this);
    CredentialStore* store = &store_;
    const QUuid id = editing_.credential.id;
    access_.authorize(editing_.revealReason(), this, [self, store, id](bool yes) {
        if (!yes || !self)
            return;
        // Stays empty when editing_ needs nothing from the store; reveal() is then called without
        // a lookup.
        std::optional<SecretLookup> stored;
        if (self->editing_.needsStoredPassword())
            stored = store->password(id);
        self->editing_.reveal(std::move(stored));
        self->refresh();
    });
}

void CredentialEditor::generate()
{
    // The generated password is held by editing_ and reaches the field through refresh(), the same
    // way as a revealed one.
    editing_.generate();
    refresh();
}

void CredentialEditor::save()
{
    // save() is public and can be called without the button, so the button being disabled is not
    // enough.
    if (!editing_.canSave())
        return;
    auto [credential, password] = editing_.saveArguments();
    if (store_.upsert(credential, password)) {
        accept();
        return;
    }
    // The dialog stays open with everything typed still in place. The refusal is recorded first,
    // so that refresh() finds the failure to show.
    editing_.saveRefused();
    refresh();
}

} // namespace kol

/*
 * Builds the sheet for a shared credential and saves it through the team controller, whose answer
 * comes back in a callback. working_ blocks a second save until that answer arrives, and refresh()
 * derives the state of the save button from it and from the name. A success closes the sheet; a
 * failure shows its text and lets the user try again. The callback also holds alive_, which tells
 * it whether the sheet still exists.
 */
#include "ui/team/TeamCredentialSheet.h"
#include "ui/team/TeamAlert.h"

#include "credentials/CredentialStore.h"
#include "model/Text.h"
#include "platform/SecretText.h"
#include "team/TeamController.h"
#include "team/TeamError.h"
#include "ui/brand/InfoMark.h"
#include "ui/team/TeamHelp.h"
#include "ui/team/TeamFolderWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

using namespace TeamFolderWidgets;

namespace {

QLineEdit* field(const QString& placeholder, const QString& name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    // The placeholder goes as soon as something is typed: a screen reader keeps the field's name.
    edit->setAccessibleName(placeholder);
    edit->setObjectName(name);
    return edit;
}

// Only a TeamError of that exact kind gives true; other exceptions are swallowed here and read as
// false, since the caller reports the error itself. `error` must not be null.
bool editedMeanwhile(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TeamError& e) {
        return e.kind() == TeamError::Kind::editedMeanwhile;
    } catch (...) {
    }
    return false;
}

} // namespace

TeamCredentialSheet::TeamCredentialSheet(TeamController& team, const TeamSelection& selection,
                                         const std::optional<Credential>& existing, QWidget* parent)
    : QDialog(parent), team_(team), selection_(selection), existing_(existing)
{
    setObjectName(QStringLiteral("teamCredentialSheet"));
    const QString titleText = existing ? tr("Modifier l'identifiant") : tr("Nouvel identifiant partagé");
    setWindowTitle(titleText);
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(sheetTitle(titleText, this, QStringLiteral("teamCredentialTitle")));

    name_ = field(tr("Nom"), QStringLiteral("teamCredentialName"), this);
    username_ = field(tr("Utilisateur"), QStringLiteral("teamCredentialUser"), this);
    domain_ = field(tr("Domaine (facultatif)"), QStringLiteral("teamCredentialDomain"), this);
    password_ = field(existing ? tr("Nouveau mot de passe (vide : inchangé)") : tr("Mot de passe"),
                      QStringLiteral("teamCredentialPassword"), this);
    password_->setEchoMode(QLineEdit::Password);
    // These fields are filled before textChanged is connected below: refresh() uses save_, which
    // does not exist yet at this point.
    if (existing) {
        // The version this edit starts from: a save by someone else meanwhile is told, not overwritten.
        editedFrom_ = team_.credentialVersion(existing->id, selection_);
        name_->setText(existing->name);
        username_->setText(existing->username);
        domain_->setText(existing->domain);
    }
    for (QLineEdit* edit : {name_, username_, domain_, password_})
        column->addWidget(edit);
    connect(name_, &QLineEdit::textChanged, this, &TeamCredentialSheet::refresh);

    auto* generateRow = new QHBoxLayout;
    generateRow->setSpacing(6);
    auto* generateButton = new QPushButton(tr("Générer un mot de passe"), this);
    generateButton->setObjectName(QStringLiteral("teamGeneratePassword"));
    // Buttons in a QDialog are auto-default unless told otherwise; without this, Enter could
    // trigger the generator instead of the save button.
    generateButton->setAutoDefault(false);
    connect(generateButton, &QPushButton::clicked, this, &TeamCredentialSheet::generate);
    generateRow->addWidget(generateButton);
    generateRow->addWidget(new TeamHelpBubble(tr("Qui peut s'en servir ?"),
                                              {{QStringLiteral("lock"),
                                                tr("Chiffré sur cet ordinateur avant de partir dans le dossier partagé. "
                                                   "Les membres autorisés pourront s'en servir pour se connecter.")}},
                                              false, this));
    generateRow->addStretch(1);
    column->addLayout(generateRow);

    error_ = errorLine(QString(), this);
    error_->hide();
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Annuler"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    save_ = new QPushButton(tr("Enregistrer"), this);
    save_->setObjectName(QStringLiteral("teamCredentialSave"));
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, &TeamCredentialSheet::save);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    // Sets the first state of the save button: disabled for a new credential, whose name is still
    // empty, and enabled for an existing one with a name.
    refresh();
}

// The fields are child widgets, deleted only by the base class destructor, so password_ can still
// be read here.
TeamCredentialSheet::~TeamCredentialSheet()
{
    *alive_ = false;
    // The typed password leaves no copy behind in the field's buffer.
    QString typed = password_->text();
    // QString shares its buffer between copies, so the field lets go of the text before `typed` is
    // wiped; otherwise the wipe could act on a detached copy.
    password_->clear();
    wipeString(typed);
}

QString TeamCredentialSheet::errorText() const { return error_->text(); }

void TeamCredentialSheet::refresh()
{
    // A name made only of spaces or tabs counts as empty. save() repeats both tests because it is
    // public and can be called without the button.
    save_->setEnabled(!working_ && !Text::trimmedSpacesAndTabs(name_->text()).isEmpty());
}

void TeamCredentialSheet::generate()
{
    // Replaces whatever was typed. The field keeps its password echo mode, so the generated text
    // shows masked.
    password_->setText(CredentialStore::generatePassword(20));
}

void TeamCredentialSheet::save()
{
    if (working_ || Text::trimmedSpacesAndTabs(name_->text()).isEmpty())
        return;
    // Set before the call below and cleared only in its callback, so a second click in between
    // cannot start another save.
    working_ = true;
    refresh();
    // An edit starts from a copy of the original, which keeps its id and whatever else the sheet
    // does not show; only the name, user name and domain are replaced.
    Credential credential = existing_ ? *existing_ : Credential::make();
    credential.name = Text::trimmedSpacesAndTabs(name_->text());
    credential.username = username_->text();
    credential.domain = domain_->text();
    // An empty field leaves this unset, which is different from a password that is an empty
    // string.
    std::optional<SecretText> password;
    if (QString typed = password_->text(); !typed.isEmpty()) {
        password.emplace(typed);
        wipeString(typed);
    }
    // alive_ is copied into the callback, so the flag can be read after the sheet is destroyed. It
    // has to be tested before any member is touched.
    const auto onSaved = [this, alive = alive_](std::exception_ptr error) {
        if (!*alive)
            return;
        working_ = false;
        if (!error) {
            accept();
            return;
        }
        // Told that another version was saved meanwhile, the user who saves again means to replace
        // it: the next save starts from the version now shown.
        if (existing_ && editedMeanwhile(error))
            editedFrom_ = team_.credentialVersion(existing_->id, selection_);
        error_->setText(TeamAlert::message(error));
        error_->show();
        // Tall enough for the wrapped message.
        adjustSize();
        refresh();
    };
    // editedFrom_ tells the controller which version the edit is based on. If the edit began at
    // version 4 and someone saved 5 meanwhile, a conflict reported here moves editedFrom_ to 5 and
    // the next save is sent with 5. A new credential has no such version.
    team_.saveCredential(credential, std::move(password), selection_, onSaved, existing_ ? editedFrom_ : std::nullopt);
}

} // namespace kol

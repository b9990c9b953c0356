/*
 * Holds three dialogs around the sync key: one replaces it, one takes a key typed by the user, one
 * shows the current key. The first is a sequence of steps in a single column: makeKey() asks a
 * service for a key and swaps the intro for the confirm step, change() sends that key off, and
 * showDone() swaps in the result. Its service replies may arrive after the sheet is gone, so they
 * reach it through a QPointer. The second makes a direct call and learns of a refusal by
 * exception; the third uses no service.
 */
#include "ui/sync/SyncKeySheets.h"

#include "ui/sync/SyncKeyCard.h"
#include "ui/sync/SyncKeyConfirmStep.h"
#include "ui/sync/SyncKeyField.h"
#include "ui/sync/SyncKeyPrinter.h"
#include "ui/sync/SyncSheetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

// Only the intro is built here. The later steps are added to column_ when they are reached, each
// hiding the one before it, so confirm_ stays null until a key has arrived.
SyncChangeKeySheet::SyncChangeKeySheet(SyncSheetServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("syncChangeKeySheet"));
    setWindowTitle(tr("Changer la clé de synchro"));
    column_ = SyncSheetParts::frame(this);
    intro_ = new QWidget(this);
    intro_->setObjectName(QStringLiteral("introStep"));
    auto* column = new QVBoxLayout(intro_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(SyncSheetParts::title(tr("Changer la clé de synchro"), intro_));
    column->addWidget(SyncSheetParts::text(
        tr("Une nouvelle clé est créée et vos données sont réécrites avec elle, dans une nouvelle boîte du relais "
           "(l'ancienne est vidée). Un appareil qui a l'ancienne clé ne pourra plus lire ce qui sera synchronisé "
           "ensuite. Il garde ce qu'il a déjà reçu : seule la nouvelle clé protège la suite."),
        intro_, QStringLiteral("changeExplanation"), true));
    introError_ = SyncSheetParts::errorLine(intro_);
    column->addWidget(introError_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = SyncSheetParts::cancelButton(intro_);
    connect(cancel, &QPushButton::clicked, this, &SyncChangeKeySheet::reject);
    buttons->addWidget(cancel);
    QPushButton* create = SyncSheetParts::mainButton(tr("Créer une nouvelle clé"), intro_, QStringLiteral("createKey"));
    connect(create, &QPushButton::clicked, this, &SyncChangeKeySheet::makeKey);
    buttons->addWidget(create);
    column->addLayout(buttons);
    column_->addWidget(intro_);
}

void SyncChangeKeySheet::makeKey()
{
    // Not bound to the sheet, and no progress: the error of an earlier try stays until it ends.
    if (!services_.makeNewKey)
        return;
    QPointer<SyncChangeKeySheet> self(this);
    services_.makeNewKey(std::stop_token(), [self](SyncReply<SyncKeyMaterial> reply) {
        // The create button stays open while a request runs, so two clicks can bring two replies.
        // The first key received wins; a later one is dropped, as is any reply once the sheet is
        // destroyed.
        if (!self || self->newKey_)
            return;
        if (!reply.value) {
            self->setError(SyncSheetErrors::relayRule(reply.error, self->services_));
            return;
        }
        // newKey_ is set before the step is built, because change() sends this copy and not the
        // one held by the step. The key the user noted and the key sent are therefore the same.
        self->newKey_ = std::move(reply.value);
        self->intro_->hide();
        self->confirm_ = new SyncKeyConfirmStep(
            *self->newKey_,
            {tr("Nouvelle clé de synchronisation"),
             tr("Notez-la maintenant : elle ne sera plus jamais affichée. Les autres appareils devront la saisir pour "
                "continuer à se synchroniser."),
             tr("Changer la clé")},
            [self] {
                if (self)
                    self->reject();
            },
            [self] {
                if (self)
                    self->change();
            },
            self);
        // The new step starts with the sheet's current error, so a message from an earlier failed
        // try moves along when the intro is hidden.
        self->confirm_->setError(self->error_);
        self->column_->addWidget(self->confirm_);
        // A child created inside a visible parent starts hidden, so it is shown explicitly before
        // its field is given the focus.
        self->confirm_->show();
        self->confirm_->typedGroup()->setFocus();
    });
}

// Needs a key from makeKey() and runs once at a time: while busy_ is set, a second call returns
// without reaching the service. After a failure the step stays open with the same newKey_, so the
// finish button can be used to try again.
void SyncChangeKeySheet::change()
{
    if (!newKey_ || busy_ || !services_.changeKey)
        return;
    setError(std::nullopt);
    // The busy state is set before the service is called. If the reply came during the call
    // itself, setting it afterwards would leave the sheet busy for good.
    busy_ = true;
    confirm_->setBusy(true);
    QPointer<SyncChangeKeySheet> self(this);
    services_.changeKey(*newKey_, [self](SyncReply<int> reply) {
        if (!self)
            return;
        self->busy_ = false;
        self->confirm_->setBusy(false);
        // The test is whether a value came back, not how large it is: a reply of 0 retired files
        // is a success and leads to the last step.
        if (reply.value)
            self->showDone(*reply.value);
        else
            self->setError(SyncSheetErrors::relayRule(reply.error, self->services_));
    });
}

// Builds the last step from the number of files retired: 0 leaves the extra line out, 1 takes the
// singular sentence, and 3 gives "3" followed by the plural one, whose text therefore begins with
// a space.
void SyncChangeKeySheet::showDone(int retired)
{
    retired_ = retired;
    confirm_->hide();
    auto* done = new QWidget(this);
    done->setObjectName(QStringLiteral("doneStep"));
    auto* column = new QVBoxLayout(done);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(SyncSheetParts::title(tr("La clé a été changée"), done));
    column->addWidget(SyncSheetParts::text(
        tr("Sur chacun de vos autres appareils : Réglages › Synchronisation › « Saisir une nouvelle clé »."), done,
        QStringLiteral("doneInstruction")));
    // Retired means gone from the old box, nothing more: those devices write again only once the new
    // key is typed there.
    if (retired >= 1)
        column->addWidget(SyncSheetParts::text(
            retired == 1 ? tr("1 ancien fichier d'un autre appareil a été retiré de l'ancienne boîte : cet appareil "
                              "ne se synchronise plus tant que la nouvelle clé n'y est pas saisie.")
                         : QString::number(retired)
                    + tr(" anciens fichiers de vos autres appareils ont été retirés de l'ancienne boîte : ces appareils "
                         "ne se synchronisent plus tant que la nouvelle clé n'y est pas saisie."),
            done, QStringLiteral("doneRetired"), true));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* ok = SyncSheetParts::mainButton(tr("OK"), done, QStringLiteral("ok"));
    connect(ok, &QPushButton::clicked, this, &SyncChangeKeySheet::accept);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    column_->addWidget(done);
    done->show();
    ok->setFocus();
}

// The message is kept in error_ as well as shown, because the confirm step may not exist yet;
// makeKey() passes it on when it creates one. Both lines are updated, so clearing the error clears
// it in whichever step is visible.
void SyncChangeKeySheet::setError(const std::optional<QString>& error)
{
    error_ = error;
    SyncSheetParts::showError(introError_, error);
    if (confirm_)
        confirm_->setError(error);
}

// The cancel buttons of both steps, the Escape key and closing the window all arrive here.
void SyncChangeKeySheet::reject()
{
    // Closed while the change runs, the sheet only stops waiting for it: the controller finishes
    // the change (the page says it is under way), and a program that quits meanwhile takes it up at
    // its next start. Refusing here would also refuse the close that quitting asks of every window.
    QDialog::reject();
}

SyncEnterKeySheet::SyncEnterKeySheet(SyncSheetServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("syncEnterKeySheet"));
    setWindowTitle(tr("Saisir une nouvelle clé"));
    QVBoxLayout* column = SyncSheetParts::frame(this);
    column->addWidget(SyncSheetParts::title(tr("Saisir une nouvelle clé"), this));
    // error_ is created a few lines further down. The callback reads it through `this` when it is
    // called, not now, so the field must not report anything before the constructor is done.
    field_ = new SyncKeyField([this](std::optional<QString> error) { SyncSheetParts::showError(error_, error); }, this);
    connect(field_, &SyncKeyField::textChanged, this, &SyncEnterKeySheet::refresh);
    // Return in the field bypasses the button, so the button's state is checked here; otherwise
    // Return on an empty field would submit it.
    connect(field_, &SyncKeyField::submitted, this, [this] {
        if (apply_->isEnabled())
            apply();
    });
    column->addWidget(field_);
    error_ = SyncSheetParts::errorLine(this);
    column->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = SyncSheetParts::cancelButton(this);
    connect(cancel, &QPushButton::clicked, this, &SyncEnterKeySheet::reject);
    buttons->addWidget(cancel);
    apply_ = SyncSheetParts::mainButton(tr("Valider"), this, QStringLiteral("apply"));
    connect(apply_, &QPushButton::clicked, this, [this] {
        if (apply_->isEnabled())
            apply();
    });
    buttons->addWidget(apply_);
    column->addLayout(buttons);
    // Comes last because refresh() uses apply_. The field is empty at this point, so the sheet
    // opens with the button disabled.
    refresh();
}

void SyncEnterKeySheet::apply()
{
    // The earlier error stays until a new outcome replaces it.
    if (!services_.enterNewKey)
        return;
    try {
        // The text goes out as typed, spaces included. A normal return means the key was taken and
        // the sheet closes; an exception keeps it open with the text still there to correct.
        services_.enterNewKey(field_->text());
        accept();
    } catch (...) {
        // current_exception() holds the error only while it is being handled, so the message has
        // to be worked out inside this block.
        SyncSheetParts::showError(error_, SyncSheetErrors::entryRule(std::current_exception(), services_));
    }
}

// Only emptiness is judged here: "   " keeps the button disabled, a single letter enables it.
// Whether the text is a valid key is decided when it is applied.
void SyncEnterKeySheet::refresh() { apply_->setEnabled(!field_->text().trimmed().isEmpty()); }

// The sheet keeps its own copy of the key, so the caller's reference need only last for the call.
// Closing just accepts the dialog.
SyncRevealKeySheet::SyncRevealKeySheet(const SyncKeyMaterial& key, QWidget* parent) : QDialog(parent), key_(key)
{
    setObjectName(QStringLiteral("syncRevealKeySheet"));
    setWindowTitle(tr("Votre clé de synchronisation"));
    QVBoxLayout* column = SyncSheetParts::frame(this);
    column->addWidget(SyncSheetParts::title(tr("Votre clé de synchronisation"), this));
    column->addWidget(SyncSheetParts::text(
        tr("Gardez-la comme un mot de passe : qui la possède peut lire vos données synchronisées. Elle sert à "
           "ajouter un ordinateur ou à tout retrouver si vous perdez vos appareils."),
        this, QStringLiteral("revealMessage"), true));
    column->addWidget(new SyncKeyCard(key_.secret(), this));
    auto* buttons = new QHBoxLayout;
    SyncKeyPrinter::addButtons(buttons, key_.secret(), this);
    buttons->addStretch(1);
    auto* close = new QPushButton(tr("Fermer"), this);
    close->setObjectName(QStringLiteral("close"));
    // Only this button is made the default: the print and copy buttons have autoDefault off, so
    // Return closes the sheet rather than printing or copying the key.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &SyncRevealKeySheet::accept);
    buttons->addWidget(close);
    column->addLayout(buttons);
}

} // namespace kol

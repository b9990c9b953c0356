/*
 * Runs the sheet as two separate flows that share one error text, one busy flag and one stop
 * source. In create mode the first show event asks the services for a key, and the reply swaps the
 * preparing step for a confirmation step whose completion activates that key. In join mode the
 * text of the key field goes to the join service, and a successful reply accepts the dialog.
 * Replies come through callbacks that check that the sheet still exists and that their stop token
 * is not triggered before touching it. State changes become visible through setError() and
 * refresh().
 */
#include "ui/sync/SyncSetupSheet.h"

#include "ui/sync/SyncKeyConfirmStep.h"
#include "ui/sync/SyncKeyField.h"
#include "ui/sync/SyncSheetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

SyncSetupSheet::SyncSetupSheet(Mode mode, SyncSheetServices services, QWidget* parent)
    : QDialog(parent), mode_(mode), services_(std::move(services))
{
    setObjectName(QStringLiteral("syncSetupSheet"));
    setWindowTitle(mode == Mode::create ? tr("Activer la synchronisation") : tr("Rejoindre la synchronisation"));
    // Must come before either build method, since both add their widgets to this column.
    column_ = SyncSheetParts::frame(this);
    if (mode_ == Mode::join)
        buildJoin();
    else
        buildPreparing();
    // Sets the initial look: nothing is busy and there is no error yet, so the progress row and
    // the retry button are hidden, and an empty key field leaves the join button disabled.
    refresh();
}

// Covers a sheet destroyed without reject(), for example along with its parent: destroying a
// stop_source does not request a stop by itself.
SyncSetupSheet::~SyncSetupSheet() { lifetime_.request_stop(); }

void SyncSetupSheet::buildPreparing()
{
    preparing_ = new QWidget(this);
    preparing_->setObjectName(QStringLiteral("preparingStep"));
    auto* column = new QVBoxLayout(preparing_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(SyncSheetParts::title(tr("Activer la synchronisation"), preparing_));
    progress_ = SyncSheetParts::busyRow(tr("Connexion au relais…"), preparing_, QStringLiteral("connecting"));
    column->addWidget(progress_);
    errorLine_ = SyncSheetParts::errorLine(preparing_);
    column->addWidget(errorLine_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = SyncSheetParts::cancelButton(preparing_);
    connect(cancel, &QPushButton::clicked, this, &SyncSetupSheet::reject);
    buttons->addWidget(cancel);
    retry_ = SyncSheetParts::mainButton(tr("Réessayer"), preparing_, QStringLiteral("retry"));
    // A retry is not bound to the sheet: closing it does not stop the key being made.
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (!busy_)
            prepareKey(std::stop_token());
    });
    buttons->addWidget(retry_);
    column->addLayout(buttons);
    column_->addWidget(preparing_);
}

void SyncSetupSheet::buildJoin()
{
    column_->addWidget(SyncSheetParts::title(tr("Rejoindre la synchronisation"), this));
    auto* headline = SyncSheetParts::text(tr("Votre clé de synchronisation"), this, QStringLiteral("keyHeadline"));
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    column_->addWidget(headline);
    field_ = new SyncKeyField([this](std::optional<QString> error) { setError(error); }, this);
    connect(field_, &SyncKeyField::textChanged, this, &SyncSetupSheet::refresh);
    // Submitting from the field does not pass through the button, so the button's enabled state is
    // checked here. It is disabled while a search runs, which keeps a second submit from starting
    // another join.
    connect(field_, &SyncKeyField::submitted, this, [this] {
        if (join_->isEnabled())
            join();
    });
    column_->addWidget(field_);
    errorLine_ = SyncSheetParts::errorLine(this);
    column_->addWidget(errorLine_);
    auto* buttons = new QHBoxLayout;
    progress_ = SyncSheetParts::busyRow(tr("Recherche sur le relais…"), this, QStringLiteral("searching"));
    buttons->addWidget(progress_);
    buttons->addStretch(1);
    QPushButton* cancel = SyncSheetParts::cancelButton(this);
    connect(cancel, &QPushButton::clicked, this, &SyncSetupSheet::reject);
    buttons->addWidget(cancel);
    join_ = SyncSheetParts::mainButton(tr("Rejoindre"), this, QStringLiteral("join"));
    connect(join_, &QPushButton::clicked, this, [this] {
        if (join_->isEnabled())
            join();
    });
    buttons->addWidget(join_);
    column_->addLayout(buttons);
}

void SyncSetupSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can receive several show events, for instance when hidden and shown again. Only the
    // first one in create mode starts a preparation.
    if (started_ || mode_ != Mode::create || newKey_)
        return;
    started_ = true;
    prepareKey(lifetime_.get_token());
}

void SyncSetupSheet::prepareKey(std::stop_token stop)
{
    setError(std::nullopt);
    busy_ = true;
    refresh();
    if (!services_.makeNewKey) {
        busy_ = false;
        refresh();
        return;
    }
    // The callback may outlive the sheet, so it holds a QPointer, which becomes null when the
    // sheet is destroyed, rather than a bare this.
    QPointer<SyncSetupSheet> self(this);
    services_.makeNewKey(stop, [self, stop](SyncReply<SyncKeyMaterial> reply) {
        if (!self || stop.stop_requested())
            return;
        if (reply.value) {
            // Stored before the step is built, because the step is constructed from it and
            // finish() later activates this same key.
            self->newKey_ = std::move(reply.value);
            self->preparing_->hide();
            self->confirm_ = new SyncKeyConfirmStep(
                *self->newKey_,
                {tr("Votre clé de synchronisation"),
                 tr("Notez-la maintenant : elle ne sera plus jamais affichée. Imprimez-la ou rangez-la dans votre "
                    "gestionnaire de mots de passe."),
                 tr("Terminer et activer")},
                [self] {
                    if (self)
                        self->reject();
                },
                [self] {
                    if (self)
                        self->finish();
                },
                self);
            self->column_->addWidget(self->confirm_);
            self->confirm_->show();
            self->confirm_->typedGroup()->setFocus();
        } else {
            // The error is set before the refresh() below, which shows the retry button only when
            // an error is present.
            self->setError(SyncSheetErrors::relayRule(reply.error, self->services_));
        }
        self->busy_ = false;
        self->refresh();
    });
}

void SyncSetupSheet::finish()
{
    if (!newKey_ || !services_.activate)
        return;
    setError(std::nullopt);
    try {
        // Failure is reported by an exception, so accept() is reached only when activation
        // returned normally.
        services_.activate(*newKey_);
        accept();
    } catch (...) {
        // The same key stays on screen; finishing again tries it again.
        setError(SyncSheetErrors::relayRule(std::current_exception(), services_));
    }
}

void SyncSetupSheet::join()
{
    setError(std::nullopt);
    busy_ = true;
    refresh();
    if (!services_.join) {
        busy_ = false;
        refresh();
        return;
    }
    QPointer<SyncSetupSheet> self(this);
    const std::stop_token stop = lifetime_.get_token();
    // Untrimmed: the key parser forgives spaces, line breaks, letter case and separators itself.
    services_.join(field_->text(), stop, [self, stop](SyncReply<Done> reply) {
        if (!self || stop.stop_requested())
            return; // cancelled: the sheet is closed and nothing was stored
        if (reply.value) {
            self->busy_ = false;
            self->accept();
            return;
        }
        self->setError(SyncSheetErrors::relayRule(reply.error, self->services_));
        self->busy_ = false;
        self->refresh();
    });
}

// Cancel, Escape and closing the window all end here, as QDialog routes them through this virtual
// method.
void SyncSetupSheet::reject()
{
    // Closing stops the preparation and a search still under way, so a join the user cancelled
    // never stores its key nor turns sync on.
    lifetime_.request_stop();
    QDialog::reject();
}

// Stores the error, or clears it when given nullopt, and passes it to whichever displays exist.
// Once a key is made, the error line is hidden along with the preparing step, so the confirmation
// step is the one that shows it.
void SyncSetupSheet::setError(const std::optional<QString>& error)
{
    error_ = error;
    if (confirm_)
        confirm_->setError(error);
    if (errorLine_)
        SyncSheetParts::showError(errorLine_, error);
}

// Derives visibility and enabled states from busy_, error_ and the field text, so call it after
// changing any of them. The null checks let it serve both modes and run before every widget is
// built.
void SyncSetupSheet::refresh()
{
    if (progress_)
        progress_->setVisible(busy_);
    if (retry_) {
        retry_->setVisible(error_.has_value());
        retry_->setEnabled(!busy_);
    }
    // Text made only of spaces counts as empty: "   " trims to "" and keeps the button disabled.
    // field_ needs no check of its own, as buildJoin() creates it before join_.
    if (join_)
        join_->setEnabled(!busy_ && !field_->text().trimmed().isEmpty());
}

} // namespace kol

/*
 * Builds the dialogs for creating or joining a team, creating a shared folder and inviting a
 * member, and the host that opens them. Control starts in TeamController: a setup mode or folder
 * sheet request set there reaches TeamSheetHost::sync() through the changed signal, and sync()
 * opens the matching dialog. The dialogs call the controller and redraw themselves in their own
 * update(); the two that wait for an answer use working_ to block a second request. When a dialog
 * finishes, the host clears its request in the controller.
 */
#include "ui/team/TeamSheets.h"
#include "ui/team/TeamAlert.h"

#include "app/AppState.h"
#include "platform/Clock.h"
#include "team/TeamController.h"
#include "team/TeamError.h"
#include "team/TeamIdentity.h"
#include "team/TeamInviteCode.h"
#include "team/TeamJoinLink.h"
#include "team/TeamSheetRules.h"
#include "ui/team/TeamHelp.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef KOL_INVITE_SITE_URL
// A value defined by the build wins over this one. TeamInviteSheet::update() tests the string for
// emptiness: when it is empty, the link and its copy button are hidden and only the code is
// offered.
#define KOL_INVITE_SITE_URL ""
#endif

namespace kol {

namespace {

constexpr int kSheetWidth = 440;

// Gives the sheets their common frame and returns the column, to which each constructor appends
// its own rows. The width is fixed, so the later adjustSize() calls change only the height. The
// heading is scaled from the default font: 10 pt becomes 14 pt.
QVBoxLayout* sheetLayout(QDialog* sheet, const QString& title)
{
    sheet->setWindowTitle(title);
    sheet->setFixedWidth(kSheetWidth);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    auto* heading = new QLabel(title, sheet);
    heading->setObjectName(QStringLiteral("sheetTitle"));
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    heading->setFont(font);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(heading);
    titleRow->addWidget(new TeamInfoButton(sheet));
    titleRow->addStretch(1);
    layout->addLayout(titleRow);
    return layout;
}

// The colour is taken from the palette's placeholder text rather than fixed, so it suits the theme
// in use when the label is made. A scale of 0.85 turns 10 pt into 8.5 pt, while 1.0 leaves the
// inherited font alone. Plain text matters for the invitation's explanation, which is built from
// the folder's name: angle brackets in a name are shown as typed instead of being parsed as rich
// text.
QLabel* secondaryLabel(const QString& text, QWidget* parent, qreal scale = 1.0)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    if (scale != 1.0) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
    return label;
}

// Starts hidden, so it takes no room in the layout until showFailure() is given a text.
QLabel* failureLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("sheetFailure"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(220, 50, 47));
    label->setPalette(palette);
    label->hide();
    return label;
}

// nullopt both empties and hides the label, so a caller can pass its error_ as it is and an
// earlier message goes away once error_ is reset.
void showFailure(QLabel* label, const std::optional<QString>& text)
{
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

} // namespace

// --- Setting up a team -----------------------------------------------------------------------------

TeamSetupSheet::TeamSetupSheet(AppState& state, TeamSetupMode mode, QWidget* parent)
    : QDialog(parent), state_(state), mode_(mode)
{
    setObjectName(QStringLiteral("teamSetupSheet"));
    const bool join = mode == TeamSetupMode::join;
    QVBoxLayout* layout = sheetLayout(this, join ? QStringLiteral("Rejoindre une équipe") : QStringLiteral("Créer une équipe"));
    // The inputs share one parent widget so that update() can swap them all for waitingRow_. Only
    // the inputs of the chosen mode are created, code_ and memberName_ for joining, teamName_ for
    // creating, so code that uses them must test the mode first.
    fields_ = new QWidget(this);
    auto* fields = new QVBoxLayout(fields_);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(14);
    if (join) {
        fields->addWidget(secondaryLabel(QStringLiteral("Collez le lien ou le code que l'on vous a transmis."), fields_));
        code_ = new QLineEdit(fields_);
        code_->setObjectName(QStringLiteral("teamCodeField"));
        code_->setPlaceholderText(QStringLiteral("Lien ou code"));
        code_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        fields->addWidget(code_);
        memberName_ = new QLineEdit(fields_);
        memberName_->setObjectName(QStringLiteral("teamMemberNameField"));
        memberName_->setPlaceholderText(QStringLiteral("Votre prénom"));
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(6);
        nameRow->addWidget(memberName_, 1);
        nameRow->addWidget(new TeamHelpBubble(
            QStringLiteral("Que se passe-t-il ensuite ?"),
            {{QStringLiteral("person.crop.circle"),
              QStringLiteral("Votre prénom sera visible des membres du dossier. L'app de l'administrateur vous ajoute "
                             "toute seule, si elle est ouverte.")},
             {QStringLiteral("ticket"), QStringLiteral("Un code vaut 5 minutes et une seule personne : s'il est inconnu, "
                                                       "expiré ou déjà utilisé, demandez-en un nouveau.")}},
            false, fields_));
        fields->addLayout(nameRow);
        // The known name is filled in before textChanged is connected; otherwise update() would
        // run here, before failure_, go_ and the waiting row exist.
        if (const auto& identity = state_.team().identity())
            memberName_->setText(identity->name);
        connect(code_, &QLineEdit::textChanged, this, [this] {
            // Another code is another request: the earlier answer no longer applies.
            submitted_.reset();
            error_.reset();
            update();
        });
        connect(memberName_, &QLineEdit::textChanged, this, &TeamSetupSheet::update);
        connect(code_, &QLineEdit::returnPressed, this, &TeamSetupSheet::go);
        connect(memberName_, &QLineEdit::returnPressed, this, &TeamSetupSheet::go);
    } else {
        teamName_ = new QLineEdit(fields_);
        teamName_->setObjectName(QStringLiteral("teamNameField"));
        teamName_->setPlaceholderText(QStringLiteral("Nom de l'équipe"));
        fields->addWidget(teamName_);
        connect(teamName_, &QLineEdit::textChanged, this, &TeamSetupSheet::update);
        connect(teamName_, &QLineEdit::returnPressed, this, &TeamSetupSheet::go);
    }
    layout->addWidget(fields_);

    waitingRow_ = new QWidget(this);
    auto* waiting = new QHBoxLayout(waitingRow_);
    waiting->setContentsMargins(0, 6, 0, 6);
    waiting->setSpacing(10);
    auto* spinner = new QProgressBar(waitingRow_);
    // An empty range of 0 to 0 turns the bar into a busy indicator, as the length of the wait is
    // not known.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 8);
    waiting->addWidget(spinner);
    waiting->addWidget(new QLabel(QStringLiteral("Connexion à l'équipe…"), waitingRow_), 1);
    waitingRow_->hide();
    layout->addWidget(waitingRow_);

    failure_ = failureLabel(this);
    layout->addWidget(failure_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Annuler"), this);
    cancel_->setObjectName(QStringLiteral("teamSetupCancel"));
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take Return away from go_.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_);
    go_ = new QPushButton(join ? QStringLiteral("Rejoindre") : QStringLiteral("Créer"), this);
    go_->setObjectName(QStringLiteral("teamSetupGo"));
    go_->setDefault(true);
    connect(go_, &QPushButton::clicked, this, &TeamSetupSheet::go);
    buttons->addWidget(go_);
    layout->addLayout(buttons);

    TeamController* team = &state_.team();
    // Both calls are needed. The host opens no second setup sheet, so a link followed while this
    // one is up arrives through applyPrefill(); update() then picks up any progress of a pending
    // join.
    connect(team, &TeamController::changed, this, [this] {
        applyPrefill();
        update();
    });
    // The join's progress depends on the clock as well as on the controller's records, so it can
    // change without a changed signal. The timer works it out again every 5 seconds.
    tick_.setInterval(5000);
    connect(&tick_, &QTimer::timeout, this, &TeamSetupSheet::tick);
    tick_.start();
    applyPrefill();
    update();
}

// Moves the code of a join link from the controller into the field. Taking it also clears it
// there, so that later changed signals do not write over what the user has typed since.
void TeamSetupSheet::applyPrefill()
{
    TeamController& team = state_.team();
    if (mode_ != TeamSetupMode::join || !team.joinPrefill())
        return;
    // Copied by value, because the next call drops the prefill it is read from. Clearing comes
    // before setText(), so a nested call through the changed signal finds no prefill and returns.
    const QString code = *team.joinPrefill();
    team.setSetupMode(TeamSetupMode::join, std::nullopt);
    code_->setText(code);
}

// Worked out afresh on each call from submitted_, the pending joins and the time. Resetting
// submitted_ is therefore enough to detach the sheet from an earlier request.
TeamJoinProgress::Kind TeamSetupSheet::progress() const
{
    return TeamJoinProgress::of(submitted_, state_.team().pendingJoins(), state_.clock().now());
}

void TeamSetupSheet::tick() { update(); }

// Redraws the whole sheet from the current state, so whatever changes that state only has to call
// this afterwards. A completed join closes the sheet before any widget is touched. In create mode
// the progress is fixed at editing, so the waiting row stays hidden. The name hides
// QWidget::update(): an unqualified call in this class comes here and does not schedule a repaint.
void TeamSetupSheet::update()
{
    const bool join = mode_ == TeamSetupMode::join;
    const TeamJoinProgress::Kind now = join ? progress() : TeamJoinProgress::Kind::editing;
    if (join && now == TeamJoinProgress::Kind::joined) {
        accept();
        return;
    }
    const bool waiting = now == TeamJoinProgress::Kind::waiting;
    fields_->setVisible(!waiting);
    waitingRow_->setVisible(waiting);
    std::optional<TeamPendingJoin> sent;
    if (submitted_)
        for (const TeamPendingJoin& join : state_.team().pendingJoins())
            if (join.code == *submitted_)
                sent = join;  // the last one with the code, as the progress reads it
    showFailure(failure_, TeamSheetRules::setupFailure(error_, now, sent ? &*sent : nullptr));
    go_->setVisible(!waiting);
    // While the join is waiting, this button only closes the sheet; nothing here withdraws the
    // request already sent.
    cancel_->setText(waiting ? QStringLiteral("Fermer") : QStringLiteral("Annuler"));
    const bool can = join ? TeamSheetRules::canJoin(code_->text(), memberName_->text())
                          : TeamSheetRules::canCreateTeam(teamName_->text());
    // The button needs both acceptable input and no request under way. go() uses this enabled
    // state as its own guard, so the two conditions have to stay together here.
    go_->setEnabled(can && !working_);
    adjustSize();
}

// Sends the request of either mode. working_ is set and update() run before the controller is
// called, so a second click or Return finds the button disabled until the answer arrives.
// Resetting error_ first hides the message of the previous attempt while the new one runs.
void TeamSetupSheet::go()
{
    // Return in a field acts only as the button would.
    if (!go_->isEnabled() || (mode_ == TeamSetupMode::join && progress() == TeamJoinProgress::Kind::waiting))
        return;
    working_ = true;
    error_.reset();
    // The host marks its sheets WA_DeleteOnClose, so the answer can come after this one was closed
    // and deleted. The QPointer is null by then and the callback returns without touching it.
    QPointer<TeamSetupSheet> self = this;
    if (mode_ == TeamSetupMode::join) {
        QString code;
        try {
            // Parsing first reports a malformed code without sending anything. It also gives the
            // form that update() compares with the code of each pending join; the field itself may
            // hold a whole link, so its text could not serve for that. joinTeam() still receives
            // the field's text as typed.
            code = TeamInviteCode::parse(code_->text()).text;
        } catch (const std::exception& e) {
            error_ = TeamError::failure(e).message;
            working_ = false;
            update();
            return;
        }
        update();
        state_.team().joinTeam(code_->text(), memberName_->text(), [self, code](std::exception_ptr error) {
            if (!self)
                return;
            // A successful answer does not close the sheet by itself. It records the code in
            // submitted_, and update() then shows the waiting row, or accepts if the progress
            // already reads as joined.
            self->working_ = false;
            if (error)
                self->error_ = TeamAlert::message(error);
            else
                self->submitted_ = code;
            self->update();
        });
        return;
    }
    update();
    state_.team().createTeam(teamName_->text(), std::nullopt,
                             [self](std::optional<TeamSelection> made, std::exception_ptr error) {
                                 if (!self)
                                     return;
                                 self->working_ = false;
                                 // Success needs a selection as well as no error. An answer with
                                 // neither is shown as unavailable, and the sheet stays open with
                                 // the name still in its field.
                                 if (error || !made) {
                                     self->error_ = error ? TeamAlert::message(error) : TeamError::messageFor(TeamError::Kind::unavailable);
                                     self->update();
                                     return;
                                 }
                                 // The new folder's page, even when another folder was shown.
                                 self->state_.openTeamFolder(*made);
                                 self->accept();
                             });
}

// --- A new shared folder -----------------------------------------------------------------------------

NewSharedFolderSheet::NewSharedFolderSheet(AppState& state, const QUuid& team, QWidget* parent)
    : QDialog(parent), state_(state), team_(team)
{
    setObjectName(QStringLiteral("newSharedFolderSheet"));
    QVBoxLayout* layout = sheetLayout(this, QStringLiteral("Nouveau dossier partagé"));
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("sharedFolderNameField"));
    name_->setPlaceholderText(QStringLiteral("Nom du dossier"));
    layout->addWidget(name_);
    layout->addWidget(secondaryLabel(
        QStringLiteral("Vous en serez l'administrateur. Ajoutez ensuite les membres de votre choix."), this, 0.85));
    failure_ = failureLabel(this);
    layout->addWidget(failure_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    go_ = new QPushButton(QStringLiteral("Créer"), this);
    go_->setObjectName(QStringLiteral("sharedFolderCreate"));
    go_->setDefault(true);
    connect(go_, &QPushButton::clicked, this, &NewSharedFolderSheet::go);
    buttons->addWidget(go_);
    layout->addLayout(buttons);
    connect(name_, &QLineEdit::textChanged, this, &NewSharedFolderSheet::update);
    connect(name_, &QLineEdit::returnPressed, this, &NewSharedFolderSheet::go);
    update();
}

// Runs on each edit of the name and on both sides of a request, because the button depends on the
// text and on working_.
void NewSharedFolderSheet::update() { go_->setEnabled(TeamSheetRules::canCreateFolder(name_->text()) && !working_); }

// The enabled state of the button is the guard for Return as well. Since update() runs right after
// working_ is set, a second Return cannot ask for the same folder twice while the first request is
// pending.
void NewSharedFolderSheet::go()
{
    if (!go_->isEnabled())
        return;
    working_ = true;
    update();
    // As in TeamSetupSheet::go(), the sheet may be gone when the answer comes, and the pointer is
    // then null.
    QPointer<NewSharedFolderSheet> self = this;
    state_.team().createSharedFolder(team_, name_->text(),
                                     [self](std::optional<TeamSelection> made, std::exception_ptr error) {
                                         if (!self)
                                             return;
                                         self->working_ = false;
                                         if (error || !made) {
                                             showFailure(self->failure_, error ? TeamAlert::message(error)
                                                                               : TeamError::messageFor(TeamError::Kind::unavailable));
                                             self->update();
                                             return;
                                         }
                                         self->state_.openTeamFolder(*made);
                                         self->accept();
                                     });
}

// --- Inviting a member -----------------------------------------------------------------------------

QString TeamInviteSheet::site() { return QStringLiteral(KOL_INVITE_SITE_URL); }

TeamInviteSheet::TeamInviteSheet(AppState& state, const TeamSelection& selection, QWidget* parent)
    : QDialog(parent), state_(state), selection_(selection)
{
    setObjectName(QStringLiteral("teamInviteSheet"));
    QVBoxLayout* layout = sheetLayout(this, QStringLiteral("Ajouter un membre"));
    explanation_ = secondaryLabel(QString(), this);
    layout->addWidget(explanation_);
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("inviteCodeBox"));
    // The selector by object name keeps the background and the rounded corners on the box; a rule
    // without it would also apply to the labels inside.
    box->setStyleSheet(QStringLiteral("#inviteCodeBox { background: palette(alternate-base); border-radius: 8px; }"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    boxLayout->setSpacing(6);
    code_ = new QLabel(box);
    code_->setObjectName(QStringLiteral("inviteCode"));
    code_->setAlignment(Qt::AlignCenter);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(30);
    mono.setBold(true);
    code_->setFont(mono);
    boxLayout->addWidget(code_);
    link_ = new QLabel(box);
    link_->setObjectName(QStringLiteral("inviteLink"));
    link_->setAlignment(Qt::AlignCenter);
    link_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    link_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    boxLayout->addWidget(link_);
    layout->addWidget(box);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("inviteStatus"));
    status_->setTextFormat(Qt::PlainText);
    layout->addWidget(status_);
    copyRow_ = new QWidget(this);
    auto* copy = new QHBoxLayout(copyRow_);
    copy->setContentsMargins(0, 0, 0, 0);
    copyLink_ = new QPushButton(QStringLiteral("Copier le lien"), copyRow_);
    copyCode_ = new QPushButton(QStringLiteral("Copier le code"), copyRow_);
    copyLink_->setAutoDefault(false);
    copyCode_->setAutoDefault(false);
    copy->addWidget(copyLink_);
    copy->addWidget(copyCode_);
    copy->addStretch(1);
    layout->addWidget(copyRow_);
    // The invitation is looked up again at the click, so nothing is copied when the controller no
    // longer returns it. Setting one caption resets the other, so that "Copié" marks only the text
    // copied last.
    connect(copyLink_, &QPushButton::clicked, this, [this] {
        if (const auto invitation = shown()) {
            QGuiApplication::clipboard()->setText(TeamInviteProgress::invitationLink(site(), invitation->code));
            copyLink_->setText(QStringLiteral("Copié"));
            copyCode_->setText(QStringLiteral("Copier le code"));
        }
    });
    connect(copyCode_, &QPushButton::clicked, this, [this] {
        if (const auto invitation = shown()) {
            QGuiApplication::clipboard()->setText(TeamJoinLink::grouped(invitation->code));
            copyCode_->setText(QStringLiteral("Copié"));
            copyLink_->setText(QStringLiteral("Copier le lien"));
        }
    });
    failure_ = failureLabel(this);
    layout->addWidget(failure_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    newCode_ = new QPushButton(QStringLiteral("Nouveau code"), this);
    newCode_->setObjectName(QStringLiteral("inviteNewCode"));
    done_ = new QPushButton(QStringLiteral("Terminé"), this);
    done_->setObjectName(QStringLiteral("inviteDone"));
    connect(newCode_, &QPushButton::clicked, this, &TeamInviteSheet::renew);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(newCode_);
    buttons->addWidget(done_);
    layout->addLayout(buttons);
    buttons_ = buttons;

    // The newest code of this folder still waiting is shown again rather than a new one made, when
    // it leaves the time to pass it on and type it.
    if (const std::optional<QUuid> reused = TeamSheetRules::reusableInvitation(
            state_.team().activeInvitations(selection_.folder), state_.clock().now()))
        invitationID_ = *reused;
    else
        create(std::nullopt);
    // Connected after the invitation is chosen or created, so a changed signal emitted during that
    // step does not reach a half-built sheet. The update() at the end draws the result.
    connect(&state_.team(), &TeamController::changed, this, &TeamInviteSheet::update);
    // The progress is computed from the clock, so the status line and the passage to expired need
    // a regular redraw even when the controller has nothing to report.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &TeamInviteSheet::tick);
    tick_.start();
    update();
}

// Only the id is kept and the record is fetched on each call, so the sheet shows the invitation as
// the controller has it now, for example after somebody joined with it. The result is nullopt when
// no code could be created.
std::optional<TeamInvitation> TeamInviteSheet::shown() const
{
    return invitationID_ ? state_.team().invitation(*invitationID_) : std::nullopt;
}

std::optional<TeamInviteProgress> TeamInviteSheet::progress() const
{
    const auto invitation = shown();
    if (!invitation)
        return std::nullopt;
    return TeamInviteProgress::of(*invitation, state_.clock().now());
}

// Asks the controller for a code, passing the one it replaces, or nullopt for the first. If
// createInvitation() throws, the assignment to invitationID_ does not take place and only error_
// changes. On success the captions are reset, because a "Copié" would refer to the previous code.
void TeamInviteSheet::create(const std::optional<TeamInvitation>& replacing)
{
    try {
        invitationID_ = state_.team().createInvitation(selection_, replacing).id;
        error_.reset();
        copyLink_->setText(QStringLiteral("Copier le lien"));
        copyCode_->setText(QStringLiteral("Copier le code"));
    } catch (const std::exception& e) {
        // A code already shown stays shown.
        error_ = TeamError::failure(e).message;
    }
}

// create() changes the state without drawing it, so update() must follow to show either the new
// code or the failure.
void TeamInviteSheet::renew()
{
    create(shown());
    update();
}

void TeamInviteSheet::tick() { update(); }

// Draws one of three situations: no invitation, where only the failure text and the buttons
// remain; a live code, with the copy row; or a code that is used or expired, dimmed and without
// the copy row. If the controller returns no folder, the texts are built with an empty name.
void TeamInviteSheet::update()
{
    const auto invitation = shown();
    // Comes from the same lookup as invitation, so it has a value whenever invitation does. The
    // dereferences of progress in the branch below rely on that.
    const auto progress = this->progress();
    const std::optional<TeamFolderState> folder = state_.team().folder(selection_);
    const QString folderName = folder ? folder->meta.name : QString();
    explanation_->setVisible(invitation.has_value());
    // The parent is the box around the code and the link, so both disappear together with their
    // background.
    code_->parentWidget()->setVisible(invitation.has_value());
    status_->setVisible(invitation.has_value());
    if (invitation) {
        const QString site = TeamInviteSheet::site();
        explanation_->setText(TeamSheetRules::inviteExplanation(folderName, !site.isEmpty()));
        code_->setText(TeamJoinLink::grouped(invitation->code));
        link_->setText(site.isEmpty() ? QString() : TeamInviteProgress::invitationLink(site, invitation->code));
        link_->setVisible(!site.isEmpty());
        const bool live = TeamSheetRules::inviteCodeLive(progress);
        // A code that can no longer be used is drawn dimmed, and its link with it; a live link
        // reads in the secondary colour under the code.
        const QString dimmed = QStringLiteral("rgba(128,128,128,0.6)");
        code_->setStyleSheet(QStringLiteral("color: ") + (live ? QStringLiteral("palette(text)") : dimmed));
        link_->setStyleSheet(QStringLiteral("color: ") + (live ? QStringLiteral("palette(placeholder-text)") : dimmed));
        status_->setText(progress->statusText(folderName));
        switch (progress->kind) {
        case TeamInviteProgress::Kind::waiting: status_->setStyleSheet(QStringLiteral("color: palette(placeholder-text)")); break;
        case TeamInviteProgress::Kind::joined: status_->setStyleSheet(QStringLiteral("color: #2e7d32")); break;
        case TeamInviteProgress::Kind::expired: status_->setStyleSheet(QStringLiteral("color: #e67e00")); break;
        }
        copyRow_->setVisible(live);
        copyLink_->setVisible(!site.isEmpty());
    } else {
        copyRow_->hide();
    }
    showFailure(failure_, error_);
    // Sets the order of the two buttons and which one answers Return. Removing a button and adding
    // it again moves it to the end of the row: "Nouveau code, Terminé" becomes "Terminé, Nouveau
    // code". Each case with two buttons moves one of them, because the row is still in whatever
    // order the previous update() left.
    switch (TeamSheetRules::inviteButtons(progress)) {
    case TeamSheetRules::InviteButtons::doneOnly:
        newCode_->hide();
        done_->setDefault(true);
        break;
    case TeamSheetRules::InviteButtons::newCodeThenDone:
        buttons_->removeWidget(done_);
        buttons_->addWidget(done_);
        newCode_->show();
        newCode_->setDefault(false);
        done_->setDefault(true);
        break;
    case TeamSheetRules::InviteButtons::doneThenNewCode:
        // "Terminé" first, so that the new code sits last, on Return.
        buttons_->removeWidget(newCode_);
        buttons_->addWidget(newCode_);
        newCode_->show();
        done_->setDefault(false);
        newCode_->setDefault(true);
        break;
    }
    adjustSize();
}

// --- The host ----------------------------------------------------------------------------------------

TeamSheetHost::TeamSheetHost(AppState& state, std::function<void(QDialog*)> present, QObject* parent)
    : QObject(parent), state_(state), present_(std::move(present))
{
    // The changed signal is what drives the host: other code sets a request in the controller and
    // does not call the host directly.
    connect(&state_.team(), &TeamController::changed, this, &TeamSheetHost::sync);
    // A join link opens the join sheet with its code (unless the application routes links itself).
    if (!state_.presentJoin)
        state_.presentJoin = [this](const QString& code) { state_.team().setSetupMode(TeamSetupMode::join, code); };
    // A request made before the host existed sent it no signal, so the state is read once by hand.
    sync();
}

// Brings the open sheets into line with the controller's requests and runs on each changed signal,
// so it must do nothing when they already agree. For the setup sheet, a live setup_ means there is
// nothing to open. For the folder sheet, the request is compared with shownFolderSheet_, and a
// different one closes the current sheet before its own is opened.
void TeamSheetHost::sync()
{
    TeamController& team = state_.team();
    QWidget* window = QApplication::activeWindow();
    if (team.setupMode() && !setup_ && !makingSetup_) {
        // The sheet clears the link's code once it holds it; that change must not open a second,
        // empty sheet before this one is shown.
        makingSetup_ = true;
        auto* sheet = new TeamSetupSheet(state_, *team.setupMode(), window);
        makingSetup_ = false;
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // The mode has to be cleared when the sheet closes. Once the sheet is deleted setup_ is
        // null, and with the mode still set the next changed signal would open it again.
        connect(sheet, &QDialog::finished, this, [this] {
            if (state_.team().setupMode())
                state_.team().setSetupMode(std::nullopt);
        });
        setup_ = sheet;
        // Entries of sheets already deleted have become null and are dropped here, so the list
        // does not grow with each sheet opened.
        opened_.removeAll(nullptr);
        opened_.append(sheet);
        // Without a present_ function the sheet is shown with open(), which is modal to its window
        // but returns at once, so sync() does not block until the user is done.
        present_ ? present_(sheet) : sheet->open();
    }
    if (team.folderSheet() != shownFolderSheet_) {
        if (folder_)
            folder_->close();
        // Recorded before the new sheet is built. Building an invitation sheet may create a code
        // in the controller, and a changed signal sent from there must find the request already
        // marked as shown.
        shownFolderSheet_ = team.folderSheet();
        if (const auto& request = team.folderSheet()) {
            QDialog* sheet = request->kind == TeamFolderSheet::Kind::newFolder
                                 ? static_cast<QDialog*>(new NewSharedFolderSheet(state_, request->team, window))
                                 : new TeamInviteSheet(state_, request->selection, window);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            // A sheet may finish because another request took its place. Comparing ids keeps the
            // closing of sheet A from clearing the request for sheet B. When the ids match,
            // clearing the request brings shownFolderSheet_ back to nullopt through sync(), so
            // that the same request can open a sheet again later.
            connect(sheet, &QDialog::finished, this, [this, id = request->id()] {
                const auto& now = state_.team().folderSheet();
                if (now && now->id() == id)
                    state_.team().setFolderSheet(std::nullopt);
            });
            folder_ = sheet;
            opened_.removeAll(nullptr);
            opened_.append(sheet);
            present_ ? present_(sheet) : sheet->open();
        }
    }
}

// The sheets hold a reference to the application state and belong to whichever window was active,
// or to none, so the host deletes those still alive itself. For a sheet already gone the QPointer
// gives null, and deleting null does nothing.
TeamSheetHost::~TeamSheetHost()
{
    for (const QPointer<QDialog>& sheet : std::as_const(opened_))
        delete sheet.data();
}

} // namespace kol

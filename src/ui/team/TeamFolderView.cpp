/*
 * Draws the page of one shared folder and turns its buttons and menus into calls on the team
 * controller. A controller change makes the page check that its team still exists, then rebuild
 * itself from the folder's current state: one of two notices, or a scrolling page of header,
 * banners, members, shared items and journal. The rebuild waits while a menu of the page is open.
 * Actions that need consent ask a question first, and those dealing with a stored password also go
 * through the credential access check. A failure passed to the page's callback is kept and drawn
 * as a bar on top through later rebuilds, until the reader dismisses it or another failure
 * replaces it.
 */
#include "ui/team/TeamFolderView.h"
#include "ui/brand/PlainText.h"

#include "app/AppState.h"
#include "credentials/CredentialAccess.h"
#include "credentials/CredentialStore.h"
#include "model/SessionStore.h"
#include "platform/Clipboard.h"
#include "platform/SymbolIcons.h"
#include "team/TeamController.h"
#include "team/TeamError.h"
#include "team/TeamFolderMembers.h"
#include "team/TeamJournalTexts.h"
#include "team/TeamVault.h"
#include "ui/brand/Brand.h"
#include "ui/brand/InfoMark.h"
#include "ui/team/TeamHelp.h"
#include "ui/brand/RoundedPanel.h"
#include "ui/sessions/SessionRow.h"
#include "ui/team/TeamCredentialSheet.h"
#include "ui/team/TeamFolderWidgets.h"
#include "ui/team/TeamLeaveSheet.h"
#include "ui/team/TeamRightsSheet.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

namespace TR = TeamFolderPageRules;
using namespace TeamFolderWidgets;

// Blocks until the reader answers, and returns true only for the confirm button. exec() runs an
// event loop of its own, so controller signals, and the redraws they cause, are still delivered
// while the question is up.
bool askWithAlert(QWidget* parent, const TeamQuestion& question)
{
    QMessageBox box(QMessageBox::Warning, question.title, question.title, QMessageBox::NoButton, parent);
    // The title often holds a folder, member or session name. As plain text, a name such as
    // "<b>ops</b>" appears with its angle brackets instead of being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(question.text);
    box.setWindowModality(Qt::ApplicationModal);
    // The role follows the question: removing a session gives a destructive button, while making a
    // member administrator gives an ordinary accept button. The result compares button pointers,
    // so it does not depend on which role was chosen.
    QPushButton* confirm =
        box.addButton(question.confirm, question.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    // The reject role also makes this the button that Escape triggers, so leaving the box by the
    // keyboard counts as a refusal.
    box.addButton(QObject::tr("Annuler"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == confirm;
}

// Remembers the current teams before listening for changes, then draws the first state at once.
// The list is the baseline for checkTeam(): without it, the first change signal would look like a
// change of teams even when none was joined or left.
TeamFolderView::TeamFolderView(AppState& state, TeamController& team, CredentialAccess& access,
                               SecretClipboard& clipboard, const TeamSelection& selection, TeamFolderHooks hooks,
                               QWidget* parent)
    : QWidget(parent), state_(state), team_(team), access_(access), clipboard_(clipboard), selection_(selection),
      hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("teamFolderView"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    for (const TeamConfig& config : team_.teams())
        teamIDs_.append(config.id);
    // The slot carries on with a redraw after checkTeam(), which may have called the close hook.
    // That hook must therefore not delete the page on the spot; a deferred deletion keeps it valid
    // until the slot returns.
    connect(&team_, &TeamController::changed, this, [this] {
        checkTeam();
        redrawWhenNoMenuIsOpen();
    });
    redraw();
    // Asked once the page is placed, so that the close request does not arrive mid-construction.
    QMetaObject::invokeMethod(this, [this] {
        // checkTeam() reacts only when the list of teams differs from the one remembered. A team
        // already absent at construction is missing from both lists, so this separate check is
        // what closes the page in that case.
        if (!team_.team(selection_.team) && hooks_.close)
            hooks_.close();
    }, Qt::QueuedConnection);
}

// The flag is cleared first, so that callbacks still held by the controller see a dead page from
// the very start of destruction. A QPointer alone turns null only later, once the base class
// destructors run.
TeamFolderView::~TeamFolderView()
{
    *alive_ = false;
    // A sheet may still be open when the page goes. It is deleted through the event loop rather
    // than directly, since the page's end may come from code running inside that sheet.
    if (sheet_)
        sheet_->deleteLater();
}

std::optional<TeamFolderState> TeamFolderView::folder() const { return team_.folder(selection_); }

// Closes the page when its team is gone. The lists are compared in order: with teams A and B
// remembered, a refresh that still gives A, B stops here, while one that gives only A goes on, and
// closes the page if it shows B.
void TeamFolderView::checkTeam()
{
    QList<QUuid> ids;
    for (const TeamConfig& config : team_.teams())
        ids.append(config.id);
    if (ids == teamIDs_)
        return;
    // Stored before the hook runs, so that a further change signal with the same teams does not
    // ask for the page to be closed a second time.
    teamIDs_ = ids;
    if (!ids.contains(selection_.team) && hooks_.close)
        hooks_.close();
}

void TeamFolderView::redrawWhenNoMenuIsOpen()
{
    // A refresh rebuilds the whole page, the "Ajouter" button with it: a menu the reader has open
    // would vanish under the pointer, and the choice they were about to make with it.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // Climbs from the active popup through its parents to see whether it belongs to this page. The
    // menus made here all have the page among their ancestors: a member's menu directly, the add
    // menu through its button. With no popup, or one that is not a menu, the loop does not run and
    // the page is redrawn at once.
    bool ours = false;
    for (QObject* owner = menu; owner && !ours; owner = owner->parent())
        ours = owner == this;
    if (!ours) {
        redraw();
        return;
    }
    // One wait is enough however many changes arrive while the menu is open. Three refreshes give
    // one connection and one redraw, and that redraw reads the latest state, so nothing is lost by
    // dropping the other two.
    if (redrawWaiting_)
        return;
    redrawWaiting_ = true;
    // Queued: the menu hides before it runs the chosen entry, which must still find its page.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        // The flag is lowered before checking again: by now another menu of the page may have been
        // opened, and the new call must be free to wait for that one in turn.
        redrawWaiting_ = false;
        redrawWhenNoMenuIsOpen();
    }, static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

// Replaces the failure bar and the body with new widgets made from the current state; nothing is
// updated in place. Pointers to widgets inside the page are thus good only until the next redraw,
// which is why the actions capture identifiers or copies of the items instead.
void TeamFolderView::redraw()
{
    // Held for the whole function, because the face is chosen from it and the content is built
    // from it. The content case dereferences it without a test, so TR::face must not answer
    // content when given a null pointer.
    const std::optional<TeamFolderState> state = folder();
    face_ = TR::face(state ? &*state : nullptr);
    // A refresh redraws the whole page: the reader keeps their place in it.
    int scrolled = 0;
    // Read before the old body is taken out. The two notices are not scroll areas, so coming from
    // one of them leaves the position at 0 and nothing is restored.
    if (auto* scroll = qobject_cast<QScrollArea*>(body_.data()))
        scrolled = scroll->verticalScrollBar()->value();
    if (body_) {
        layout_->removeWidget(body_);
        body_->hide();
        // Deferred because the redraw can be started by a button inside this very body. Hiding it
        // first keeps it from being seen until the event loop deletes it.
        body_->deleteLater();
    }
    if (note_) {
        layout_->removeWidget(note_);
        note_->hide();
        note_->deleteLater();
    }
    // The bar is made anew at each redraw as long as an error is kept, so an ordinary refresh does
    // not wipe a message the reader has not dismissed. Its dismiss callback redraws the page and
    // so discards the bar it was called from, which the deferred deletion above allows.
    if (error_) {
        auto* bar = new QWidget(this);
        bar->setObjectName(QStringLiteral("teamFailureBar"));
        bar->setAutoFillBackground(true);
        bar->setBackgroundRole(QPalette::Window);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(26, 8, 26, 8);
        row->addWidget(new RelayFailureNote(RelayFailureText{error_->message, false}, {},
                                            [this] { dismissError(); }, bar),
                       1);
        note_ = bar;
        // Index 0 puts the bar above the body, outside the scroll area, so that it stays in view
        // however far the page is scrolled. The body is appended after it and takes all the
        // remaining height.
        layout_->insertWidget(0, bar);
        bar->setVisible(true);
    }
    QWidget* body = nullptr;
    switch (face_) {
    case TR::Face::noAccess:
        body = noAccess();
        break;
    case TR::Face::unrecognized:
        body = unrecognized();
        break;
    case TR::Face::content:
        body = content(*state);
        break;
    }
    body_ = body;
    layout_->addWidget(body, 1);
    // Shown now rather than at the next turn of the event loop, so that the page never flickers
    // between the old and the new state.
    body->setVisible(true);
    // A scroll bar clamps its value to its range: 400 set while the range is still 0 to 0 would
    // end as 0. Set later, 400 is kept if the new content is long enough, or becomes 250 if that
    // is the new maximum. The guarded pointer covers another redraw that replaces this area before
    // the call runs.
    if (auto* scroll = qobject_cast<QScrollArea*>(body); scroll && scrolled > 0) {
        // The bar's range is known once the new content is laid out.
        QPointer<QScrollArea> target = scroll;
        QMetaObject::invokeMethod(this, [target, scrolled] {
            if (target)
                target->verticalScrollBar()->setValue(scrolled);
        }, Qt::QueuedConnection);
    }
    Q_EMIT redrawn();
}

// Keeps the error as text for the bar and redraws. A null pointer means the call succeeded and
// changes nothing, so the same callback serves both outcomes; a success does not clear an earlier
// failure either.
void TeamFolderView::fail(std::exception_ptr error)
{
    if (!error)
        return;
    // Rethrowing is the only standard way to look inside an exception_ptr. Anything not derived
    // from std::exception carries no readable message and is shown as the "unavailable" kind.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        error_ = TeamError::failure(e);
    } catch (...) {
        error_ = TeamError::failure(TeamError(TeamError::Kind::unavailable));
    }
    redraw();
}

// Makes the completion callback handed to the controller. An answer may come after the page has
// closed, so the callback holds the shared flag and a guarded pointer rather than a bare this, and
// does nothing once either shows that the page is gone.
std::function<void(std::exception_ptr)> TeamFolderView::onFailure()
{
    return [alive = alive_, view = QPointer<TeamFolderView>(this)](std::exception_ptr error) {
        if (*alive && view)
            view->fail(error);
    };
}

void TeamFolderView::dismissError()
{
    error_.reset();
    redraw();
}

// Shows one sheet at a time: any earlier one is closed, and each deletes itself on closing, so
// callers hand over a new sheet and keep no pointer to it. open() returns at once, so code placed
// after a call to this runs while the sheet is still up.
void TeamFolderView::openSheet(QDialog* sheet)
{
    if (sheet_)
        sheet_->close();
    sheet_ = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

// --- Faces -----------------------------------------------------------------------------------------------

QWidget* TeamFolderView::noAccess()
{
    return centredNotice(QStringLiteral("lock.slash"), palette().color(QPalette::PlaceholderText),
                         tr("Vous n'avez plus accès à ce dossier"),
                         tr("Un administrateur vous a retiré de ce dossier, ou il n'est plus sur le serveur."),
                         QStringLiteral("teamNoAccess"), this);
}

QWidget* TeamFolderView::unrecognized()
{
    QWidget* view = centredNotice(QStringLiteral("exclamationmark.shield.fill"), orange(),
                                  tr("Ce dossier n'est pas reconnu sur cet ordinateur"),
                                  tr("Ne plus suivre l'équipe, puis la rejoindre de nouveau avec un nouveau code "
                                     "d'invitation."),
                                  QStringLiteral("teamUnrecognized"), this);
    view->setContentsMargins(24, 24, 24, 24);
    return view;
}

// Builds the scrolling page from top to bottom: header, the banners that apply, then two columns.
// The left one, with members and shared items, takes the free width; the journal keeps 300 pixels.
// Since the horizontal scroll bar is off, anything wider than the view would be cut, so new rows
// must wrap or shrink.
QWidget* TeamFolderView::content(const TeamFolderState& state)
{
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("teamFolderScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(26, 20, 26, 20);
    column->setSpacing(16);
    column->addWidget(header(state));
    if (state.restoredFromCopy)
        column->addWidget(restoredBanner(state));
    if (!state.issues.isEmpty())
        column->addWidget(issuesBanner(state));
    // The passwords to change come from the controller by folder id, not from the folder state, so
    // this banner can appear with a state that reports no issue.
    const QList<TeamPasswordToChange> toChange = team_.toChange(state.meta.id);
    if (!toChange.isEmpty())
        column->addWidget(toChangeBanner(toChange));

    auto* columns = new QHBoxLayout;
    columns->setSpacing(16);
    auto* left = new QVBoxLayout;
    left->setSpacing(12);
    left->addWidget(access(state));
    left->addWidget(contents(state));
    left->addStretch(1);
    columns->addLayout(left, 1);
    QWidget* right = journal(state);
    right->setFixedWidth(300);
    columns->addWidget(right, 0, Qt::AlignTop);
    column->addLayout(columns);
    column->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

// Leaving is offered to every member, whatever their rights; the invite button is added only when
// the reader's own rights allow it. Both are drawn from the state given, so a change of rights
// shows at the next redraw.
QWidget* TeamFolderView::header(const TeamFolderState& state)
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    QLabel* name = plain(state.meta.name, header, QStringLiteral("teamFolderName"));
    QFont font = name->font();
    // Scaled from the widget's own font rather than set to a fixed size, so it follows the system
    // setting: 10 points become 14.5, and 13 become 18.85.
    font.setPointSizeF(font.pointSizeF() * 1.45);
    font.setWeight(QFont::DemiBold);
    name->setFont(font);
    row->addWidget(name, 0, Qt::AlignBaseline);
    if (const auto counts = TeamJournalTexts::countsText(int(state.sessions.size()), int(state.credentials.size())))
    {
        QLabel* label = secondary(*counts, header, QStringLiteral("teamFolderCounts"));
        label->setWordWrap(false);
        row->addWidget(label, 0, Qt::AlignBaseline);
    }
    row->addWidget(new TeamInfoButton(header), 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* leave = textButton(tr("Quitter ce dossier…"), header);
    leave->setObjectName(QStringLiteral("teamLeaveFolder"));
    connect(leave, &QPushButton::clicked, this, &TeamFolderView::leave);
    row->addWidget(leave);
    if (TR::controls(state.me).invite) {
        auto* invite = textButton(tr("Ajouter un membre…"), header);
        invite->setObjectName(QStringLiteral("teamInvite"));
        invite->setDefault(true);
        connect(invite, &QPushButton::clicked, this, &TeamFolderView::invite);
        row->addWidget(invite);
    }
    return header;
}

QWidget* TeamFolderView::restoredBanner(const TeamFolderState& state)
{
    auto* banner = orangeBanner(this, QStringLiteral("teamRestoredBanner"), 4);
    banner->layout()->addWidget(bannerTitle(tr("Dossier restauré depuis une copie de cet ordinateur"), banner));
    const auto text = [banner](const QString& words) {
        QLabel* label = caption(words, banner);
        label->setObjectName(QStringLiteral("teamRestoredText"));
        return label;
    };
    // The relay listed the box empty: its files were erased a year after their last change, or
    // someone deleted them. The text says only what is known, and the administrator, who alone can
    // end the restored state, is not told to warn himself.
    if (state.me.role == TeamRole::owner) {
        banner->layout()->addWidget(text(
            tr("Les fichiers de ce dossier n'étaient plus sur le relais : Kolvenmark les a remis en place depuis la "
               "copie gardée ici. Il peut ne pas tenir compte d'un départ ou d'une suppression récents. Vérifiez les "
               "membres et le contenu, puis confirmez le dossier : chacun pourra de nouveau y ajouter ou modifier "
               "des éléments.")));
        auto* confirm = textButton(tr("Confirmer le dossier"), banner);
        confirm->setObjectName(QStringLiteral("teamRestoredConfirm"));
        connect(confirm, &QPushButton::clicked, this, [this] { team_.confirmRestoredCopy(selection_, onFailure()); });
        // QLayout's own addWidget takes no alignment, hence the cast, which relies on
        // orangeBanner() giving its banner a box layout. Without the left alignment the button
        // would stretch across the banner.
        qobject_cast<QBoxLayout*>(banner->layout())->addWidget(confirm, 0, Qt::AlignLeft);
        return banner;
    }
    banner->layout()->addWidget(text(
        tr("Les fichiers de ce dossier n'étaient plus sur le relais (effacés par quelqu'un, ou plus de 365 jours sans "
           "modification) : Kolvenmark les a remis en place depuis la copie gardée ici. Il peut ne pas tenir compte "
           "d'un départ ou d'une suppression récents. Vous pouvez le lire, mais vous ne pouvez plus y ajouter ni "
           "modifier de session, d'identifiant ou de mot de passe tant qu'un administrateur ne l'a pas confirmé. "
           "Prévenez-le.")));
    return banner;
}

// One line per password, each with its own button. The button captures the credential's id by
// value, because the list it was built from is a local of content() and is gone by the time of a
// click.
QWidget* TeamFolderView::toChangeBanner(const QList<TeamPasswordToChange>& entries)
{
    auto* banner = orangeBanner(this, QStringLiteral("teamToChangeBanner"), 6);
    banner->layout()->addWidget(bannerTitle(TR::toChangeTitle(entries.size()), banner, QStringLiteral("key.fill")));
    for (const TeamPasswordToChange& entry : entries) {
        auto* line = new QWidget(banner);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(plain(TR::toChangeLine(entry), line, QStringLiteral("teamToChangeLine")), 1);
        auto* done = new QPushButton(tr("Fait"), line);
        done->setObjectName(QStringLiteral("teamToChangeDone"));
        done->setProperty("credentialID", entry.credentialID);
        connect(done, &QPushButton::clicked, this, [this, id = entry.credentialID] { markChanged(id); });
        row->addWidget(done);
        banner->layout()->addWidget(line);
    }
    banner->layout()->addWidget(
        caption(tr("Changez le mot de passe sur le serveur, puis enregistrez le nouveau ici (le crayon de "
                   "l'identifiant) : la ligne disparaît."),
                banner));
    return banner;
}

QWidget* TeamFolderView::issuesBanner(const TeamFolderState& state)
{
    auto* banner = orangeBanner(this, QStringLiteral("teamIssuesBanner"), 4);
    banner->layout()->addWidget(bannerTitle(TeamJournalTexts::issuesTitle(state), banner));
    const QStringList lines = TeamJournalTexts::issueLines(state);
    // Indexes start at 0, so the line at index issuesShown is the first one past the issues listed
    // in full: with a limit of six, indexes 0 to 5 are drawn normally and index 6 as a remark.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The summary of the issues beyond the first six is drawn as a remark.
        QLabel* label = caption(lines[i], banner, i >= TeamJournalTexts::issuesShown);
        label->setObjectName(QStringLiteral("teamIssueLine"));
        banner->layout()->addWidget(label);
    }
    QLabel* end = caption(TeamJournalTexts::issuesClosing(state), banner);
    end->setForegroundRole(QPalette::PlaceholderText);
    banner->layout()->addWidget(end);
    return banner;
}

// --- Actions ------------------------------------------------------------------------------------------

void TeamFolderView::leave()
{
    if (hooks_.leave)
        hooks_.leave(selection_);
}

void TeamFolderView::invite()
{
    // Unlike the sheets opened by the page itself, this one is requested through the controller's
    // state, so the page neither owns it nor closes it in openSheet().
    team_.setFolderSheet(TeamFolderSheet::invite(selection_));
}

void TeamFolderView::markChanged(const QString& credentialID)
{
    team_.markChanged(credentialID, selection_);
}

void TeamFolderView::editRights(const TeamMember& member)
{
    openSheet(new TeamRightsSheet(team_, selection_, member, this));
}

void TeamFolderView::removeMember(const TeamMember& member)
{
    openSheet(new TeamLeaveSheet(team_, selection_, member, this));
}

void TeamFolderView::editCredential(const std::optional<Credential>& credential)
{
    openSheet(new TeamCredentialSheet(team_, selection_, credential, this));
}

// The state is read again at the click, both to stop if the folder is no longer there and to name
// it as it is now. The member is the copy taken when the row was drawn, and only its name and id
// are used.
void TeamFolderView::makeOwner(const TeamMember& member)
{
    const std::optional<TeamFolderState> state = folder();
    if (!state)
        return;
    const TeamQuestion question{
        tr("Rendre %1 administrateur ?").arg(member.name),
        tr("%1 aura tous les droits sur « %2 » : gérer les membres et les administrateurs (vous compris), renommer "
           "le dossier et le supprimer pour tous. Vous resterez administrateur.")
            .arg(member.name, state->meta.name),
        tr("Rendre administrateur"), false};
    if (!ask_(this, question))
        return;
    team_.makeAdministrator(member.id, selection_, onFailure());
}

void TeamFolderView::stepDown()
{
    const std::optional<TeamFolderState> state = folder();
    if (!state)
        return;
    const TeamQuestion question{
        tr("Ne plus être administrateur de « %1 » ?").arg(state->meta.name),
        tr("Vous resterez membre : vous pourrez toujours vous connecter, voir les mots de passe, créer, modifier et "
           "supprimer les sessions et les identifiants, mais plus gérer les membres. Seul un autre administrateur "
           "pourra vous rendre administrateur."),
        tr("Ne plus être administrateur"), false};
    if (!ask_(this, question))
        return;
    // The controller is not told whom to demote: the call acts for the reader, so this entry
    // belongs only in the reader's own menu, as the actions computed in memberMenu() decide.
    team_.stepDown(selection_, onFailure());
}

void TeamFolderView::connectSession(const TeamSessionItem& item)
{
    if (hooks_.connect)
        hooks_.connect(item, selection_);
}

void TeamFolderView::deleteSession(const TeamSessionItem& item)
{
    const TeamQuestion question{tr("Retirer « %1 » du dossier partagé ?").arg(item.session.displayName()),
                                tr("Tous les membres ne la verront plus. Cette action est consignée dans le journal."),
                                tr("Retirer"), true};
    if (!ask_(this, question))
        return;
    team_.deleteSession(item.session.id, selection_, onFailure());
}

void TeamFolderView::deleteCredential(const TeamCredentialItem& item)
{
    const TeamQuestion question{tr("Retirer « %1 » du dossier partagé ?").arg(item.credential.name),
                                tr("Les sessions qui l'utilisent ne pourront plus se connecter toutes seules."),
                                tr("Retirer"), true};
    if (!ask_(this, question))
        return;
    team_.deleteCredential(item.credential.id, selection_, onFailure());
}

// Copies a session of the reader's own into the shared folder. With no known credential it is
// saved alone; otherwise the reader agrees, then passes the access check, then the credential is
// saved, and the session last. A refusal at either step shares nothing at all, not even the
// session without its login.
void TeamFolderView::share(const Session& session)
{
    Session copy = session;
    // Only the copy loses its local folder; the reader's own session is left as it is.
    copy.folder = QString();
    const std::optional<Credential> credential = state_.credentials().credential(session.credentialID);
    const TeamSelection selection = selection_;
    TeamController& team = team_;
    auto failed = onFailure();
    // Shares the session, with the login first when there is one; a failed credential stops it.
    auto shareWith = [&team, selection, failed](Session copy, std::optional<Credential> login,
                                                std::optional<SecretText> password) {
        if (!login) {
            // Reached also when the session names a credential that the local store does not have.
            // The reference is dropped, since members could not resolve it either.
            copy.credentialID.reset();
            team.saveSession(copy, selection, std::nullopt, failed);
            return;
        }
        // The credential goes first so that the shared session does not point to one that was
        // never saved. The inner callbacks hold the controller, the selection and the session
        // copy, not the page, so closing the page midway does not stop the second save; only the
        // display of a failure depends on the page.
        team.saveCredential(*login, std::move(password), selection,
                            [&team, selection, failed, copy](std::exception_ptr error) {
                                if (error)
                                    return failed(error);
                                team.saveSession(copy, selection, std::nullopt, failed);
                            });
    };
    if (!credential) {
        shareWith(copy, std::nullopt, std::nullopt);
        return;
    }
    const TeamQuestion question{
        tr("Partager aussi l'identifiant « %1 » ?").arg(credential->name),
        tr("La session utilise cet identifiant. Il sera copié avec son mot de passe dans le dossier partagé, "
           "chiffré, et les membres autorisés pourront s'en servir."),
        tr("Partager"), true};
    // Refusing ends the whole action. The question is about the login, but the session is not then
    // shared without it.
    if (!ask_(this, question))
        return;
    CredentialStore& store = state_.credentials();
    access_.authorize(tr("partager l'identifiant « %1 »").arg(credential->name), window(),
                      [&store, credential = *credential, copy, shareWith](bool granted) {
                          if (!granted)
                              return;
                          // The password is read only after access is granted. When the lookup
                          // finds none, the credential is still shared, with an empty optional in
                          // place of a password.
                          const SecretLookup found = store.password(credential.id);
                          std::optional<SecretText> password;
                          if (found.status == SecretLookup::Status::found)
                              password = found.value.copy();
                          shareWith(copy, credential, std::move(password));
                      });
}

// Takes its own copies of everything before asking for access, because the answer may come after
// the item, or the page itself, is gone. A refusal leaves the clipboard untouched and writes
// nothing to the journal.
void TeamFolderView::copyPassword(const TeamCredentialItem& item)
{
    const Credential credential = item.credential;
    // Shared ownership keeps the closure copyable even if the secret type is not, and a copied
    // closure then refers to the same secret instead of duplicating it.
    auto password = std::make_shared<SecretText>(item.password.copy());
    SecretClipboard* clipboard = &clipboard_;
    TeamController* team = &team_;
    const TeamSelection selection = selection_;
    // The copy and its wipe outlive the page: the clipboard service keeps the wait.
    access_.authorize(tr("copier le mot de passe de « %1 »").arg(credential.name), window(),
                      [clipboard, team, selection, credential, password](bool granted) {
                          if (!granted)
                              return;
                          clipboard->copy(*password);
                          // Recorded after the copy, so the journal entry is written only for an
                          // access that was granted. No failure callback is passed here.
                          team->record(QStringLiteral("reveal"), credential.id, credential.name, selection);
                      });
}

// --- Members ------------------------------------------------------------------------------------------

QWidget* TeamFolderView::access(const TeamFolderState& state)
{
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("teamMembers"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(sectionTitle(
        tr("Qui a accès"),
        new TeamHelpBubble(
            tr("Rôles et départ d'un membre"),
            {{QStringLiteral("person.2"),
              tr("Les administrateurs ajoutent et retirent les membres et choisissent les droits de chacun : se "
                 "connecter, voir les mots de passe, créer, modifier, supprimer, ajouter des membres…")},
             {QStringLiteral("eye.slash"),
              tr("« Voir et copier les mots de passe » est une protection de confort : Kolvenmark doit déchiffrer le "
                 "mot de passe pour se connecter, un membre déterminé pourrait donc l'extraire.")},
             {QStringLiteral("person.badge.minus"),
              tr("Quand quelqu'un part : ses accès sont retirés, la clé du dossier change, et Kolvenmark liste les "
                 "mots de passe qu'il a pu voir, à changer.")}},
            false),
        section));
    auto* box = new RoundedPanel(10, 0.06, section);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const QList<TeamMember> members = TeamFolderMembers::sorted(state.head.members);
    // Dividers go between rows only, so three members give two dividers and the panel has none at
    // its bottom edge.
    for (qsizetype i = 0; i < members.size(); ++i) {
        rows->addWidget(memberRow(members[i], state));
        if (i + 1 < members.size())
            rows->addWidget(Brand::divider(box));
    }
    column->addWidget(box);
    return section;
}

// The reader is recognised by id, not by name, so two members with the same name are still told
// apart. The menu button is left out when no action applies, rather than shown disabled.
QWidget* TeamFolderView::memberRow(const TeamMember& member, const TeamFolderState& state)
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("teamMemberRow"));
    row->setProperty("memberID", member.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 9, 14, 9);
    line->setSpacing(12);
    line->addWidget(avatar(member, row));
    const bool mine = member.id == state.me.id;
    line->addWidget(plain(mine ? tr("%1 (vous)").arg(member.name) : member.name, row, QStringLiteral("teamMemberName")),
                    1);
    QLabel* role = plain(label(member.role), row, QStringLiteral("teamMemberRole"));
    if (member.role == TeamRole::owner) {
        QPalette colours = role->palette();
        colours.setColor(QPalette::WindowText, Brand::accent(palette()));
        role->setPalette(colours);
    } else {
        role->setForegroundRole(QPalette::PlaceholderText);
    }
    line->addWidget(role);
    if (TeamFolderMembers::MemberActions::of(member, state).any()) {
        auto* button = new QToolButton(row);
        button->setObjectName(QStringLiteral("teamMemberMenu"));
        button->setIcon(SymbolIcons::icon(QStringLiteral("ellipsis.circle")));
        button->setAutoRaise(true);
        button->setAccessibleName(tr("Actions pour %1").arg(member.name));
        button->setToolTip(PlainText::toolTip(button->accessibleName()));
        // The menu is built at the click from the state of that moment, so it can offer other
        // entries than when the row was drawn, or come back null, in which case nothing opens. Its
        // parent is the page, not the row: that is how redrawWhenNoMenuIsOpen() knows it as ours.
        connect(button, &QToolButton::clicked, this, [this, button, member] {
            QMenu* menu = memberMenu(member, this);
            if (!menu)
                return;
            menu->setAttribute(Qt::WA_DeleteOnClose);
            // popup() returns at once, unlike exec(), so the menu must outlive this function; it
            // deletes itself when closed. The point is the button's lower left corner, in screen
            // coordinates.
            menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        });
        line->addWidget(button);
    }
    return row;
}

// Returns a new menu, or null when the folder is gone or no action is left for this member. The
// caller must test for null and see to the menu's deletion.
QMenu* TeamFolderView::memberMenu(const TeamMember& member, QWidget* parent)
{
    const std::optional<TeamFolderState> state = folder();
    if (!state)
        return nullptr;
    const auto actions = TeamFolderMembers::MemberActions::of(member, *state);
    if (!actions.any())
        return nullptr;
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("teamMemberActions"));
    if (actions.canMakeAdministrator)
        menu->addAction(tr("Rendre administrateur…"), this, [this, member] { makeOwner(member); });
    if (actions.canChangeRights)
        menu->addAction(tr("Droits…"), this, [this, member] { editRights(member); });
    if (actions.canStepDown)
        menu->addAction(tr("Ne plus être administrateur"), this, [this] { stepDown(); });
    if (actions.canRemove)
        menu->addAction(tr("Retirer du dossier…"), this, [this, member] { removeMember(member); });
    return menu;
}

// --- Shared sessions and credentials ------------------------------------------------------------------

QWidget* TeamFolderView::contents(const TeamFolderState& state)
{
    const TR::Controls controls = TR::controls(state.me);
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("teamContents"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->addWidget(headline(tr("Sessions et identifiants"), section));
    head->addStretch(1);
    if (controls.add) {
        auto* add = new QToolButton(section);
        add->setObjectName(QStringLiteral("teamAddMenu"));
        add->setText(tr("Ajouter"));
        add->setIcon(SymbolIcons::icon(QStringLiteral("plus")));
        add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        add->setPopupMode(QToolButton::InstantPopup);
        add->setAutoRaise(true);
        auto* menu = new QMenu(add);
        menu->setObjectName(QStringLiteral("teamAddEntries"));
        const QString shareTitle = tr("Partager une de mes sessions");
        menu->addSection(shareTitle);
        // A section's title does not count in the menu's width: with only short session names
        // under it, it would be cut.
        const int sides = 2 * (menu->style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, menu)
                               + menu->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu))
                          + 24;
        // The style's margins and frame count on both sides, plus fixed room: a title 180 pixels
        // wide with a margin of 4 and a frame of 1 asks for 180 + 2 * 5 + 24 = 214.
        menu->setMinimumWidth(menu->fontMetrics().horizontalAdvance(shareTitle) + sides);
        // The entries are the reader's own sessions as they stand at this drawing. Each action
        // keeps its own copy of the session, because the loop's reference must not be used after
        // the loop.
        for (const Session& session : state_.store().sessions()) {
            QAction* entry = menu->addAction(session.displayName());
            connect(entry, &QAction::triggered, this, [this, session] { share(session); });
        }
        menu->addSeparator();
        QAction* fresh = menu->addAction(tr("Nouvel identifiant…"));
        fresh->setObjectName(QStringLiteral("teamNewCredential"));
        // The empty optional tells the credential sheet that there is nothing to edit; the pencil
        // on a row passes the existing credential through the same method.
        connect(fresh, &QAction::triggered, this, [this] { editCredential(std::nullopt); });
        add->setMenu(menu);
        head->addWidget(add);
    }
    column->addLayout(head);

    auto* box = new RoundedPanel(10, 0.06, section);
    box->setObjectName(QStringLiteral("teamItemsBox"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    if (state.sessions.isEmpty() && state.credentials.isEmpty()) {
        QLabel* empty = secondary(TR::emptyText(controls.add), box, QStringLiteral("teamItemsEmpty"));
        empty->setContentsMargins(14, 14, 14, 14);
        rows->addWidget(empty);
    }
    // Each session row is followed by a divider, so the last one also separates sessions from
    // credentials, whose own dividers go only between rows. Two sessions and three credentials
    // give 2 + 2 = 4 dividers for five rows.
    for (const TeamSessionItem& item : state.sessions) {
        rows->addWidget(sessionRow(item, controls));
        rows->addWidget(Brand::divider(box));
    }
    for (qsizetype i = 0; i < state.credentials.size(); ++i) {
        rows->addWidget(credentialRow(state.credentials[i], controls));
        if (i + 1 < state.credentials.size())
            rows->addWidget(Brand::divider(box));
    }
    column->addWidget(box);
    return section;
}

QWidget* TeamFolderView::sessionRow(const TeamSessionItem& item, const TR::Controls& controls)
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("teamSessionRow"));
    row->setProperty("itemID", item.session.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 8, 14, 8);
    line->setSpacing(8);
    // The session's own tile, as in the sessions list: one colour over all of it would hide its glyph.
    QLabel* tile = symbol(SessionRow::icon(item.session), row);
    tile->setObjectName(QStringLiteral("teamSessionSymbol"));
    line->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(plain(item.session.displayName(), row));
    texts->addWidget(caption(TR::sessionSubtitle(item.session), row, true));
    if (const auto ignored = TR::ignoredOptionsLine(item.ignoredOptions)) {
        QLabel* warning = caption(*ignored, row);
        QPalette colours = warning->palette();
        colours.setColor(QPalette::WindowText, orange());
        warning->setPalette(colours);
        texts->addWidget(warning);
    }
    line->addLayout(texts, 1);
    if (controls.connect) {
        auto* open = textButton(tr("Se connecter"), row);
        open->setObjectName(QStringLiteral("teamConnect"));
        // The session item is captured as drawn and handed to the connect hook. The credential row
        // instead looks its item up again, so that its closure holds no password.
        connect(open, &QPushButton::clicked, this, [this, item] { connectSession(item); });
        line->addWidget(open);
    }
    if (controls.remove)
        line->addWidget(iconButton(QStringLiteral("trash"), tr("Retirer du dossier partagé"), row,
                                   QStringLiteral("teamDeleteSession"), [this, item] { deleteSession(item); }));
    return row;
}

QWidget* TeamFolderView::credentialRow(const TeamCredentialItem& item, const TR::Controls& controls)
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("teamCredentialRow"));
    row->setProperty("itemID", item.credential.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 8, 14, 8);
    line->setSpacing(8);
    line->addWidget(symbol(QStringLiteral("key.fill"), palette().color(QPalette::PlaceholderText), row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(plain(item.credential.name, row));
    texts->addWidget(caption(item.credential.username, row, true));
    line->addLayout(texts, 1);
    if (controls.copyPasswords) {
        auto* copy = textButton(tr("Copier le mot de passe"), row);
        copy->setObjectName(QStringLiteral("teamCopyPassword"));
        // The row's item is looked up again at the click, so that the password copied is the current one.
        connect(copy, &QPushButton::clicked, this, [this, id = item.credential.id] {
            // The state is a local copy that lives as long as this block, so the reference found
            // in it stays valid during copyPassword(), which copies what it needs before waiting.
            // If the credential has been removed meanwhile, the click does nothing.
            if (const auto state = folder())
                for (const TeamCredentialItem& current : state->credentials)
                    if (current.credential.id == id)
                        return copyPassword(current);
        });
        line->addWidget(copy);
    } else {
        QLabel* hidden = caption(tr("Masqué"), row, true);
        hidden->setObjectName(QStringLiteral("teamPasswordHidden"));
        hidden->setToolTip(tr("Kolvenmark s'en sert pour vous connecter, mais ne l'affiche pas."));
        line->addWidget(symbol(QStringLiteral("eye.slash"), palette().color(QPalette::PlaceholderText), row));
        line->addWidget(hidden);
    }
    if (controls.edit)
        line->addWidget(iconButton(QStringLiteral("pencil"), tr("Modifier l'identifiant"), row,
                                   QStringLiteral("teamEditCredential"),
                                   [this, credential = item.credential] { editCredential(credential); }));
    if (controls.remove)
        line->addWidget(iconButton(QStringLiteral("trash"), tr("Retirer du dossier partagé"), row,
                                   QStringLiteral("teamDeleteCredential"), [this, id = item.credential.id] {
                                       // Only the id is captured, so the question shows the
                                       // credential's present name even after a rename, and a
                                       // credential that is already gone raises no question.
                                       if (const auto state = folder())
                                           for (const TeamCredentialItem& current : state->credentials)
                                               if (current.credential.id == id)
                                                   return deleteCredential(current);
                                   }));
    return row;
}

// --- Journal ----------------------------------------------------------------------------------------------

QWidget* TeamFolderView::journal(const TeamFolderState& state)
{
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("teamJournal"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(sectionTitle(tr("Journal du dossier"),
                                   new TeamHelpBubble(tr("À propos du journal"),
                                                      {{QStringLiteral("signature"),
                                                        tr("Chaque ligne est signée par la personne qui l'a faite : "
                                                           "une ligne modifiée ou retirée se voit.")}},
                                                      false),
                                   section));
    auto* box = new RoundedPanel(10, 0.06, section);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(14, 14, 14, 14);
    auto* text = new JournalText(box);
    text->setObjectName(QStringLiteral("teamJournalText"));
    fillJournal(*text->document(), state, palette());
    inner->addWidget(text);
    column->addWidget(box);
    column->addStretch(1);
    return section;
}

} // namespace kol

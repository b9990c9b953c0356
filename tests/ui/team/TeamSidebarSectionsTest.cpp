// The team part of the sessions sidebar over a real team controller on an in-memory relay: what a
// new user sees, a team's folder and its tree, selection and open rows across refreshes, drops,
// menus per role, connecting, and the alerts of failed actions.
#include "TeamSidebarHelpers.h"

#include "model/Json.h"
#include "platform/ServiceConfig.h"
#include "support/Screenshot.h"
#include "team/TeamSidebarRouting.h"
#include "credentials/CredentialStore.h"
#include "ui/team/TeamShare.h"

#include "ui/brand/InfoMark.h"

#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// Flattens the top level of a menu into comparable text. Separators become "—", so an expected
// list checks the grouping as well as the entries; a submenu shows up only by its own title, not
// by what is in it.
QStringList titles(const QMenu& menu)
{
    QStringList out;
    for (QAction* action : menu.actions())
        out.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    return out;
}

// Lists the tags of the direct children only, in the model's order, without descending. An invalid
// parent would give the top-level rows, so callers check that the parent row exists or the
// comparison reads the wrong level.
QStringList childTags(const QAbstractItemModel& model, const QModelIndex& parent)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(parent); ++r)
        out.append(model.index(r, 0, parent).data(SessionsTreeModel::TagRole).toString());
    return out;
}

// Joins the actions in the order the journal holds them, for example "x,y,connect". Comparing two
// such strings shows whether anything was added in between, and the end of the string is the entry
// listed last.
QString journalActions(const TeamFolderState& folder)
{
    QStringList out;
    for (const TeamJournalEntry& entry : folder.journal)
        out.append(entry.payload.action);
    return out.join(QLatin1Char(','));
}

} // namespace

TEST(TeamSidebar, WithoutAServiceNoTeamIsOfferedAndTheRowSaysWhy)
{
    // A build that names a service would have a relay to offer, so the rows expected below would
    // not hold there; the test is skipped rather than failed.
    if (ServiceConfig::configuredAPIBaseURL())
        GTEST_SKIP() << "this build names a service";
    ManualClock clock;
    Profile a(clock, Profile::BoxOf{});  // the relay of the build's service address: none
    a.panel->show();
    const QModelIndex none = a.row(QStringLiteral("team:x:none"));
    ASSERT_TRUE(none.isValid());
    // Compares the whole list, not just the presence of the row: with no relay, the create and
    // join rows must be absent.
    EXPECT_EQ(childTags(*a.panel->model(), none), QStringList{QStringLiteral("team:x:noservice")});
    const QModelIndex why = a.row(QStringLiteral("team:x:noservice"));
    EXPECT_EQ(why.data().toString(), QStringLiteral("Pas de service d'équipe dans cette version"));
    EXPECT_TRUE(why.data(Qt::ToolTipRole).toString().contains(QStringLiteral("KOL_SERVICE_BASE_URL")));
}

TEST(TeamSidebar, ANewUserIsOfferedToCreateOrJoinATeam)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    a.panel->show();
    const QModelIndex none = a.row(QStringLiteral("team:x:none"));
    ASSERT_TRUE(none.isValid());
    EXPECT_EQ(none.data().toString(), QStringLiteral("Équipe"));
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(childTags(*a.panel->model(), none), (QStringList{"team:x:create", "team:x:join"}));
    // Below "Mes sessions", in the same list.
    EXPECT_GT(none.row(), a.panel->model()->rootHeader().row());
    saveScreenshot(a.panel.get(), QStringLiteral("team-sidebar-empty"));

    auto* create = a.panel->findChild<QToolButton*>(QStringLiteral("teamCreateButton"));
    auto* join = a.panel->findChild<QToolButton*>(QStringLiteral("teamJoinButton"));
    ASSERT_TRUE(create && join);
    EXPECT_EQ(create->text(), QStringLiteral("Créer une équipe…"));
    // No sheet host exists in this test, so nothing opens and the requested mode stays readable on
    // the controller. The second click must replace the first request although that one was never
    // closed.
    join->click();
    EXPECT_EQ(a.team().setupMode(), std::optional(TeamSetupMode::join));
    create->click();
    EXPECT_EQ(a.team().setupMode(), std::optional(TeamSetupMode::create));
}

TEST(TeamSidebar, ATeamShowsItsFolderTreeAndKeepsSelectionAndOpenRowsAcrossRefreshes)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    a.panel->show();
    const TeamSelection sel = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    // The variable names are crossed with the labels: web2 holds "Serveur 10" and web10 holds
    // "Serveur 2". Both saving order and plain text order put "Serveur 10" first, since "1" sorts
    // before "2"; only comparing the numbers, 2 before 10, gives the order expected further down.
    const Session web2 = sshSession(QStringLiteral("Serveur 10"));
    const Session web10 = sshSession(QStringLiteral("Serveur 2"));
    EXPECT_FALSE(a.run([&](auto done) { a.team().saveSession(web2, sel, QStringLiteral("Prod"), done); }));
    EXPECT_FALSE(a.run([&](auto done) { a.team().saveSession(web10, sel, QStringLiteral("Prod"), done); }));
    // "Recette" never receives a session here, so finding it among the folder's children also
    // shows that an empty subfolder keeps its row.
    EXPECT_FALSE(a.run([&](auto done) { a.team().createSubfolder(QStringLiteral("Recette"), sel, done); }));

    // The no-team section is gone; the team's header carries its name.
    EXPECT_FALSE(a.row(QStringLiteral("team:x:none")).isValid());
    auto* title = a.panel->findChild<QLabel*>(QStringLiteral("teamHeaderTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Équipe · Ops"));
    EXPECT_EQ(a.panel->findChild<QToolButton*>(QStringLiteral("teamMenuButton"))->toolTip(),
              QStringLiteral("1 membre"));

    const QString folderTag = TeamSidebarRouting::folderTag(sel.folder);
    const QModelIndex folder = a.row(folderTag);
    ASSERT_TRUE(folder.isValid());
    EXPECT_EQ(folder.data().toString(), QStringLiteral("Sessions"));
    EXPECT_EQ(folder.data(SessionsTreeModel::CountRole).toInt(), 2);
    const QString prod = TeamSidebarRouting::subfolderTag(sel.folder, QStringLiteral("Prod"));
    EXPECT_EQ(childTags(*a.panel->model(), folder),
              (QStringList{prod, TeamSidebarRouting::subfolderTag(sel.folder, QStringLiteral("Recette"))}));
    // Natural order inside, and an owner's session carries its folder when dragged.
    const QModelIndex prodRow = a.row(prod);
    EXPECT_EQ(a.panel->model()->index(0, 0, prodRow).data().toString(), QStringLiteral("Serveur 2"));
    // The dragged text is "kolteam:", the folder's id, a colon and the session's id. The drop
    // tests build the same text by hand, so a change of format must be made in both places.
    EXPECT_EQ(a.row(TeamSidebarRouting::sessionTag(sel.folder, web2.id)).data(SessionsTreeModel::DragTextRole),
              QStringLiteral("kolteam:") + sel.folder + QLatin1Char(':') + json::uuidText(web2.id));

    // Selecting the folder row opens its page in front of the tab that was shown; opening rows is
    // remembered.
    a.state->openLocalTerminal();
    // Without a selected tab at this point, the later check that no tab is selected would pass
    // even if opening the folder's page left the tabs alone.
    ASSERT_TRUE(a.state->selectedTabID().has_value());
    // Selecting through the view's selection model drives the whole chain: the view tells the
    // sidebar, which sets the state's team selection, which in turn takes the tab out of front.
    a.panel->view()->selectionModel()->select(folder, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(a.state->teamSelection(), std::optional(sel));
    EXPECT_FALSE(a.state->selectedTabID().has_value());
    a.settle();  // the selection asked for a refresh: every row was made again
    // The rows are looked up by tag again because the indexes taken before settling belong to rows
    // that have since been replaced. Tags are what stays stable across refreshes.
    a.panel->view()->expand(a.row(folderTag));
    a.panel->view()->expand(a.row(prod));
    // Open rows are stored one per line: the shared folder as its bare id, a subfolder as
    // "teamsub:", the folder's id and its path. For a folder F the value is "F", a line break,
    // then "teamsub:F:Prod".
    EXPECT_EQ(a.state->settings().defaults().stringValue(TeamSidebarRouting::expandedKey),
              sel.folder + QStringLiteral("\nteamsub:") + sel.folder + QStringLiteral(":Prod"));

    // A refresh of the folder makes every row anew: they stay selected and open.
    const Session db = sshSession(QStringLiteral("Base"));
    // An empty path places the session directly in the shared folder instead of a subfolder, and
    // the count on the folder's row goes from 2 to 3.
    EXPECT_FALSE(a.run([&](auto done) { a.team().saveSession(db, sel, QString(), done); }));
    EXPECT_EQ(a.row(folderTag).data(SessionsTreeModel::CountRole).toInt(), 3);
    EXPECT_TRUE(a.panel->view()->isExpanded(a.row(folderTag)));
    EXPECT_TRUE(a.panel->view()->isExpanded(a.row(prod)));
    EXPECT_TRUE(a.panel->view()->selectionModel()->isSelected(a.row(folderTag)));
    saveScreenshot(a.panel.get(), QStringLiteral("team-sidebar-tree"));
}

// Goes further than checking that selection and open rows come back: it proves that the model
// edits only the affected rows, by holding on to rows before each change and comparing them with a
// fresh lookup by tag.
TEST(TeamSidebar, ASnapshotChangesOnlyItsRowsAndKeepsSelectionAndOpenRows)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    a.panel->show();
    const TeamSelection sel = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    const Session alpha = sshSession(QStringLiteral("alpha"));
    const Session beta = sshSession(QStringLiteral("beta"));
    const Session gamma = sshSession(QStringLiteral("gamma"));
    EXPECT_FALSE(a.run([&](auto done) { a.team().saveSession(alpha, sel, QStringLiteral("Prod"), done); }));
    EXPECT_FALSE(a.run([&](auto done) { a.team().saveSession(beta, sel, QStringLiteral("Prod"), done); }));
    EXPECT_FALSE(a.run([&](auto done) { a.team().saveSession(gamma, sel, QString(), done); }));
    const QString folderTag = TeamSidebarRouting::folderTag(sel.folder);
    const QString prod = TeamSidebarRouting::subfolderTag(sel.folder, QStringLiteral("Prod"));
    const QString alphaTag = TeamSidebarRouting::sessionTag(sel.folder, alpha.id);
    const QString betaTag = TeamSidebarRouting::sessionTag(sel.folder, beta.id);
    const QString gammaTag = TeamSidebarRouting::sessionTag(sel.folder, gamma.id);
    QTreeView* view = a.panel->view();
    view->expand(a.row(folderTag));
    view->expand(a.row(prod));
    view->selectionModel()->select(a.row(alphaTag), QItemSelectionModel::ClearAndSelect);
    // Settling first matters: refreshes still pending from the selection or the saves would
    // otherwise reach the model after the rows are recorded and be mistaken for the effect of the
    // changes under test.
    a.settle();
    ASSERT_EQ(a.panel->selection(), QSet<QString>{alphaTag});

    // A persistent index follows its row when neighbours come and go, and turns invalid when the
    // row is removed or the model is reset. If it still equals the index found by tag, the row was
    // never taken out and made again.
    QPersistentModelIndex alphaRow(a.row(alphaTag)), gammaRow(a.row(gammaTag)), prodRow(a.row(prod)),
        folderRow(a.row(folderTag));
    QSignalSpy resets(a.panel->model(), &QAbstractItemModel::modelReset);
    // Catches a change done as a removal followed by an insertion, which would leave the same rows
    // and texts at the end but lose selection and open state on the way.
    QSignalSpy inserted(a.panel->model(), &QAbstractItemModel::rowsInserted);
    // Checks the rows that must survive every step. The row of "alpha" is left out on purpose,
    // since the last step deletes it; it is compared separately after the first rename.
    auto keptAsTheyWere = [&] {
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(QModelIndex(gammaRow), a.row(gammaTag));
        EXPECT_EQ(QModelIndex(prodRow), a.row(prod));
        EXPECT_EQ(QModelIndex(folderRow), a.row(folderTag));
        EXPECT_TRUE(view->isExpanded(a.row(folderTag)));
        EXPECT_TRUE(view->isExpanded(a.row(prod)));
    };

    // One session renamed: its row changes in place, every other row stays the very same row.
    Session renamed = beta;
    // The copy keeps the id of "beta", so saving it updates the shared session instead of adding
    // one, and its tag, built from the id, still finds it. The new name also sorts after "alpha",
    // so no row has to move.
    renamed.name = QStringLiteral("bêta 2");
    EXPECT_FALSE(a.run([&](auto done) { a.team().saveSession(renamed, sel, QStringLiteral("Prod"), done); }));
    EXPECT_EQ(a.row(betaTag).data().toString(), QStringLiteral("bêta 2"));
    EXPECT_EQ(inserted.count(), 0);
    keptAsTheyWere();
    EXPECT_EQ(QModelIndex(alphaRow), a.row(alphaTag));
    EXPECT_TRUE(view->selectionModel()->isSelected(a.row(alphaTag)));
    EXPECT_EQ(a.panel->selection(), QSet<QString>{alphaTag});

    // The shared folder renamed: still open, with its subfolder.
    EXPECT_FALSE(a.run([&](auto done) { a.team().renameSharedFolder(QStringLiteral("Serveurs"), sel, done); }));
    EXPECT_EQ(a.row(folderTag).data().toString(), QStringLiteral("Serveurs"));
    keptAsTheyWere();

    // The selected session removed: nothing is left selected, in the view or the panel.
    EXPECT_FALSE(a.run([&](auto done) { a.team().deleteSession(alpha.id, sel, done); }));
    // The persistent index must turn invalid, which shows that the row itself was removed rather
    // than reused for another session.
    EXPECT_FALSE(alphaRow.isValid());
    EXPECT_FALSE(a.row(alphaTag).isValid());
    // The panel keeps selected tags and the view keeps selected indexes. Both are checked, because
    // a tag left behind in the panel would still name a session that no longer exists.
    EXPECT_TRUE(a.panel->selection().isEmpty());
    EXPECT_TRUE(view->selectionModel()->selectedIndexes().isEmpty());
    keptAsTheyWere();
}

TEST(TeamSidebar, DropsMoveWithinAFolderShareAfterAskingAndRefuseOthers)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    const TeamSelection sel = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    // The lambda is called on the spot so that the selection can be constant. If the folder could
    // not be created it yields an empty selection instead of reading an empty optional.
    const TeamSelection other = [&] {
        std::optional<TeamSelection> made;
        a.run([&](auto done) {
            a.team().createSharedFolder(sel.team, QStringLiteral("Autre"),
                                        [&, done](std::optional<TeamSelection> s, std::exception_ptr e) {
                                            // The result is stored before done is called, so it is
                                            // in place by the time the waiting run learns that the
                                            // work has ended.
                                            made = s;
                                            done(e);
                                        });
        });
        return made.value_or(TeamSelection{});
    }();
    const Session shared = sshSession(QStringLiteral("web"));
    EXPECT_FALSE(a.run([&](auto done) { a.team().saveSession(shared, sel, QString(), done); }));
    EXPECT_FALSE(a.run([&](auto done) { a.team().createSubfolder(QStringLiteral("Recette"), sel, done); }));
    const QString recette = TeamSidebarRouting::subfolderTag(sel.folder, QStringLiteral("Recette"));
    const QString payload = QStringLiteral("kolteam:") + sel.folder + QLatin1Char(':') + json::uuidText(shared.id);

    // Onto the other shared folder: refused, nothing asked or shown.
    EXPECT_FALSE(a.host->teamDrop({payload}, TeamSidebarRouting::folderTag(other.folder)));
    // This refusal is silent, unlike the one for a member without the right to edit, which raises
    // an alert.
    EXPECT_TRUE(a.answers.alerts.isEmpty());

    // Onto a subfolder of its own folder: moved.
    EXPECT_TRUE(a.host->teamDrop({payload}, recette));
    // The drop returns true when it is accepted, while the move is written later, hence the wait.
    // Reading with value(0) gives a default session if the list is empty for a moment, where
    // indexing would be out of range.
    ASSERT_TRUE(waitUntil([&] { return a.folder(sel).sessions.value(0).path == QStringLiteral("Recette"); }, 30000));
    a.settle();

    // A personal session dropped on the subfolder is shared there after the question.
    const Session personal = sshSession(QStringLiteral("perso"));
    // The drop carries only the session's id, so the session has to be in the personal store
    // before it can be found. An id without the "kolteam:" prefix is what marks it as personal.
    a.state->store().upsert(personal);
    EXPECT_TRUE(a.host->teamDrop({json::uuidText(personal.id)}, recette));
    // Two sessions are the one moved earlier plus the personal one. No answer was scripted for the
    // question, and an empty queue of confirmations answers yes.
    ASSERT_TRUE(waitUntil([&] { return a.folder(sel).sessions.size() == 2; }, 30000));
    a.settle();
    EXPECT_TRUE(a.answers.asked.contains(QStringLiteral("Partager dans « Recette » ?")));
    // …and the subfolder, already listed, opened to show it.
    EXPECT_TRUE(a.sections->isExpanded(recette));
    // The sidebar's record of open rows and the view's actual state are separate, so each is
    // checked.
    EXPECT_TRUE(a.panel->view()->isExpanded(a.row(recette)));
    EXPECT_TRUE(a.answers.alerts.isEmpty());
}

TEST(TeamSidebar, TwoComputersJoinAndAConnectOnlyMemberSeesOnlyConnect)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    Profile b(relay, clock);
    const TeamSelection sel = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    const Session shared = sshSession(QStringLiteral("web"));
    EXPECT_FALSE(a.run([&](auto done) { a.team().saveSession(shared, sel, QString(), done); }));

    askToJoin(a, sel, b, QStringLiteral("Bob"));
    // B waits: its join request is listed under the create and join buttons.
    ASSERT_EQ(b.team().pendingJoins().size(), 1);
    const QString joinTag = QStringLiteral("team:j:") + json::uuidText(b.team().pendingJoins().first().id);
    EXPECT_EQ(b.row(joinTag).parent(), b.row(QStringLiteral("team:x:none")));
    EXPECT_TRUE(b.panel->findChild<QWidget*>(QStringLiteral("teamJoinWaiting")));
    b.panel->show();
    saveScreenshot(b.panel.get(), QStringLiteral("team-sidebar-join-waiting"));
    // The order counts: A polls first to answer the request waiting on the relay, then B polls to
    // pick up that answer. The refresh that follows brings B the folder's content.
    a.poll();
    b.poll();
    b.run([&](auto done) { b.team().refreshNow(true, done); });
    ASSERT_EQ(b.team().teams().size(), 1);
    const TeamSelection bSel{b.team().teams().first().id, sel.folder};
    ASSERT_TRUE(b.row(TeamSidebarRouting::folderTag(sel.folder)).isValid());
    EXPECT_FALSE(b.row(joinTag).isValid());

    // A leaves B only "connect".
    a.run([&](auto done) { a.team().refreshNow(true, done); });
    QString bob;
    // Members are addressed by id, which this test knows only through the name Bob gave when
    // joining. A refreshes beforehand so that its copy of the member list includes him.
    for (const TeamMember& m : a.folder(sel).head.members)
        if (m.name == QStringLiteral("Bob"))
            bob = m.id;
    ASSERT_FALSE(bob.isEmpty());
    // Replaces Bob's rights with the single right "connect". B learns of it only at its next
    // refresh, so the menus below must not be filled before that.
    EXPECT_FALSE(a.run([&](auto done) { a.team().setRights({QStringLiteral("connect")}, bob, sel, done); }));
    b.run([&](auto done) { b.team().refreshNow(true, done); });

    const QString sessionTag = TeamSidebarRouting::sessionTag(sel.folder, shared.id);
    QMenu menu;
    b.host->fillTeamMenu(sessionTag, menu);
    EXPECT_EQ(titles(menu), QStringList{QStringLiteral("Se connecter")});
    QMenu folderMenu;
    b.host->fillTeamMenu(TeamSidebarRouting::folderTag(sel.folder), folderMenu);
    EXPECT_EQ(titles(folderMenu),
              (QStringList{QStringLiteral("Ouvrir le dossier"), QStringLiteral("—"), QStringLiteral("Quitter ce dossier…")}));
    // Without "edit", a drop of the folder's own session is refused with the read-only alert.
    EXPECT_FALSE(b.host->teamDrop({QStringLiteral("kolteam:") + sel.folder + QLatin1Char(':') + json::uuidText(shared.id)},
                                  TeamSidebarRouting::folderTag(sel.folder)));
    // Comparing the whole list shows that the refused drop raised one alert and that nothing
    // earlier on B had raised another.
    EXPECT_EQ(b.answers.alerts, QStringList{QStringLiteral("Votre rôle ne permet pas de modifier ce dossier.")});
    // Nor is its session dragged.
    EXPECT_TRUE(b.row(sessionTag).data(SessionsTreeModel::DragTextRole).toString().isEmpty());

    // The owner's menu of the same session, with its move destinations.
    QMenu owner;
    // The tag is made of the folder's and the session's ids, which are the same on both computers,
    // so one tag can fill both menus and only the role makes them differ.
    a.host->fillTeamMenu(sessionTag, owner);
    EXPECT_EQ(titles(owner), (QStringList{QStringLiteral("Se connecter"), QStringLiteral("Déplacer vers"),
                                          QStringLiteral("—"), QStringLiteral("Retirer du dossier partagé…")}));
    // The owner's team menu lists both members, the owner first.
    QMenu teamMenu;
    a.sections->fillTeamMenu(teamMenu, sel.team);
    ASSERT_TRUE(teamMenu.actions().first()->menu());
    EXPECT_EQ(teamMenu.actions().first()->text(), QStringLiteral("2 membres"));
    EXPECT_EQ(teamMenu.actions().value(1)->text(), QStringLiteral("Ajouter un membre…"));
}

TEST(TeamSidebar, ConnectJournalsOnlyASessionTheApplicationOpened)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    const TeamSelection sel = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    const Session good = sshSession(QStringLiteral("bon"));
    // Without its remote desktop route this state refuses RDP sessions.
    a.state->routes().rdp = {};
    Session refused = sshSession(QStringLiteral("refusé"));
    refused.type = SessionType::rdp;
    refused.port = 3389;
    EXPECT_FALSE(a.run([&](auto done) { a.team().saveSession(good, sel, QString(), done); }));
    // Sharing an RDP session succeeds even though this state cannot open one; the refusal comes
    // only when it is activated.
    EXPECT_FALSE(a.run([&](auto done) { a.team().saveSession(refused, sel, QString(), done); }));
    ASSERT_EQ(a.folder(sel).sessions.size(), 2);
    // Taken after both saves, so that whatever they wrote to the journal is already in the
    // reference and only the activation could add to it.
    const QString before = journalActions(a.folder(sel));

    a.host->teamActivate(TeamSidebarRouting::sessionTag(sel.folder, refused.id));
    a.settle();
    // Settling and refreshing before the comparison gives a wrongly written entry the time to
    // arrive; comparing at once would pass without proving anything.
    a.run([&](auto done) { a.team().refreshNow(true, done); });
    EXPECT_TRUE(a.state->tabs().isEmpty());
    EXPECT_TRUE(a.state->alert().has_value());
    EXPECT_EQ(journalActions(a.folder(sel)), before);

    a.state->clearAlert();
    a.host->teamActivate(TeamSidebarRouting::sessionTag(sel.folder, good.id));
    // Checked without waiting: activation opens the tab at once. The entry in the journal follows
    // in the background, so each round of the wait below settles and fetches the folder again.
    EXPECT_EQ(a.state->tabs().size(), 1);
    ASSERT_TRUE(waitUntil(
        [&] {
            a.settle();
            a.run([&](auto done) { a.team().refreshNow(true, done); });
            return journalActions(a.folder(sel)).endsWith(QStringLiteral("connect"));
        },
        30000));
}

TEST(TeamSidebar, AFailedRemovalOfASharedSessionIsShown)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    const TeamSelection sel = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    const Session shared = sshSession(QStringLiteral("web"));
    EXPECT_FALSE(a.run([&](auto done) { a.team().saveSession(shared, sel, QString(), done); }));
    // Several writes in a row are made to fail, not just one, so that a retry does not quietly
    // succeed before the alert is raised.
    relay.ofState(a.folder(sel))->failNextWrites = 20;
    QMenu menu;
    a.host->fillTeamMenu(TeamSidebarRouting::sessionTag(sel.folder, shared.id), menu);
    QAction* remove = menu.actions().last();
    ASSERT_EQ(remove->text(), QStringLiteral("Retirer du dossier partagé…"));
    remove->trigger();
    ASSERT_TRUE(waitUntil([&] { return !a.answers.alerts.isEmpty(); }, 30000));
    EXPECT_EQ(a.answers.asked.first(), QStringLiteral("Retirer « web » du dossier partagé ?"));
    // The relay accepts writes again before settling. The session must still be there afterwards,
    // which shows that the failed removal is not carried out later behind the user's back.
    relay.ofState(a.folder(sel))->failNextWrites = 0;
    a.settle();
    EXPECT_EQ(a.folder(sel).sessions.size(), 1);
}

TEST(TeamSidebar, RevokedFolderNoticeOfADeletedFolderAndTheRelayBadge)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    Profile b(relay, clock);
    const TeamSelection sessions = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    std::optional<TeamSelection> reseau;
    a.run([&](auto done) {
        a.team().createSharedFolder(sessions.team, QStringLiteral("Réseau"),
                                    [&, done](std::optional<TeamSelection> s, std::exception_ptr e) {
                                        reseau = s;
                                        done(e);
                                    });
    });
    ASSERT_TRUE(reseau);
    // Bob joins each folder with a request of its own, and each is answered before the next is
    // made. On B both folders still end up under a single team.
    for (const TeamSelection& sel : {sessions, *reseau}) {
        askToJoin(a, sel, b, QStringLiteral("Bob"));
        a.poll();
        b.poll();
    }
    b.run([&](auto done) { b.team().refreshNow(true, done); });
    a.run([&](auto done) { a.team().refreshNow(true, done); });
    ASSERT_EQ(b.team().teams().size(), 1);
    // A selection for B pairs the team id from B's own list with the folder id taken from A's
    // selection.
    const QUuid bTeam = b.team().teams().first().id;
    ASSERT_TRUE(b.row(TeamSidebarRouting::folderTag(reseau->folder)).isValid());

    // A removes Bob from "Réseau": on B the folder becomes a revoked row.
    QString bob;
    for (const TeamMember& m : a.folder(*reseau).head.members)
        if (m.name == QStringLiteral("Bob"))
            bob = m.id;
    ASSERT_FALSE(bob.isEmpty());
    bool removed = false;
    // This callback also carries a report, so it does not fit the usual done and a flag is used.
    // The flag and the lambda live on this stack, which is why the test waits for the call before
    // going on.
    a.team().removeMember(bob, *reseau, [&](std::optional<TeamDepartureReport>, std::exception_ptr e) {
        EXPECT_FALSE(e);
        removed = true;
    });
    ASSERT_TRUE(waitUntil([&] { return removed; }, 60000));
    a.settle();
    b.run([&](auto done) { b.team().refreshNow(true, done); });
    const QModelIndex revoked = b.row(QStringLiteral("team:r:") + reseau->folder);
    ASSERT_TRUE(revoked.isValid());
    EXPECT_EQ(revoked.data().toString(), QStringLiteral("Réseau : accès retiré"));
    // …with its lock, a symbol the icon theme has.
    EXPECT_FALSE(revoked.data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(b.row(TeamSidebarRouting::folderTag(reseau->folder)).isValid());

    // B shows "Sessions"; A deletes it: B's notice appears and the page closes.
    b.state->setTeamSelection(TeamSelection{bTeam, sessions.folder});
    EXPECT_FALSE(a.run([&](auto done) { a.team().deleteSharedFolder(sessions, done); }));
    b.run([&](auto done) { b.team().refreshNow(true, done); });
    ASSERT_FALSE(b.team().notices().isEmpty());
    EXPECT_TRUE(b.panel->findChild<QWidget*>(QStringLiteral("teamNotice")));
    EXPECT_FALSE(b.state->teamSelection().has_value());
    b.panel->show();
    saveScreenshot(b.panel.get(), QStringLiteral("team-sidebar-revoked-notice"));
    // Closing the notice dismisses it.
    b.panel->findChild<QToolButton*>(QStringLiteral("teamNoticeClose"))->click();
    EXPECT_TRUE(b.team().notices().isEmpty());

    // The revoked row's menu takes that folder, and here its emptied team, off B alone.
    {
        QMenu menu;
        b.sections->fillMenu(QStringLiteral("team:r:") + reseau->folder, menu);
        ASSERT_EQ(menu.actions().size(), 1);
        EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("Retirer de cet ordinateur…"));
        menu.actions()[0]->trigger();
        EXPECT_FALSE(b.row(QStringLiteral("team:r:") + reseau->folder).isValid());
        // "Sessions" was deleted by A and "Réseau" has just been taken off, so B has no folder
        // left and the team goes with the last one.
        EXPECT_TRUE(b.team().teams().isEmpty());
    }

    // A's relay fails: the header carries the warning badge.
    const auto failLists = [&](int count) {
        // The boxes are changed under the relay's own lock because requests may be using them at
        // the same time. Every box is set, so no folder can still be listed while the failure
        // lasts.
        std::lock_guard guard(relay.lock);
        for (auto& [id, box] : relay.boxes)
            box->failNextLists = count;
    };
    // Fifty is meant to outlast both refreshes below with their retries; if the count ran out
    // between them, the second would succeed and no error would be shown.
    failLists(50);
    // A first transient failure is retried within seconds, and the header says meanwhile that the
    // folders shown may be old; the second failure is shown with its own message.
    const auto badge = [&] { return a.panel->findChild<RelayWarningBadge*>(QStringLiteral("teamRelayBadge")); };
    a.run([&](auto done) { a.team().refreshNow(true, done); });
    // Here the badge is present while the snapshot has no error yet: its text is about possibly
    // old content. The error and its own message come only with the second refresh.
    ASSERT_FALSE(a.team().snapshot(sessions.team).error.has_value());
    ASSERT_TRUE(badge());
    EXPECT_TRUE(badge()->accessibleName().contains(QStringLiteral("ne sont peut-être plus à jour")));
    a.panel->show();
    saveScreenshot(a.panel.get(), QStringLiteral("team-sidebar-relay-retrying"));
    a.run([&](auto done) { a.team().refreshNow(true, done); });
    ASSERT_TRUE(a.team().snapshot(sessions.team).error.has_value());
    ASSERT_TRUE(badge());
    EXPECT_TRUE(badge()->accessibleName().startsWith(a.team().snapshot(sessions.team).error->message));
    a.panel->show();
    saveScreenshot(a.panel.get(), QStringLiteral("team-sidebar-relay-badge"));
    // The relay must answer again before the test ends, because destroying a profile settles it
    // first and expects its team work to finish.
    failLists(0);
}

TEST(TeamSidebar, SharingWithACredentialNeedsTheOwnerCheckAndGoesToItsPlace)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    const TeamSelection sel = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    Credential login = Credential::make();
    login.name = QStringLiteral("Prod");
    login.username = QStringLiteral("root");
    ASSERT_TRUE(a.state->credentials().upsert(login, SecretText(QStringLiteral("s3cret"))));
    Session one = sshSession(QStringLiteral("un"));
    Session two = sshSession(QStringLiteral("deux"));
    // Both sessions use the same credential, so one question about it covers the pair when they
    // are dropped together.
    one.credentialID = login.id;
    two.credentialID = login.id;
    a.state->store().upsert(one);
    a.state->store().upsert(two);

    // The owner check fails: nothing at all is shared, the credential neither.
    a.answers.authorized = false;
    // Several dragged sessions travel as one text with an id per line. The drop returns true
    // because it was taken on, although the owner check then stops the sharing.
    EXPECT_TRUE(a.host->teamDrop({json::uuidText(one.id) + QLatin1Char('\n') + json::uuidText(two.id)},
                                 TeamSidebarRouting::folderTag(sel.folder)));
    // The scripted answer records the question before it answers no, so its presence in the list
    // is the sign that the check was reached and refused.
    ASSERT_TRUE(waitUntil([&] { return a.answers.asked.contains(QStringLiteral("partager l'identifiant « Prod »")); }, 30000));
    a.settle();
    EXPECT_EQ(a.answers.asked.first(), QStringLiteral("Partager 2 sessions dans « Sessions » ?"));
    EXPECT_TRUE(a.folder(sel).sessions.isEmpty());
    EXPECT_TRUE(a.folder(sel).credentials.isEmpty());

    // The editor's way: one session into a subfolder, its credential and password with it.
    a.answers.authorized = true;
    std::optional<bool> written;
    TeamShare::share(a.team(), one, sel, QStringLiteral("Prod/Web"), a.state->credentials(), a.answers.asks(),
                     [&](bool shared, std::exception_ptr error) {
                         EXPECT_FALSE(error);
                         // The optional tells three cases apart: not called yet, called with
                         // nothing shared, and called with the session shared. The wait ends on
                         // either call, and the value is checked after it.
                         written = shared;
                     });
    ASSERT_TRUE(waitUntil([&] { return written.has_value(); }, 30000));
    a.settle();
    EXPECT_TRUE(*written);
    ASSERT_EQ(a.folder(sel).sessions.size(), 1);
    EXPECT_EQ(a.folder(sel).sessions[0].path, QStringLiteral("Prod/Web"));
    ASSERT_EQ(a.folder(sel).credentials.size(), 1);
    // The password saved in A's credential store must be readable from the shared folder, which
    // proves that the secret went along and not just the credential's name.
    EXPECT_EQ(a.folder(sel).credentials[0].password.toString(), QStringLiteral("s3cret"));
}

TEST(TeamSidebar, ASoleOwnerLeavesThroughTheHeirChooser)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    Profile b(relay, clock);
    const TeamSelection sel = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    askToJoin(a, sel, b, QStringLiteral("Bob"));
    a.poll();
    b.poll();
    a.run([&](auto done) { a.team().refreshNow(true, done); });
    QString bob;
    for (const TeamMember& m : a.folder(sel).head.members)
        if (m.name == QStringLiteral("Bob"))
            bob = m.id;
    ASSERT_FALSE(bob.isEmpty());
    // Shows the folder's page first, since the later check that it closes on leaving would
    // otherwise hold from the start.
    a.state->setTeamSelection(sel);

    // The scripted answers are read when a question is asked, not when the sidebar is built, so an
    // heir set this late still counts.
    a.answers.heir = bob;
    QMenu menu;
    a.host->fillTeamMenu(TeamSidebarRouting::folderTag(sel.folder), menu);
    QAction* leave = menu.actions().last();
    ASSERT_EQ(leave->text(), QStringLiteral("Quitter ce dossier…"));
    leave->trigger();
    // Choosing the heir is the only question: the list would be longer if leaving also asked for a
    // separate confirmation.
    EXPECT_EQ(a.answers.asked, QStringList{QStringLiteral("Vous êtes l'administrateur de « Sessions »")});
    // The page of the folder left closes at once.
    EXPECT_FALSE(a.state->teamSelection().has_value());
    // Settling inside the condition is what moves things along, since it fires the timers that are
    // due on the hand-moved clock; waiting alone would not fire them.
    ASSERT_TRUE(waitUntil([&] { a.settle(); return !a.team().folder(sel).has_value(); }, 60000));
    EXPECT_TRUE(a.answers.alerts.isEmpty());
    b.run([&](auto done) { b.team().refreshNow(true, done); });
    ASSERT_EQ(b.team().teams().size(), 1);
    const auto held = b.team().folder(TeamSelection{b.team().teams().first().id, sel.folder});
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->me.role, TeamRole::owner);
}

TEST(TeamSidebar, AnUnansweredJoinRequestTurnsFailedAndIsDismissedFromItsRow)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    Profile b(relay, clock);
    const TeamSelection sel = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    askToJoin(a, sel, b, QStringLiteral("Bob"));
    ASSERT_TRUE(b.panel->findChild<QWidget*>(QStringLiteral("teamJoinWaiting")));
    EXPECT_EQ(b.panel->findChild<QToolButton*>(QStringLiteral("teamJoinDismiss"))->text(), QStringLiteral("Annuler"));

    // A's application never answers: past 900 s the next redraw shows the failure.
    clock.advance(900'000);
    // Nothing is polled in between: the redraw alone must turn the request into a failed one,
    // judging by the time on the clock.
    b.sections->refresh();
    // The widgets of the rows made before go with the next turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(b.panel->findChild<QWidget*>(QStringLiteral("teamJoinWaiting")));
    ASSERT_TRUE(b.panel->findChild<QWidget*>(QStringLiteral("teamJoinFailed")));
    b.panel->show();
    saveScreenshot(b.panel.get(), QStringLiteral("team-sidebar-join-failed"));
    b.panel->findChild<QToolButton*>(QStringLiteral("teamJoinDismiss"))->click();
    b.settle();
    // Settling runs processEvents, which leaves deferred deletions undone, and no event loop runs
    // here. Without this call the dismissed row's widget would still be found below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(b.team().pendingJoins().isEmpty());
    EXPECT_FALSE(b.panel->findChild<QWidget*>(QStringLiteral("teamJoinFailed")));
}

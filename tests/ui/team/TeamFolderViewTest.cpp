// The shared folder page over real team controllers on one relay in memory, two computers on one
// hand-moved clock: Alice shares from the page, gives Bob rights, takes one back and removes him;
// Bob copies the shared password. Also the page's other faces, its banners and its failure note.
#include "TeamFolderFlow.h"

#include "app/AppState.h"
#include "credentials/CredentialAccess.h"
#include "credentials/CredentialStore.h"
#include "model/SessionStore.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "support/FakePasteboard.h"
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "team/TeamJournalTexts.h"
#include "ui/team/TeamCredentialSheet.h"
#include "ui/main/MainWindow.h"
#include "ui/main/TabContent.h"
#include "ui/team/TeamConnect.h"
#include "ui/team/TeamFolderView.h"
#include "ui/main/TeamFolderViewWiring.h"
#include "ui/team/TeamFolderWidgets.h"
#include "ui/team/TeamHelp.h"
#include "ui/brand/InfoMark.h"
#include "ui/team/TeamLeaveSheet.h"
#include "ui/team/TeamRightsSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

struct TeamFolderPage : ::testing::Test, TeamFolderPair {
    MemoryRelay relay;

    void SetUp() override
    {
        start([this] {
            return [this](const TeamCrypto::RelayAddress& address) -> std::shared_ptr<TeamStorage> {
                return relay.box(address.box);
            };
        });
    }
    void TearDown() override { stop(); }
};

} // namespace

TEST_F(TeamFolderPage, AliceSharesGivesRightsAndRemovesBobWhoCopiesThePasswordMeanwhile)
{
    SharedLogin shared;
    shared.host = QStringLiteral("127.0.0.1");
    shared.port = 1;  // nothing listens: the tab opens and its connection fails
    shared.username = QStringLiteral("root");
    shared.password = QStringLiteral("s3cret");
    shared.loggedIn = [](OpenTab& tab) { EXPECT_NE(tab.terminal(), nullptr); };
    shareConnectRightsCopyRemove(*this, shared);
}

TEST_F(TeamFolderPage, TwoAdministratorsMayStepDownAndRemoveEachOther)
{
    Desk a(*alice, aliceSel);
    a.view->makeOwner(*memberNamed(alice->state(aliceSel), QStringLiteral("Bob")));
    a.settle();
    EXPECT_EQ(a.questions.last(), QStringLiteral("Rendre Bob administrateur ?"));
    const TeamFolderState state = alice->state(aliceSel);
    const TeamMember bobOwner = *memberNamed(state, QStringLiteral("Bob"));
    ASSERT_EQ(bobOwner.role, TeamRole::owner);
    EXPECT_EQ(a.texts(QStringLiteral("teamMemberRole")),
              (QStringList{QStringLiteral("Administrateur"), QStringLiteral("Administrateur")}));
    EXPECT_EQ(menuEntries(a.view->memberMenu(*memberNamed(state, QStringLiteral("Alice")), a.view.get()),
                          QStringLiteral("owner-own-row")),
              QStringList{QStringLiteral("Ne plus être administrateur")});
    EXPECT_EQ(menuEntries(a.view->memberMenu(bobOwner, a.view.get()), QStringLiteral("owner-on-owner")),
              QStringList{QStringLiteral("Retirer du dossier…")});

    // Stepping down leaves Alice a member, without a menu on anyone.
    a.view->stepDown();
    a.settle();
    EXPECT_EQ(a.questions.last(), QStringLiteral("Ne plus être administrateur de « Production » ?"));
    EXPECT_EQ(memberNamed(alice->state(aliceSel), QStringLiteral("Alice"))->role, TeamRole::member);
    EXPECT_EQ(a.all(QStringLiteral("teamMemberMenu")).size(), 0);
    EXPECT_EQ(a.button(QStringLiteral("teamInvite")), nullptr);
    a.shot(QStringLiteral("stepped-down"));
}

TEST_F(TeamFolderPage, CredentialSheetGeneratesKeepsAnEmptyPasswordAndTrimsTheName)
{
    Desk a(*alice, aliceSel);
    a.view->editCredential(std::nullopt);
    auto* sheet = qobject_cast<TeamCredentialSheet*>(a.view->sheet());
    ASSERT_NE(sheet, nullptr);
    // Each field keeps its name for a screen reader once its placeholder is gone.
    const std::pair<QString, const char*> named[] = {
        {QStringLiteral("teamCredentialName"), "Nom"},
        {QStringLiteral("teamCredentialUser"), "Utilisateur"},
        {QStringLiteral("teamCredentialDomain"), "Domaine (facultatif)"},
        {QStringLiteral("teamCredentialPassword"), "Mot de passe"},
    };
    for (const auto& [object, name] : named)
        EXPECT_EQ(sheet->findChild<QLineEdit*>(object)->accessibleName(), QString::fromUtf8(name)) << name;
    sheet->nameField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->nameField()->setText(QStringLiteral("  base  "));
    sheet->usernameField()->setText(QStringLiteral(" dba "));
    sheet->generate();
    const QString first = sheet->passwordField()->text();
    EXPECT_EQ(first.size(), 20);
    EXPECT_EQ(sheet->passwordField()->echoMode(), QLineEdit::Password);
    sheet->generate();
    EXPECT_NE(sheet->passwordField()->text(), first);
    const QString generated = sheet->passwordField()->text();
    saveScreenshot(sheet, QStringLiteral("team-credential-sheet-new"));
    QPointer<QDialog> open = sheet;
    sheet->save();
    ASSERT_TRUE(waitUntil([&] { return !open || !open->isVisible(); }, 60000));
    a.settle();
    TeamFolderState state = alice->state(aliceSel);
    ASSERT_EQ(state.credentials.size(), 1);
    const Credential saved = state.credentials[0].credential;
    EXPECT_EQ(saved.name, QStringLiteral("base"));
    EXPECT_EQ(saved.username, QStringLiteral(" dba "));
    EXPECT_EQ(state.credentials[0].password.toString(), generated);

    // Edited with the password field left empty: same id, same password.
    a.view->editCredential(saved);
    sheet = qobject_cast<TeamCredentialSheet*>(a.view->sheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("base"));
    EXPECT_EQ(sheet->passwordField()->placeholderText(), QStringLiteral("Nouveau mot de passe (vide : inchangé)"));
    sheet->nameField()->setText(QStringLiteral("base principale"));
    saveScreenshot(sheet, QStringLiteral("team-credential-sheet-edit"));
    open = sheet;
    sheet->save();
    ASSERT_TRUE(waitUntil([&] { return !open || !open->isVisible(); }, 60000));
    a.settle();
    state = alice->state(aliceSel);
    ASSERT_EQ(state.credentials.size(), 1);
    EXPECT_EQ(state.credentials[0].credential.id, saved.id);
    EXPECT_EQ(state.credentials[0].credential.name, QStringLiteral("base principale"));
    EXPECT_EQ(state.credentials[0].password.toString(), generated);
}

TEST_F(TeamFolderPage, FailuresArePinnedReplacedAndDismissedAndSheetsKeepTheirError)
{
    Desk a(*alice, aliceSel);
    const TeamMember bobMember = *memberNamed(alice->state(aliceSel), QStringLiteral("Bob"));
    // Every write to the folder's box fails as a server error would.
    relay.ofState(alice->state(aliceSel))->failNextWrites = 1000;
    a.view->makeOwner(bobMember);
    EXPECT_EQ(a.questions.last(), QStringLiteral("Rendre Bob administrateur ?"));
    a.settle();
    ASSERT_TRUE(a.view->error().has_value());
    const QString first = a.view->error()->message;
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(a.all(QStringLiteral("teamFailureBar")).size(), 1);
    a.shot(QStringLiteral("failure-note"));

    // A refused question starts nothing; a second failure replaces the first note.
    a.answer = false;
    a.view->deleteSession(TeamSessionItem{});
    a.settle();
    a.answer = true;
    a.view->stepDown();
    a.settle();
    EXPECT_EQ(a.all(QStringLiteral("teamFailureBar")).size(), 1);
    a.view->dismissError();
    EXPECT_FALSE(a.view->error().has_value());
    EXPECT_EQ(a.all(QStringLiteral("teamFailureBar")).size(), 0);

    // The credential and rights sheets stay open with everything typed and the message in red.
    a.view->editCredential(std::nullopt);
    auto* credential = qobject_cast<TeamCredentialSheet*>(a.view->sheet());
    ASSERT_NE(credential, nullptr);
    credential->nameField()->setText(QStringLiteral("base"));
    credential->passwordField()->setText(QStringLiteral("tapé"));
    credential->save();
    ASSERT_TRUE(waitUntil([&] { return !credential->errorText().isEmpty(); }, 60000));
    EXPECT_TRUE(credential->isVisible());
    EXPECT_EQ(credential->nameField()->text(), QStringLiteral("base"));
    EXPECT_EQ(credential->passwordField()->text(), QStringLiteral("tapé"));
    EXPECT_TRUE(credential->saveButton()->isEnabled());
    saveScreenshot(credential, QStringLiteral("team-credential-sheet-error"));
    a.view->editRights(bobMember);
    auto* rights = qobject_cast<TeamRightsSheet*>(a.view->sheet());
    ASSERT_NE(rights, nullptr);
    for (const QString& key : TeamRights::all())
        EXPECT_TRUE(rights->box(key)->isEnabled()) << key.toStdString();  // the owner may change them all
    rights->box(QStringLiteral("delete"))->setChecked(true);
    rights->save();
    ASSERT_TRUE(waitUntil([&] { return !rights->errorText().isEmpty(); }, 60000));
    EXPECT_TRUE(rights->isVisible());
    EXPECT_TRUE(rights->box(QStringLiteral("delete"))->isChecked());
    saveScreenshot(rights, QStringLiteral("team-rights-sheet-error"));

    // The removal sheet keeps its confirmation and shows the failure; trying again clears it first.
    a.view->removeMember(bobMember);
    auto* leave = qobject_cast<TeamLeaveSheet*>(a.view->sheet());
    ASSERT_NE(leave, nullptr);
    leave->remove();
    // While it runs only "Annuler" may be pressed.
    EXPECT_FALSE(shownButton(leave, QStringLiteral("teamLeaveRemove"))->isEnabled());
    EXPECT_TRUE(shownButton(leave, QStringLiteral("teamLeaveCancel"))->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !leave->isWorking(); }, 60000));
    ASSERT_TRUE(leave->error().has_value());
    EXPECT_FALSE(leave->isDone());
    saveScreenshot(leave, QStringLiteral("team-leave-sheet-error"));
    relay.ofState(alice->state(aliceSel))->failNextWrites = 0;
    leave->remove();
    EXPECT_FALSE(leave->error().has_value());  // cleared as the new attempt starts
    ASSERT_TRUE(waitUntil([&] { return !leave->isWorking(); }, 60000));
    EXPECT_TRUE(leave->isDone());
}

// The controller's state with flags only a long absence or another owner would set.
class AlteredPage final : public TeamFolderView {
public:
    using TeamFolderView::TeamFolderView;
    std::function<void(TeamFolderState&)> alter;
    void showAltered(std::function<void(TeamFolderState&)> change)
    {
        alter = std::move(change);
        redraw();
    }

protected:
    std::optional<TeamFolderState> folder() const override
    {
        std::optional<TeamFolderState> state = TeamFolderView::folder();
        if (state && alter)
            alter(*state);
        return state;
    }
};

TEST_F(TeamFolderPage, RestoredAndIssuesBannersAndTheUnrecognisedFace)
{
    Desk a(*alice, aliceSel);
    auto* page = new AlteredPage(*a.state, *alice->c, a.access, a.clipboard, aliceSel, TeamFolderHooks{});
    a.view.reset(page);
    page->resize(1100, 760);
    page->show();
    page->showAltered([](TeamFolderState& state) {
        state.restoredFromCopy = true;
        for (int i = 0; i < 7; ++i)
            state.issues.append(TeamIssue{TeamIssue::Code::modified, QStringLiteral("f%1").arg(i), QString()});
    });
    EXPECT_EQ(a.all(QStringLiteral("teamRestoredBanner")).size(), 1);
    EXPECT_EQ(a.all(QStringLiteral("teamIssuesBanner")).size(), 1);
    // A redraw keeps the reader's place in a page taller than the window.
    const auto shownScroll = [page] {
        QScrollArea* shown = nullptr;
        for (QScrollArea* area : page->findChildren<QScrollArea*>(QStringLiteral("teamFolderScroll")))
            if (area->isVisibleTo(page))
                shown = area;
        return shown;
    };
    page->resize(1100, 300);
    QApplication::processEvents();
    QScrollArea* scroll = shownScroll();
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 100);
    scroll->verticalScrollBar()->setValue(100);
    Q_EMIT alice->c->changed();
    QApplication::processEvents();
    QScrollArea* redrawn = shownScroll();
    ASSERT_NE(redrawn, nullptr);
    EXPECT_NE(redrawn, scroll);
    EXPECT_EQ(redrawn->verticalScrollBar()->value(), 100);
    page->resize(1100, 760);
    QApplication::processEvents();

    const QStringList lines = a.texts(QStringLiteral("teamIssueLine"));
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.first(), QStringLiteral("Fichier modifié, abîmé ou renommé."));
    EXPECT_EQ(lines.last(), QStringLiteral("… et 1 autre"));
    a.shot(QStringLiteral("restored-and-issues"));

    // Not recognised: nothing of the folder and no action, even for its owner.
    page->showAltered([](TeamFolderState& state) { state.ownerConfirmed = false; });
    EXPECT_EQ(page->face(), TeamFolderPageRules::Face::unrecognized);
    EXPECT_EQ(a.all(QStringLiteral("teamLeaveFolder")).size(), 0);
    EXPECT_EQ(a.all(QStringLiteral("teamMemberRow")).size(), 0);
    EXPECT_EQ(a.texts(QStringLiteral("teamNoticeTitle")),
              QStringList{QStringLiteral("Ce dossier n'est pas reconnu sur cet ordinateur")});
    a.shot(QStringLiteral("unrecognized"));
}

// A folder put back from this computer's copy: its administrator is told what happened and confirms
// it with one button; any other member is told to warn him. Neither is told that nobody opened the
// folder for a year, which the relay's empty box does not show.
TEST_F(TeamFolderPage, TheRestoredBannerLetsTheAdministratorConfirmAndTellsOthersToWarnHim)
{
    Desk a(*alice, aliceSel);
    auto* page = new AlteredPage(*a.state, *alice->c, a.access, a.clipboard, aliceSel, TeamFolderHooks{});
    a.view.reset(page);
    page->resize(1100, 760);
    page->show();
    const struct {
        TeamRole role;
        int confirms;
        bool warn;
    } cases[] = {{TeamRole::owner, 1, false}, {TeamRole::member, 0, true}, {TeamRole::connect, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.role));
        page->showAltered([&](TeamFolderState& state) {
            state.restoredFromCopy = true;
            state.me.role = c.role;
        });
        EXPECT_EQ(a.all(QStringLiteral("teamRestoredConfirm")).size(), c.confirms);
        const QStringList text = a.texts(QStringLiteral("teamRestoredText"));
        ASSERT_EQ(text.size(), 1);
        EXPECT_EQ(text.first().contains(QStringLiteral("Prévenez-le")), c.warn);
        EXPECT_FALSE(text.first().contains(QStringLiteral("Personne n'a ouvert ce dossier")));
        if (c.role == TeamRole::owner)
            a.shot(QStringLiteral("restored-administrator"));
    }
}

TEST_F(TeamFolderPage, TheAddMenuStaysOpenThroughARefreshAndThePageCatchesUpWhenItCloses)
{
    Desk a(*alice, aliceSel);
    const QList<QToolButton*> adds = a.all<QToolButton>(QStringLiteral("teamAddMenu"));
    ASSERT_EQ(adds.size(), 1);
    QPointer<QMenu> menu = adds.first()->menu();
    ASSERT_TRUE(menu);
    menu->popup(adds.first()->mapToGlobal(QPoint(0, adds.first()->height())));
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activePopupWidget(), menu.data());
    // Its section title is not cut: the menu is wider than the title with a margin each side.
    EXPECT_GE(menu->width(), menu->fontMetrics().horizontalAdvance(QStringLiteral("Partager une de mes sessions")) + 16);

    // The folder changes meanwhile (from another window of Alice's): the menu stays under the pointer.
    Credential other = Credential::make();
    other.name = QStringLiteral("autre");
    other.username = QStringLiteral("ops");
    EXPECT_FALSE(alice->run(
        [&](auto done) { alice->c->saveCredential(other, SecretText(QStringLiteral("x")), aliceSel, done); }));
    QApplication::processEvents();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(a.all(QStringLiteral("teamCredentialRow")).size(), 0);

    // Its entry still works once chosen (the menu hides, then runs it), and the page catches up.
    QAction* fresh = menu->findChild<QAction*>(QStringLiteral("teamNewCredential"));
    ASSERT_NE(fresh, nullptr);
    menu->hide();
    fresh->trigger();
    QApplication::processEvents();
    EXPECT_NE(qobject_cast<TeamCredentialSheet*>(a.view->sheet()), nullptr);
    EXPECT_EQ(a.all(QStringLiteral("teamCredentialRow")).size(), 1);
}

TEST_F(TeamFolderPage, ThePageAsksToCloseWhenItsTeamGoes)
{
    Desk a(*alice, aliceSel);
    QApplication::processEvents();
    EXPECT_EQ(a.closes, 0);
    alice->c->forget(aliceSel.team);
    QApplication::processEvents();
    EXPECT_EQ(a.closes, 1);
    EXPECT_EQ(a.view->face(), TeamFolderPageRules::Face::noAccess);
    // Opened for a team the controller does not know: it asks at once.
    Desk stray(*bob, TeamSelection{QUuid::createUuid(), bobSel.folder});
    QApplication::processEvents();
    EXPECT_EQ(stray.closes, 1);
    // Another change of the team list that keeps the page's team leaves it open.
    Desk kept(*bob, bobSel);
    bob->createTeam(QStringLiteral("Autre"), QStringLiteral("Dossier"));
    QApplication::processEvents();
    EXPECT_EQ(kept.closes, 0);
}

TEST(TeamJournalDocument, NamesStayLiteralAndOnlyTheTemplatesBoldPartIsBold)
{
    TeamFolderState state;
    TeamJournalEntry entry;
    entry.author = QStringLiteral("a1");
    entry.authorName = QStringLiteral("<b>Eve</b>");
    entry.payload.action = QStringLiteral("create");
    entry.payload.name = QStringLiteral("**web**");
    entry.payload.time = 0;
    state.journal.append(entry);
    state.ignoredAfterDeparture = {QStringLiteral("Zoé#3"), QStringLiteral("Zoé#4")};
    QTextDocument document;
    TeamFolderWidgets::fillJournal(document, state, QPalette());
    const QStringList blocks = document.toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(blocks.size(), 3);  // the ignored entries, the sentence, its caption
    EXPECT_TRUE(blocks[0].contains(QStringLiteral("Journal de Zoé : 2 entrée(s)")));
    EXPECT_EQ(blocks[1], QStringLiteral("<b>Eve</b> a ajouté **web**"));
    EXPECT_EQ(blocks[2], TeamJournalTexts::caption(entry));
    // Bold exactly over the item's name.
    QString bold;
    for (QTextBlock::iterator it = document.findBlockByNumber(1).begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().fontWeight() == QFont::Bold)
            bold += it.fragment().text();
    EXPECT_EQ(bold, QStringLiteral("**web**"));

    QTextDocument empty;
    TeamFolderWidgets::fillJournal(empty, TeamFolderState{}, QPalette());
    EXPECT_EQ(empty.toPlainText(), QStringLiteral("Aucune action pour l'instant."));
}

TEST_F(TeamFolderPage, TheContentAreaShowsThePageOfTheSelectedFolderAndAFreshOneForAnother)
{
    QTemporaryDir dir;
    AppStateSetup setup = setupIn(dir);
    AppState state(setup);
    ScriptedAccess access;
    TabViews views;
    int homes = 0;
    views.home = [&homes](AppState&, QWidget* parent) {
        ++homes;
        auto* home = new QWidget(parent);
        home->setObjectName(QStringLiteral("home"));
        return home;
    };
    TeamFolderViewWiring::install(views, access);
    TabContent content(state, views);
    EXPECT_EQ(TabContent::shown(state), TabContent::Shown::home);

    const TeamSelection first{QUuid::createUuid(), QStringLiteral("premier")};
    state.setTeamSelection(first);
    EXPECT_EQ(TabContent::shown(state), TabContent::Shown::teamFolder);
    auto* page = qobject_cast<TeamFolderView*>(content.current());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->selection(), first);

    // Another folder: a new page, not the old one with its sheets and note.
    const TeamSelection second{first.team, QStringLiteral("second")};
    state.setTeamSelection(second);
    auto* other = qobject_cast<TeamFolderView*>(content.current());
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, page);
    EXPECT_EQ(other->selection(), second);

    // The page of a team the controller does not know closes itself: the home page comes back.
    const int before = homes;
    QApplication::processEvents();
    EXPECT_FALSE(state.teamSelection().has_value());
    EXPECT_EQ(TabContent::shown(state), TabContent::Shown::home);
    EXPECT_EQ(homes, before + 1);
}

TEST_F(TeamFolderPage, TheMainWindowShowsTheSelectedFolderAndTheHomePageWhenTheSelectionGoes)
{
    QTemporaryDir dir;
    AppStateSetup setup = setupIn(dir);
    setup.teamRelay = [this](const TeamCrypto::RelayAddress& address) -> std::shared_ptr<TeamStorage> {
        return relay.box(address.box);
    };
    AppState state(setup);
    std::optional<TeamSelection> made;
    bool ended = false;
    state.team().createTeam(QStringLiteral("Support"), QStringLiteral("Clients"),
                            [&](std::optional<TeamSelection> selection, std::exception_ptr) {
                                made = selection;
                                ended = true;
                            });
    ASSERT_TRUE(waitUntil([&] { return ended; }, 60000));
    ASSERT_TRUE(made.has_value());

    MainWindow window(state);
    window.resize(1400, 860);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    state.setTeamSelection(made);
    QApplication::processEvents();
    auto* page = window.findChild<TeamFolderView*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->face(), TeamFolderPageRules::Face::content);
    // The header explains the team vault; each section's help bubble has its own name.
    EXPECT_NE(page->findChild<TeamInfoButton*>(), nullptr);
    EXPECT_EQ(page->findChild<InfoMark*>(), nullptr);
    // What the page shows: a refresh that lands meanwhile leaves the page it replaced hidden until
    // its deletion.
    QStringList names;
    for (TeamHelpBubble* bubble : page->findChildren<TeamHelpBubble*>())
        if (bubble->isVisibleTo(page))
            names << bubble->accessibleName();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Comment fonctionne le coffre d'équipe"),
                                  QStringLiteral("Rôles et départ d'un membre"), QStringLiteral("À propos du journal")}));
    EXPECT_FALSE(saveScreenshot(&window, QStringLiteral("team-folder-in-main-window")).isEmpty());

    // Selecting a tab (here: none, the home page) leaves the page.
    state.setSelectedTabID(std::nullopt);
    QApplication::processEvents();
    EXPECT_TRUE(waitUntil([&] {
        for (TeamFolderView* view : window.findChildren<TeamFolderView*>())
            if (view->isVisible())
                return false;
        return true;
    }, 10000));
}

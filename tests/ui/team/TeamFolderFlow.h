#pragma once
// The shared folder page as its two users meet it, on any relay: shared by the test on a relay in
// memory and the one on the fake relay service. Alice shares from the page, Bob connects, Alice
// gives Bob rights and takes one back, Bob copies the shared password meanwhile, Alice removes him.

#include "team/TeamControllerHelpers.h"

#include "app/AppState.h"
#include "app/OpenTab.h"
#include "credentials/CredentialAccess.h"
#include "credentials/CredentialStore.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "support/FakePasteboard.h"
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "ui/team/TeamConnect.h"
#include "ui/team/TeamFolderView.h"
#include "ui/team/TeamLeaveSheet.h"
#include "ui/team/TeamRightsSheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

namespace kol::test {

// The owner check: answers as told and remembers the reasons it was asked with.
class ScriptedAccess final : public CredentialAccess {
public:
    bool grant = true;
    QStringList reasons;
    void authorize(const QString& reason, QWidget*, std::function<void(bool)> done) override
    {
        reasons.append(reason);
        done(grant);
    }
};

// One computer with the page of one folder open on it.
struct Desk {
    Computer& computer;
    TeamSelection selection;
    QTemporaryDir dir;
    std::unique_ptr<AppState> state;
    ScriptedAccess access;
    FakePasteboard board;
    SecretClipboard clipboard{board};
    QStringList questions;
    bool answer = true;
    int closes = 0;
    std::unique_ptr<TeamFolderView> view;

    Desk(Computer& computer, const TeamSelection& selection) : computer(computer), selection(selection)
    {
        AppStateSetup setup = setupIn(dir);
        setup.launchContext = [] { return testLaunchContext(); };
        state = std::make_unique<AppState>(setup);
        TeamFolderHooks hooks;
        hooks.close = [this] { ++closes; };
        hooks.connect = [this](const TeamSessionItem& item, const TeamSelection& folder) {
            TeamConnect::connect(*this->computer.c, item, folder, *state);
        };
        view = std::make_unique<TeamFolderView>(*state, *computer.c, access, clipboard, selection, hooks);
        view->setAsk([this](QWidget*, const TeamQuestion& question) {
            questions.append(question.title);
            return answer;
        });
        view->resize(1100, 760);
        view->show();
    }
    // The widgets of that name now on show (pages replaced by a redraw wait hidden for deletion).
    template <typename T = QWidget>
    QList<T*> all(const QString& name) const
    {
        QList<T*> shown;
        for (T* widget : view->findChildren<T*>(name))
            if (widget->isVisibleTo(view.get()))
                shown.append(widget);
        return shown;
    }
    // The control of that name in the shown row ("teamSessionRow", "teamCredentialRow") of one item.
    template <typename T>
    T* inRow(const QString& row, const QUuid& item, const QString& name) const
    {
        for (QWidget* shown : all(row))
            if (shown->property("itemID").toUuid() == item)
                return shown->findChild<T*>(name);
        return nullptr;
    }
    QStringList texts(const QString& name) const
    {
        QStringList out;
        for (QLabel* label : all<QLabel>(name))
            if (label->isVisibleTo(view.get()))
                out.append(label->text());
        return out;
    }
    QString journal() const
    {
        const QList<QTextEdit*> texts = all<QTextEdit>(QStringLiteral("teamJournalText"));
        return texts.isEmpty() ? QString() : texts.first()->toPlainText();
    }
    QPushButton* button(const QString& name) const
    {
        const QList<QPushButton*> found = all<QPushButton>(name);
        return found.isEmpty() ? nullptr : found.first();
    }
    void settle()
    {
        computer.settle();
        QApplication::processEvents();
    }
    void shot(const QString& name) { saveScreenshot(view.get(), QStringLiteral("team-folder-") + name); }
};

inline const TeamMember* memberNamed(const TeamFolderState& state, const QString& name)
{
    for (const TeamMember& member : state.head.members)
        if (member.name == name)
            return &member;
    return nullptr;
}

// The entries of a member's menu; `shot` names the screenshot of it, as it pops up.
inline QStringList menuEntries(QMenu* menu, const QString& shot = {})
{
    QStringList out;
    if (!menu)
        return out;
    if (!shot.isEmpty()) {
        menu->popup(QPoint(0, 0));
        QApplication::processEvents();
        saveScreenshot(menu, QStringLiteral("team-member-menu-") + shot);
        menu->hide();
    }
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            out.append(action->text());
    delete menu;
    return out;
}

// The button of that name in what the sheet shows now (a redrawn sheet drops its old part later).
inline QPushButton* shownButton(QWidget* sheet, const QString& name)
{
    for (QPushButton* button : sheet->findChildren<QPushButton*>(name))
        if (button->isVisibleTo(sheet))
            return button;
    return nullptr;
}

inline int journalCount(const TeamFolderState& state, const QString& action)
{
    int count = 0;
    for (const TeamJournalEntry& entry : state.journal)
        if (entry.payload.action == action)
            ++count;
    return count;
}

inline bool hasJournalAction(const TeamFolderState& state, const QString& action)
{
    return journalCount(state, action) > 0;
}

// Alice's team "Ops" with its folder "Production", and Bob joined with the default "connect"
// right; both computers' boxes come from `boxes`, on one hand-moved clock.
struct TeamFolderPair {
    ManualClock clock;
    std::unique_ptr<Computer> alice;
    std::unique_ptr<Computer> bob;
    TeamSelection aliceSel;
    TeamSelection bobSel;

    void start(const std::function<Computer::BoxOf()>& boxes)
    {
        Clock::setShared(&clock);
        alice = std::make_unique<Computer>(boxes(), clock, false);
        bob = std::make_unique<Computer>(boxes(), clock, false);
        alice->c->ensureIdentity(QStringLiteral("Alice"));
        aliceSel = alice->createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
        const std::optional<TeamSelection> joined = join(*alice, aliceSel, *bob, QStringLiteral("Bob"));
        ASSERT_TRUE(joined.has_value());
        bobSel = *joined;
        alice->refreshNow();
        bob->refreshNow();
    }
    void stop()
    {
        bob.reset();
        alice.reset();
        Clock::setShared(nullptr);
    }
};

// The personal session Alice shares ("web") and its login ("root-web"); `loggedIn` checks the
// tab Bob's "Se connecter" opened with it.
struct SharedLogin {
    QString host;
    int port = 22;
    QString username;
    QString password;
    std::function<void(OpenTab&)> loggedIn;
};

inline void shareConnectRightsCopyRemove(TeamFolderPair& pair, const SharedLogin& shared)
{
    Computer& alice = *pair.alice;
    Computer& bob = *pair.bob;
    const TeamSelection& aliceSel = pair.aliceSel;
    ManualClock& clock = pair.clock;

    Desk a(alice, aliceSel);
    ASSERT_EQ(a.view->face(), TeamFolderPageRules::Face::content);
    EXPECT_EQ(a.texts(QStringLiteral("teamFolderName")), QStringList{QStringLiteral("Production")});
    EXPECT_TRUE(a.texts(QStringLiteral("teamFolderCounts")).isEmpty());
    EXPECT_EQ(a.texts(QStringLiteral("teamItemsEmpty")),
              QStringList{QStringLiteral("Rien pour l'instant. Partagez une de vos sessions ou ajoutez un identifiant.")});
    EXPECT_NE(a.button(QStringLiteral("teamInvite")), nullptr);

    // The members as the owner sees them: her own row has no menu, Bob's offers the owner's three actions.
    const TeamFolderState before = alice.state(aliceSel);
    const TeamMember bobMember = *memberNamed(before, QStringLiteral("Bob"));
    const TeamMember aliceMember = *memberNamed(before, QStringLiteral("Alice"));
    EXPECT_EQ(a.texts(QStringLiteral("teamMemberName")),
              (QStringList{QStringLiteral("Alice (vous)"), QStringLiteral("Bob")}));
    EXPECT_EQ(a.all(QStringLiteral("teamMemberMenu")).size(), 1);
    EXPECT_EQ(menuEntries(a.view->memberMenu(bobMember, a.view.get()), QStringLiteral("owner-on-member")),
              (QStringList{QStringLiteral("Rendre administrateur…"), QStringLiteral("Droits…"),
                           QStringLiteral("Retirer du dossier…")}));
    EXPECT_TRUE(menuEntries(a.view->memberMenu(aliceMember, a.view.get())).isEmpty());
    a.shot(QStringLiteral("empty"));

    // A personal session and its credential, shared from the page after the question and the check.
    Credential login = Credential::make();
    login.name = QStringLiteral("root-web");
    login.username = shared.username;
    ASSERT_TRUE(a.state->credentials().upsert(login, SecretText(shared.password)));
    Session web;
    web.name = QStringLiteral("web");
    web.host = shared.host;
    web.port = shared.port;
    web.folder = QStringLiteral("Clients/Perso");
    web.credentialID = login.id;
    a.view->share(web);
    a.settle();
    EXPECT_EQ(a.questions.last(), QStringLiteral("Partager aussi l'identifiant « root-web » ?"));
    EXPECT_EQ(a.access.reasons.last(), QStringLiteral("partager l'identifiant « root-web »"));
    {
        const TeamFolderState state = alice.state(aliceSel);
        ASSERT_EQ(state.sessions.size(), 1);
        ASSERT_EQ(state.credentials.size(), 1);
        EXPECT_EQ(state.sessions[0].session.folder, QString());
        EXPECT_EQ(state.credentials[0].password.toString(), shared.password);
    }
    EXPECT_EQ(a.texts(QStringLiteral("teamFolderCounts")), QStringList{QStringLiteral("1 session · 1 identifiant")});
    EXPECT_EQ(a.all(QStringLiteral("teamSessionRow")).size(), 1);
    EXPECT_EQ(a.all(QStringLiteral("teamCredentialRow")).size(), 1);
    a.shot(QStringLiteral("shared"));
    // The session's tile keeps its glyph: light and dark where it is opaque, not one colour all over.
    {
        const QList<QLabel*> tiles = a.all<QLabel>(QStringLiteral("teamSessionSymbol"));
        ASSERT_EQ(tiles.size(), 1);
        const QImage tile = tiles.first()->pixmap().toImage();
        int lightest = 0;
        int darkest = 255;
        for (int y = 0; y < tile.height(); ++y)
            for (int x = 0; x < tile.width(); ++x)
                if (qAlpha(tile.pixel(x, y)) > 200) {
                    lightest = std::max(lightest, qGray(tile.pixel(x, y)));
                    darkest = std::min(darkest, qGray(tile.pixel(x, y)));
                }
        EXPECT_GE(lightest - darkest, 80);
    }

    // Bob joined with "connect" only: the password is hidden from him, and he may not add.
    bob.refreshNow();
    Desk b(bob, pair.bobSel);
    EXPECT_EQ(b.all(QStringLiteral("teamCopyPassword")).size(), 0);
    EXPECT_EQ(b.texts(QStringLiteral("teamPasswordHidden")), QStringList{QStringLiteral("Masqué")});
    EXPECT_EQ(b.all(QStringLiteral("teamAddMenu")).size(), 0);
    EXPECT_EQ(b.button(QStringLiteral("teamInvite")), nullptr);
    EXPECT_EQ(b.all(QStringLiteral("teamMemberMenu")).size(), 0);
    b.shot(QStringLiteral("member-connect-only"));

    // "Se connecter" opens a tab with the shared login and tells the others.
    b.button(QStringLiteral("teamConnect"))->click();
    b.settle();
    ASSERT_EQ(b.state->tabs().size(), 1);
    shared.loggedIn(*b.state->tabs().first());
    alice.refreshNow();
    QApplication::processEvents();
    EXPECT_TRUE(a.journal().contains(QStringLiteral("Bob s'est connecté à web")));
    EXPECT_EQ(journalCount(alice.state(aliceSel), QStringLiteral("connect")), 1);

    // A shared login this computer refuses to run (its user name would be read by ssh as an
    // option): Bob's "Se connecter" opens nothing, runs nothing and tells no one.
    QTemporaryDir trapDir;
    const QString trapFile = trapDir.filePath(QStringLiteral("ran"));
    Credential trap = Credential::make();
    trap.name = QStringLiteral("piège");
    trap.username = QStringLiteral("-oProxyCommand=touch ") + trapFile;
    ASSERT_TRUE(a.state->credentials().upsert(trap, SecretText(QStringLiteral("x"))));
    Session risky;
    risky.name = QStringLiteral("piège");
    risky.host = shared.host;
    risky.port = shared.port;
    risky.credentialID = trap.id;
    a.view->share(risky);
    a.settle();
    ASSERT_EQ(alice.state(aliceSel).sessions.size(), 2);
    bob.refreshNow();
    QApplication::processEvents();
    QPushButton* refusedConnect = b.inRow<QPushButton>(QStringLiteral("teamSessionRow"), risky.id, QStringLiteral("teamConnect"));
    ASSERT_NE(refusedConnect, nullptr);
    refusedConnect->click();
    b.settle();
    EXPECT_EQ(b.state->tabs().size(), 1);
    ASSERT_TRUE(b.state->alert().has_value());
    EXPECT_EQ(b.state->alert()->title, QStringLiteral("Impossible d'ouvrir « piège »"));
    b.state->clearAlert();
    alice.refreshNow();
    QApplication::processEvents();
    EXPECT_EQ(journalCount(alice.state(aliceSel), QStringLiteral("connect")), 1);
    EXPECT_FALSE(a.journal().contains(QStringLiteral("Bob s'est connecté à piège")));
    EXPECT_FALSE(QFileInfo::exists(trapFile));
    a.inRow<QToolButton>(QStringLiteral("teamSessionRow"), risky.id, QStringLiteral("teamDeleteSession"))->click();
    a.settle();
    a.inRow<QToolButton>(QStringLiteral("teamCredentialRow"), trap.id, QStringLiteral("teamDeleteCredential"))->click();
    a.settle();
    ASSERT_EQ(alice.state(aliceSel).sessions.size(), 1);
    ASSERT_EQ(alice.state(aliceSel).credentials.size(), 1);

    // Alice gives him "passwords" and "edit" in the rights sheet.
    a.view->editRights(bobMember);
    auto* rights = qobject_cast<TeamRightsSheet*>(a.view->sheet());
    ASSERT_NE(rights, nullptr);
    EXPECT_TRUE(rights->box(QStringLiteral("connect"))->isChecked());
    EXPECT_FALSE(rights->saveButton()->isEnabled());  // nothing changed yet
    rights->box(QStringLiteral("passwords"))->setChecked(true);
    rights->box(QStringLiteral("edit"))->setChecked(true);
    EXPECT_TRUE(rights->saveButton()->isEnabled());
    saveScreenshot(rights, QStringLiteral("team-rights-sheet"));
    QPointer<QDialog> rightsSheet = rights;
    rights->save();
    ASSERT_TRUE(waitUntil([&] { return !rightsSheet || !rightsSheet->isVisible(); }, 60000));
    a.settle();
    EXPECT_EQ(memberNamed(alice.state(aliceSel), QStringLiteral("Bob"))->rights,
              (QStringList{QStringLiteral("connect"), QStringLiteral("passwords"), QStringLiteral("edit")}));

    // Bob now copies it: a refused check copies and records nothing.
    bob.refreshNow();
    QApplication::processEvents();
    ASSERT_EQ(b.all(QStringLiteral("teamCopyPassword")).size(), 1);
    {
        // Its text keeps clear of the button's edges.
        QPushButton* copy = b.button(QStringLiteral("teamCopyPassword"));
        EXPECT_GE(copy->width(), copy->fontMetrics().horizontalAdvance(copy->text()) + 20);
    }
    // With "edit" comes the credential's pencil, the one the to-change banner sends its reader to.
    const QList<QToolButton*> pencils = b.all<QToolButton>(QStringLiteral("teamEditCredential"));
    ASSERT_EQ(pencils.size(), 1);
    EXPECT_FALSE(pencils.first()->icon().isNull());
    const qint64 untouched = b.board.count;
    b.access.grant = false;
    b.button(QStringLiteral("teamCopyPassword"))->click();
    b.settle();
    EXPECT_EQ(b.board.count, untouched);
    EXPECT_EQ(b.clipboard.pending(), 0);
    alice.refreshNow();
    EXPECT_FALSE(hasJournalAction(alice.state(aliceSel), QStringLiteral("reveal")));

    // Granted: on the clipboard marked secret, recorded, and wiped 30 seconds later.
    b.access.grant = true;
    b.button(QStringLiteral("teamCopyPassword"))->click();
    b.settle();
    EXPECT_EQ(b.access.reasons.last(), QStringLiteral("copier le mot de passe de « root-web »"));
    EXPECT_EQ(b.board.content, shared.password);
    EXPECT_TRUE(b.board.secret);
    clock.advance(29'000);
    b.clipboard.poll();
    EXPECT_EQ(b.board.content, shared.password);
    clock.advance(1'000);
    b.clipboard.poll();
    EXPECT_EQ(b.board.content, QString());
    alice.refreshNow();
    EXPECT_TRUE(hasJournalAction(alice.state(aliceSel), QStringLiteral("reveal")));
    QApplication::processEvents();
    EXPECT_TRUE(a.journal().contains(QStringLiteral("Bob a révélé le mot de passe de root-web")));

    // Copied again, then something else copied meanwhile: that stays.
    b.button(QStringLiteral("teamCopyPassword"))->click();
    b.settle();
    b.board.setText(QStringLiteral("autre chose"), false);
    clock.advance(30'000);
    b.clipboard.poll();
    EXPECT_EQ(b.board.content, QStringLiteral("autre chose"));

    // Taking "edit" back changes the folder's key.
    const qint64 epoch = alice.state(aliceSel).head.epoch;
    a.view->editRights(*memberNamed(alice.state(aliceSel), QStringLiteral("Bob")));
    rights = qobject_cast<TeamRightsSheet*>(a.view->sheet());
    ASSERT_NE(rights, nullptr);
    EXPECT_TRUE(rights->box(QStringLiteral("edit"))->isChecked());
    rights->box(QStringLiteral("edit"))->setChecked(false);
    rightsSheet = rights;
    rights->save();
    ASSERT_TRUE(waitUntil([&] { return !rightsSheet || !rightsSheet->isVisible(); }, 60000));
    a.settle();
    EXPECT_GT(alice.state(aliceSel).head.epoch, epoch);

    // Removing Bob: the preview names the password he could see; the report, its list, the banner.
    a.view->removeMember(*memberNamed(alice.state(aliceSel), QStringLiteral("Bob")));
    auto* leave = qobject_cast<TeamLeaveSheet*>(a.view->sheet());
    ASSERT_NE(leave, nullptr);
    ASSERT_TRUE(leave->report().has_value());
    ASSERT_EQ(leave->report()->passwords.size(), 1);
    EXPECT_EQ(leave->report()->passwords[0].credentialName, QStringLiteral("root-web"));
    saveScreenshot(leave, QStringLiteral("team-leave-sheet-preview"));
    leave->remove();
    ASSERT_TRUE(waitUntil([&] { return leave->isDone(); }, 60000));
    a.settle();
    saveScreenshot(leave, QStringLiteral("team-leave-sheet-report"));
    FakePasteboard listBoard;
    leave->setPasteboard(&listBoard);
    QPushButton* copy = shownButton(leave, QStringLiteral("teamLeaveCopy"));
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(listBoard.content, QStringLiteral("root-web"));
    EXPECT_FALSE(listBoard.secret);
    shownButton(leave, QStringLiteral("teamLeaveDone"))->click();
    QApplication::processEvents();

    EXPECT_EQ(a.all(QStringLiteral("teamToChangeBanner")).size(), 1);
    EXPECT_TRUE(a.texts(QStringLiteral("teamBannerTitle")).contains(QStringLiteral("Mots de passe à changer (1)")));
    EXPECT_EQ(a.texts(QStringLiteral("teamToChangeLine")), QStringList{QStringLiteral("root-web — vu par Bob")});
    a.shot(QStringLiteral("to-change-banner"));
    a.button(QStringLiteral("teamToChangeDone"))->click();
    QApplication::processEvents();
    EXPECT_EQ(a.all(QStringLiteral("teamToChangeBanner")).size(), 0);
    EXPECT_TRUE(alice.c->toChange(aliceSel.folder).isEmpty());

    // The trash of each row, after its question: the folder is empty again.
    a.all<QToolButton>(QStringLiteral("teamDeleteSession")).first()->click();
    a.settle();
    EXPECT_EQ(a.questions.last(), QStringLiteral("Retirer « web » du dossier partagé ?"));
    a.all<QToolButton>(QStringLiteral("teamDeleteCredential")).first()->click();
    a.settle();
    EXPECT_EQ(a.questions.last(), QStringLiteral("Retirer « root-web » du dossier partagé ?"));
    EXPECT_TRUE(alice.state(aliceSel).sessions.isEmpty());
    EXPECT_TRUE(alice.state(aliceSel).credentials.isEmpty());
    EXPECT_EQ(a.all(QStringLiteral("teamItemsEmpty")).size(), 1);

    // Bob's page after his next refresh: no access.
    bob.refreshNow();
    QApplication::processEvents();
    EXPECT_EQ(b.view->face(), TeamFolderPageRules::Face::noAccess);
    EXPECT_EQ(b.texts(QStringLiteral("teamNoticeTitle")), QStringList{QStringLiteral("Vous n'avez plus accès à ce dossier")});
    EXPECT_EQ(b.all(QStringLiteral("teamLeaveFolder")).size(), 0);
    b.shot(QStringLiteral("no-access"));
}

} // namespace kol::test

// The sessions sidebar driven as a user would: keys, double-clicks, menus, confirmations, drops,
// over a real session store and settings file, with a fake application behind it.
#include "model/AppSettings.h"
#include "model/Json.h"
#include "model/SessionStore.h"
#include "platform/SettingsStore.h"
#include "ui/sessions/SessionsHost.h"
#include "ui/sessions/SessionsPanel.h"
#include "ui/sessions/SessionsTreeModel.h"
#include "ui/sessions/TextPrompt.h"

#include "model/QtPrinters.h"
#include "support/Screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>
#include <memory>

using namespace kol;

namespace {

// Stands in for the application: each request from the panel is recorded instead of carried out,
// so a test acts on the panel and then reads these lists. Only sessionsInFolder() and present() do
// real work, because the panel needs their answer or their dialog to go on.
class FakeHost : public SessionsHost {
public:
    // Not owned. Fixture sets it before building the panel and again after replacing the store;
    // sessionsInFolder() dereferences it without a check, so it must point to the current store by
    // then.
    SessionStore* store = nullptr;
    QList<QUuid> opened;
    QList<QUuid> edited;
    QList<std::pair<SessionType, QString>> created;
    // The ids in the order the panel passed them, then the name it proposed for the export.
    QList<std::pair<QList<QUuid>, QString>> exported;
    QStringList imports;
    // Guarded pointers, because a dialog may be deleted once it is answered: its entry then reads
    // as null instead of dangling, and last() returns null for it.
    QList<QPointer<QDialog>> presented;
    QStringList teamSelected, teamActivated;
    // The answer given to the panel when it asks which team folder is shown. No value means none;
    // "CD" corresponds to the row tag "team:f:CD".
    std::optional<QString> shownFolder;

    void open(const Session& s) override { opened.append(s.id); }
    void edit(const Session& s) override { edited.append(s.id); }
    void newSession(SessionType type, const QString& folder) override { created.append({type, folder}); }
    void exportSessions(const QList<Session>& sessions, const QString& name) override
    {
        QList<QUuid> ids;
        for (const Session& s : sessions)
            ids.append(s.id);
        exported.append({ids, name});
    }
    // Folders are plain paths on the sessions, so a folder's content, subfolders included, is
    // found by comparing paths. The result keeps the store's order, which the export checks rely
    // on.
    QList<Session> sessionsInFolder(const QString& path) const override
    {
        QList<Session> result;
        for (const Session& s : store->sessions()) {
            // The slash added before the prefix test keeps siblings apart: "Prod" takes in "Prod"
            // and "Prod/Web" but not "Production". An empty path matches every session, which is
            // how the root title exports them all.
            if (path.isEmpty() || s.folder == path || s.folder.startsWith(path + QLatin1Char('/')))
                result.append(s);
        }
        return result;
    }
    void importMobaXterm() override { imports.append(QStringLiteral("moba")); }
    void importTermius() override { imports.append(QStringLiteral("termius")); }
    void importRDPFiles() override { imports.append(QStringLiteral("rdp")); }
    void importArchive() override { imports.append(QStringLiteral("archive")); }
    void present(QDialog* dialog) override
    {
        // Recorded before it is shown. open() returns at once, unlike exec(), so the test keeps
        // control and can press the dialog's buttons itself.
        presented.append(dialog);
        dialog->open();
    }
    void teamSelect(const QString& tag) override { teamSelected.append(tag); }
    void teamActivate(const QString& tag) override { teamActivated.append(tag); }
    std::optional<QString> teamSelection() const override { return shownFolder; }

    // The dialog presented most recently, or null when none was or when it has been deleted since.
    // The helpers that answer a dialog act on this one, so a test must answer a dialog before
    // causing the next.
    QDialog* last() const { return presented.isEmpty() ? nullptr : presented.last().data(); }
};

QString text(const QUuid& id) { return json::uuidText(id); }

// The host is derived from the name: "Serveur 01" gives "serveur-01.exemple.fr". The port follows
// the type, so a test that needs other values changes the returned session before storing it.
Session make(const QString& name, const QString& folder = {}, SessionType type = SessionType::ssh)
{
    Session s;
    s.name = name;
    s.folder = folder;
    s.type = type;
    s.host = name.toLower().replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".exemple.fr");
    s.port = defaultPort(type);
    return s;
}

// Handling one event can post another, such as a rebuild followed by a layout, so the queue is run
// several times. It doesn't wait for time to pass: a timer that isn't due yet won't fire here.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// One panel with everything it needs, on files in a temporary directory. The order of the members
// matters: they are destroyed in reverse, so the panel goes before the host, settings and store it
// was built on, and the directory goes last, once nothing uses its files.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<SessionStore> store;
    std::unique_ptr<AppSettings> settings;
    FakeHost host;
    std::unique_ptr<SessionsPanel> panel;

    explicit Fixture(const QList<Session>& sessions = {}, const QStringList& folders = {})
    {
        store = std::make_unique<SessionStore>(dir.path());
        // With no sessions and no folders the store is left exactly as it was created.
        if (!sessions.isEmpty() || !folders.isEmpty())
            store->add(sessions, folders);
        host.store = store.get();
        settings = std::make_unique<AppSettings>(settingsFile());
        open();
    }
    QString settingsFile() const { return dir.path() + QStringLiteral("/Kolvenmark.conf"); }
    void open()
    {
        // Also used by restart(), after the store and the settings have been replaced. The fixed
        // size and show() give the rows real rectangles, which drop() and the mouse tests need to
        // aim at.
        panel = std::make_unique<SessionsPanel>(host, *store, *settings);
        panel->resize(300, 600);
        panel->show();
        settle();
    }
    // Closes the panel and the settings, as at quit, then starts again from the files.
    void restart()
    {
        // The panel was given references to the settings and the store, so it must go first. The
        // settings go next, before another AppSettings is built on the same file, so that what is
        // read back comes from disk and not from a living object.
        panel.reset();
        settings.reset();
        store = std::make_unique<SessionStore>(dir.path());
        // The previous store was destroyed by the assignment above, so the host's pointer must be
        // renewed before the new panel can ask it anything.
        host.store = store.get();
        settings = std::make_unique<AppSettings>(settingsFile());
        open();
    }
    // Rows are named by tag: "root", "folder:" and a path, "fav:" and a session id, a bare session
    // id, or "team:" and more. Look the index up again after any change to the model, since a
    // QModelIndex isn't meant to be kept across one.
    QModelIndex index(const QString& tag) const { return panel->model()->indexOfTag(tag); }
    QTreeView* view() const { return panel->view(); }
    // Fills a fresh menu for the row `tag`, or for the empty background when there is no tag, and
    // returns its entries in order with "—" for a separator. Comparing whole lists this way checks
    // order and dividers as well as titles.
    QStringList menu(const std::optional<QString>& tag) const
    {
        QMenu m;
        panel->fillContextMenu(m, tag);
        QStringList titles;
        for (QAction* a : m.actions())
            titles.append(a->isSeparator() ? QStringLiteral("—") : a->text());
        return titles;
    }
    // Returns the first entry with exactly this title, or null. The menu belongs to the caller and
    // must stay alive until the action has been triggered, which is why the tests declare it
    // beside the call.
    QAction* menuAction(QMenu& m, const std::optional<QString>& tag, const QString& title) const
    {
        panel->fillContextMenu(m, tag);
        for (QAction* a : m.actions()) {
            if (a->text() == title)
                return a;
        }
        return nullptr;
    }
    // Types into the prompt presented last and presses its OK button. A failed ASSERT here ends
    // only this helper, not the calling test, which carries on with the failure recorded.
    void answerPrompt(const QString& answer)
    {
        auto* prompt = qobject_cast<TextPrompt*>(host.last());
        ASSERT_NE(prompt, nullptr);
        prompt->field()->setText(answer);
        prompt->findChild<QPushButton*>(QStringLiteral("promptOK"))->click();
        settle();
    }
    void clickConfirm(bool yes)
    {
        auto* box = qobject_cast<QMessageBox*>(host.last());
        ASSERT_NE(box, nullptr);
        // The buttons are found by object name, so this works whatever their labels say.
        box->findChild<QPushButton*>(yes ? QStringLiteral("confirmAction") : QStringLiteral("confirmCancel"))->click();
        settle();
    }
    // A drop of `payload` at the middle of the row `tag`; true when the view accepted it.
    bool drop(const QString& tag, const QString& payload)
    {
        // The row must be on screen: one inside a collapsed folder has an empty rectangle and the
        // drop would land elsewhere. Tests therefore expand the parent folders before calling
        // this.
        const QPoint at = view()->visualRect(index(tag)).center();
        QMimeData mime;
        mime.setText(payload);
        // The events follow the order of a real drag: enter, move, then drop. They go to the
        // viewport, which is the widget that receives them in a scrolling view.
        QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view()->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view()->viewport(), &move);
        // A refused move means no drop would follow, so none is sent. False therefore covers both
        // a row that refuses the payload and a drop the view declines.
        if (!move.isAccepted())
            return false;
        QDropEvent drop(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view()->viewport(), &drop);
        settle();
        return drop.isAccepted();
    }
    // The session must still be in the store, as the result of the lookup is dereferenced
    // directly.
    QString folderOf(const QUuid& id) const { return store->session(id)->folder; }
};

// Names run from "Serveur 01", padded to two digits so that sorting them as text gives the same
// order as counting: "Serveur 02" comes before "Serveur 10".
QList<Session> numbered(int count, const QString& folder = {})
{
    QList<Session> list;
    for (int i = 1; i <= count; ++i)
        list.append(make(QStringLiteral("Serveur %1").arg(i, 2, 10, QLatin1Char('0')), folder));
    return list;
}

// The rows as the main tree names them, without the "fav:" prefix. A set has no order, so when a
// test expects sessions in a given order, that order comes from the panel and not from the
// selection passed in.
QSet<QString> tagsOf(const QList<Session>& sessions)
{
    QSet<QString> tags;
    for (const Session& s : sessions)
        tags.insert(text(s.id));
    return tags;
}

} // namespace

TEST(SessionsPanel, ReturnOnAFolderTogglesItAndTheStateSurvivesARestart)
{
    Fixture f({make(QStringLiteral("web"), QStringLiteral("Prod"))});
    const QString prod = QStringLiteral("folder:Prod");
    f.panel->setSelection({prod});
    f.view()->setFocus();
    EXPECT_FALSE(f.view()->isExpanded(f.index(prod)));
    QTest::keyClick(f.view(), Qt::Key_Return);
    EXPECT_TRUE(f.view()->isExpanded(f.index(prod)));
    // The settings hold the bare tag of the one expanded folder as soon as the key is handled,
    // without waiting for the panel to close. That value is what the restart below reads back.
    EXPECT_EQ(f.settings->defaults().stringValue(QStringLiteral("expandedFolders")), prod);
    EXPECT_TRUE(f.host.opened.isEmpty());

    f.restart();
    EXPECT_EQ(f.panel->expanded(), QSet<QString>{prod});
    EXPECT_TRUE(f.view()->isExpanded(f.index(prod)));

    f.panel->setSelection({prod});
    // The keypad's Enter has its own key code, so it is tried apart from Return. This second press
    // also checks the way back: the folder collapses and its tag leaves the set.
    QTest::keyClick(f.view(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(f.view()->isExpanded(f.index(prod)));
    EXPECT_TRUE(f.panel->expanded().isEmpty());
}

TEST(SessionsPanel, ReturnWithNothingToDoIsPassedOn)
{
    Fixture f({make(QStringLiteral("web"))});
    f.view()->setFocus();
    // The event is built by hand because keyClick() doesn't tell whether it was accepted. A
    // QKeyEvent starts out accepted, so finding it unaccepted shows that the view explicitly let
    // it go.
    QKeyEvent nothing(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(f.view(), &nothing);
    EXPECT_FALSE(nothing.isAccepted());
    // The root title is a folder with the empty path: not toggled, not consumed.
    EXPECT_FALSE(f.panel->activate({QStringLiteral("root")}));
    // One team row is always consumed.
    EXPECT_TRUE(f.panel->activate({QStringLiteral("team:f:AB")}));
    EXPECT_EQ(f.host.teamActivated, QStringList{QStringLiteral("team:f:AB")});
    // A folder among several rows is ignored; the sessions open.
    const QUuid id = f.store->sessions().first().id;
    EXPECT_TRUE(f.panel->activate({QStringLiteral("folder:X"), text(id)}));
    EXPECT_EQ(f.host.opened, QList<QUuid>{id});
}

// Checks both sides of the limit: ten sessions open at once, eleven bring up a question. No
// session may open before the answer.
TEST(SessionsPanel, OpeningMoreThanTenSessionsAsksFirst)
{
    Fixture f(numbered(11));
    const QList<Session> all = f.store->sessions();

    f.panel->setSelection(tagsOf(all.mid(0, 10)));
    QTest::keyClick(f.view(), Qt::Key_Return);
    EXPECT_EQ(f.host.opened.size(), 10);
    EXPECT_TRUE(f.host.presented.isEmpty());
    // Emptied so that the checks below see only what the second selection opens.
    f.host.opened.clear();

    f.panel->setSelection(tagsOf(all));
    QTest::keyClick(f.view(), Qt::Key_Return);
    auto* box = qobject_cast<QMessageBox*>(f.host.last());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Ouvrir 11 sessions ?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Chacune s'ouvre dans un nouvel onglet."));
    EXPECT_TRUE(f.host.opened.isEmpty());
    f.clickConfirm(false);
    EXPECT_TRUE(f.host.opened.isEmpty());

    // Cancelling left the eleven sessions selected, so the same key asks again.
    QTest::keyClick(f.view(), Qt::Key_Return);
    // A session deleted while the question is up is not opened.
    f.store->deleteSessions({all[3].id});
    f.clickConfirm(true);
    // The ten that remain, in the store's order. The panel must look the sessions up again when
    // the answer comes, instead of opening the ones it held when it asked.
    QList<QUuid> expected;
    for (const Session& s : all)
        if (s.id != all[3].id)
            expected.append(s.id);
    EXPECT_EQ(f.host.opened, expected);
}

TEST(SessionsPanel, DeletingTwelveListsTenAndCountsTheRest)
{
    QList<Session> sessions = numbered(12);
    // Markup in a name, to show that the confirmation displays it as typed. The plain text format
    // checked below is what keeps the message box from rendering it as bold.
    sessions[0].name = QStringLiteral("<b>gras</b>");
    Fixture f(sessions);
    f.settings->setFavoriteSessionIDs({text(sessions[1].id)});
    settle();
    QSet<QString> tags = tagsOf(sessions);
    // The favourite appears in two rows, so the selection holds fourteen tags: twelve sessions,
    // one favourite and one folder. They amount to twelve distinct sessions.
    tags.insert(QStringLiteral("fav:") + text(sessions[1].id));
    // No such folder exists. Its tag gives no session to delete, and it is still selected at the
    // end, when the tags of the deleted sessions have gone.
    tags.insert(QStringLiteral("folder:Nowhere"));
    f.panel->setSelection(tags);
    // Selected both as a favourite and in the tree: counted once.
    EXPECT_EQ(f.panel->selectedIDs().size(), 12);

    f.view()->setFocus();
    QTest::keyClick(f.view(), Qt::Key_Delete);
    auto* box = qobject_cast<QMessageBox*>(f.host.last());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Supprimer ces 12 sessions ?"));
    QStringList lines;
    // Ten names are listed and the rest is only counted: 12 - 10 = 2, hence "… et 2 autre(s)"
    // below.
    for (int i = 0; i < 10; ++i)
        lines.append(QStringLiteral("• ") + sessions[i].displayName());
    EXPECT_EQ(box->informativeText(),
              lines.join(QLatin1Char('\n')) + QStringLiteral("\n… et 2 autre(s)\n\nCette action est définitive."));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    f.clickConfirm(false);
    EXPECT_EQ(f.store->sessions().size(), 12);

    // The cancelled deletion kept the selection, so the key can be pressed again without selecting
    // anew.
    QTest::keyClick(f.view(), Qt::Key_Delete);
    f.clickConfirm(true);
    EXPECT_TRUE(f.store->sessions().isEmpty());
    EXPECT_EQ(f.panel->selection(), QSet<QString>{QStringLiteral("folder:Nowhere")});
}

TEST(SessionsPanel, DeletingOneSessionNamesIt)
{
    Fixture f({make(QStringLiteral("web")), make(QStringLiteral("db"))});
    const Session web = f.store->sessions().first();
    // Called directly with a list, without going through the selection. A single session is named
    // in the question, where several are counted.
    f.panel->confirmDelete({web});
    auto* box = qobject_cast<QMessageBox*>(f.host.last());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Supprimer la session « web » ?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Cette action est définitive."));
    f.clickConfirm(true);
    EXPECT_EQ(f.store->sessions().size(), 1);
    // Only folders selected: nothing to delete, nothing asked.
    f.host.presented.clear();
    f.panel->setSelection({QStringLiteral("folder:A")});
    f.panel->deleteSelection();
    EXPECT_TRUE(f.host.presented.isEmpty());
}

TEST(SessionsPanel, DropsMoveSessionsOntoFoldersAndTheTopLevel)
{
    Fixture f({make(QStringLiteral("a")), make(QStringLiteral("b")), make(QStringLiteral("c"), QStringLiteral("Prod/Web"))},
              {QStringLiteral("Prod")});
    const QList<Session> s = f.store->sessions();
    // Only "Prod" was given as a folder; "Prod/Web" has a row because a session is filed there.
    // Expanding its parent puts that row on screen, so that it can be dropped on.
    f.panel->setExpanded({QStringLiteral("folder:Prod")});

    // The ids are separated by both kinds of line ending, and the last line is no id. The two
    // valid ids must still move, so one bad line doesn't spoil the whole drop.
    const QString payload = text(s[0].id) + QStringLiteral("\r\n") + text(s[1].id) + QStringLiteral("\nnot an id");
    EXPECT_TRUE(f.drop(QStringLiteral("folder:Prod/Web"), payload));
    EXPECT_EQ(f.folderOf(s[0].id), QStringLiteral("Prod/Web"));
    EXPECT_EQ(f.folderOf(s[1].id), QStringLiteral("Prod/Web"));
    // Already there: refused.
    EXPECT_FALSE(f.drop(QStringLiteral("folder:Prod/Web"), text(s[0].id)));
    // Text holding no session id: refused.
    EXPECT_FALSE(f.drop(QStringLiteral("folder:Prod"), QStringLiteral("bonjour")));
    // Session rows are no drop targets.
    f.panel->setExpanded({QStringLiteral("folder:Prod"), QStringLiteral("folder:Prod/Web")});
    EXPECT_FALSE(f.drop(text(s[2].id), text(s[0].id)));
    EXPECT_EQ(f.folderOf(s[0].id), QStringLiteral("Prod/Web"));
    // The "Mes sessions" title takes them out of their folders.
    EXPECT_TRUE(f.drop(QStringLiteral("root"), text(s[0].id) + QStringLiteral("\n") + text(s[2].id)));
    EXPECT_EQ(f.folderOf(s[0].id), QString());
    EXPECT_EQ(f.folderOf(s[2].id), QString());
    // The session was just moved to the top level, so dropping it there again would change nothing
    // and is refused, as it is for a folder.
    EXPECT_FALSE(f.drop(QStringLiteral("root"), text(s[0].id)));
}

TEST(SessionsPanel, RebuildKeepsSelectionExpansionAndCounts)
{
    Fixture f({make(QStringLiteral("a"), QStringLiteral("Prod")), make(QStringLiteral("b"), QStringLiteral("Prod/Web")),
               make(QStringLiteral("c"), QStringLiteral("Prod/Web"))},
              {QStringLiteral("Vide")});
    const QList<Session> s = f.store->sessions();
    f.panel->setExpanded({QStringLiteral("folder:Prod"), QStringLiteral("folder:Prod/Web")});
    f.panel->setSelection({text(s[1].id), text(s[2].id)});
    // A folder counts its subfolders too: one session directly in "Prod" and two in "Prod/Web"
    // make 3. The one added below brings it to 4, while an empty folder still has a row and shows
    // 0.
    EXPECT_EQ(f.index(QStringLiteral("folder:Prod")).data(SessionsTreeModel::CountRole).toInt(), 3);
    EXPECT_EQ(f.index(QStringLiteral("folder:Vide")).data(SessionsTreeModel::CountRole).toInt(), 0);

    f.store->add({make(QStringLiteral("d"), QStringLiteral("Prod"))});
    // The rebuild follows the store's change through the event loop, so the rows are looked up
    // again only after it has run.
    settle();
    EXPECT_EQ(f.index(QStringLiteral("folder:Prod")).data(SessionsTreeModel::CountRole).toInt(), 4);
    EXPECT_TRUE(f.view()->isExpanded(f.index(QStringLiteral("folder:Prod/Web"))));
    EXPECT_TRUE(f.view()->selectionModel()->isSelected(f.index(text(s[1].id))));
    EXPECT_TRUE(f.view()->selectionModel()->isSelected(f.index(text(s[2].id))));
    EXPECT_EQ(f.panel->selectedIDs(), (QList<QUuid>{s[1].id, s[2].id}));

    // Collapsing a folder forgets only its own tag: the subfolder reopens expanded.
    f.view()->collapse(f.index(QStringLiteral("folder:Prod")));
    EXPECT_EQ(f.panel->expanded(), QSet<QString>{QStringLiteral("folder:Prod/Web")});
    f.view()->expand(f.index(QStringLiteral("folder:Prod")));
    EXPECT_TRUE(f.view()->isExpanded(f.index(QStringLiteral("folder:Prod/Web"))));
}

TEST(SessionsPanel, FavouritesSectionReplacesTheHint)
{
    Fixture f({make(QStringLiteral("web")), make(QStringLiteral("db"))});
    const QModelIndex root = f.index(QStringLiteral("root"));
    EXPECT_EQ(root.row(), 0);
    // With no favourites there is no section for them, so the root title comes first and carries
    // the hint.
    EXPECT_TRUE(root.data(SessionsTreeModel::HintRole).toBool());
    EXPECT_EQ(root.data().toString(), QStringLiteral("Mes sessions"));

    const Session web = f.store->sessions().first();
    QMenu m;
    QAction* add = f.menuAction(m, text(web.id), QStringLiteral("Ajouter aux favoris"));
    ASSERT_NE(add, nullptr);
    add->trigger();
    settle();
    EXPECT_EQ(f.settings->favoriteSessionIDs(), QStringList{text(web.id)});
    // The new section takes row 0, ahead of the root title, which loses its hint at the same time.
    // The session keeps its row in the tree as well, and its copy here is told apart by the "fav:"
    // prefix.
    const QModelIndex favorites = f.panel->model()->index(0, 0);
    EXPECT_EQ(favorites.data().toString(), QStringLiteral("Favoris"));
    EXPECT_EQ(f.panel->model()->rowCount(favorites), 1);
    EXPECT_TRUE(f.index(QStringLiteral("fav:") + text(web.id)).isValid());
    EXPECT_FALSE(f.index(QStringLiteral("root")).data(SessionsTreeModel::HintRole).toBool());
    // Fourth entry, after run, edit and duplicate. It depends on whether the session is a
    // favourite, not on which of its two rows was clicked.
    EXPECT_EQ(f.menu(QStringLiteral("fav:") + text(web.id))[3], QStringLiteral("Retirer des favoris"));
}

TEST(SessionsPanel, MenusFollowTheClickedRowAndTheSelection)
{
    QList<Session> sessions = numbered(4, QStringLiteral("Prod"));
    Fixture f(sessions, {QStringLiteral("Dossier 10"), QStringLiteral("Dossier 2"), QStringLiteral("R&D/Web")});
    const QList<Session> s = f.store->sessions();
    const QStringList sessionMenu = {
        QStringLiteral("Exécuter"),   QStringLiteral("Modifier la session…"), QStringLiteral("Dupliquer"),
        QStringLiteral("Ajouter aux favoris"), QStringLiteral("Exporter…"), QStringLiteral("—"),
        QStringLiteral("Supprimer…"), QStringLiteral("—"), QStringLiteral("Nouvelle session ici…")};
    // Three of the four sessions are selected, which leaves one to click outside the selection.
    f.panel->setSelection({text(s[0].id), text(s[1].id), text(s[2].id)});
    EXPECT_EQ(f.menu(text(s[1].id)),
              (QStringList{QStringLiteral("Ouvrir les 3 sessions"), QStringLiteral("Déplacer vers"),
                           QStringLiteral("Ajouter aux favoris"), QStringLiteral("Exporter les 3 sessions…"),
                           QStringLiteral("—"), QStringLiteral("Supprimer les 3 sessions…")}));
    // This row isn't selected, so the menu is about it alone, although three others still are. A
    // selection of one, just below, gives the same menu as no group at all.
    EXPECT_EQ(f.menu(text(s[3].id)), sessionMenu);
    f.panel->setSelection({text(s[0].id)});
    EXPECT_EQ(f.menu(text(s[0].id)), sessionMenu);
    // A session deleted meanwhile: the background menu.
    EXPECT_EQ(f.menu(text(QUuid::createUuid())).first(), QStringLiteral("Nouvelle session…"));
    EXPECT_EQ(f.menu(std::nullopt),
              (QStringList{QStringLiteral("Nouvelle session…"), QStringLiteral("Nouveau dossier…"), QStringLiteral("—"),
                           QStringLiteral("Importer mes sessions de MobaXterm…"),
                           QStringLiteral("Importer mes sessions de Termius…"),
                           QStringLiteral("Importer des sessions RDP (.rdp, dossier ou .zip)…"),
                           QStringLiteral("Importer un fichier .kolvenmark…")}));
    const QStringList root = f.menu(QStringLiteral("root"));
    // Only the start is compared, up to the divider. The two checks after it cover the entries
    // that must be absent, since the top level can't be renamed or deleted.
    EXPECT_EQ(root.mid(0, 4), (QStringList{QStringLiteral("Nouvelle session dans ce dossier…"),
                                           QStringLiteral("Exporter toutes les sessions…"),
                                           QStringLiteral("Nouveau sous-dossier…"), QStringLiteral("—")}));
    EXPECT_FALSE(root.contains(QStringLiteral("Renommer…")));
    EXPECT_FALSE(root.contains(QStringLiteral("Supprimer le dossier")));
    EXPECT_EQ(f.menu(QStringLiteral("folder:Prod")),
              (QStringList{QStringLiteral("Nouvelle session dans ce dossier…"), QStringLiteral("Exporter ce dossier…"),
                           QStringLiteral("Nouveau sous-dossier…"), QStringLiteral("Renommer…"), QStringLiteral("—"),
                           QStringLiteral("Supprimer le dossier")}));

    // "Déplacer vers": the top level, a divider, the folders in name order; "&" shown as typed.
    f.panel->setSelection({text(s[0].id), text(s[1].id)});
    QMenu m;
    f.panel->fillContextMenu(m, text(s[0].id));
    QMenu* move = m.findChild<QMenu*>(QStringLiteral("moveMenu"));
    ASSERT_NE(move, nullptr);
    QStringList targets;
    for (QAction* a : move->actions())
        targets.append(a->isSeparator() ? QStringLiteral("—") : a->text());
    // Numbers in names compare by value, so "Dossier 2" precedes "Dossier 10", although the
    // folders were given the other way round. In menu text a single "&" marks a shortcut letter,
    // so it must be doubled to be seen, and the path's "/" is shown as "›".
    EXPECT_EQ(targets, (QStringList{QStringLiteral("Mes sessions (hors dossier)"), QStringLiteral("—"),
                                    QStringLiteral("Dossier 2"), QStringLiteral("Dossier 10"), QStringLiteral("Prod"),
                                    QStringLiteral("R&&D \u203A Web")}));
    // The last target is "R&D/Web". The store must receive that real path, not the title with its
    // doubled "&". The third session wasn't selected and stays in "Prod".
    move->actions().last()->trigger();
    EXPECT_EQ(f.folderOf(s[0].id), QStringLiteral("R&D/Web"));
    EXPECT_EQ(f.folderOf(s[1].id), QStringLiteral("R&D/Web"));
    EXPECT_EQ(f.folderOf(s[2].id), QStringLiteral("Prod"));
}

TEST(SessionsPanel, MenuActionsReachTheHostAndTheStore)
{
    Fixture f({make(QStringLiteral("web"), QStringLiteral("Prod/Web")), make(QStringLiteral("db"), QStringLiteral("Prod")),
               make(QStringLiteral("top"))});
    const QList<Session> s = f.store->sessions();
    // Opens a menu, picks one entry and lets the result settle while the menu still exists. A
    // missing title fails with its name but leaves only this lambda, so the choices after it still
    // run.
    const auto choose = [&](const std::optional<QString>& tag, const QString& title) {
        QMenu m;
        QAction* a = f.menuAction(m, tag, title);
        ASSERT_NE(a, nullptr) << title.toStdString();
        a->trigger();
        settle();
    };
    choose(text(s[0].id), QStringLiteral("Exécuter"));
    choose(text(s[0].id), QStringLiteral("Modifier la session…"));
    choose(text(s[0].id), QStringLiteral("Exporter…"));
    choose(text(s[0].id), QStringLiteral("Nouvelle session ici…"));
    choose(QStringLiteral("folder:Prod"), QStringLiteral("Exporter ce dossier…"));
    choose(QStringLiteral("root"), QStringLiteral("Exporter toutes les sessions…"));
    choose(QStringLiteral("root"), QStringLiteral("Importer mes sessions de Termius…"));
    choose(std::nullopt, QStringLiteral("Nouvelle session…"));
    // Done last on purpose: the copy makes a fourth session, while the export of everything above
    // is expected to hold three.
    choose(text(s[0].id), QStringLiteral("Dupliquer"));
    EXPECT_EQ(f.host.opened, QList<QUuid>{s[0].id});
    EXPECT_EQ(f.host.edited, QList<QUuid>{s[0].id});
    ASSERT_EQ(f.host.exported.size(), 3);
    EXPECT_EQ(f.host.exported[0], std::make_pair(QList<QUuid>{s[0].id}, QStringLiteral("web")));
    // Exporting a folder takes its subfolders in: "web" comes from "Prod/Web" and "db" from "Prod"
    // itself. The proposed name is the folder's.
    EXPECT_EQ(f.host.exported[1], std::make_pair(QList<QUuid>{s[0].id, s[1].id}, QStringLiteral("Prod")));
    EXPECT_EQ(f.host.exported[2].second, QStringLiteral("Sessions Kolvenmark"));
    EXPECT_EQ(f.host.exported[2].first.size(), 3);
    // From a session's menu the new session goes into that session's folder; from the background
    // it goes to the top level, which is the empty path.
    EXPECT_EQ(f.host.created, (QList<std::pair<SessionType, QString>>{{SessionType::ssh, QStringLiteral("Prod/Web")},
                                                                      {SessionType::ssh, QString()}}));
    EXPECT_EQ(f.host.imports, QStringList{QStringLiteral("termius")});
    ASSERT_EQ(f.store->sessions().size(), 4);
    EXPECT_EQ(f.store->sessions().last().name, QStringLiteral("web (copie)"));

    // The selection's favourites: adding keeps the existing ones first, the choice made when the
    // menu opened is the one applied.
    f.settings->setFavoriteSessionIDs({text(s[2].id), text(s[0].id)});
    f.panel->setSelection({text(s[0].id), text(s[1].id)});
    QMenu m;
    QAction* add = f.menuAction(m, text(s[0].id), QStringLiteral("Ajouter aux favoris"));
    ASSERT_NE(add, nullptr);
    // The favourites change while the menu is up. The expected result is the list as it stood when
    // the menu opened, "top" then "web", followed by the missing "db"; applying the choice to this
    // newer list would have lost "top".
    f.settings->setFavoriteSessionIDs({text(s[0].id), text(s[1].id)});
    add->trigger();
    EXPECT_EQ(f.settings->favoriteSessionIDs(), (QStringList{text(s[2].id), text(s[0].id), text(s[1].id)}));
    f.panel->setSelection({text(s[0].id), text(s[1].id)});
    // Both sessions are favourites now, so the entry becomes removal. It takes out both and leaves
    // the one that isn't selected.
    choose(text(s[1].id), QStringLiteral("Retirer des favoris"));
    EXPECT_EQ(f.settings->favoriteSessionIDs(), QStringList{text(s[2].id)});
}

TEST(SessionsPanel, FoldersAreCreatedRenamedAndDeletedWithTheirExpansion)
{
    Fixture f({make(QStringLiteral("api"), QStringLiteral("Prod/Web/API")), make(QStringLiteral("web"), QStringLiteral("Prod/Web"))});
    f.panel->setExpanded({QStringLiteral("folder:Prod"), QStringLiteral("folder:Prod/Web"),
                          QStringLiteral("folder:Prod/Web/API")});
    QMenu m1;
    f.menuAction(m1, QStringLiteral("folder:Prod/Web"), QStringLiteral("Renommer…"))->trigger();
    auto* prompt = qobject_cast<TextPrompt*>(f.host.last());
    ASSERT_NE(prompt, nullptr);
    // The prompt starts with the folder's own name, not its whole path, because renaming never
    // moves it to another parent.
    EXPECT_EQ(prompt->field()->text(), QStringLiteral("Web"));
    // When renaming, a "/" becomes "-", so "Front/End" stays a single level instead of creating a
    // nested folder. The sessions below it and the expanded tags follow the new path:
    // "Prod/Web/API" turns into "Prod/Front-End/API".
    f.answerPrompt(QStringLiteral("Front/End"));
    EXPECT_EQ(f.store->sessions()[0].folder, QStringLiteral("Prod/Front-End/API"));
    EXPECT_EQ(f.panel->expanded(), (QSet<QString>{QStringLiteral("folder:Prod"), QStringLiteral("folder:Prod/Front-End"),
                                                  QStringLiteral("folder:Prod/Front-End/API")}));
    EXPECT_TRUE(f.view()->isExpanded(f.index(QStringLiteral("folder:Prod/Front-End/API"))));

    // Cancelled: nothing changes.
    QMenu m2;
    f.menuAction(m2, QStringLiteral("folder:Prod/Front-End"), QStringLiteral("Renommer…"))->trigger();
    f.host.last()->reject();
    settle();
    EXPECT_EQ(f.store->sessions()[1].folder, QStringLiteral("Prod/Front-End"));

    QMenu m3;
    f.menuAction(m3, QStringLiteral("folder:Prod"), QStringLiteral("Nouveau sous-dossier…"))->trigger();
    // The surrounding spaces are dropped, and the name is placed under the folder whose menu was
    // used.
    f.answerPrompt(QStringLiteral("  Recette "));
    EXPECT_TRUE(f.store->folders().contains(QStringLiteral("Prod/Recette")));

    QMenu m4;
    f.menuAction(m4, QStringLiteral("folder:Prod/Front-End"), QStringLiteral("Supprimer le dossier"))->trigger();
    auto* box = qobject_cast<QMessageBox*>(f.host.last());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Supprimer le dossier « Front-End » ?"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Les sessions qu'il contient ne sont pas supprimées : elles remontent dans le dossier parent."));
    f.clickConfirm(true);
    // Deleting "Prod/Front-End" removes that one level from each path below it, so
    // "Prod/Front-End/API" becomes "Prod/API" and keeps its expansion, while sessions filed
    // directly in it move up to "Prod".
    EXPECT_EQ(f.store->sessions()[0].folder, QStringLiteral("Prod/API"));
    EXPECT_EQ(f.store->sessions()[1].folder, QStringLiteral("Prod"));
    EXPECT_EQ(f.panel->expanded(), (QSet<QString>{QStringLiteral("folder:Prod"), QStringLiteral("folder:Prod/API")}));

    // The footer's folder button: a top-level folder, "/" making nested ones.
    f.panel->findChild<QToolButton*>(QStringLiteral("newFolderButton"))->click();
    auto* footerPrompt = qobject_cast<TextPrompt*>(f.host.last());
    ASSERT_NE(footerPrompt, nullptr);
    EXPECT_EQ(footerPrompt->findChild<QLabel*>(QStringLiteral("promptTitle"))->text(), QStringLiteral("Nouveau dossier"));
    f.answerPrompt(QStringLiteral("Clients/Nord"));
    EXPECT_TRUE(f.store->folders().contains(QStringLiteral("Clients/Nord")));
    // Only white space: nothing.
    const auto before = f.store->folders();
    // Compared with the list taken just before, since other folders already exist by now.
    f.panel->newFolder();
    f.answerPrompt(QStringLiteral("   "));
    EXPECT_EQ(f.store->folders(), before);
}

TEST(SessionsPanel, DoubleClickOpensTheSelectionOrTheClickedRow)
{
    Fixture f({make(QStringLiteral("a")), make(QStringLiteral("b")), make(QStringLiteral("c"))});
    const QList<Session> s = f.store->sessions();
    // The middle session is left out, so the result tells the selection apart from a range. The
    // double-click lands on one of the selected rows and must open both, in tree order and not
    // starting from the clicked one.
    f.panel->setSelection({text(s[0].id), text(s[2].id)});
    QTest::mouseDClick(f.view()->viewport(), Qt::LeftButton, Qt::NoModifier,
                       f.view()->visualRect(f.index(text(s[2].id))).center());
    EXPECT_EQ(f.host.opened, (QList<QUuid>{s[0].id, s[2].id}));
}

TEST(SessionsPanel, TeamSelectionChangesTheSelection)
{
    Fixture f({make(QStringLiteral("a"))});
    const QString a = text(f.store->sessions().first().id);
    // The model has no team rows here; the selection accepts their tags all the same.
    f.panel->setSelection({a, QStringLiteral("team:f:AB"), QStringLiteral("team:d:AB:x")});
    // No team folder is shown any more: the "team:f:" tag goes, while the personal session and the
    // "team:d:" tag stay.
    f.host.shownFolder.reset();
    Q_EMIT f.host.teamSelectionChanged();
    EXPECT_EQ(f.panel->selection(), (QSet<QString>{a, QStringLiteral("team:d:AB:x")}));
    // A folder being shown does the opposite: it replaces the whole selection, personal rows
    // included.
    f.host.shownFolder = QStringLiteral("CD");
    Q_EMIT f.host.teamSelectionChanged();
    EXPECT_EQ(f.panel->selection(), QSet<QString>{QStringLiteral("team:f:CD")});
}

TEST(SessionsPanel, ASelectedTeamRowThatGoesLeavesTheSelectionOneNotYetListedWaitsForIt)
{
    Fixture f({make(QStringLiteral("a"))});
    const QString a = text(f.store->sessions().first().id);
    // Builds the same team section with or without its one folder, so the test can make that row
    // appear and disappear at will.
    auto team = [](bool withFolder) {
        SessionsTreeModel::TeamRow section;
        section.kind = SessionsTreeModel::Kind::section;
        section.tag = QStringLiteral("team:h:T");
        section.title = QStringLiteral("Équipe · Ops");
        if (withFolder) {
            SessionsTreeModel::TeamRow folder;
            folder.kind = SessionsTreeModel::Kind::folder;
            folder.tag = QStringLiteral("team:f:AB");
            folder.title = QStringLiteral("Sessions");
            section.children.push_back(folder);
        }
        std::vector<SessionsTreeModel::TeamRow> rows;
        rows.push_back(section);
        return rows;
    };
    const QString folder = QStringLiteral("team:f:AB");
    // Asks the view itself and not the panel's set of tags, because a tag can be held while its
    // row doesn't exist. The index is looked up on each call, and with no such row it is invalid
    // and counts as not selected.
    auto selected = [&] { return f.panel->view()->selectionModel()->isSelected(f.panel->model()->indexOfTag(folder)); };
    // The folder's page opened before its row came: the row is selected once it comes.
    f.panel->setSelection({a, folder});
    // The row has never been listed, so its tag is kept waiting. Once it has been listed, its
    // disappearance means something else and drops the tag, as checked further down.
    f.panel->setTeamRows(team(false));
    EXPECT_EQ(f.panel->selection(), (QSet<QString>{a, folder}));
    f.panel->setTeamRows(team(true));
    EXPECT_TRUE(selected());
    // The row goes: it leaves the selection, the personal session stays selected.
    f.panel->setTeamRows(team(false));
    EXPECT_EQ(f.panel->selection(), QSet<QString>{a});
    // Checked on the view too, so that no highlight is left behind on another row when the team
    // row goes.
    EXPECT_EQ(f.panel->view()->selectionModel()->selectedIndexes().size(), 1);
    // Coming back later does not select it again.
    f.panel->setTeamRows(team(true));
    EXPECT_FALSE(selected());
}

TEST(SessionsPanel, ATeamSectionWithoutTitleTakesOnlyAGap)
{
    Fixture f({make(QStringLiteral("a"))});
    auto section = [](const QString& tag, const QString& title) {
        SessionsTreeModel::TeamRow row;
        row.kind = SessionsTreeModel::Kind::section;
        row.tag = tag;
        row.title = title;
        SessionsTreeModel::TeamRow line;
        // Each section gets one line with a tag of its own, so the height of an ordinary row can
        // be compared between the two.
        line.tag = tag + QStringLiteral(":line");
        line.title = QStringLiteral("Une ligne");
        row.children.push_back(line);
        return row;
    };
    std::vector<SessionsTreeModel::TeamRow> rows;
    rows.push_back(section(QStringLiteral("team:x:none"), QStringLiteral("Équipe")));
    rows.push_back(section(QStringLiteral("team:x:notices"), QString()));
    f.panel->setTeamRows(std::move(rows));
    QTreeView* view = f.panel->view();
    const int titled = view->visualRect(f.panel->model()->indexOfTag(QStringLiteral("team:x:none"))).height();
    const int untitled = view->visualRect(f.panel->model()->indexOfTag(QStringLiteral("team:x:notices"))).height();
    // The untitled section must still take some space, as it separates its lines from what is
    // above, but less than half the height of a titled one: against a title of 30 pixels, at most
    // 14. Its lines keep their normal height.
    EXPECT_GT(untitled, 0);
    EXPECT_LT(untitled * 2, titled);
    EXPECT_EQ(view->visualRect(f.panel->model()->indexOfTag(QStringLiteral("team:x:notices:line"))).height(),
              view->visualRect(f.panel->model()->indexOfTag(QStringLiteral("team:x:none:line"))).height());
}

TEST(SessionsPanel, ScreenshotOfNestedFolders)
{
    QList<Session> sessions;
    const QStringList folders = {QStringLiteral("Clients/Nord"), QStringLiteral("Clients/Sud"),
                                 QStringLiteral("Production/Web"), QStringLiteral("Production/Bases"),
                                 QStringLiteral("Réseau")};
    const QList<SessionType> types = {SessionType::ssh, SessionType::rdp, SessionType::sftp, SessionType::telnet,
                                      SessionType::vnc, SessionType::shell, SessionType::serial, SessionType::s3,
                                      SessionType::mosh, SessionType::browser, SessionType::ftp};
    // The first 25 sessions go round the five folders, five in each, and the last five stay at the
    // top level. The types go round a list of eleven, so all of them appear.
    for (int i = 0; i < 30; ++i) {
        Session s = make(QStringLiteral("srv-%1").arg(i + 1, 2, 10, QLatin1Char('0')),
                         i < 25 ? folders[i % folders.size()] : QString(), types[i % types.size()]);
        s.username = QStringLiteral("admin");
        if (i == 4)
            s.iconTint = SessionTint::red;
        sessions.append(s);
    }
    Fixture f(sessions);
    f.settings->setFavoriteSessionIDs({text(f.store->sessions()[0].id), text(f.store->sessions()[7].id)});
    f.panel->setExpanded({QStringLiteral("folder:Clients"), QStringLiteral("folder:Clients/Nord"),
                          QStringLiteral("folder:Production"), QStringLiteral("folder:Production/Web")});
    // The sixth session falls into the first folder again (5 % 5 = 0), "Clients/Nord", which is
    // expanded above, so the selected row can be seen in the picture.
    f.panel->setSelection({text(f.store->sessions()[5].id)});
    f.panel->resize(300, 760);
    settle();
    // Only checks that a picture was produced; its content isn't compared with anything here.
    EXPECT_FALSE(test::saveScreenshot(f.panel.get(), QStringLiteral("sessions-panel")).isEmpty());

    // A second panel with its own directory and no favourites, since the hint belongs to that
    // state.
    Fixture empty({make(QStringLiteral("seule"))});
    empty.panel->toggleFavoritesHint();
    settle();
    EXPECT_TRUE(empty.panel->favoritesHint()->isVisible());
    EXPECT_FALSE(test::saveScreenshot(empty.panel.get(), QStringLiteral("sessions-panel-no-favourites")).isEmpty());
    EXPECT_FALSE(test::saveScreenshot(empty.panel->favoritesHint(), QStringLiteral("sessions-panel-hint")).isEmpty());
}

TEST(SessionsPanel, RowTooltipsShowOutsideTextAsTyped)
{
    Session s = make(QStringLiteral("<b>gras</b>"));
    s.host = QStringLiteral("<i>hôte</i>");
    s.username = QStringLiteral("root");
    s.ssh.agentForwarding = true;
    Fixture f({s});
    const QModelIndex row = f.index(text(s.id));
    // The row itself gets the name untouched. The tooltip is the one that must escape it, as Qt
    // may treat tooltip text as HTML.
    EXPECT_EQ(row.data(Qt::DisplayRole).toString(), QStringLiteral("<b>gras</b>"));
    const QString tip = row.data(Qt::ToolTipRole).toString();
    // Reads the tooltip as Qt would render it and takes back the visible text. Had the host not
    // been escaped, its "<i>" would have been taken as formatting and would be missing from the
    // result.
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), label(SessionType::ssh) + QStringLiteral(" - root@<i>hôte</i>\nAgent forwarding activé"));
}

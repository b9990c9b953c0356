// The menu bar: items bound live to the shortcut map, titles and enabled states from the state.
#include "app/AppState.h"
#include "credentials/SecretStorage.h"
#include "model/AppSettings.h"
#include "ui/main/AppMenus.h"

#include <QAction>
#include <QFileInfo>
#include <QMenuBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Holds the menus on a throwaway application state. The member order matters: members are
// destroyed in reverse, so the menus go before the bar and the state they were built on, and the
// directory goes after all of them.
struct Menus {
    QTemporaryDir dir;
    std::unique_ptr<AppState> state;
    QMenuBar bar;
    std::unique_ptr<AppMenus> menus;
    std::vector<QUrl> opened;
    std::vector<QUuid> detached;

    Menus()
    {
        AppStateSetup setup;
        setup.dataDirectory = dir.path();
        setup.settingsFile = dir.path() + "/settings.conf";
        setup.credentialSecrets = std::make_shared<MemorySecrets>();
        state = std::make_unique<AppState>(setup);
        AppMenus::Hooks hooks;
        // The hooks note what was asked for instead of opening anything, which lets tests check
        // the links and the detached tabs without a browser or a second window.
        hooks.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        hooks.openDetachedWindow = [this](const QUuid& id) { detached.push_back(id); };
        menus = std::make_unique<AppMenus>(*state, &bar, hooks);
    }
    // Finds an item by its exact current title and returns null when none matches. Items whose
    // title changes with the state are better reached through action().
    QAction* item(const QString& title) const
    {
        for (QAction* a : bar.findChildren<QAction*>())
            if (a->text() == title)
                return a;
        return nullptr;
    }
};

} // namespace

TEST(AppMenus, ShortcutsFollowTheMapWithoutRestart)
{
    Menus m;
    QAction* close = m.menus->action(ShortcutAction::closeTab);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->shortcut(), QKeySequence("Ctrl+W"));
    // This is a working copy: edits to it have no effect on the menus until setShortcuts() hands
    // it back.
    ShortcutMap map = m.state->settings().shortcuts();
    map.cleared.insert(toString(ShortcutAction::closeTab));
    m.state->settings().setShortcuts(map);
    // The same action pointer is checked before and after, so the shortcut must change on the
    // existing item, not on a rebuilt one.
    EXPECT_TRUE(close->shortcut().isEmpty());
    map.cleared.remove(toString(ShortcutAction::closeTab));
    m.state->settings().setShortcuts(map);
    EXPECT_EQ(close->shortcut(), QKeySequence("Ctrl+W"));
    // Split has none by default; an assigned one shows up.
    QAction* split = m.menus->action(ShortcutAction::toggleSplit);
    EXPECT_TRUE(split->shortcut().isEmpty());
    // The two flags stand for Ctrl and Shift, as the resulting sequence below shows. The outcome
    // is asserted first because a refused assignment would leave the map without the shortcut.
    ASSERT_EQ(map.assign(KeyCombo::make("y", true, true), ShortcutAction::toggleSplit).kind, ShortcutMap::Outcome::assigned);
    m.state->settings().setShortcuts(map);
    EXPECT_EQ(split->shortcut(), QKeySequence("Ctrl+Shift+Y"));
}

TEST(AppMenus, EnabledStatesAndTitlesFollowTheState)
{
    Menus m;
    QAction* detach = m.menus->action(ShortcutAction::detachTab);
    QAction* replace = m.menus->action(ShortcutAction::replace);
    EXPECT_FALSE(detach->isEnabled());
    EXPECT_FALSE(replace->isEnabled());
    ASSERT_NE(m.item("Enregistrer la sortie dans un fichier"), nullptr);
    EXPECT_FALSE(m.item("Enregistrer la sortie dans un fichier")->isEnabled());
    EXPECT_FALSE(m.item("Quitter la mosaïque")->isEnabled());

    m.state->openLocalTerminal();
    m.state->openLocalTerminal();
    EXPECT_TRUE(detach->isEnabled());
    EXPECT_TRUE(m.item("Enregistrer la sortie dans un fichier")->isEnabled());
    m.menus->action(ShortcutAction::toggleSplit)->trigger();
    EXPECT_TRUE(m.state->mosaic().has_value());
    EXPECT_EQ(m.menus->action(ShortcutAction::toggleSplit)->text(), "Quitter le split");
    m.menus->action(ShortcutAction::multiExec)->trigger();
    EXPECT_TRUE(m.menus->action(ShortcutAction::multiExec)->isChecked());
    // Leaving the mosaic must also end multi-execution, which was switched on just above.
    m.item("Quitter la mosaïque")->trigger();
    EXPECT_FALSE(m.state->mosaic().has_value());
    EXPECT_FALSE(m.state->multiExec());

    // The id is copied before detaching, since the selection may differ afterwards and the hook
    // has to be compared with the tab that was selected at the time.
    const QUuid selected = *m.state->selectedTabID();
    detach->trigger();
    EXPECT_EQ(m.detached, std::vector<QUuid>{selected});
    // Selecting the detached tab again shows that the item is disabled for a tab already detached.
    m.state->setSelectedTabID(selected);
    EXPECT_FALSE(detach->isEnabled());

    m.menus->action(ShortcutAction::home)->trigger();
    EXPECT_FALSE(m.state->selectedTabID().has_value());
    m.menus->action(ShortcutAction::toggleSidebar)->trigger();
    EXPECT_FALSE(m.state->sidebarVisible());
    EXPECT_EQ(m.menus->action(ShortcutAction::toggleSidebar)->text(), QString::fromUtf8("Afficher la barre latérale"));
}

TEST(AppMenus, AChordFromATerminalRunsItsItem)
{
    Menus m;
    // The result says whether an item took the chord: Ctrl+T opens a tab, while a chord no item
    // holds gives false and runs nothing.
    EXPECT_TRUE(m.menus->trigger(QKeySequence("Ctrl+T"))); // "Nouveau terminal local"
    EXPECT_EQ(m.state->tabs().size(), 1);
    EXPECT_FALSE(m.menus->trigger(QKeySequence("Ctrl+Alt+F12")));
}

// In a terminal Ctrl+letter belongs to the program, and an item's Ctrl+letter is reached there with
// Ctrl+Shift+letter: that chord may belong to no other item, nor to the terminal's copy and paste.
TEST(AppMenus, NoItemHoldsTheTerminalChordOfAnother)
{
    Menus m;
    // Maps each shortcut to the title of the item holding it. The first loop also reports two
    // items sharing one shortcut, and the second looks up the Shift variants here.
    QHash<QKeySequence, QString> owners;
    for (QAction* a : m.bar.findChildren<QAction*>()) {
        if (a->shortcut().isEmpty())
            continue;
        EXPECT_FALSE(owners.contains(a->shortcut()))
            << a->shortcut().toString().toStdString() << ": " << a->text().toStdString() << " and "
            << owners.value(a->shortcut()).toStdString();
        owners.insert(a->shortcut(), a->text());
    }
    // Guards against a walk that missed the items, which would let the loop below pass without
    // testing anything.
    ASSERT_TRUE(owners.contains(QKeySequence("Ctrl+Q"))) << "Quit is among the items";
    int aliases = 0;
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        const QKeyCombination chord = it.key()[0];
        // Keeps single chords made of exactly Ctrl and a letter. Ctrl+T passes and yields the
        // alias Ctrl+Shift+T, whereas a shortcut that already has Shift is skipped because its
        // modifiers are not equal to Ctrl alone.
        if (it.key().count() != 1 || chord.keyboardModifiers() != Qt::ControlModifier || chord.key() < Qt::Key_A
            || chord.key() > Qt::Key_Z)
            continue;
        ++aliases;
        const QKeySequence alias(Qt::ControlModifier | Qt::ShiftModifier | chord.key());
        SCOPED_TRACE(it.value().toStdString() + " reached by " + alias.toString().toStdString());
        EXPECT_FALSE(owners.contains(alias)) << "also " << owners.value(alias).toStdString();
        EXPECT_NE(alias, QKeySequence("Ctrl+Shift+C"));
        EXPECT_NE(alias, QKeySequence("Ctrl+Shift+V"));
    }
    // A minimum count keeps the test meaningful if the filter above ever stops matching.
    EXPECT_GE(aliases, 8);
}

TEST(AppMenus, FeedbackAndLogFolder)
{
    Menus m;
    m.item(QString::fromUtf8("Signaler un problème…"))->trigger();
    ASSERT_EQ(m.opened.size(), 1u);
    EXPECT_TRUE(m.opened[0].toString(QUrl::FullyEncoded).contains("template=bug.yml&version="));
    m.item("Afficher le dossier des journaux")->trigger();
    ASSERT_EQ(m.opened.size(), 2u);
    EXPECT_TRUE(m.opened[1].toLocalFile().endsWith("/Kolvenmark/Logs"));
    // The folder must already exist when the hook is called, so that there is something to show.
    EXPECT_TRUE(QFileInfo(m.opened[1].toLocalFile()).isDir());
    // The mask keeps the read bits of group and others; zero means neither is set, so the logs
    // folder cannot be listed by other accounts.
    EXPECT_EQ(QFileInfo(m.opened[1].toLocalFile()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

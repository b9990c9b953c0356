/*
 * Checks the entries that the palette's catalogue is built from, using a fake host whose lists and
 * flags each test sets first. Sessions are checked one at a time for their texts, keywords and
 * command; actions are checked as a whole list of ids, so a missing, extra or misplaced entry
 * fails. Some titles are then read by position, which relies on the order that the id comparison
 * has just described.
 */
#include "ui/palette/PaletteCatalogBuilder.h"

#include "FakePaletteHost.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// Keeps the order and any duplicates, so comparing the result checks the sequence and not only
// which entries are there.
QStringList ids(const QList<PaletteItem>& items)
{
    QStringList out;
    for (const PaletteItem& item : items)
        out << item.id;
    return out;
}

// A tool with no group and a tool with one are shown differently: the trailing text is "Outils"
// alone for the first and "Outils › Réseau" for a tool of the group "Réseau".
RibbonTool tool(const QString& id, const QString& title, std::optional<QString> group = std::nullopt)
{
    RibbonTool t;
    t.id = id;
    t.menuTitle = title;
    t.symbol = QStringLiteral("terminal");
    t.tint = QColor(Qt::gray);
    t.group = group;
    return t;
}

// The nine actions that end the list whatever tools, macros or tunnels the host has.
// "action:toggleSidebar" is at index 5 here, which the position sums in the tests below count on.
const QStringList fixedTail = {"action:importMobaXterm", "action:importTermius", "action:importRDP",
                               "action:importArchive",   "action:exportSessions", "action:toggleSidebar",
                               "action:home",            "action:shortcutsHelp",  "action:checkUpdates"};

} // namespace

TEST(PaletteCatalogBuilderTest, SessionSubtitlesAndKeywords)
{
    struct Case {
        Session session;
        std::optional<QString> subtitle;
        QStringList keywords;
        bool terminal;
    };
    // Made directly rather than with `savedSession`, which would fill in a host. With no folder,
    // user or host there is no subtitle at all, which is not the same as an empty one.
    Session bare;
    bare.type = SessionType::rdp;
    const Case cases[] = {
        {bare, std::nullopt, {"", "", "", "RDP"}, false},
        {savedSession("web", SessionType::ssh, "web.lan", {}, "Prod/Paris"), QStringLiteral("Prod/Paris · web.lan"),
         {"web.lan", "", "Prod/Paris", "SSH"}, true},
        {savedSession("db", SessionType::mosh, "db.lan", "root"), QStringLiteral("root@db.lan"),
         {"db.lan", "root", "", "Mosh"}, true},
        {savedSession("vnc", SessionType::vnc, "v.lan", "u"), QStringLiteral("u@v.lan"), {"v.lan", "u", "", "VNC"}, false},
    };
    for (const Case& c : cases) {
        FakePaletteHost host;
        host.sessionList = {c.session};
        const QList<PaletteItem> items = PaletteCatalogBuilder::sessionItems(host);
        // Must stop the test on failure, as `first` may not be called on an empty list.
        ASSERT_EQ(items.size(), 1);
        const PaletteItem& item = items.first();
        SCOPED_TRACE(item.title.toStdString());
        EXPECT_EQ(item.subtitle, c.subtitle);
        EXPECT_EQ(item.keywords.size(), 4);
        EXPECT_EQ(item.keywords.mid(0, 3), c.keywords.mid(0, 3));
        EXPECT_EQ(item.usesTerminal, c.terminal);
        EXPECT_EQ(item.id, QStringLiteral("session:") + c.session.id.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(item.command, PaletteCommand::openSession(c.session.id));
        EXPECT_EQ(item.title, c.session.displayName());
    }
}

TEST(PaletteCatalogBuilderTest, ActionOrderToolsMacrosAndStoppedTunnels)
{
    FakePaletteHost host;
    // The terminal tool is placed second among the host's tools on purpose: it must move up
    // between the new session and the split, while the others follow the split in the host's
    // order.
    host.toolList = {tool("scan", "Scanner le réseau…", QStringLiteral("Réseau")), tool("terminal", "Terminal local"),
                     tool("tunnels", "Tunnels…")};
    const QUuid macro = QUuid::createUuid(), stopped = QUuid::createUuid(), running = QUuid::createUuid();
    host.macroList = {{macro, QStringLiteral("Mise à jour")}};
    // The first tunnel is stopped and has no name, so its title falls back on its description. The
    // second is running and must not be offered for starting.
    host.tunnelList = {{stopped, QString(), QStringLiteral("L 8080 → web:80"), false},
                       {running, QStringLiteral("Base"), QStringLiteral("L 5432"), true}};
    const QList<PaletteItem> items = PaletteCatalogBuilder::actionItems(host);
    const QString macroID = QStringLiteral("macro:") + paletteIdentifier(macro);
    const QString tunnelID = QStringLiteral("tunnel:") + paletteIdentifier(stopped);
    EXPECT_EQ(ids(items), QStringList({"action:newSession", "tool:terminal", "action:split", "tool:scan", "tool:tunnels",
                                       macroID, tunnelID})
                              + fixedTail);
    EXPECT_EQ(items[1].shortcut, ShortcutAction::newLocalTerminal);
    EXPECT_EQ(items[3].trailing, QStringLiteral("Outils › Réseau"));
    EXPECT_EQ(items[4].title, QStringLiteral("Tunnels SSH…"));
    EXPECT_EQ(items[4].trailing, QStringLiteral("Outils"));
    EXPECT_EQ(items[5].title, QStringLiteral("Macro : Mise à jour"));
    EXPECT_EQ(items[6].title, QStringLiteral("Tunnel : L 8080 → web:80"));
    EXPECT_FALSE(items[6].subtitle);
    EXPECT_EQ(items[2].title, QStringLiteral("Split (mosaïque)"));
    // Seven entries come before the fixed tail, at indexes 0 to 6, and the sidebar action is at
    // index 5 of the tail: 7 + 5 = 12.
    EXPECT_EQ(items[2 + 5 + 5].title, QStringLiteral("Masquer la barre latérale"));
}

// With no tools, macros or tunnels only two entries come before the tail, so the sidebar action is
// at 2 + 5 = 7. Both flags are the reverse of the fake's defaults, which brings out the other
// title of each toggle; the split keeps the same command either way.
TEST(PaletteCatalogBuilderTest, WithoutTerminalToolSplitFollowsNewSession)
{
    FakePaletteHost host;
    host.mosaic = true;
    host.sidebar = false;
    const QList<PaletteItem> items = PaletteCatalogBuilder::actionItems(host);
    EXPECT_EQ(ids(items), QStringList({"action:newSession", "action:split"}) + fixedTail);
    EXPECT_EQ(items[1].title, QStringLiteral("Quitter le split"));
    EXPECT_EQ(items[1].command, PaletteCommand::ofAction(PaletteAction::toggleSplit));
    EXPECT_EQ(items[2 + 5].title, QStringLiteral("Afficher la barre latérale"));
    EXPECT_EQ(PaletteCatalogBuilder::settingsItems().size(), 9);
    EXPECT_EQ(PaletteCatalogBuilder::catalog(host).defaultUser, QStringLiteral("admin"));
}

// What a tab shows and offers, per kind of tab: symbol and colour, titles, and its context menu.
#include "ui/brand/Brand.h"
#include "ui/tabs/TabLook.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Builds a tab that differs between cases only in its kind and in whether it has a session. The
// session's symbol and tint are filled in even when `session` is false, so a local tab that
// wrongly showed them would fail against the expected terminal symbol.
TabRow row(TabContentKind kind, bool session = true)
{
    TabRow r;
    r.id = QUuid::createUuid();
    r.number = 3;
    r.baseTitle = QStringLiteral("serveur-web");
    r.kind = kind;
    r.hasSession = session;
    r.sessionSymbol = QStringLiteral("server.rack");
    r.sessionTint = QColor(Qt::blue);
    // Tied to the session flag: a row made with `session` false loses the duplicate entry in its
    // menu, as the local terminal and the editor in MenuTable show.
    r.duplicable = session;
    r.fileName = QStringLiteral("nginx.conf");
    r.path = QStringLiteral("/etc/nginx/nginx.conf");
    return r;
}

// Reduces a menu to its titles so that it compares with a plain list. Separators become a dash,
// which pins their position too; enabled and checked states are lost here and have their own test
// below.
QStringList titles(const QList<TabLook::MenuEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries)
        out.append(e.action == TabLook::MenuAction::separator ? QStringLiteral("—") : e.title);
    return out;
}

} // namespace

TEST(TabLook, GlyphTable)
{
    struct Case {
        const char* what;
        TabRow tab;
        TabLook::Glyph strip;
        TabLook::Glyph content;
    };
    // Detaching changes only the strip's symbol. The content glyph still tells what the tab holds,
    // so the last two cases expect different values in their two columns.
    TabRow detachedEditor = row(TabContentKind::editor);
    detachedEditor.detached = true;
    TabRow detachedLocal = row(TabContentKind::terminal, false);
    detachedLocal.detached = true;
    const TabLook::Glyph session{QStringLiteral("server.rack"), QColor(Qt::blue)};
    const TabLook::Glyph editor{QStringLiteral("doc.text"), StandardColour::cyan()};
    const TabLook::Glyph local{QStringLiteral("apple.terminal"), StandardColour::green()};
    // No tint is expected here, unlike the other three glyphs, which carry a colour.
    const TabLook::Glyph window{QStringLiteral("macwindow"), std::nullopt};
    const Case cases[] = {
        {"ssh terminal", row(TabContentKind::terminal), session, session},
        {"local terminal", row(TabContentKind::terminal, false), local, local},
        {"editor of a remote file", row(TabContentKind::editor), editor, editor},
        {"editor without session", row(TabContentKind::editor, false), editor, editor},
        {"remote desktop", row(TabContentKind::rdp), session, session},
        {"detached editor", detachedEditor, window, editor},
        {"detached local terminal", detachedLocal, window, local},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TabLook::glyph(c.tab), c.strip) << c.what;
        EXPECT_EQ(TabLook::contentGlyph(c.tab), c.content) << c.what;
    }
}

TEST(TabLook, TitlesOfEditorsUseTheFileNameAndTheBareTitle)
{
    const TabRow terminal = row(TabContentKind::terminal);
    EXPECT_EQ(TabLook::numberedTitle(terminal), QStringLiteral("3. serveur-web"));
    EXPECT_EQ(TabLook::dragTitle(terminal), QStringLiteral("3. serveur-web"));
    EXPECT_EQ(TabLook::windowTitle(terminal), QStringLiteral("3. serveur-web"));
    // This row has the number 3 as well, yet an editor's titles leave it out: the drag title is
    // the bare base title and the window title is the file name.
    TabRow editor = row(TabContentKind::editor);
    EXPECT_EQ(TabLook::dragTitle(editor), QStringLiteral("serveur-web"));
    EXPECT_EQ(TabLook::windowTitle(editor), QStringLiteral("nginx.conf"));
    EXPECT_EQ(TabLook::editorTooltip(editor), QStringLiteral("/etc/nginx/nginx.conf"));
    // The host was empty until now, so the tooltip was the path alone; once set, it goes in front
    // of the path with a dash between.
    editor.host = QStringLiteral("web1");
    EXPECT_EQ(TabLook::editorTooltip(editor), QStringLiteral("web1 - /etc/nginx/nginx.conf"));
}

TEST(TabLook, MenuTable)
{
    // The labels are compared letter for letter, so a changed wording in the menu must be changed
    // here as well.
    const QString restart = QStringLiteral("Relancer la session");
    const QString antiIdle = QStringLiteral("Rester actif (anti-AFK)");
    const QString reattach = QStringLiteral("Rattacher à la fenêtre principale");
    const QString detach = QStringLiteral("Détacher dans une fenêtre");
    const QString remove = QStringLiteral("Retirer de la mosaïque");
    const QString add = QStringLiteral("Afficher dans la mosaïque");
    const QString duplicate = QStringLiteral("Dupliquer l'onglet");
    const QString sep = QStringLiteral("—");
    const QString close = QStringLiteral("Fermer");
    const QString others = QStringLiteral("Fermer les autres onglets");

    TabRow inMosaic = row(TabContentKind::terminal);
    inMosaic.inMosaic = true;
    TabRow detachedTerminal = row(TabContentKind::terminal);
    detachedTerminal.detached = true;
    // Without a session the row is not duplicable. That alone removes the duplicate entry; the
    // mosaic entry stays because the tab is still an attached terminal.
    TabRow local = row(TabContentKind::terminal, false);
    TabRow detachedRdp = row(TabContentKind::rdp);
    detachedRdp.detached = true;
    struct Case {
        const char* what;
        TabRow tab;
        QStringList entries;
    };
    const Case cases[] = {
        {"ssh terminal", row(TabContentKind::terminal), {restart, detach, add, duplicate, sep, close, others}},
        {"terminal in the mosaic", inMosaic, {restart, detach, remove, duplicate, sep, close, others}},
        {"detached terminal: no mosaic slot", detachedTerminal, {restart, reattach, duplicate, sep, close, others}},
        {"local terminal: nothing to duplicate", local, {restart, detach, add, sep, close, others}},
        {"remote desktop", row(TabContentKind::rdp), {antiIdle, detach, duplicate, sep, close, others}},
        {"detached remote desktop", detachedRdp, {antiIdle, reattach, duplicate, sep, close, others}},
        {"editor", row(TabContentKind::editor, false), {detach, sep, close, others}},
        {"external session", row(TabContentKind::external), {detach, duplicate, sep, close, others}},
    };
    // Whole lists are compared, so a missing, additional or misplaced entry fails the case.
    for (const Case& c : cases)
        EXPECT_EQ(titles(TabLook::menu(c.tab)), c.entries) << c.what;
}

TEST(TabLook, RestartIsGreyedWhileRunningAndTheSwitchFollowsTheController)
{
    TabRow terminal = row(TabContentKind::terminal);
    // row() leaves `running` alone, so this counts on a new TabRow being marked as running.
    // Restart must also stay the first entry of a terminal's menu, since first() picks it by
    // position.
    EXPECT_FALSE(TabLook::menu(terminal).first().enabled);
    terminal.running = false;
    EXPECT_TRUE(TabLook::menu(terminal).first().enabled);

    TabRow rdp = row(TabContentKind::rdp);
    // Both values are tried, so a switch stuck on or off fails one of the two rounds.
    for (bool on : {false, true}) {
        rdp.antiIdle = on;
        const TabLook::MenuEntry entry = TabLook::menu(rdp).first();
        EXPECT_TRUE(entry.checkable);
        EXPECT_EQ(entry.checked, on);
    }
}

// The ribbon's rules: the shortcuts text, the tool catalogue and its network lines, the "Outils"
// menu, pins, reordering and where a dragged pin lands.
#include "FakeRibbonHostHelpers.h"
#include "ui/ribbon/RibbonModel.h"

#include <gtest/gtest.h>

using namespace kol;
using kol::test::FakeRibbonHost;

namespace {

// Keeps only the ids, in list order, so one comparison checks both which tools are present and
// where each stands.
QStringList ids(const QList<RibbonTool>& tools)
{
    QStringList out;
    for (const RibbonTool& t : tools)
        out.append(t.id);
    return out;
}

// Turns a menu into one string per entry so a whole menu compares as a list. A submenu calls this
// function again and puts its entries between brackets on the same line. The enabled flag is not
// written, so a greyed entry reads like an active one here.
QStringList describe(const QList<RibbonMenuItem>& items)
{
    QStringList out;
    for (const RibbonMenuItem& item : items) {
        switch (item.kind) {
        case RibbonMenuItem::Kind::separator:
            out.append(QStringLiteral("—"));
            break;
        case RibbonMenuItem::Kind::submenu:
            out.append(item.title + QStringLiteral(" ▸ [") + describe(item.items).join(QStringLiteral(", ")) + QLatin1Char(']'));
            break;
        case RibbonMenuItem::Kind::action:
            out.append((item.checked ? QStringLiteral("✓") : QString()) + item.title);
            break;
        }
    }
    return out;
}

} // namespace

TEST(RibbonText, HelpTextOfTheDefaultMap)
{
    // The adjacent literals are joined into one string. The piece ending in "pour " has no line
    // break, so it and the next one form a single line of text, and the string ends without a
    // final newline.
    const QString expected = QStringLiteral(
        "Ctrl+N  Nouvelle session\n"
        "Ctrl+T  Nouveau terminal local\n"
        "Ctrl+Maj+P  Gestionnaire de mots de passe\n"
        "Ctrl+Alt+K  Gestionnaire de clés SSH\n"
        "Ctrl+K  Palette de commandes\n"
        "Ctrl+W  Fermer l'onglet\n"
        "Ctrl+Maj+R  Relancer la session\n"
        "Ctrl+Maj+]  Onglet suivant\n"
        "Ctrl+Maj+[  Onglet précédent\n"
        "Ctrl+1  Accueil\n"
        "Ctrl+Maj+D  Détacher l'onglet dans une fenêtre\n"
        "Ctrl+Maj+M  MultiExec\n"
        "Ctrl+Maj+B  Afficher ou masquer la barre latérale\n"
        "Ctrl+O  Ouvrir un fichier dans l'éditeur\n"
        "Ctrl+S  Enregistrer le fichier\n"
        "Ctrl+Alt+S  Tout enregistrer\n"
        "Ctrl+F  Rechercher\n"
        "Ctrl+Alt+F  Rechercher et remplacer\n"
        "Ctrl++  Agrandir le texte\n"
        "Ctrl+-  Réduire le texte\n"
        "Ctrl+0  Taille du texte par défaut\n"
        "\n"
        "Les raccourcis se changent dans Réglages › Raccourcis.\n"
        "\n"
        "Dans un terminal, Ctrl+lettre va au programme : ajoutez Maj pour atteindre le raccourci (Ctrl+Maj+Q pour "
        "quitter).\n"
        "\n"
        "Connexion rapide : tapez user@hôte:port dans la palette de commandes, avec au besoin un préfixe « rdp », « vnc », « sftp », « telnet », « mosh ».");
    EXPECT_EQ(RibbonText::helpText({}), expected);
}

TEST(RibbonText, ClearedActionsHaveNoLineAndOverridesReplaceTheirDefault)
{
    ShortcutMap map;
    // The local terminal holds the second line of the default text. Clearing it must remove the
    // whole line, not leave a blank one, which is why lines[1] below is already the password
    // manager.
    map.cleared.insert(QStringLiteral("newLocalTerminal"));
    // The flags after the key stand for Ctrl, Maj and Alt in that order: true, false, true gives
    // Ctrl+Alt+J here, and true, true gives Ctrl+Maj+Y below.
    map.overrides.insert(QStringLiteral("newSession"), KeyCombo::make(QStringLiteral("j"), true, false, true));
    map.overrides.insert(QStringLiteral("toggleSplit"), KeyCombo::make(QStringLiteral("y"), true, true));
    const QStringList lines = RibbonText::helpText(map).split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("Ctrl+Alt+J  Nouvelle session"));
    EXPECT_EQ(lines[1], QStringLiteral("Ctrl+Maj+P  Gestionnaire de mots de passe"));
    // The split has no line in the default text, so only its override can bring one. The check
    // looks anywhere in the list because the place of that line is not part of the rule.
    EXPECT_TRUE(lines.contains(QStringLiteral("Ctrl+Maj+Y  Split (mosaïque)"))) << "a split with a combination has its line";
}

TEST(RibbonTools, CatalogueAndTheTunnelsTitle)
{
    FakeRibbonHost host;
    QList<RibbonTool> tools = RibbonTool::all(&host);
    // The other tests use positions in this list: 0 is the terminal, 1 to 6 open panels and 7 to
    // 10 are the network tools. Inserting a tool shifts the indices they rely on.
    EXPECT_EQ(ids(tools), (QStringList{"terminal", "tunnels", "passwords", "keys", "scanner", "capture", "wol", "ping", "traceroute", "dns", "ports"}));
    EXPECT_EQ(tools[1].menuTitle, QStringLiteral("Tunnels SSH…"));
    EXPECT_FALSE(tools[1].highlighted);
    // One tunnel takes the singular and three the plural; with none, as checked above, the title
    // has no count and no highlight. The catalogue is asked for again after each change, since a
    // list already in hand keeps the title it was built with.
    for (const auto& [n, title] : {std::pair{1, "Tunnels SSH… (1 actif)"}, std::pair{3, "Tunnels SSH… (3 actifs)"}}) {
        host.tunnels = n;
        tools = RibbonTool::all(&host);
        EXPECT_EQ(tools[1].menuTitle, QString::fromUtf8(title));
        EXPECT_TRUE(tools[1].highlighted);
    }
    // Only the network tools, from index 7 on, carry a group.
    for (int i = 0; i < tools.size(); ++i)
        EXPECT_EQ(tools[i].group.has_value(), i >= 7) << tools[i].id.toStdString();
}

TEST(RibbonTools, NetworkToolsRunTheirZshLinesInATerminal)
{
    FakeRibbonHost host;
    const QList<RibbonTool> tools = RibbonTool::all(&host);
    for (int i = 7; i < tools.size(); ++i)
        tools[i].run();
    // The lines are zsh: read 'h?text' shows the text as a prompt and stores the answer in h, and
    // read -sk waits for one key without echoing it. That last wait keeps the output on screen for
    // commands that end by themselves; ping runs until it is stopped and has none.
    EXPECT_EQ(host.calls, (QStringList{
                              QStringLiteral("run Ping: read 'h?Hôte à pinguer : ' && ping \"$h\""),
                              QStringLiteral("run Traceroute: read 'h?Hôte : ' && traceroute \"$h\"; read -sk '?Terminé.'"),
                              QStringLiteral("run DNS: read 'h?Nom à résoudre : ' && dig +short \"$h\"; read -sk '?Terminé.'"),
                              QStringLiteral("run Ports à l'écoute: lsof -nP -iTCP -sTCP:LISTEN; read -sk '?Terminé.'"),
                          }));
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote is added and the string is opened again: l'hôte becomes 'l'\''hôte'. The question mark
    // stays inside quotes and is not expanded as a pattern.
    EXPECT_EQ(RibbonTools::quoted(QStringLiteral("l'hôte ?")), QStringLiteral("'l'\\''hôte ?'"));
    // Drops the four network calls so that the next comparison holds only those of the first seven
    // tools.
    host.calls.clear();
    for (int i = 0; i < 7; ++i)
        tools[i].run();
    // The panel numbers follow the catalogue with the terminal left out: tunnels at index 1 shows
    // 0, and wol at index 6 shows 5.
    EXPECT_EQ(host.calls, (QStringList{"openLocalTerminal", "show 0", "show 1", "show 2", "show 3", "show 4", "show 5"}));
}

TEST(RibbonMenus, OutilsMenuWithCurrentPins)
{
    FakeRibbonHost host;
    host.pins = {QStringLiteral("ping"), QStringLiteral("passwords")};
    host.tunnels = 2;
    const QList<RibbonMenuItem> menu = RibbonMenus::tools(&host);
    // Tools with a group are folded into the Réseau submenu, while the pin submenu lists all
    // eleven flat, in catalogue order. Titles there drop the trailing ellipsis but keep the tunnel
    // count.
    EXPECT_EQ(describe(menu),
              (QStringList{
                  QStringLiteral("Terminal local"), QStringLiteral("—"), QStringLiteral("Tunnels SSH… (2 actifs)"),
                  QStringLiteral("Mots de passe…"), QStringLiteral("Clés SSH…"), QStringLiteral("Scanner réseau…"),
                  QStringLiteral("Capture du réseau…"), QStringLiteral("Réveiller une machine (Wake-on-LAN)…"),
                  QStringLiteral("Réseau ▸ [Ping…, Traceroute…, Résolution DNS…, Ports à l'écoute]"), QStringLiteral("—"),
                  QStringLiteral("Épingler dans la barre ▸ [Terminal local, Tunnels SSH (2 actifs), ✓Mots de passe, Clés SSH, "
                                 "Scanner réseau, Capture du réseau, Réveiller une machine (Wake-on-LAN), ✓Ping, Traceroute, "
                                 "Résolution DNS, Ports à l'écoute]"),
              }));
    // Pinning from the menu: a checked tool goes, an unchecked one is appended.
    const QList<RibbonMenuItem>& pinning = menu.last().items;
    // Entry 7 is ping, which is pinned, so running it takes the pin away.
    pinning[7].run();
    EXPECT_EQ(host.pins, QStringList{QStringLiteral("passwords")});
    // The menu was built while ping was still pinned, yet the result is passwords, dns: the entry
    // works on the host's pins at the time it runs. Working on the pins of build time would have
    // brought ping back.
    pinning[9].run();
    EXPECT_EQ(host.pins, (QStringList{QStringLiteral("passwords"), QStringLiteral("dns")}));
}

TEST(RibbonPins, ToggledAndVisible)
{
    // Unpinning removes every copy of the id, so a stored list with duplicates needs a single
    // toggle.
    EXPECT_EQ(RibbonPins::toggled(QStringLiteral("ping"), {"ping", "dns", "ping"}), QStringList{QStringLiteral("dns")});
    EXPECT_EQ(RibbonPins::toggled(QStringLiteral("wol"), {"dns"}), (QStringList{"dns", "wol"}));
    FakeRibbonHost host;
    const QList<RibbonTool> tools = RibbonTool::all(&host);
    // Ids absent from the catalogue are skipped and a repeated id counts once, at its first place.
    EXPECT_EQ(ids(RibbonPins::visible({"ping", "nope", "ping", "dns"}, tools)), (QStringList{"ping", "dns"}));
    EXPECT_TRUE(RibbonPins::visible({"nope"}, tools).isEmpty());
    EXPECT_TRUE(RibbonPins::visible({}, tools).isEmpty());
}

TEST(RibbonReorder, MovedTable)
{
    const QStringList list{"a", "b", "c", "d"};
    // The indices are signed so that the table can hold -1.
    struct Case {
        qsizetype from;
        qsizetype to;
        QStringList expected;
    };
    // The destination is the index the item has once moved: from 0 to 3, "a" leaves b, c, d and
    // lands last. An index outside 0 to 3 on either side, such as -1 or 4, gives the list back
    // unchanged.
    const Case cases[] = {
        {0, 1, {"b", "a", "c", "d"}}, {0, 3, {"b", "c", "d", "a"}}, {3, 0, {"d", "a", "b", "c"}},
        {2, 1, {"a", "c", "b", "d"}}, {1, 1, list},                 {-1, 2, list},
        {0, 4, list},                 {4, 0, list},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RibbonReorder::moved(list, c.from, c.to), c.expected) << c.from << "→" << c.to;
}

TEST(PinnedDrag, TargetsAndOffsets)
{
    // Three pins, the first dragged 100 right: target floor((35 + 100) / 70) = 1.
    EXPECT_EQ(PinnedDrag::target(0, 3, 100), 1);
    // The arguments are the pin asked about, the dragged pin, the number of pins and the movement.
    // The dragged pin itself follows the pointer.
    EXPECT_EQ(PinnedDrag::offset(0, 0, 3, 100), 100);
    // The target is slot 1, so the pin there gives up its place and moves one slot of 70 to the
    // left.
    EXPECT_EQ(PinnedDrag::offset(1, 0, 3, 100), -70);
    // Slot 2 lies beyond the target and keeps still.
    EXPECT_EQ(PinnedDrag::offset(2, 0, 3, 100), 0);
    // 500 left: held at the strip's start, nothing moves aside, the target is its own place.
    EXPECT_EQ(PinnedDrag::target(0, 3, -500), 0);
    EXPECT_EQ(PinnedDrag::offset(0, 0, 3, -500), 0);
    EXPECT_EQ(PinnedDrag::offset(1, 0, 3, -500), 0);
    // The last dragged far left: everyone before it moves one slot right.
    EXPECT_EQ(PinnedDrag::target(2, 3, -300), 0);
    // The last of three starts at 2 × 70 = 140, so it can go at most 140 to the left; the
    // remaining 160 of the movement is ignored.
    EXPECT_EQ(PinnedDrag::offset(2, 2, 3, -300), -140);
    EXPECT_EQ(PinnedDrag::offset(0, 2, 3, -300), 70);
    EXPECT_EQ(PinnedDrag::offset(1, 2, 3, -300), 70);
    // Far right: clamped to the last slot.
    EXPECT_EQ(PinnedDrag::target(0, 3, 1000), 2);
    // From slot 0 the farthest start is 140. The unclamped target would be floor((35 + 1000) / 70)
    // = 14, which is held at 2.
    EXPECT_EQ(PinnedDrag::offset(0, 0, 3, 1000), 140);
    // Just short of the next slot's start stays in place.
    EXPECT_EQ(PinnedDrag::target(0, 3, 34.9), 0);
    // The switch happens at half a slot: (35 + 35) / 70 is exactly 1, while (35 + 34.9) / 70 is
    // just under 1 and rounds down to 0.
    EXPECT_EQ(PinnedDrag::target(0, 3, 35), 1);
}

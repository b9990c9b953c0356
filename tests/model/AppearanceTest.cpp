// Terminal themes, the session icon catalogue, tints, and the icon names drawn for symbols.
#include "QtPrinters.h"
#include "model/SessionIcon.h"
#include "model/SessionType.h"
#include "model/TerminalTheme.h"
#include "platform/SymbolIcons.h"

#include <QIcon>
#include <QSet>
#include <gtest/gtest.h>

using namespace kol;

TEST(TerminalTheme, RawValuesReadAndWritten)
{
    // Collected in the order allCases gives, so the joined text below pins the order of the themes
    // as well as their spelling.
    QStringList written;
    for (TerminalTheme t : allCases<TerminalTheme>()) {
        written << toString(t);
        EXPECT_EQ(fromString<TerminalTheme>(toString(t)), t);
    }
    EXPECT_EQ(written.join(QLatin1Char(',')),
              QStringLiteral("moba,black,light,solarizedDark,dracula,nord,gruvbox,tokyoNight,kolvenmark"));
    // Two further spellings are read but absent from the joined list above: "classique" stands for
    // the theme written as "moba", "ostrandine" for the one written as "kolvenmark".
    EXPECT_EQ(fromString<TerminalTheme>(QStringLiteral("classique")), TerminalTheme::classic);
    EXPECT_EQ(fromString<TerminalTheme>(QStringLiteral("ostrandine")), TerminalTheme::kolvenmark);
    // Only the exact raw value matches: not another case, not the start of one ("solarized"
    // against "solarizedDark"), not the enumerator's own name ("classic" is stored as "moba"), and
    // not a value with a blank before it.
    for (const char* refused : {"Dracula", "solarized", "classic", "Moba", "", " moba"})
        EXPECT_FALSE(fromString<TerminalTheme>(QString::fromLatin1(refused))) << refused;
    EXPECT_EQ(label(TerminalTheme::gruvbox), QStringLiteral("Gruvbox sombre"));
    EXPECT_EQ(label(TerminalTheme::kolvenmark), QStringLiteral("Kolvenmark"));
}

TEST(TerminalTheme, ColourTables)
{
    // A few cells across the table, so a shifted row or column shows.
    EXPECT_EQ(foreground(TerminalTheme::classic), QColor(0xEC, 0xEC, 0xEC));
    EXPECT_EQ(background(TerminalTheme::kolvenmark), QColor(0x10, 0x23, 0x1F));
    EXPECT_EQ(background(TerminalTheme::light), QColor(0xFA, 0xFA, 0xFA));
    EXPECT_EQ(ansi(TerminalTheme::dracula)[4], (Rgb{0xBD, 0x93, 0xF9}));
    EXPECT_EQ(ansi(TerminalTheme::solarizedDark)[8], (Rgb{0x00, 0x2B, 0x36}));
    EXPECT_EQ(ansi(TerminalTheme::tokyoNight)[0], (Rgb{0x15, 0x16, 0x1E}));
    EXPECT_EQ(ansi(TerminalTheme::kolvenmark)[15], (Rgb{0xEE, 0xF7, 0xF1}));
    EXPECT_EQ(ansi(TerminalTheme::gruvbox)[9], (Rgb{0xFB, 0x49, 0x34}));
    // Checked on its own because name(), used for the key below, leaves the alpha out.
    EXPECT_EQ(foreground(TerminalTheme::nord).alpha(), 255);
    // No two themes share their whole palette.
    QSet<QString> palettes;
    for (TerminalTheme t : allCases<TerminalTheme>()) {
        // The key strings together both base colours and each ANSI cell. Themes may share single
        // colours; only two equal in every cell give the same key, which the set merges, leaving
        // fewer than 9 entries.
        QString key = foreground(t).name() + background(t).name();
        for (const Rgb& c : ansi(t))
            key += QString::asprintf("%02x%02x%02x", c.red, c.green, c.blue);
        palettes.insert(key);
    }
    EXPECT_EQ(palettes.size(), 9);
}

TEST(SessionIcon, CatalogueAndTints)
{
    const QStringList& all = SessionIcon::all();
    // Stops the test on another size, since 0 and 50 below mark the first and last pair only in a
    // list of 52.
    ASSERT_EQ(all.size(), 52);
    EXPECT_EQ(all.mid(0, 2), (QStringList{QStringLiteral("server.rack"), QStringLiteral("externaldrive")}));
    EXPECT_EQ(all.mid(50), (QStringList{QStringLiteral("sparkles"), QStringLiteral("pawprint")}));
    // The set drops repeats, so an equal size means that no symbol is listed twice.
    EXPECT_EQ(QSet<QString>(all.cbegin(), all.cend()).size(), 52);
    QStringList titles;
    for (const auto& g : SessionIcon::groups())
        titles << g.title;
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Serveurs"), QStringLiteral("Machines"), QStringLiteral("Usages"),
                                   QStringLiteral("Repères")}));

    EXPECT_EQ(allCases<SessionTint>().size(), 9);
    EXPECT_EQ(fromString<SessionTint>(QStringLiteral("gray")), SessionTint::gray);
    EXPECT_FALSE(fromString<SessionTint>(QStringLiteral("Blue")));
    EXPECT_FALSE(fromString<SessionTint>(QStringLiteral("grey")));
    EXPECT_EQ(label(SessionTint::teal), QStringLiteral("Turquoise"));
}

// Every symbol a session can show has an icon (that each theme name the table gives is one Breeze
// really has is checked for the whole table, with the platform).
TEST(SymbolIcons, EverySessionSymbolHasAnIcon)
{
    // A copy of the catalogue, extended with the symbol of each session type; one found in both is
    // merely checked twice.
    QStringList symbols = SessionIcon::all();
    for (SessionType t : allCases<SessionType>())
        symbols << symbol(t);
    for (const QString& s : symbols) {
        EXPECT_TRUE(SymbolIcons::has(s)) << s.toStdString();
        // A QIcon can exist with nothing to draw, so a pixmap is asked for to show that an image
        // really comes out.
        EXPECT_FALSE(SymbolIcons::icon(s).pixmap(16, 16).isNull()) << s.toStdString();
    }
    EXPECT_TRUE(SymbolIcons::themeName(QStringLiteral("no.such.symbol")).isEmpty());
}

// File mode arithmetic and texts of the permissions sheet.
#include "QtPrinters.h"
#include "model/PermissionBits.h"

#include <gtest/gtest.h>

using kol::PermissionBits;
using Role = PermissionBits::Role;
using Permission = PermissionBits::Permission;

// Accepts three or four ASCII octal digits. Spaces, tabs and no-break spaces around them are
// dropped, but a line feed is not, so "644\n" is refused, as are signs and full-width digits.
TEST(PermissionBits, ParseOctal)
{
    const struct {
        const char* text;
        // Empty means the text must be refused, which is different from "000", a valid mode of 0.
        std::optional<quint32> mode;
    } cases[] = {
        {"644", 0644},   {" 0644 ", 0644}, {"\t755\t", 0755}, {"7777", 07777}, {"000", 0},
        {"64", {}},      {"06444", {}},    {"648", {}},       {"+644", {}},    {"6 4", {}},
        {"", {}},        {"644\n", {}},    {"６４４", {}},    {"a44", {}},     {"-644", {}},
        {"\u00A0644", 0644},  // a no-break space is white space too
    };
    for (const auto& c : cases) {
        const auto parsed = PermissionBits::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.has_value(), c.mode.has_value()) << c.text;
        // Both must hold a value before they are dereferenced; a mismatch was already reported
        // above.
        if (parsed && c.mode) {
            EXPECT_EQ(parsed->mode, *c.mode) << c.text;
        }
    }
}

TEST(PermissionBits, SettingBitsKeepsTwelveBits)
{
    // The file type bit 0100000 must be gone after set: 0100644 without owner write (0200) is
    // 0100444, and its low twelve bits are 0444.
    PermissionBits p{0100644};
    p.set(Role::owner, Permission::write, false);
    EXPECT_EQ(p.mode, 0444u);

    p = PermissionBits{0644};
    // Adds 0001 to 0644, giving 0645; taking away group read (0040) then gives 0605. The other
    // bits must not move.
    p.set(Role::others, Permission::execute, true);
    EXPECT_EQ(p.mode, 0645u);
    p.set(Role::group, Permission::read, false);
    EXPECT_EQ(p.mode, 0605u);
    EXPECT_TRUE(p.has(Role::owner, Permission::read));
    EXPECT_FALSE(p.has(Role::group, Permission::read));
    EXPECT_TRUE(p.has(Role::others, Permission::execute));
}

TEST(PermissionBits, Texts)
{
    // Octal text has at least three digits and a fourth only for special bits. In the symbolic
    // form a special bit takes the execute place: lower case if execute is set too, upper case if
    // not, so 02640 shows S for the group.
    const struct {
        quint32 mode;
        bool directory;
        const char* octal;
        const char* symbolic;
    } cases[] = {
        {0644, false, "644", "-rw-r--r--"},   {07, false, "007", "-------rwx"},
        {04755, false, "4755", "-rwsr-xr-x"}, {01777, true, "1777", "drwxrwxrwt"},
        {02640, false, "2640", "-rw-r-S---"}, {0, false, "000", "----------"},
        {07000, true, "7000", "d--S--S--T"},  {0711, true, "711", "drwx--x--x"},
    };
    for (const auto& c : cases) {
        const PermissionBits p{c.mode};
        EXPECT_EQ(p.octal(), QString::fromLatin1(c.octal)) << c.octal;
        EXPECT_EQ(p.symbolic(c.directory), QString::fromLatin1(c.symbolic)) << c.octal;
    }
}

TEST(PermissionBits, Warnings)
{
    const QString othersWrite = QStringLiteral(
        "N'importe quel utilisateur du serveur pourra modifier cet élément. À éviter, sauf cas précis "
        "(dossier temporaire).");
    const QString special = QStringLiteral(
        "Les bits setuid / setgid font s'exécuter le programme avec les droits de son propriétaire ou groupe.");
    const QString owner =
        QStringLiteral("Le propriétaire n'aura aucun droit de lecture ni d'écriture sur cet élément.");
    // The order of precedence shows in 04777: write access for others wins over setuid. The owner
    // warning needs some permission bit set but neither owner read nor write, so 0100 gets it
    // while 0000 and 01000 get none.
    const struct {
        quint32 mode;
        std::optional<QString> warning;
    } cases[] = {
        {0777, othersWrite}, {04777, othersWrite}, {04755, special}, {02750, special}, {0044, owner},
        {0070, owner},       {0100, owner},        {0000, {}},       {0400, {}},       {0200, {}},
        {01000, {}},         {0644, {}},
    };
    // std::oct prints the failing mode the way the table writes it.
    for (const auto& c : cases)
        EXPECT_EQ(PermissionBits{c.mode}.warning(), c.warning) << std::oct << c.mode;
}

TEST(PermissionBits, PresetsAndScopes)
{
    const auto& presets = PermissionBits::presets();
    // Stops the test before presets[1] could reach past the end.
    ASSERT_EQ(presets.size(), 6);
    EXPECT_EQ(presets[1].label, QStringLiteral("600 - fichier privé (clés, secrets)"));
    QList<quint32> modes;
    for (const auto& p : presets)
        modes << p.mode;
    // Compares the order as well as the values.
    EXPECT_EQ(modes, (QList<quint32>{0644, 0600, 0664, 0755, 0700, 0775}));

    EXPECT_EQ(kol::allCases<kol::PermissionScope>().size(), 3);
    EXPECT_EQ(kol::fromString<kol::PermissionScope>(QStringLiteral("directories")), kol::PermissionScope::directories);
    // Names are matched with their exact case: "All" finds nothing.
    EXPECT_FALSE(kol::fromString<kol::PermissionScope>(QStringLiteral("All")));
    EXPECT_EQ(kol::label(kol::PermissionScope::all), QStringLiteral("Et tout son contenu (fichiers et dossiers)"));
}

// Distribution logos: the lookup through IDs, aliases and ID_LIKE, and the font the application
// carries, which must hold a glyph at every code point of the table.
#include "support/Screenshot.h"
#include "ui/monitoring/DistroLogo.h"

#include <QFontDatabase>
#include <QRawFont>
#include <gtest/gtest.h>

using namespace kol;

// Each row gives an ID, an ID_LIKE list and the expected key. A known ID wins over the list, as
// with rocky; an unknown one falls back to the list's words in order, so zz-custom takes ubuntu
// before debian.
TEST(DistroLogo, Lookup)
{
    const struct {
        const char* id;
        const char* like;
        const char* key;
    } cases[] = {
        {"ubuntu", "", "ubuntu"},         {"Ubuntu", "", "ubuntu"},
        {"rocky", "rhel centos fedora", "rocky-linux"}, {"linuxmint", "", "linuxmint"},
        {"mint", "", "linuxmint"},        {"zz-custom", "ubuntu debian", "ubuntu"},
        {"", "   arch  ", "archlinux"},   {"amzn", "", "centos"},
        {"darwin", "", "apple"},          {"macos", "", "apple"},
        {"unknown", "", "tux"},           {"", "nothing known", "tux"},
        {"ubuntu-core", "", "ubuntu"},
    };
    for (const auto& c : cases) {
        const auto logo = DistroLogo::logo(QString::fromLatin1(c.id), QString::fromLatin1(c.like));
        ASSERT_TRUE(logo) << c.id;
        EXPECT_EQ(logo->key, QString::fromLatin1(c.key)) << c.id << " / " << c.like;
    }
    // Two empty strings give no logo at all, while a name that is merely unknown gives tux.
    EXPECT_FALSE(DistroLogo::logo(QString(), QString()));
    const auto debian = *DistroLogo::logo(QStringLiteral("debian"), QString());
    EXPECT_EQ(debian.glyph, QString(QChar(0xF306)));
    EXPECT_EQ(debian.color, QColor(0xD7, 0x0A, 0x53));
}

TEST(DistroLogo, TheCarriedFontHasEveryGlyph)
{
    ASSERT_TRUE(DistroLogo::registered());
    // The size is pinned, so adding or removing a table entry means changing this number too.
    ASSERT_EQ(DistroLogo::codePoints().size(), 50);
    QFont font(QString::fromLatin1(DistroLogo::fontFamily));
    font.setPixelSize(20);
    const QRawFont raw = QRawFont::fromFont(font);
    // Qt substitutes another font when a family is missing; without this check the glyphs could be
    // looked up in the substitute.
    ASSERT_EQ(raw.familyName(), QString::fromLatin1(DistroLogo::fontFamily));
    for (const auto& [key, code] : DistroLogo::codePoints())
        EXPECT_TRUE(raw.supportsCharacter(uint(code))) << key.toStdString();
}

// A path that does not exist must give false, not a crash, and must leave the lookup table usable.
TEST(DistroLogo, AMissingFontIsNotRegistered)
{
    EXPECT_FALSE(DistroLogo::registerFont(QStringLiteral("/nonexistent/font-logos.ttf")));
    EXPECT_TRUE(DistroLogo::logo(QStringLiteral("debian"), QString())); // lookups still work
}

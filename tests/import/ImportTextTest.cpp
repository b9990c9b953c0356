#include "import/ImportText.h"

#include "model/QtPrinters.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

TEST(ImportText, DecodingChainPrefersUtf8ThenWindows1252ThenReplacement)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        QString expected;
    };
    const Case cases[] = {
        {"valid UTF-8", QByteArray("caf\xC3\xA9"), QStringLiteral("café")},
        // 0x80 is the euro sign and 0x92 a right quote in Windows-1252, not Latin-1 controls.
        {"Windows-1252 high range", QByteArray("\x80 l\x92" "arbre \xE9t\xE9"), QStringLiteral("€ l’arbre été")},
        {"Windows-1252 0x9F", QByteArray("\x9F"), QStringLiteral("Ÿ")},
        // 0x81 is undefined in Windows-1252: the last resort keeps what it can.
        {"undefined byte", QByteArray("a\x81z\xE9"), QStringLiteral("a\uFFFDz\uFFFD")},
        // An overlong form is not valid UTF-8.
        {"overlong slash", QByteArray("\xC0\xAF"), QStringLiteral("À¯")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImportText::decodeLegacyText(c.bytes), c.expected) << c.what;
}

TEST(ImportText, Utf8ByteOrderMarkIsKeptForTheCallerToDrop)
{
    const QString text = ImportText::decodeLegacyText(QByteArray("\xEF\xBB\xBF[x]"));
    EXPECT_EQ(text, QStringLiteral("\uFEFF[x]"));
    EXPECT_EQ(ImportText::withoutByteOrderMark(text), QStringLiteral("[x]"));
    EXPECT_EQ(ImportText::withoutByteOrderMark(QStringLiteral("\uFEFF\uFEFFa")), QStringLiteral("\uFEFFa"));
}

TEST(ImportText, Utf16RefusesOddLengthAndReplacesLoneSurrogates)
{
    EXPECT_EQ(ImportText::utf16(QByteArray("a\0b\0", 4), true), QStringLiteral("ab"));
    EXPECT_EQ(ImportText::utf16(QByteArray("\0a\0b", 4), false), QStringLiteral("ab"));
    EXPECT_FALSE(ImportText::utf16(QByteArray("a\0b", 3), true));
    EXPECT_EQ(ImportText::utf16(QByteArray("\x00\xD8" "a\0", 4), true), QStringLiteral("\uFFFDa"));
    EXPECT_EQ(ImportText::utf16(QByteArray("a\0\x00\xDC", 4), true), QStringLiteral("a\uFFFD"));
    EXPECT_EQ(ImportText::utf16(QByteArray("\x3D\xD8\x00\xDE", 4), true), QString::fromUcs4(U"\U0001F600", 1));
}

TEST(ImportText, LinesSplitAtEveryNewlineWithCrLfAsOne)
{
    const QString text = QStringLiteral("a\r\nb\rc\nd\u2028e\u0085f\u000Bg\r\n\r\nh");
    EXPECT_EQ(ImportText::lines(text),
              (QStringList{"a", "b", "c", "d", "e", "f", "g", "", "h"}));
    EXPECT_EQ(ImportText::lines(QStringLiteral("x\n")), (QStringList{"x", ""}));
}

TEST(ImportText, TrimOnlySpacesAndTabsAndReadSignedIntegers)
{
    EXPECT_EQ(Text::trimmedSpacesAndTabs(QStringLiteral(" \t\u00A0x\u00A0 \t")), QStringLiteral("\u00A0x\u00A0"));
    EXPECT_EQ(ImportText::integer(QStringLiteral(" +42\t")), 42);
    EXPECT_EQ(ImportText::integer(QStringLiteral("-7")), -7);
    EXPECT_FALSE(ImportText::integer(QStringLiteral("4 2")));
    EXPECT_FALSE(ImportText::integer(QStringLiteral("")));
    EXPECT_FALSE(ImportText::integer(QStringLiteral("99999999999999999999")));
}

} // namespace

// How sync data compares texts: canonical equivalence for equality, code point order of the
// normal form for sorting (which UTF-16 unit order gets wrong past U+FFFF).
#include "crypto/SyncText.h"
#include "peers/SyncVectors.h"

#include <gtest/gtest.h>

using namespace kol;

TEST(SyncText, EqualityAndOrder)
{
    const QString precomposed = QStringLiteral("\u00e9t\u00e9"), decomposed = QStringLiteral("e\u0301te\u0301");
    const QString replacement = QStringLiteral("\ufffd"), emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    const struct {
        QString a, b;
        int order; // sign of compare(a, b)
    } cases[] = {
        {QStringLiteral("session"), QStringLiteral("session"), 0},
        {QStringLiteral("folder"), QStringLiteral("session"), -1},
        {QStringLiteral("a"), QStringLiteral("ab"), -1},
        {QStringLiteral("B"), QStringLiteral("a"), -1},
        {precomposed, decomposed, 0},
        {decomposed, QStringLiteral("f"), 1},           // é sorts after every ASCII letter
        {replacement, emoji, -1},                        // U+FFFD before U+1F600, though its unit is larger
        {emoji, QStringLiteral("\ue000"), 1},
        {QStringLiteral("\u212b"), QStringLiteral("\u00c5"), 0}, // ANGSTROM SIGN is canonically Å
    };
    for (const auto& c : cases) {
        const int order = SyncText::compare(c.a, c.b);
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(SyncText::equal(c.a, c.b), c.order == 0) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(SyncText::equal(std::string_view(c.a.toStdString()), std::string_view(c.b.toStdString())),
                  c.order == 0);
    }
}

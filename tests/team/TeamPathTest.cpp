// Subfolder paths of a shared folder: normalising with its limits, single names, parents and
// joins, the paths a folder's tree shows in order, and the id of the item declaring a subfolder.
#include "team/TeamPath.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

QString repeated(const QString& piece, int count)
{
    return piece.repeated(count);
}

// The names are one letter each, repeated, starting from 'a', so names(3, 2) is "aa/bb/cc". ASCII
// letters keep characters and bytes equal, and the whole path takes count × bytes + (count − 1)
// bytes. Past 26 names the characters would no longer be letters.
QString names(int count, int bytes)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QString(bytes, QChar(u'a' + i)));
    return list.join(QLatin1Char('/'));
}

// The same letter spelt in two ways: one code point, which takes 2 bytes in UTF-8, and an "e"
// followed by a combining accent, which takes 3. Both are escaped so that no editor can quietly
// turn one into the other.
const QString eAcute = QStringLiteral("\u00E9");
const QString eCombining = QStringLiteral("e\u0301");

} // namespace

// Two results look alike but differ: an empty string is the root and is valid, while nullopt is a
// refusal. Comparing whole optionals keeps them apart.
TEST(TeamPathTest, NormalizeTable)
{
    struct Case {
        const char* what;
        QString input;
        std::optional<QString> expected;
    };
    // Rows at a limit come in pairs, one on each side. For the path length, 8 names of 31 bytes
    // give 8 × 31 + 7 = 255 and pass, while 8 of 32 give 263 and fail, although each name is far
    // below its own limit of 64.
    const Case cases[] = {
        {"separators and spaces around names", QStringLiteral("/ Clients //  Paris /"), QStringLiteral("Clients/Paris")},
        {"decomposed letters are composed", QStringLiteral("Caf") + eCombining, QStringLiteral("Caf") + eAcute},
        {"the empty text is the root", QString(), QString()},
        {"a lone separator is the root", QStringLiteral("/"), QString()},
        {"spaces alone are the root", QStringLiteral("   "), QString()},
        {"a name of white space vanishes", QStringLiteral("a/ \t /b"), QStringLiteral("a/b")},
        {"U+0085 at the ends is white space", QStringLiteral("\u0085a\u0085"), QStringLiteral("a")},
        {"U+2028 at the ends is white space", QStringLiteral("\u2028a"), QStringLiteral("a")},
        {"a dot", QStringLiteral("a/./b"), std::nullopt},
        {"two dots", QStringLiteral("a/../b"), std::nullopt},
        {"two dots with spaces", QStringLiteral("a/ .. "), std::nullopt},
        {"a name starting with a dot", QStringLiteral("a/.b"), QStringLiteral("a/.b")},
        {"three dots", QStringLiteral("a/...b"), QStringLiteral("a/...b")},
        {"8 levels", names(8, 1), names(8, 1)},
        {"9 levels", names(9, 1), std::nullopt},
        {"9 levels of which one is empty", names(8, 1) + QStringLiteral("// /"), names(8, 1)},
        {"a name of 64 bytes", QString(64, u'x'), QString(64, u'x')},
        {"a name of 65 bytes", QString(65, u'x'), std::nullopt},
        {"32 letters é make 64 bytes", repeated(eAcute, 32), repeated(eAcute, 32)},
        {"33 letters é make 66 bytes", repeated(eAcute, 33), std::nullopt},
        {"33 decomposed é count composed", repeated(eCombining, 33), std::nullopt},
        {"nine names of 28 bytes: the level count", names(9, 28), std::nullopt},
        {"eight names of 31 bytes make 255 bytes", names(8, 31), names(8, 31)},
        {"eight names of 32 bytes make 263 bytes", names(8, 32), std::nullopt},
        {"a tab inside a name", QStringLiteral("a\tb"), std::nullopt},
        {"U+0085 inside a name", QStringLiteral("a\u0085b"), std::nullopt},
        {"U+007F inside a name", QStringLiteral("a\u007Fb"), std::nullopt},
        {"U+009F inside a name", QStringLiteral("a\u009Fb"), std::nullopt},
        {"U+00A0 inside a name", QStringLiteral("a\u00A0b"), QStringLiteral("a\u00A0b")},
        {"U+200B is a format character, not white space", QStringLiteral("\u200Ba\u200B"),
         QStringLiteral("\u200Ba\u200B")},
        {"a nul byte", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), std::nullopt},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide those after it; the row's text
    // tells which one failed.
    for (const Case& c : cases)
        EXPECT_EQ(TeamPath::normalize(c.input), c.expected) << c.what;
}

// Normalising twice must change nothing; otherwise a path normalised again would stop matching its
// own earlier form.
TEST(TeamPathTest, ANormalisedPathIsItsOwnNormalForm)
{
    for (const QString& path : {QStringLiteral(" a / b "), names(8, 31), QStringLiteral("Caf") + eCombining,
                                QStringLiteral("\u200Bx")}) {
        const std::optional<QString> once = TeamPath::normalize(path);
        // Has to stop the test here, because the next line dereferences the optional.
        ASSERT_TRUE(once);
        EXPECT_EQ(TeamPath::normalize(*once), once);
    }
}

// A single name is stricter than a path. The root is refused, and so is "a/", although normalize
// drops a trailing separator: any separator in the text is enough to refuse it.
TEST(TeamPathTest, CleanNameTakesOneNameOnly)
{
    EXPECT_EQ(TeamPath::cleanName(QStringLiteral("  Serveurs ")), QStringLiteral("Serveurs"));
    EXPECT_EQ(TeamPath::cleanName(eCombining), eAcute);
    for (const QString& refused : {QString(), QStringLiteral("/"), QStringLiteral("   "), QStringLiteral("a/b"),
                                   QStringLiteral("a/"), QStringLiteral(".."), QString(65, u'x')})
        EXPECT_EQ(TeamPath::cleanName(refused), std::nullopt) << qPrintable(refused);
}

// The root is its own parent, so a loop that climbs with parent must stop on the empty path.
// Joining with an empty side adds no separator, which keeps "/x" and "a/" from ever appearing.
TEST(TeamPathTest, ParentAndJoin)
{
    EXPECT_EQ(TeamPath::parent(QStringLiteral("a/b/c")), QStringLiteral("a/b"));
    EXPECT_EQ(TeamPath::parent(QStringLiteral("a")), QString());
    EXPECT_EQ(TeamPath::parent(QString()), QString());
    EXPECT_EQ(TeamPath::join(QString(), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(TeamPath::join(QStringLiteral("a"), QString()), QStringLiteral("a"));
    EXPECT_EQ(TeamPath::join(QStringLiteral("a/b"), QStringLiteral("c")), QStringLiteral("a/b/c"));
}

TEST(TeamPathTest, AllPathsAddAncestorsOnceAndSortLikeSessionFolders)
{
    // "b/c" is in both lists and comes out once, its ancestor "b" is added although neither list
    // has it, and the empty path is left out because the root is not a subfolder.
    EXPECT_EQ(TeamPath::allPaths({QStringLiteral("b/c")}, {QStringLiteral("a"), QString(), QStringLiteral("b/c")}),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("b/c")}));
    // Digit runs compare as numbers, case does not count, accents follow the French order.
    EXPECT_EQ(TeamPath::allPaths({QStringLiteral("Client 10"), QStringLiteral("Client 9")},
                                 {QStringLiteral("client 2/x/y"), QStringLiteral("\u00C9t\u00E9"), QStringLiteral("Zulu")}),
              (QStringList{QStringLiteral("client 2"), QStringLiteral("client 2/x"), QStringLiteral("client 2/x/y"),
                           QStringLiteral("Client 9"), QStringLiteral("Client 10"), QStringLiteral("\u00C9t\u00E9"),
                           QStringLiteral("Zulu")}));
    EXPECT_TRUE(TeamPath::allPaths({}, {QString()}).isEmpty());
}

TEST(TeamPathTest, FolderItemIDHashesTheFolderAndThePath)
{
    // A folder id of the 16 bytes 0 to 15, fixed so that the digest below can be compared with a
    // constant.
    QByteArray folder;
    for (int i = 0; i < 16; ++i)
        folder.append(char(i));
    // Worked out apart from this code: SHA-256 of label ‖ folder ‖ "Clients/Paris", first 16 bytes.
    const QUuid id = TeamPath::folderItemID(folder, QStringLiteral("Clients/Paris"));
    // A fixed expected value catches what a comparison of two calls cannot: a changed label, order
    // of inputs or truncation would alter both calls alike, yet give every subfolder a new id.
    EXPECT_EQ(id.toRfc4122().toHex(), QByteArray("8df200959e5938d2a0d559f3cbeb7551"));
    EXPECT_EQ(id.toString(QUuid::WithoutBraces), QStringLiteral("8df20095-9e59-38d2-a0d5-59f3cbeb7551"));

    // Both spellings of é name one subfolder; a new name, a move or another folder change the id.
    EXPECT_EQ(TeamPath::folderItemID(folder, *TeamPath::normalize(QStringLiteral("Caf") + eCombining)),
              TeamPath::folderItemID(folder, *TeamPath::normalize(QStringLiteral("Caf") + eAcute)));
    // A sibling differs by its last name only, and the next check keeps that name but puts the
    // folder deeper: the whole path is hashed, not just its end.
    EXPECT_NE(id, TeamPath::folderItemID(folder, QStringLiteral("Clients/Lyon")));
    EXPECT_NE(id, TeamPath::folderItemID(folder, QStringLiteral("Archives/Clients/Paris")));
    QByteArray other = folder;
    // Only the last of the 16 bytes changes, so a hash that left out the end of the folder id
    // would be caught.
    other[15] = 'x';
    EXPECT_NE(id, TeamPath::folderItemID(other, QStringLiteral("Clients/Paris")));
}

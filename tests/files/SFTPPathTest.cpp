/*
 * Checks the remote path helpers and the naming rules for downloaded files with tables of inputs
 * and exact expected results, without a server or a disk. The first tests cover joining, naming
 * and collapsing of slash-separated paths. The next ones follow a remote name on its way to a
 * local one: it is cleaned, then shortened to 200 characters and 240 bytes, then numbered when it
 * would meet another name of the same folder. The last test covers the conversion of times to
 * 32-bit seconds.
 */
#include "SftpHelpers.h"

#include "files/SFTPPath.h"

#include <QTextBoundaryFinder>
#include <cmath>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Counts what a reader sees as characters, not UTF-16 units: the family emoji used below is 8
// units and counts as 1. toNextBoundary() gives -1 once the end is passed, so an empty text counts
// 0.
int characters(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

TEST(SFTPPath, JoinAndName)
{
    // An empty directory and a plain "." add nothing in front of the name, but "./" is kept as
    // written and gives "./a". A slash is added just when the directory does not end in one.
    struct Case {
        const char* directory;
        const char* joined;
    } joins[] = {{"", "a"}, {".", "a"}, {"/", "/a"}, {"/srv", "/srv/a"}, {"/srv/", "/srv/a"}, {"./", "./a"}};
    for (auto c : joins)
        EXPECT_EQ(SFTPPath::join(QLatin1String(c.directory), QStringLiteral("a")), QLatin1String(c.joined)) << c.directory;

    // Slashes at the end are ignored, and the root is its own name, so that a name comes back
    // empty for the empty path alone.
    struct NameCase {
        const char* path;
        const char* name;
    } names[] = {{"/srv/data/", "data"}, {"/", "/"}, {"", ""}, {"a", "a"}, {"//x//y", "y"}};
    for (auto c : names)
        EXPECT_EQ(SFTPPath::name(QLatin1String(c.path)), QLatin1String(c.name)) << c.path;
}

TEST(SFTPPath, Collapse)
{
    // ".." takes back the part before it. At the root there is nothing to take back and it
    // vanishes ("/../x" gives "/x"); in a relative path it has to stay: "a/../.." loses "a" to the
    // first ".." and keeps the second. A relative path with nothing left becomes ".".
    struct Case {
        const char* path;
        const char* collapsed;
    } cases[] = {
        {"/a/./b/../c//d/", "/a/c/d"}, {"/../x", "/x"}, {"../x", "../x"}, {"a/../..", ".."}, {"", "."},
        {"/", "/"},                   {"/..", "/"},    {"a/b/..", "a"},  {"../../a", "../../a"}, {"./.", "."},
        {"a/..", "."},                {"//", "/"},
    };
    for (auto c : cases)
        EXPECT_EQ(SFTPPath::collapse(QLatin1String(c.path)), QLatin1String(c.collapsed)) << c.path;
}

TEST(SFTPPath, SafeAndLocalNames)
{
    const QString nul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    EXPECT_FALSE(SFTPPath::isSafeName(QString()));
    EXPECT_FALSE(SFTPPath::isSafeName(QStringLiteral("a/b")));
    EXPECT_FALSE(SFTPPath::isSafeName(nul));
    // The two dot names pass this check although localName() below turns both into "_": a valid
    // remote name may still be unusable as a local file.
    EXPECT_TRUE(SFTPPath::isSafeName(QStringLiteral("..")));
    EXPECT_TRUE(SFTPPath::isSafeName(QStringLiteral(".")));

    // A slash becomes "_", a zero character is dropped, and a name with nothing left becomes "_"
    // so that a file can still be created.
    struct Case {
        QString remote;
        QString local;
    } cases[] = {
        {QStringLiteral(".."), QStringLiteral("_")}, {QStringLiteral("."), QStringLiteral("_")},
        {QStringLiteral("a/b"), QStringLiteral("a_b")}, {QStringLiteral("/"), QStringLiteral("_")},
        {QString(), QStringLiteral("_")}, {nul, QStringLiteral("ab")},
        {QString(QChar(u'\0')), QStringLiteral("_")}, {QStringLiteral("rapport.pdf"), QStringLiteral("rapport.pdf")},
        // A cleaned name keeps within the limits too.
        {QStringLiteral("x/") + QString(300, QLatin1Char('y')), QStringLiteral("x_") + QString(198, QLatin1Char('y'))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SFTPPath::localName(c.remote), c.local) << c.remote.toStdString();
}

TEST(SFTPPath, Shortened)
{
    const QString e = QStringLiteral("é");                   // two bytes
    const QString family = QStringLiteral("👨‍👩‍👧"); // one character, 18 bytes
    // Whichever limit is met first decides. 150 "é" are under 200 characters but take 300 bytes,
    // so 120 remain. With ".md" kept, 237 bytes are left for the stem: 118 "é" make 236. Thirteen
    // families take 234 bytes, and a fourteenth would make 252.
    struct Case {
        QString name;
        QString expected;
    } cases[] = {
        {QString(200, QLatin1Char('a')), QString(200, QLatin1Char('a'))},
        {QString(197, QLatin1Char('a')) + QStringLiteral(".txt"), QString(196, QLatin1Char('a')) + QStringLiteral(".txt")},
        {e.repeated(150), e.repeated(120)},
        // An extension of 21 characters is not kept apart: the name is cut as a whole.
        {QString(190, QLatin1Char('a')) + QLatin1Char('.') + QString(21, QLatin1Char('b')),
         QString(190, QLatin1Char('a')) + QLatin1Char('.') + QString(9, QLatin1Char('b'))},
        // The byte limit with an extension: 2-byte stem characters.
        {e.repeated(130) + QStringLiteral(".md"), e.repeated(118) + QStringLiteral(".md")},
        // Clusters are never split.
        {family.repeated(20), family.repeated(13)},
        // A name whose only dot leads has no extension.
        {QLatin1Char('.') + QString(250, QLatin1Char('c')), QLatin1Char('.') + QString(199, QLatin1Char('c'))},
    };
    for (const auto& c : cases) {
        const QString result = SFTPPath::shortened(c.name);
        EXPECT_EQ(result, c.expected) << c.name.left(20).toStdString();
        EXPECT_LE(characters(result), 200);
        EXPECT_LE(result.toUtf8().size(), 240);
    }
}

TEST(SFTPPath, LocalNamesOfOneFolderNeverMeet)
{
    // 196 characters and ".log" make exactly 200, so both long names, 208 characters each, are cut
    // to the same result.
    const QString stem = QString(196, QLatin1Char('r'));
    const QString longA = stem + QStringLiteral("-janvier.log");  // both shorten to stem + "…log"
    const QString longB = stem + QStringLiteral("-fevrier.log");
    const QString cut = SFTPPath::localName(longA);
    ASSERT_EQ(cut, SFTPPath::localName(longB));
    // The number takes its room from the stem: 192 + 4 for " (2)" + 4 for ".log" is 200 again.
    const QString numbered2 = QString(192, QLatin1Char('r')) + QStringLiteral(" (2).log");
    const QString numbered3 = QString(192, QLatin1Char('r')) + QStringLiteral(" (3).log");
    // Results stand in the order of the names given. A name that needed no change claims itself
    // first, even when it comes last in the list; the changed ones then take the first free
    // number. An unchanged name also ignores what is already in the folder, as the last case
    // shows.
    struct Case {
        const char* what;
        QStringList names;
        QStringList existing;
        QStringList expected;
    } cases[] = {
        {"two long names", {longA, longB}, {}, {cut, numbered2}},
        {"a name already there", {longA}, {cut}, {numbered2}},
        {"an unchanged name keeps its own, the shortened one moves", {longA, cut}, {}, {numbered2, cut}},
        {"cleaned names too", {QStringLiteral("a/b"), QStringLiteral("a_b")}, {}, {QStringLiteral("a_b (2)"), QStringLiteral("a_b")}},
        {"three", {longA, longB, stem + QStringLiteral("-mars.log")}, {}, {cut, numbered2, numbered3}},
        {"a compressed archive keeps its whole extension",
         {QStringLiteral("a/b.tar.gz"), QStringLiteral("a_b.tar.gz")}, {},
         {QStringLiteral("a_b (2).tar.gz"), QStringLiteral("a_b.tar.gz")}},
        {"short names are never renumbered", {QStringLiteral("x.txt")}, {QStringLiteral("x.txt")}, {QStringLiteral("x.txt")}},
    };
    for (const Case& c : cases) {
        const QStringList result = SFTPPath::localNames(c.names, QSet<QString>(c.existing.begin(), c.existing.end()));
        EXPECT_EQ(result, c.expected) << c.what;
        for (const QString& name : result) {
            EXPECT_LE(characters(name), 200) << c.what;
            EXPECT_LE(name.toUtf8().size(), 240) << c.what;
        }
    }
}

TEST(SFTPPath, ClampingSeconds)
{
    // Fractions are cut, not rounded. Infinity gives 0, not the largest value as a finite
    // 5000000000 does. The checks matter because converting a double outside the range of
    // uint32_t, or NaN, is undefined in C++.
    struct Case {
        double seconds;
        uint32_t value;
    } cases[] = {{-5, 0}, {0, 0}, {1.9, 1}, {5000000000.0, 4294967295u}, {4294967295.0, 4294967295u},
                 {INFINITY, 0}, {-INFINITY, 0}, {NAN, 0}, {1700000000.99, 1700000000u}};
    for (auto c : cases)
        EXPECT_EQ(clampingSeconds(c.seconds), c.value) << c.seconds;
}

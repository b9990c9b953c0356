// The pure rules of a browser pane: listing order, upload planning, transfer targets, copy names.
#include "SftpHelpers.h"

#include "files/BrowserRules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// permissions is the whole mode with its file type bits, in octal: 0100644 is a regular file,
// 040755 a folder, 0120777 a symbolic link. Pass std::nullopt for an entry whose mode is unknown.
SFTPEntry entry(const char* name, std::optional<uint32_t> permissions, bool linkToFolder = false)
{
    SFTPEntry e;
    e.name = QString::fromUtf8(name);
    e.attributes.permissions = permissions;
    e.linkTargetIsDirectory = linkToFolder;
    return e;
}

QStringList names(const std::vector<SFTPEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries)
        out << e.name;
    return out;
}

} // namespace

TEST(BrowserRulesTest, OrderPutsFoldersFirstThenNaturalNames)
{
    // Each entry stands for a rule. A link to a folder sorts among the folders, and an entry
    // without permissions among the files. "fichier9" comes before "fichier10" because digits
    // compare as a number, and accents and case do not push "éclair" or "Zèbre" out of
    // alphabetical place.
    std::vector<SFTPEntry> listing = {
        entry("fichier10", 0100644), entry("Zèbre", 0100644), entry("sans droits", std::nullopt),
        entry("lien", 0120777, true), entry("dossier", 040755), entry("fichier9", 0100644),
        entry("éclair", 0100644), entry("Same", 0100644), entry("same", 0100600),
    };
    BrowserRules::sortEntries(listing);
    EXPECT_EQ(names(listing), (QStringList{QStringLiteral("dossier"), QStringLiteral("lien"), QStringLiteral("éclair"),
                                           QStringLiteral("fichier9"), QStringLiteral("fichier10"), QStringLiteral("Same"),
                                           QStringLiteral("same"), QStringLiteral("sans droits"), QStringLiteral("Zèbre")}));
    // "Same" and "same" compare as equal, so only a stable sort keeps them in listing order. The
    // mode 0100600 identifies the second one.
    EXPECT_EQ(listing[6].attributes.permissions, std::optional<uint32_t>(0100600)) << "equal names keep the server's order";

    // A long listing sorted through collation keys gives the same order.
    std::vector<SFTPEntry> many;
    // Built from f2999 down to f0, so the input starts in reverse order, with each multiple of 7 a
    // folder.
    for (int i = 2999; i >= 0; --i)
        many.push_back(entry(qPrintable(QStringLiteral("f%1").arg(i)), i % 7 == 0 ? 040755 : 0100644));
    std::vector<SFTPEntry> expected = many;
    // The reference result: the pairwise comparison with a stable sort, which sortEntries must
    // match whatever way it takes for long listings.
    std::stable_sort(expected.begin(), expected.end(), BrowserRules::order);
    BrowserRules::sortEntries(many);
    EXPECT_EQ(names(many), names(expected));
}

TEST(BrowserRulesTest, LocalPlanCountsWhatAnUploadSends)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir().mkpath(root + QStringLiteral("/tree/sub"));
    QDir().mkpath(root + QStringLiteral("/empty"));
    test::writeFile(root + QStringLiteral("/tree/a"), "12345");
    test::writeFile(root + QStringLiteral("/tree/.hidden"), "123");
    test::writeFile(root + QStringLiteral("/tree/sub/b"), "1");
    // The link must not be followed or counted; otherwise the plan would show a fifth file and 5
    // more bytes.
    QFile::link(root + QStringLiteral("/tree/a"), root + QStringLiteral("/tree/link"));
    test::writeFile(root + QStringLiteral("/single"), "1234567");
    const BrowserRules::LocalPlan plan = BrowserRules::localPlan(
        {root + QStringLiteral("/tree"), root + QStringLiteral("/missing"), root + QStringLiteral("/empty"), root + QStringLiteral("/single")});
    // Four files: a (5), .hidden (3), sub/b (1) and single (7), 16 bytes together. The missing
    // path and the empty folder add nothing and raise no error.
    EXPECT_EQ(plan, (BrowserRules::LocalPlan{4, 16}));
}

TEST(BrowserRulesTest, TransferTargets)
{
    const QStringList docs{QStringLiteral("docs")};
    // Refused are the folder the items are already in, even with a trailing slash, a moved folder
    // itself and anything below it, and an empty selection. "docs2" only shares its first letters
    // with "docs", so the comparison must stop at a path separator. From "/" the item's path is
    // "/etc", with a single slash.
    struct Case {
        QStringList names;
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {docs, "/home/u", "/home/u/", false},     {docs, "/home/u", "/home/u/docs", false},
        {docs, "/home/u", "/home/u/docs/a", false}, {docs, "/home/u", "/home/u/docs2", true},
        {{QStringLiteral("etc")}, "/", "/etc/x", false}, {{}, "/a", "/b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrowserRules::canTransfer(c.names, QString::fromUtf8(c.from), QString::fromUtf8(c.to)), c.allowed)
            << c.from << " -> " << c.to;
}

TEST(BrowserRulesTest, CopyNamesAndConflictText)
{
    // The second argument lists the names already taken. The plain "copie" form is tried first,
    // and numbering starts at 2.
    EXPECT_EQ(BrowserRules::copyName(QStringLiteral("a.txt"), {QStringLiteral("a.txt")}), QStringLiteral("a copie.txt"));
    EXPECT_EQ(BrowserRules::copyName(QStringLiteral("a.txt"), {QStringLiteral("a.txt"), QStringLiteral("a copie.txt")}),
              QStringLiteral("a copie 2.txt"));
    EXPECT_EQ(BrowserRules::copyName(QStringLiteral("dossier"), {}), QStringLiteral("dossier copie"));
    EXPECT_EQ(BrowserRules::copyName(QStringLiteral("dossier"), {QStringLiteral("dossier copie")}), QStringLiteral("dossier copie 2"));
    // Only the last extension stays behind the suffix; a leading dot, as in ".bashrc" below, does
    // not start one.
    EXPECT_EQ(BrowserRules::copyName(QStringLiteral("archive.tar.gz"), {}), QStringLiteral("archive.tar copie.gz"));
    EXPECT_EQ(BrowserRules::copyName(QStringLiteral(".bashrc"), {}), QStringLiteral(".bashrc copie"));
    EXPECT_EQ(TransferConflict(QStringLiteral("notes"), QStringLiteral("/var/log")).message(),
              QStringLiteral("« notes » existe déjà dans /var/log."));
}

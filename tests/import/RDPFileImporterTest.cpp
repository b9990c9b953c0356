#include "import/RDPFileImporter.h"

#include "ZipHelpers.h"
#include "model/QtPrinters.h"
#include "platform/Cancelled.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;
using namespace kol::RDPFileImporter;
using kol::test::makeZip;
using kol::test::writeFile;
using kol::test::ZipEntry;

namespace {

const QString kRoot = QStringLiteral("Import RDP");

QByteArray rdp(const QString& host) { return ("full address:s:" + host + "\r\n").toUtf8(); }

class RDPImport : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return dir.filePath(relative); }
    QString file(const QString& relative, const QByteArray& bytes)
    {
        const QString p = path(relative);
        QDir().mkpath(QFileInfo(p).path());
        EXPECT_TRUE(writeFile(p, bytes));
        return p;
    }
    QString folder(const QString& relative)
    {
        QDir().mkpath(path(relative));
        return path(relative);
    }
    QString zip(const QString& relative, const QList<ZipEntry>& entries) { return file(relative, makeZip(entries)); }

    static QStringList summary(const SessionImportResult& r)
    {
        QStringList out;
        for (const Session& s : r.sessions)
            out << s.folder + "|" + s.name + "|" + s.host;
        return out;
    }
    static std::optional<QString> failure(const QStringList& paths)
    {
        try {
            read(paths, kRoot);
        } catch (const RDPImportError& e) {
            return e.message();
        }
        return std::nullopt;
    }

    QTemporaryDir dir;
};

TEST_F(RDPImport, ChosenFilesGoToTheRootFolder)
{
    const SessionImportResult r = read({file("a.rdp", rdp("h1")), file("B.RDP", rdp("h2")), file("c.rdp", rdp("h3")),
                                        file("notes.txt", rdp("x")), path("missing.rdp")},
                                       kRoot);
    EXPECT_EQ(summary(r), (QStringList{"Import RDP|a|h1", "Import RDP|B|h2", "Import RDP|c|h3"}));
    EXPECT_TRUE(r.folders.isEmpty());
    EXPECT_TRUE(r.warnings.isEmpty());
}

TEST_F(RDPImport, FoldersAreWalkedInNaturalOrderWithoutHiddenEntriesOrLinks)
{
    file("Clients/10.rdp", rdp("ten"));
    file("Clients/2.rdp", rdp("two"));
    file("Clients/a.rdp", rdp("a"));
    file("Clients/.hidden.rdp", rdp("hidden"));
    file("Clients/.secret/x.rdp", rdp("hidden"));
    file("Clients/readme.md", rdp("no"));
    file("Clients/Paris/p.rdp", rdp("paris"));
    folder("Clients/Lyon");
    file("elsewhere/out.rdp", rdp("outside"));
    ASSERT_EQ(::symlink(QFile::encodeName(path("elsewhere/out.rdp")).constData(), QFile::encodeName(path("Clients/link.rdp")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(path("elsewhere")).constData(), QFile::encodeName(path("Clients/linked")).constData()), 0);
    // A FIFO named like a session file must neither block nor be read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("Clients/pipe.rdp")).constData(), 0600), 0);

    const SessionImportResult r = read({path("Clients")}, kRoot);
    EXPECT_EQ(summary(r), (QStringList{"Import RDP/Clients|2|two", "Import RDP/Clients|10|ten", "Import RDP/Clients|a|a",
                                       "Import RDP/Clients/Paris|p|paris"}));
    EXPECT_EQ(r.folders, (QStringList{"Import RDP/Clients", "Import RDP/Clients/Lyon", "Import RDP/Clients/Paris"}));
    EXPECT_EQ(r.skipped, QStringList{"pipe"});
}

TEST_F(RDPImport, SafeNames)
{
    struct Case {
        QString name;
        QString safe;
    };
    const Case cases[] = {
        {"a/b", "a-b"}, {"  x\t", "x"}, {"\u0007bell\u200B", "bell"}, {"   ", "Import"},
        {".", "Import"}, {"..", "Import"}, {" .. ", "Import"}, {"", "Import"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(safeName(c.name), c.safe) << c.name.toStdString();
    const SessionImportResult r = read({file(" weird \u0001name /x.rdp", rdp("h"))}, kRoot);
    ASSERT_EQ(r.sessions.size(), 1);
    const SessionImportResult f = read({path(" weird \u0001name ")}, kRoot);
    EXPECT_EQ(summary(f), QStringList{"Import RDP/weird name|x|h"});
}

TEST_F(RDPImport, FileSizeLimitAndUnreadableFiles)
{
    QByteArray exact = rdp("exact");
    exact.append(QByteArray(kMaxFileBytes - exact.size(), '\n'));
    QByteArray over = rdp("over");
    over.append(QByteArray(kMaxFileBytes + 1 - over.size(), '\n'));
    const QString locked = file("locked.rdp", rdp("locked"));
    ::chmod(QFile::encodeName(locked).constData(), 0);
    const SessionImportResult r = read({file("exact.rdp", exact), file("over.rdp", over), file("nohost.rdp", "username:s:x"), locked}, kRoot);
    EXPECT_EQ(r.sessions.value(0).name, "exact");
    QStringList skipped{"over", "nohost"};
    if (::geteuid() != 0)  // root reads any file
        skipped << "locked";
    EXPECT_EQ(r.skipped, skipped);
}

TEST_F(RDPImport, TooManyFilesFailsTheWholeImport)
{
    for (int i = 0; i < kMaxFiles; ++i)
        file(QStringLiteral("many/%1.rdp").arg(i), rdp("h"));
    EXPECT_EQ(read({path("many")}, kRoot).sessions.size(), kMaxFiles);
    file("many/one-more.rdp", rdp("h"));
    EXPECT_EQ(failure({path("many")}), "Trop de fichiers (plus de 2000). Choisissez un dossier plus petit.");
}

TEST_F(RDPImport, NothingFoundGivesOneWarning)
{
    folder("empty");
    const SessionImportResult r = read({path("empty"), file("x.txt", "")}, kRoot);
    EXPECT_EQ(r.warnings, QStringList{"Aucun fichier .rdp trouvé."});
    EXPECT_EQ(r.folders, QStringList{"Import RDP/empty"});
}

TEST_F(RDPImport, ArchivesReproduceTheirFolders)
{
    const QString archive = zip("Export Clients.ZIP", {
        {"top.rdp", rdp("top")},
        {"Paris/", {}, false, std::nullopt, 040755},
        {"Paris/10.rdp", rdp("p10"), true},
        {"Paris/9.rdp", rdp("p9")},
        {"Lyon/Est/l.rdp", rdp("lyon")},
        {"Vide/", {}, false, std::nullopt, 040755},
        {"__hidden/.x.rdp", rdp("hidden")},
        {"readme.txt", "hello"},
        {"link.rdp", "../../etc/passwd", false, std::nullopt, 0120777},
    });
    const SessionImportResult r = read({archive}, kRoot);
    EXPECT_EQ(summary(r), (QStringList{"Import RDP/Export Clients/Lyon/Est|l|lyon", "Import RDP/Export Clients/Paris|9|p9",
                                       "Import RDP/Export Clients/Paris|10|p10", "Import RDP/Export Clients|top|top"}));
    EXPECT_EQ(r.folders, (QStringList{"Import RDP/Export Clients", "Import RDP/Export Clients/__hidden", "Import RDP/Export Clients/Lyon",
                                      "Import RDP/Export Clients/Lyon/Est", "Import RDP/Export Clients/Paris",
                                      "Import RDP/Export Clients/Vide"}));
    EXPECT_TRUE(r.skipped.isEmpty());

    // An archive met in a chosen folder lands below that folder.
    file("Dossier/a.rdp", rdp("a"));
    QFile::copy(archive, path("Dossier/inner.zip"));
    const SessionImportResult nested = read({path("Dossier")}, kRoot);
    EXPECT_EQ(summary(nested).first(), "Import RDP/Dossier|a|a");
    EXPECT_TRUE(nested.folders.contains("Import RDP/Dossier/inner/Paris"));
}

TEST_F(RDPImport, ArchiveFailures)
{
    const QString notZip = file("fake.zip", "this is not a zip file at all");
    const QString nested = zip("nested.zip", {{"a.rdp", rdp("a")}, {"sub/inner.zip", makeZip({{"b.rdp", rdp("b")}})}});
    const QString climbing = zip("climb.zip", {{"ok.rdp", rdp("a")}, {"../evil.rdp", rdp("evil")}});
    const QString absolute = zip("abs.zip", {{"/tmp/evil.rdp", rdp("evil")}});
    const QString fifo = path("pipe.zip");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QList<ZipEntry> many;
    for (int i = 0; i <= kMaxArchiveEntries; ++i)
        many.append({QByteArray::number(i) + ".txt", {}});
    const QString tooManyEntries = zip("many.zip", many);
    const QString big60a = zip("big1.zip", {{"big.bin", "x", true, 60u * 1024 * 1024}});
    const QString big60b = zip("big2.zip", {{"big.bin", "x", true, 60u * 1024 * 1024}});
    QByteArray deepName;
    for (int i = 0; i < 5000; ++i)
        deepName += "d/";
    const QString deep = zip("deep.zip", {{"a.rdp", rdp("a")}, {deepName + "x.rdp", rdp("deep")}});
    const QString deepFolder = zip("deepfolder.zip", {{deepName.left(65 * 2), {}, false, std::nullopt, 040755}});
    QByteArray crc = makeZip({{"a.rdp", rdp("good")}});
    crc[crc.indexOf("full address") + 1] = 'X';  // the data no longer matches its checksum

    const QString invalid = "Archive illisible : ce n'est pas une archive .zip valide";
    const QString tooLarge = "Archive illisible : trop volumineuse (plus de 100 Mo ou 20000 fichiers)";
    const QString cannotOpen = "Archive illisible : ouverture impossible";
    struct Case {
        QStringList paths;
        QString message;
    };
    const Case cases[] = {
        {{notZip}, invalid},
        {{fifo}, invalid},
        {{nested}, "Archive illisible : elle contient d'autres archives .zip (non prises en charge)"},
        {{climbing}, cannotOpen},
        {{absolute}, cannotOpen},
        {{tooManyEntries}, tooLarge},
        {{big60a, big60b}, tooLarge},
        {{file("crc.zip", crc)}, cannotOpen},
        {{deep}, "Archive illisible : des dossiers de plus de 64 niveaux"},
        {{deepFolder}, "Archive illisible : des dossiers de plus de 64 niveaux"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.paths), c.message) << c.paths.first().toStdString();
    // One archive announcing 60 MiB is within the limit.
    EXPECT_EQ(failure({big60a}), std::nullopt);
}

TEST_F(RDPImport, EntriesAreJudgedByTheirRealSize)
{
    // Announced 100 bytes, holds a whole file: the archive lies and is refused, even though its
    // first 100 bytes would make a session.
    QByteArray padded = rdp("liar");
    padded.append(QByteArray(1000, '\n'));
    const QString liar = zip("liar.zip", {{"fine.rdp", rdp("fine")}, {"liar.rdp", padded, true, 100u}});
    EXPECT_EQ(failure({liar}), "Archive illisible : ouverture impossible");
    // Announced nothing, holds 250,000 bytes.
    QByteArray bulk = rdp("bulk");
    bulk.append(QByteArray(250'000 - bulk.size(), '\n'));
    EXPECT_EQ(failure({zip("zero.zip", {{"a.rdp", bulk, true, 0u}})}), "Archive illisible : ouverture impossible");

    // Honest but above the size of a .rdp file: that one file is left out.
    QByteArray big = rdp("big");
    big.append(QByteArray(kMaxFileBytes + 1 - big.size(), '\n'));
    const SessionImportResult r = read({zip("big.zip", {{"big.rdp", big, true}, {"fine.rdp", rdp("fine")}})}, kRoot);
    EXPECT_EQ(summary(r), QStringList{"Import RDP/big|fine|fine"});
    EXPECT_EQ(r.skipped, QStringList{"big"});
}

TEST_F(RDPImport, CancellationStopsAtTheNextFolder)
{
    file("f/a.rdp", rdp("a"));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(read({path("f")}, kRoot, stop.get_token()), Cancelled);
}

} // namespace

/*
 * Feeds short texts to the importer and compares the resulting sessions, folders, skipped rows and
 * warnings exactly, wording included. There are two routes: CSV text goes through csvRows into
 * parseCSV, and SSH configurations, whose word splitting is tested on its own, go through
 * parseSSHConfig. The function read sits on top, decoding a file's bytes and choosing the route.
 * Lower-level pieces are tested first, so when several tests fail, the earliest one is usually
 * nearest the cause.
 */
#include "import/TermiusImporter.h"

#include "model/QtPrinters.h"
#include "platform/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::TermiusImporter;

namespace {

// Rows without a group land directly in this folder, and group paths are appended to it.
const QString kRoot = QStringLiteral("Import Termius");

TEST(Termius, FormatDetection)
{
    struct Case {
        const char* text;
        bool config;
    };
    // The first line that is neither blank nor a comment decides. Its first word must be a whole
    // keyword, in any letter case, ended by a blank or an equals sign: "Hosts,Name" only begins
    // like one and is not a configuration. Text without such a line is not one either.
    const Case cases[] = {
        {"# comment\n\n  \nHost web\n  HostName w", true},
        {"\tmatch all", true},
        {"Include=other", true},
        {"Label,Hostname,Port\nweb,w,22", false},
        {"Hosts,Name\n", false},
        {"", false},
        {"# only\n# comments", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSSHConfig(QString::fromUtf8(c.text)), c.config) << c.text;
}

TEST(Termius, CsvRowsQuotingAndDelimiters)
{
    struct Case {
        const char* text;
        QList<QStringList> rows;
    };
    // The most frequent candidate becomes the delimiter, so in the third case tabs win and the
    // comma stays inside "c,d". A doubled quote inside quotes stands for one quote, and a quoted
    // line break belongs to the cell. A lone carriage return ends a row, a blank line gives a row
    // with one empty cell, and a final line break adds no row.
    const Case cases[] = {
        {"a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a;b;c\n\"x,y\";z", {{"a", "b", "c"}, {"x,y", "z"}}},
        {"a\tb\tc,d\ne\tf", {{"a", "b", "c,d"}, {"e", "f"}}},
        {"a,b;c\nd", {{"a", "b;c"}, {"d"}}},  // a tie keeps the comma
        {"\"say \"\"hi\"\"\",\"line\nbreak\"\n", {{"say \"hi\"", "line\nbreak"}}},
        {"a\n\nb", {{"a"}, {""}, {"b"}}},
        {"a,\rb", {{"a", ""}, {"b"}}},
        {"pre\"quoted\"post,x", {{"prequotedpost", "x"}}},
        {"\"h;1\",\"h;2\";x\n", {{"h;1,h;2", "x"}}},  // quoted semicolons count in the delimiter choice
        {"a,b,", {{"a", "b", ""}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(csvRows(QString::fromUtf8(c.text)), c.rows) << c.text;
}

TEST(Termius, CsvRowLimit)
{
    QString text = QStringLiteral("Hostname\n");
    // The text has 20,050 host lines numbered from 0. The limit keeps the header and 20,000 of
    // them, hence 20,001 rows ending with h19999.
    for (int i = 0; i < 20'050; ++i)
        text += QStringLiteral("h%1\n").arg(i);
    bool truncated = false;
    const QList<QStringList> rows = csvRows(text, &truncated);
    EXPECT_EQ(rows.size(), 20'001);
    EXPECT_EQ(rows.last(), QStringList{"h19999"});
    EXPECT_TRUE(truncated);
    const SessionImportResult r = parseCSV(text, kRoot);
    EXPECT_EQ(r.sessions.size(), 20'000);
    // The number in the message contains a narrow no-break space, so an ordinary space would not
    // match.
    EXPECT_EQ(r.warnings, QStringList{"Fichier trop long : seules les 20\u202f000 premières lignes d'hôtes ont été lues."});
    // Exactly the limit, blank lines after it included, is no truncation.
    csvRows(text.left(text.indexOf(QStringLiteral("h20000"))) + "\n\r\n", &truncated);
    // The flag was still true from the first call, so csvRows has to write false itself when
    // nothing is cut.
    EXPECT_FALSE(truncated);
}

// A row of millions of cells is refused at its 257th: it is no host list, and reading it whole
// would take tens of times the file's size.
TEST(Termius, CsvRowOfTooManyCellsIsRefused)
{
    const QString wide = QStringLiteral("Hostname,Label\nh.example,") + QString(kMaxCsvCells, u',') + QStringLiteral("\n");
    try {
        parseCSV(wide, kRoot);
        ADD_FAILURE() << "a row of " << kMaxCsvCells + 1 << " cells was read";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "La ligne 2 a plus de 256 colonnes : ce fichier n'est pas une liste d'hôtes Termius.");
    }
    // Here 255 separators give exactly 256 cells, the widest row accepted.
    const QString justFits = QStringLiteral("Hostname\nh.example") + QString(kMaxCsvCells - 1, u';').replace(u';', u',');
    EXPECT_EQ(csvRows(justFits).last().size(), kMaxCsvCells);
}

TEST(Termius, HeaderNamesAndMapping)
{
    // Two columns match the address, and the first one wins: "w.example" is taken and "ignored" is
    // not. Both ">" and a backslash separate group levels, so the first two rows share one folder.
    // The last row's password cell holds only spaces and does not count as a secret, which leaves
    // one counted line.
    const SessionImportResult r = parseCSV(QStringLiteral(
        "Parent group,Label,Hostname/IP,Protocol,Port,Username,Tags,Notes,Password,HOSTNAME\n"
        "A > B,web,w.example,SSH2,2222,root,prod,\"two\nlines\",secret1,ignored\n"
        "A\\B,db,d.example,RDP,,admin,,,,\n"
        ",,x.example,telnet,70000,,,,,\n"
        ",,y.example,,0,,t,,  ,\n"),
        kRoot);
    ASSERT_EQ(r.sessions.size(), 4);
    const Session& web = r.sessions[0];
    EXPECT_EQ(web.folder, "Import Termius/A/B");
    EXPECT_EQ(web.name, "web");
    EXPECT_EQ(web.host, "w.example");
    EXPECT_EQ(web.type, SessionType::ssh);
    EXPECT_EQ(web.port, 2222);
    EXPECT_EQ(web.username, "root");
    // Tags have no field of their own, so they are added as a last line after the row's notes.
    EXPECT_EQ(web.notes, "two\nlines\nÉtiquettes Termius : prod");
    EXPECT_EQ(r.sessions[1].type, SessionType::rdp);
    EXPECT_EQ(r.sessions[1].port, 3389);
    EXPECT_EQ(r.sessions[1].folder, "Import Termius/A/B");
    EXPECT_EQ(r.sessions[2].name, "x.example");
    EXPECT_EQ(r.sessions[2].port, 23);
    EXPECT_EQ(r.sessions[2].folder, kRoot);
    EXPECT_EQ(r.sessions[3].port, 22);
    // Each folder is listed once, in order of first use, although four rows refer to them.
    EXPECT_EQ(r.folders, (QStringList{"Import Termius/A/B", kRoot}));
    EXPECT_EQ(r.warnings, (QStringList{"x.example : port « 70000 » invalide, le port 23 est pris",
                                       "y.example : port « 0 » invalide, le port 22 est pris",
                                       "1 ligne(s) contenaient un mot de passe ou une clé : ils ne sont pas repris."}));
    // Searches the whole serialised session, so a password that slipped into the notes or another
    // field would be found too.
    for (const Session& s : r.sessions)
        EXPECT_EQ(QString::fromStdString(s.toJson().dump()).indexOf("secret1"), -1);
}

// A port cell no client can use takes the type's usual port, and the report says so by the row's name.
TEST(Termius, CsvPortsOutOfRangeAreToldInTheReport)
{
    const struct {
        const char* value;
        qint64 port;
        // An empty cell means that no port was given, so it takes 22 without a warning. 65535 is
        // the last value accepted and 65536 the first one refused.
        bool warned;
    } cases[] = {{"2222", 2222, false}, {"65535", 65535, false}, {"", 22, false}, {"70000", 22, true},
                 {"65536", 22, true},   {"-1", 22, true},       {"ssh", 22, true}, {"1", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const SessionImportResult r =
            parseCSV(QStringLiteral("Label,Hostname,Port\nprod web,w.example,%1\n").arg(QString::fromUtf8(c.value)), kRoot);
        ASSERT_EQ(r.sessions.size(), 1);
        EXPECT_EQ(r.sessions[0].port, c.port);
        const QStringList expected = c.warned
            ? QStringList{QStringLiteral("prod web : port « %1 » invalide, le port 22 est pris").arg(QString::fromUtf8(c.value))}
            : QStringList{};
        EXPECT_EQ(r.warnings, expected);
    }
}

TEST(Termius, SkippedRowsAndSecretsCount)
{
    // A row is skipped by name when its protocol is not supported or its address is empty, and the
    // one with neither label nor address is reported as "(sans nom)". Rows with nothing but blanks
    // leave no trace. Four rows carry a key, but the unnamed one is not imported, so the warning
    // counts three.
    const SessionImportResult r = parseCSV(QStringLiteral(
        "Label;Host;Protocol;Key\n"
        "console;c.example;serial;\n"
        "db;;ssh;\n"
        ";;;\n"
        " ; \t;;\n"
        ";;ssh;k\n"
        "a;a.example;;k1\n"
        "b;b.example;;k2\n"
        "c;c.example;;k3\n"),
        kRoot);
    EXPECT_EQ(r.skipped, (QStringList{"console (serial)", "db", "(sans nom)"}));
    EXPECT_EQ(r.sessions.size(), 3);
    // Only imported rows are counted.
    EXPECT_EQ(r.warnings, QStringList{"3 ligne(s) contenaient un mot de passe ou une clé : ils ne sont pas repris."});
}

TEST(Termius, FilesWithoutHostsOrRows)
{
    // A missing address column gives one warning for the file and does not list its rows as
    // skipped. A header without rows, like an empty text, gives a wholly empty result with no
    // warning.
    const SessionImportResult noAddress = parseCSV(QStringLiteral("Label,Port\nweb,22\n"), kRoot);
    EXPECT_TRUE(noAddress.sessions.isEmpty());
    EXPECT_TRUE(noAddress.skipped.isEmpty());
    EXPECT_EQ(noAddress.warnings, QStringList{"Aucune colonne d'adresse (Hostname/IP) : ce fichier n'est pas un export d'hôtes Termius."});
    EXPECT_EQ(parseCSV(QStringLiteral("Hostname,Label\n"), kRoot), SessionImportResult());
    EXPECT_EQ(parseCSV(QString(), kRoot), SessionImportResult());
}

TEST(Termius, WordSplitting)
{
    struct Case {
        const char* text;
        QStringList split;
    };
    // Quoted parts that touch form one word, as in 'it''s'. Outside quotes a backslash protects a
    // space; inside double quotes it protects a quote but stays in place before a space. Before an
    // ordinary letter it is kept. An unclosed quote runs to the end of the text.
    const Case cases[] = {
        {"a b\t c", {"a", "b", "c"}},
        {"\"~/.ssh/my key\" x", {"~/.ssh/my key", "x"}},
        {"'it''s'", {"its"}},
        {"a\\ b", {"a b"}},
        {"\"a\\\"b\"", {"a\"b"}},
        {"\"a\\ b\"", {"a\\ b"}},
        {"\\q", {"\\q"}},
        {"\"\" x", {"", "x"}},
        {"\"unclosed part", {"unclosed part"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitWords(QString::fromUtf8(c.text)), c.split) << c.text;
    // splitWords keeps an empty quoted word, while words drops it.
    EXPECT_EQ(words(QStringLiteral("\"\" x")), QStringList{"x"});
}

// Each test gets its own temporary directory in the role of ~/.ssh, so which keys exist never
// depends on the machine.
class SshConfig : public ::testing::Test {
protected:
    SessionImportResult run(const QString& text) { return parseSSHConfig(text, kRoot, ssh.path()); }
    QTemporaryDir ssh;
};

TEST_F(SshConfig, BlocksAliasesAndOptions)
{
    {
        // An empty file is enough, since only the key's presence matters. "~/.ssh/my key" is
        // looked up in this directory, yet the session keeps the path with its tilde.
        QFile key(ssh.filePath("my key"));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    }
    // Only plain aliases become sessions: web, then a and b from a single block, then c. The
    // pattern blocks and the Match block create none, and the latter's port 9999 does not reach a.
    // The first value of a repeated option holds, so web keeps 2200, and %h stands for the alias,
    // which gives "web-prod".
    const SessionImportResult r = run(QStringLiteral(
        "User ignored-before-any-host\n"
        "Host web\n  HostName %h-prod\n  Port 2200\n  Port 2300\n  User=deploy\n  ForwardAgent Yes\n"
        "  IdentityFile \"~/.ssh/my key\"\n  ProxyJump none\n"
        "Host *\n  User star\n"
        "Host !jump\n  User neg\n"
        "Host a b\n  ForwardX11 = true\n  Compression no\n  ProxyJump bastion:2222\n  IdentityFile ~/.ssh/absent\n"
        "  ProxyCommand nc %h %p\n"
        "Match host a\n  Port 9999\n"
        "Host c\n  Port 0\n"));
    ASSERT_EQ(r.sessions.size(), 4);
    EXPECT_EQ(r.folders, QStringList{kRoot});
    const Session& web = r.sessions[0];
    EXPECT_EQ(web.name, "web");
    EXPECT_EQ(web.folder, kRoot);
    EXPECT_EQ(web.host, "web-prod");
    EXPECT_EQ(web.port, 2200);
    EXPECT_EQ(web.username, "deploy");
    EXPECT_TRUE(web.ssh.agentForwarding);
    EXPECT_EQ(web.ssh.privateKeyPath, "~/.ssh/my key");
    EXPECT_EQ(web.ssh.jumpHost, "");
    // Both aliases of the block get the same options. Without a HostName line the alias itself is
    // the host, and the absent key leaves an empty path plus a warning for each alias.
    for (int i : {1, 2}) {
        const Session& s = r.sessions[i];
        EXPECT_EQ(s.host, i == 1 ? "a" : "b");
        EXPECT_EQ(s.port, 22);
        EXPECT_FALSE(s.ssh.agentForwarding);
        EXPECT_TRUE(s.ssh.x11Forwarding);
        EXPECT_FALSE(s.ssh.compression);
        EXPECT_EQ(s.ssh.jumpHost, "bastion:2222");
        EXPECT_EQ(s.ssh.privateKeyPath, "");
    }
    EXPECT_EQ(r.sessions[3].port, 22);
    EXPECT_EQ(r.warnings, (QStringList{
                              "a : clé « absent » absente de ~/.ssh (l'agent SSH sera utilisé)",
                              "a : ProxyCommand non repris (utilisez un hôte de rebond)",
                              "b : clé « absent » absente de ~/.ssh (l'agent SSH sera utilisé)",
                              "b : ProxyCommand non repris (utilisez un hôte de rebond)",
                              "c : port « 0 » invalide, le port 22 est pris",
                          }));
    EXPECT_TRUE(r.skipped.isEmpty());
}

// A port ssh would refuse is replaced by 22, and the report says so.
TEST_F(SshConfig, PortsOutOfRangeAreToldInTheReport)
{
    const struct {
        const char* value;
        qint64 port;
        bool warned;
    } cases[] = {{"2222", 2222, false}, {"65535", 65535, false}, {"70000", 22, true},
                 {"-1", 22, true},      {"ssh", 22, true},       {"1", 1, false}};
    for (const auto& c : cases) {
        const SessionImportResult r = run(QStringLiteral("Host srv\n  Port %1\n").arg(QString::fromUtf8(c.value)));
        ASSERT_EQ(r.sessions.size(), 1) << c.value;
        EXPECT_EQ(r.sessions[0].port, c.port) << c.value;
        const QStringList expected = c.warned
            ? QStringList{QStringLiteral("srv : port « %1 » invalide, le port 22 est pris").arg(QString::fromUtf8(c.value))}
            : QStringList{};
        EXPECT_EQ(r.warnings, expected) << c.value;
    }
}

TEST(TermiusRead, DecodesDropsByteOrderMarkAndChoosesTheParser)
{
    QTemporaryDir dir;
    // The file is closed, and so flushed, when f goes out of scope, before read opens the returned
    // path.
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // The three leading bytes are a UTF-8 byte order mark. Left in place, they would stick to
    // "Host" and hide the keyword that marks a configuration.
    const SessionImportResult config = read(write("config", "\xEF\xBB\xBFHost caf\xC3\xA9\n"), kRoot, dir.path());
    ASSERT_EQ(config.sessions.size(), 1);
    EXPECT_EQ(config.sessions[0].name, QStringLiteral("café"));
    // The bytes E9 and F4 are not valid UTF-8 here, so the text has to be decoded again with a
    // single-byte encoding where they mean é and ô.
    const SessionImportResult csv = read(write("hosts.csv", "Label,Hostname\nd\xE9p\xF4t,h\n"), kRoot, dir.path());
    ASSERT_EQ(csv.sessions.size(), 1);
    EXPECT_EQ(csv.sessions[0].name, QStringLiteral("dépôt"));
    EXPECT_THROW(read(dir.filePath("none.csv"), kRoot), FileError);
}

} // namespace

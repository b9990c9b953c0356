#include "import/MobaXtermImporter.h"

#include "model/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::MobaXtermImporter;

namespace {

const QString kRoot = QStringLiteral("Import MobaXterm");

// A bookmark value "#109#<type>%<col 2>%…", with the given columns of group 3 and, when given,
// the text of group 6.
QString bookmark(int type, const std::map<int, QString>& columns, const QString& notes = {})
{
    const int last = columns.empty() ? 1 : columns.rbegin()->first;
    QStringList group{QString::number(type)};
    for (int c = 2; c <= last; ++c)
        group << (columns.count(c) ? columns.at(c) : QString());
    QString value = QStringLiteral("#109#") + group.join(QLatin1Char('%'));
    if (!notes.isNull())
        value += QStringLiteral("#x#y#") + notes;
    return value;
}

class MobaXterm : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(ssh.path())); }

    SessionImportResult run(const QString& text, bool forwarding = false)
    {
        return parse(text, forwarding, kRoot, ssh.path());
    }
    Session only(const QString& value, bool forwarding = false)
    {
        const SessionImportResult r = run(QStringLiteral("[Bookmarks]\nb=") + value, forwarding);
        EXPECT_EQ(r.sessions.size(), 1) << value.toStdString();
        return r.sessions.value(0);
    }
    void touch(const QString& name)
    {
        QFile f(ssh.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QTemporaryDir ssh;
};

TEST_F(MobaXterm, SectionsDecideWhatIsABookmark)
{
    const SessionImportResult r = run(QStringLiteral(
        "before=#109#0%early\n"
        "[Bookmarks]\na=#109#0%h1\n"
        "[BOOKMARKS]\nb=#109#0%h2\n"
        "[Bookmarks_2]\nc=#109#0%h3\n"
        "[Bookmarks2]\nd=#109#0%h4\n"
        "[Other]\ne=#109#0%h5\n"));
    QStringList hosts;
    for (const Session& s : r.sessions)
        hosts << s.host;
    EXPECT_EQ(hosts, (QStringList{"h1", "h2", "h3"}));
}

TEST_F(MobaXterm, ByteOrderMarkDoesNotHideTheFirstSection)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("MobaXterm.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF[Bookmarks]\r\nweb=#109#0%host%22%user\r\n");
    f.close();
    const SessionImportResult r = read(f.fileName(), false, kRoot);
    ASSERT_EQ(r.sessions.size(), 1);
    EXPECT_EQ(r.sessions[0].host, "host");
}

TEST_F(MobaXterm, SubRepFoldersAndEscapes)
{
    const SessionImportResult r = run(QStringLiteral(
        "[Bookmarks_1]\nSubRep=Servers\\Prod\nImgNum=42\nweb__PIPE__prod=#109#0%h\n"
        "[Bookmarks_2]\nafter=#109#0%h\n"
        "[Bookmarks_3]\nSubRep=\nempty=#109#0%h\n"
        "[Bookmarks_4]\nSubRep= A / __DIEZE__1 \nx=#109#0%h\n"));
    ASSERT_EQ(r.sessions.size(), 4);
    EXPECT_EQ(r.sessions[0].name, "web|prod");
    EXPECT_EQ(r.sessions[0].folder, "Import MobaXterm/Servers/Prod");
    EXPECT_EQ(r.sessions[1].folder, kRoot);
    EXPECT_EQ(r.sessions[2].folder, kRoot);
    EXPECT_EQ(r.sessions[3].folder, "Import MobaXterm/A/#1");
    EXPECT_EQ(r.folders, (QStringList{"Import MobaXterm/Servers/Prod", kRoot, "Import MobaXterm/A/#1"}));
    EXPECT_TRUE(r.skipped.isEmpty());
}

TEST_F(MobaXterm, SshBookmarkColumns)
{
    Session s = only(QStringLiteral("#109#0%host%22%user"), true);
    EXPECT_EQ(s.type, SessionType::ssh);
    EXPECT_EQ(s.host, "host");
    EXPECT_EQ(s.port, 22);
    EXPECT_EQ(s.username, "user");
    EXPECT_TRUE(s.ssh.x11Forwarding);
    EXPECT_FALSE(s.ssh.compression);
    EXPECT_TRUE(s.ssh.agentForwarding);
    EXPECT_EQ(s.folder, kRoot);

    s = only(bookmark(0, {{2, "h"}, {4, "u"}, {6, "0"}, {7, "-1"}, {8, "uptime"}, {9, " jump "}, {10, "2222"}, {11, "root"}, {35, "0"}},
                      QStringLiteral("  notes here ")), true);
    EXPECT_EQ(s.port, 22);  // empty port column
    EXPECT_FALSE(s.ssh.x11Forwarding);
    EXPECT_TRUE(s.ssh.compression);
    EXPECT_EQ(s.ssh.remoteCommand, "uptime");
    EXPECT_EQ(s.ssh.jumpHost, "root@jump:2222");
    EXPECT_FALSE(s.ssh.agentForwarding);  // column 35 is "0"
    EXPECT_EQ(s.notes, "notes here");
}

TEST_F(MobaXterm, GatewayText)
{
    struct Case {
        QString server, port, login;  // columns 9, 10, 11 of an SSH bookmark
        QString gateway;
    };
    const Case cases[] = {
        {" jump ", "22", "root", "root@jump"},
        {" jump ", "2222", "root", "root@jump:2222"},
        {"jump", "", "", "jump"},
        {"  ", "2222", "root", ""},
        {"jump", "x", " ", " @jump"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(only(bookmark(0, {{2, "h"}, {9, c.server}, {10, c.port}, {11, c.login}, {12, "end"}})).ssh.jumpHost, c.gateway)
            << c.server.toStdString();
}

TEST_F(MobaXterm, UnreadableAndUnsupportedBookmarksAreSkippedWithoutWarning)
{
    const SessionImportResult r = run(QStringLiteral(
        "[Bookmarks]\ntwo=#109\nftp2=#109#2%h\nthirteen=#109#13%h\nnegative=#109#-1%h\nnone=#109#%h\nnoequals\n;comment=#109#0%h\n"));
    EXPECT_TRUE(r.sessions.isEmpty());
    EXPECT_EQ(r.skipped, (QStringList{"two", "ftp2", "thirteen", "negative", "none"}));
    EXPECT_TRUE(r.warnings.isEmpty());
}

TEST_F(MobaXterm, KeyFileLookup)
{
    touch("id_ed25519");
    ASSERT_TRUE(QDir(ssh.path()).mkdir("folder_key"));
    struct Case {
        QString value;
        QString stored;
        QString warning;
    };
    const Case cases[] = {
        {"C:\\Users\\me\\.ssh\\id_ed25519", "~/.ssh/id_ed25519", ""},
        {"  _ProfileDir_/id_ed25519  ", "~/.ssh/id_ed25519", ""},
        {"C:\\keys\\id_rsa", "", "k : clé « id_rsa » absente de ~/.ssh (l'agent SSH sera utilisé)"},
        {"C:\\keys\\folder_key", "", "k : clé « folder_key » absente de ~/.ssh (l'agent SSH sera utilisé)"},
        {"C:\\keys\\..", "", "k : clé « .. » absente de ~/.ssh (l'agent SSH sera utilisé)"},
        {"/", "", "k : clé « / » absente de ~/.ssh (l'agent SSH sera utilisé)"},
        {" \t ", "", ""},
    };
    for (const Case& c : cases) {
        QStringList warnings;
        EXPECT_EQ(privateKey(c.value, ssh.path(), "k", warnings), c.stored) << c.value.toStdString();
        EXPECT_EQ(warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning}) << c.value.toStdString();
    }
}

TEST_F(MobaXterm, KeyColumnsPerType)
{
    touch("k1");
    EXPECT_EQ(only(bookmark(0, {{2, "h"}, {15, "k1"}})).ssh.privateKeyPath, "~/.ssh/k1");
    EXPECT_EQ(only(bookmark(7, {{2, "h"}, {10, "k1"}})).ssh.privateKeyPath, "~/.ssh/k1");
    const Session mosh = only(bookmark(12, {{2, "h"}, {3, "me"}, {4, "60001"}, {9, "k1"}}));
    EXPECT_EQ(mosh.username, "me");
    EXPECT_EQ(mosh.port, 60001);
    EXPECT_EQ(mosh.ssh.privateKeyPath, "~/.ssh/k1");
}

TEST_F(MobaXterm, RdpResolutionAudioAndSwitches)
{
    struct Case {
        QString index;
        QString resolution;
        bool fullScreen;
    };
    const Case cases[] = {
        {"1", "fitWindow", true}, {"0", "fitWindow", false}, {"4", "1024x768", false},
        {"12", "1276x936", false}, {"-1", "fitWindow", false}, {"27", "fitWindow", false},
    };
    for (const Case& c : cases) {
        const Session s = only(bookmark(4, {{2, "h"}, {4, "u"}, {5, "-1"}, {7, "-1"}, {8, "0"}, {11, c.index}}));
        EXPECT_EQ(s.rdp.resolution.rawValue, c.resolution) << c.index.toStdString();
        EXPECT_EQ(s.rdp.fullScreen, c.fullScreen) << c.index.toStdString();
        EXPECT_EQ(s.port, 3389);
        EXPECT_TRUE(s.rdp.adminConsole);
        EXPECT_TRUE(s.rdp.redirectDrives);
        EXPECT_FALSE(s.rdp.redirectPrinters);
        EXPECT_EQ(s.rdp.audio, RDPAudio::none);
        EXPECT_TRUE(s.rdp.redirectClipboard);
    }
    const Session s = only(bookmark(4, {{2, "h"}, {3, "3390"}, {14, "gw"}, {16, "admin"}, {17, "1"}, {20, "0"}}));
    EXPECT_EQ(s.port, 3390);
    EXPECT_EQ(s.rdp.audio, RDPAudio::local);
    EXPECT_FALSE(s.rdp.redirectClipboard);
    EXPECT_EQ(s.ssh.jumpHost, "admin@gw");
}

TEST_F(MobaXterm, SerialSpeedAndWindowsPortWarning)
{
    struct Case {
        QString speed;
        qint64 port;
    };
    const Case cases[] = {{"10", 230400}, {"0", 1200}, {"9600", 9600}, {"-3", 115200}, {"", 115200}};
    for (const Case& c : cases)
        EXPECT_EQ(only(bookmark(8, {{3, c.speed}, {9, "/dev/ttyUSB0"}})).port, c.port);

    const SessionImportResult r = run(QStringLiteral("[Bookmarks]\nconsole=") + bookmark(8, {{3, "3"}, {9, "com3"}}));
    ASSERT_EQ(r.sessions.size(), 1);
    // The Windows name would have the gate refuse the whole entry: it comes without a device.
    EXPECT_EQ(r.sessions[0].host, "");
    EXPECT_EQ(r.sessions[0].port, 9600);
    EXPECT_EQ(r.warnings, QStringList{"console : port série Windows « com3 » à remplacer par /dev/ttyS… ou /dev/ttyUSB…"});
}

TEST_F(MobaXterm, OtherTypesAndNotes)
{
    EXPECT_EQ(only(QStringLiteral("#98#1%h%%u")).port, 23);
    const Session vnc = only(bookmark(5, {{2, "h"}, {6, "j"}, {7, "5000"}, {8, "v"}}));
    EXPECT_EQ(vnc.port, 5900);
    EXPECT_EQ(vnc.ssh.jumpHost, "v@j:5000");
    EXPECT_EQ(only(QStringLiteral("#140#6%h%2121%u")).port, 2121);
    EXPECT_EQ(only(QStringLiteral("#140#11%https://x.example")).host, "https://x.example");
    const Session shell = only(QStringLiteral("#140#10%ignored#a#b# -1 "));
    EXPECT_TRUE(shell.host.isEmpty());
    EXPECT_TRUE(shell.notes.isEmpty());
    EXPECT_EQ(only(QStringLiteral("#140#10#a#b# kept  #z")).notes, "kept");
    EXPECT_TRUE(only(QStringLiteral("#140#10#a#b#\t  #z")).notes.isEmpty());
}

} // namespace

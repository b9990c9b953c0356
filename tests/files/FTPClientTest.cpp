// The FTP client against a fake curl that records its arguments and input and replays answers:
// command lines, configuration text, URLs, exit statuses and retries, output limits, progress,
// error texts; and the pure readers (home folder, listings with a fixed clock).
#include "files/FTPClient.h"
#include "files/UploadPlan.h"
#include "model/QtPrinters.h"
#include "platform/Cancelled.h"
#include "support/Screenshot.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace kol;

namespace {

// Every curl run starts with these arguments, and the tests compare them by position. "-q" has to
// come first for curl to skip the user's own configuration file. "--globoff" stops curl from
// expanding brackets and braces in URLs. "-K -" makes curl read its configuration from standard
// input, so the login is checked through input() and does not appear among the arguments.
const QStringList common{"-q", "--globoff", "--connect-timeout", "15", "--ftp-skip-pasv-ip", "-K", "-"};

// Each test gets a fresh instance, so the folder and the recorded waits start empty. answer()
// writes replies into the folder before a call. The fake curl leaves one run-N folder per start,
// counted from 1, which runs(), args() and input() read back. A test that wipes the folder midway
// restarts the numbering at 1 and loses its earlier answers.
class FTPClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable belongs to the whole process and child processes inherit it, so it has to
        // point at this test's own folder before any client starts curl.
        qputenv("KOL_FAKE_CURL_DIR", QFile::encodeName(dir.path()));
    }

    FTPClient::Login login(bool secure = false, const QString& user = QStringLiteral("alice"),
                           const QString& password = QStringLiteral("s3cret"))
    {
        FTPClient::Login l;
        l.host = QStringLiteral("h");
        l.port = 21;
        l.username = user;
        l.password = SecretText(password);
        l.secure = secure;
        return l;
    }

    FTPClient::Options options()
    {
        FTPClient::Options o;
        o.curl = test::buildDir() + QStringLiteral("/tests/support/fake_curl");
        // Replaces the real pause between two attempts: the delay is only noted, so retry tests
        // finish at once and can compare the exact seconds. The stop token is still looked at, as
        // a real wait would have to. The lambda keeps a pointer to the fixture, so a client must
        // not outlive its test.
        o.wait = [this](double seconds, std::stop_token stop) {
            waits.push_back(seconds);
            Cancelled::check(stop);
        };
        // A fixed clock, because listing lines without a year are dated relative to now.
        o.now = [] { return QDateTime(QDate(2025, 1, 1), QTime(12, 0), QTimeZone("Europe/Paris")); };
        return o;
    }

    std::unique_ptr<FTPClient> client(bool secure = false)
    {
        return std::make_unique<FTPClient>(login(secure), options());
    }

    // With run 0 the name is used as it stands, and such an answer serves one run after another: a
    // plain "status" fails all four attempts of a retried listing. A run number is put in front,
    // so "stdout" with run 3 writes "3.stdout", the same file as passing that name directly.
    // Writing the same name again replaces the earlier answer.
    void answer(const QString& name, const QByteArray& bytes, int run = 0)
    {
        QFile f(dir.path() + QLatin1Char('/') + (run ? QString::number(run) + QLatin1Char('.') : QString()) + name);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // The file is closed when f goes out of scope, so the bytes are on disk before the caller
        // can start a run.
        f.write(bytes);
    }

    int runs() const
    {
        int n = 0;
        // Counts run-1, run-2 and so on up to the first folder that is missing. Nothing is cached,
        // so the function can also be polled while a run is expected from another thread.
        while (QDir(dir.path() + QStringLiteral("/run-%1").arg(n + 1)).exists())
            ++n;
        return n;
    }

    QStringList args(int run) const
    {
        QFile f(dir.path() + QStringLiteral("/run-%1/args").arg(run));
        f.open(QIODevice::ReadOnly);
        QStringList out;
        // Each argument is followed by a NUL byte, so the split yields one empty item too many at
        // the end: "-sS", NUL, "-I", NUL gives "-sS", "-I" and "". Only that last item is dropped,
        // and an empty argument in the middle would still show up.
        for (const QByteArray& a : f.readAll().split('\0'))
            out << QString::fromUtf8(a);
        out.removeLast();
        return out;
    }

    QByteArray input(int run) const
    {
        QFile f(dir.path() + QStringLiteral("/run-%1/stdin").arg(run));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    QTemporaryDir dir;
    // Seconds asked for between attempts, in order; empty as long as nothing was retried.
    std::vector<double> waits;
};

} // namespace

TEST_F(FTPClientTest, CommandLinesOfTheOperations)
{
    struct Case {
        const char* name;
        bool secure;
        // Receives the client made for the case, so one table can hold operations with different
        // parameters.
        std::function<void(FTPClient&)> call;
        QStringList expected; // after the common head
    };
    // The quoted commands carry absolute paths, so their URL is just the root, and "-I" keeps curl
    // from transferring a body. Trailing slashes are normalised: "/d/" is sent as "MKD /d", while
    // "/srv" and "/srv/" both list "//srv/". Only listings get a time limit. The mode given to
    // makeDirectory does not show in the command. For chmod the file type bits go and the special
    // bits stay: 0100644 is sent as 644, 04755 as 4755.
    const Case cases[] = {
        {"delete over FTPS", true, [](FTPClient& c) { c.removeFile(QStringLiteral("/pub/a.txt"), {}); },
         {"--ssl-reqd", "-sS", "-I", "-Q", "DELE /pub/a.txt", "ftp://h:21//"}},
        {"list, hidden names asked for", false, [](FTPClient& c) { c.list(QStringLiteral("/srv"), {}); },
         {"--max-time", "300", "-sS", "-X", "LIST -a", "ftp://h:21//srv/"}},
        {"list over FTPS", true, [](FTPClient& c) { c.list(QStringLiteral("/srv/"), {}); },
         {"--max-time", "300", "--ssl-reqd", "-sS", "-X", "LIST -a", "ftp://h:21//srv/"}},
        {"mkdir", false, [](FTPClient& c) { c.makeDirectory(QStringLiteral("/d/"), 0700, {}); },
         {"-sS", "-I", "-Q", "MKD /d", "ftp://h:21//"}},
        {"rmdir", false, [](FTPClient& c) { c.removeDirectory(QStringLiteral("/d"), {}); },
         {"-sS", "-I", "-Q", "RMD /d", "ftp://h:21//"}},
        {"rename", false, [](FTPClient& c) { c.rename(QStringLiteral("/a/"), QStringLiteral("/b c"), {}); },
         {"-sS", "-I", "-Q", "RNFR /a", "-Q", "RNTO /b c", "ftp://h:21//"}},
        {"chmod of a file mode", false, [](FTPClient& c) { c.setPermissions(QStringLiteral("/x"), 0100644, {}); },
         {"-sS", "-I", "-Q", "SITE CHMOD 644 /x", "ftp://h:21//"}},
        {"chmod with set-uid", false, [](FTPClient& c) { c.setPermissions(QStringLiteral("/x"), 04755, {}); },
         {"-sS", "-I", "-Q", "SITE CHMOD 4755 /x", "ftp://h:21//"}},
    };
    for (const Case& c : cases) {
        // The previous case's run-1 has to go, or runs() would count it too. removeRecursively
        // deletes the folder itself, so it is created again under the same path, which the
        // environment variable still names.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        auto ftp = client(c.secure);
        c.call(*ftp);
        // Fatal on purpose: without exactly one run, the arguments and input read below would say
        // nothing about this case.
        ASSERT_EQ(runs(), 1) << c.name;
        EXPECT_EQ(args(1), common + c.expected) << c.name;
        EXPECT_EQ(input(1), QByteArray("user = \"alice:s3cret\"\n")) << c.name;
    }
}

TEST_F(FTPClientTest, UploadGoesToATemporaryNameRenamedInTheSameRun)
{
    const QString local = dir.path() + QStringLiteral("/r.bin");
    // Opening for writing creates an empty file, which is enough because only the command line is
    // checked.
    QFile(local).open(QIODevice::WriteOnly);
    auto ftp = client();
    ftp->upload(local, QStringLiteral("/pub/r.bin"), {}, {});
    ASSERT_EQ(runs(), 2);
    EXPECT_EQ(args(1).last(), QStringLiteral("ftp://h:21//pub/")) << "what is there is looked at first";
    const QStringList a = args(2);
    // Eight arguments follow the common ones: the progress switch, "-T" with the local file, two
    // "-Q" pairs and the URL. The fixed positions used below depend on this count.
    ASSERT_EQ(a.size(), common.size() + 8);
    EXPECT_EQ(a.mid(0, common.size()), common);
    const QStringList rest = a.mid(common.size());
    const QRegularExpression part(QStringLiteral("^/pub/(\\.kol-[0-9a-f]{8}-[0-9a-f]{3}\\.part)$"));
    // Item 4 is the "-RNFR" command; dropping its first 6 characters, "-RNFR ", leaves the remote
    // path. The random part of the name is captured so that the other arguments can be required to
    // use the same one.
    const QRegularExpressionMatch m = part.match(rest.at(4).mid(6));
    ASSERT_TRUE(m.hasMatch()) << rest.at(4).toStdString();
    // A quoted command with a leading dash is run by curl after the transfer succeeded. The new
    // content therefore has to be complete under the temporary name before it takes the final one,
    // and a broken transfer leaves /pub/r.bin as it was.
    EXPECT_EQ(rest, (QStringList{"-#", "-T", local, "-Q", "-RNFR /pub/" + m.captured(1), "-Q",
                                 "-RNTO /pub/r.bin", "ftp://h:21//pub/" + m.captured(1)}));
}

// A replaced file keeps its mode: set on the new content before the rename, or the file is not
// replaced at all when the server refuses.
TEST_F(FTPClientTest, ReplacedFileKeepsItsModeOrStaysAsItWas)
{
    const QString local = dir.path() + QStringLiteral("/secret");
    QFile(local).open(QIODevice::WriteOnly);
    // Run 1 is the look at the parent folder. Its "-rw-------" is the mode the new content must
    // get, 600.
    answer(QStringLiteral("1.stdout"), "-rw------- 1 u g 5 Jan 1 2020 secret\r\n");
    auto ftp = client();
    ftp->upload(local, QStringLiteral("/pub/secret"), {}, {});
    ASSERT_EQ(runs(), 2);
    const QStringList rest = args(2).mid(common.size());
    // Two more than for a new file: the "-Q" and the chmod command. This moves the "-RNFR" command
    // from position 4 to position 6.
    ASSERT_EQ(rest.size(), 10);
    const QString temporary = rest.at(6).mid(6);
    // The order matters: with the chmod after the rename, the new content would be visible under
    // the final name with another mode for a moment.
    EXPECT_EQ(rest.mid(3, 6), (QStringList{"-Q", "-SITE CHMOD 600 " + temporary, "-Q", "-RNFR " + temporary, "-Q",
                                            "-RNTO /pub/secret"}));

    // Refused in the run, and again alone; the new content's listed mode is unknown and nobody
    // is asked: reported, and the temporary file removed.
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    // The local file lives in the folder that was just wiped, so it has to be made again along
    // with the answers.
    QFile(local).open(QIODevice::WriteOnly);
    answer(QStringLiteral("1.stdout"), "-rw-r----- 1 u g 5 Jan 1 2020 secret\r\n");
    // Run 2 is the upload with its quoted commands, run 3 the chmod tried alone. Both end with the
    // status for a command the server refused.
    answer(QStringLiteral("2.status"), "21");
    answer(QStringLiteral("3.status"), "21");
    try {
        ftp->upload(local, QStringLiteral("/pub/secret"), {}, {});
        FAIL() << "a refused mode is reported";
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.serverMessage(), QStringLiteral("le serveur refuse de donner au nouveau contenu les droits du fichier "
                                                    "remplacé ; le fichier n'a pas été remplacé"));
    }
    // Tried alone, the command has no leading dash, as there is no transfer for it to follow.
    // "SITE CHMOD 640 " is 15 characters long, so cutting there leaves out the random temporary
    // name.
    EXPECT_EQ(args(3).mid(common.size()).mid(2, 2).last().left(15), QStringLiteral("SITE CHMOD 640 "));
    EXPECT_EQ(args(4).last(), QStringLiteral("ftp://h:21//pub/")); // the listing that would show its mode
    // The run that removes the temporary file may come after upload has already thrown, so it is
    // waited for, up to 200 times 10 ms, or two seconds.
    for (int i = 0; i < 200 && runs() < 5; ++i)
        QThread::msleep(10);
    ASSERT_EQ(runs(), 5);
    // The path after the 15 characters of "SITE CHMOD 640 " in run 3 is the temporary file, and
    // exactly that one must be deleted, not the file that was to be replaced.
    EXPECT_TRUE(args(5).contains(QStringLiteral("DELE ") + args(3).mid(common.size()).at(3).mid(15)));
}

TEST_F(FTPClientTest, CreateFileAppendsNothingAfterCheckingTheParent)
{
    // The parent holds another name only, so "n" is free and the second run may create it.
    answer(QStringLiteral("1.stdout"), "-rw-r--r-- 1 u g 5 Jan 1 2020 other\r\n");
    auto ftp = client();
    ftp->createFile(QStringLiteral("/pub/n"), {});
    ASSERT_EQ(runs(), 2);
    EXPECT_EQ(args(1).last(), QStringLiteral("ftp://h:21//pub/"));
    // Sending /dev/null with "--append" creates an empty file. Should the name appear between the
    // listing and this run, appending zero bytes leaves its content alone, where a plain upload
    // would empty it.
    EXPECT_EQ(args(2).mid(common.size()),
              (QStringList{"-sS", "-T", "/dev/null", "--append", "ftp://h:21//pub/n"}));

    // Numbering goes on from the first call, so the second call's listing is run 3. It now shows
    // "n".
    answer(QStringLiteral("3.stdout"), "-rw-r--r-- 1 u g 5 Jan 1 2020 n\r\n");
    try {
        ftp->createFile(QStringLiteral("/pub/n"), {});
        FAIL() << "an existing file";
    } catch (const SFTPError& e) {
        EXPECT_EQ(e, SFTPError::status(4, QStringLiteral("existe déjà"), QStringLiteral("/pub/n")));
    }
    // Still three: the call stopped after its listing and sent nothing to the existing file.
    EXPECT_EQ(runs(), 3);
}

TEST_F(FTPClientTest, ConnectLearnsTheHomeFolder)
{
    // What curl prints with "-v": lines sent start with ">", lines received with "<". The home
    // folder is taken from the quoted path of the 257 reply.
    answer(QStringLiteral("stderr"), "* Connected\r\n> USER alice\r\n< 331 Please\r\n> PASS s3cret\r\n"
                                     "< 230 Login successful.\r\n> PWD\r\n< 257 \"/home/alice\" is the current "
                                     "directory\r\n");
    auto ftp = FTPClient::connect(login(), {}, options());
    EXPECT_EQ(ftp->home(), QStringLiteral("/home/alice"));
    // Connecting asks for the verbose dialogue, which the command lines of the other operations do
    // not.
    EXPECT_EQ(args(1).mid(common.size()), (QStringList{"-sS", "-v", "-I", "ftp://h:21//"}));
    // An empty path and "." both mean the home folder, a relative path is joined to it, and an
    // absolute one is kept. Trailing slashes are removed, so "docs/" becomes /home/alice/docs.
    EXPECT_EQ(ftp->realPath(QString(), {}), QStringLiteral("/home/alice"));
    EXPECT_EQ(ftp->realPath(QStringLiteral("."), {}), QStringLiteral("/home/alice"));
    EXPECT_EQ(ftp->realPath(QStringLiteral("docs/"), {}), QStringLiteral("/home/alice/docs"));
    EXPECT_EQ(ftp->realPath(QStringLiteral("/a/b/"), {}), QStringLiteral("/a/b"));
}

TEST_F(FTPClientTest, ConfigurationText)
{
    // Without a user name the anonymous login is used and the given password is ignored. Inside
    // the quotes only the quote and the backslash need escaping: a"b\c is written a\"b\\c. A colon
    // in the password may stay, since curl splits the pair at the first one.
    struct Case {
        QString user;
        QString password;
        QString expected;
    } const cases[] = {
        {QString(), QStringLiteral("ignored"), QStringLiteral("user = \"anonymous:guestvisit@\"\n")},
        {QStringLiteral("bob"), QStringLiteral("a\"b\\c"), QStringLiteral("user = \"bob:a\\\"b\\\\c\"\n")},
        {QStringLiteral("élise"), QStringLiteral("p:w d"), QStringLiteral("user = \"élise:p:w d\"\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FTPClient::configuration(login(false, c.user, c.password)), c.expected);
}

TEST_F(FTPClientTest, ControlCharactersInTheLoginOrAPathStartNothing)
{
    const SFTPError badLogin =
        SFTPError::status(4, QStringLiteral("identifiants FTP invalides (caractère de contrôle ou saut de ligne)"));
    // The configuration is read line by line, so a line break in the password could add a line of
    // its own to it. A control character in the user name is refused in the same way.
    for (const auto& [user, password] : {std::pair{QStringLiteral("bob"), QStringLiteral("pass\nUSER root")},
                                         std::pair{QStringLiteral("b\x01ob"), QStringLiteral("p")}}) {
        // Building the client with such a login throws nothing; the refusal comes with the first
        // operation.
        FTPClient ftp(login(false, user, password), options());
        try {
            ftp.list(QStringLiteral("/"), {});
            FAIL();
        } catch (const SFTPError& e) {
            EXPECT_EQ(e, badLogin);
        }
    }
    auto ftp = client();
    // Sent as it is, the line break would end the first FTP command and make "DELE /etc" a second
    // one.
    const QString bad = QStringLiteral("/pub/a\nDELE /etc");
    // Operations that put a path into a command, with rename tried on both its source and its
    // target. The upload is refused for its remote name, whatever the local file is.
    const std::vector<std::function<void()>> calls{
        [&] { ftp->removeFile(bad, {}); },
        [&] { ftp->rename(bad, QStringLiteral("/b"), {}); },
        [&] { ftp->rename(QStringLiteral("/b"), bad, {}); },
        [&] { ftp->makeDirectory(bad, {}); },
        [&] { ftp->upload(QStringLiteral("/tmp/x"), bad, {}, {}); },
    };
    for (const auto& call : calls) {
        try {
            call();
            FAIL();
        } catch (const SFTPError& e) {
            EXPECT_EQ(e.serverMessage(), QStringLiteral("nom de fichier invalide"));
        }
    }
    // Covers both loops: neither a bad login nor a bad path ever got as far as starting curl.
    EXPECT_EQ(runs(), 0);
}

TEST_F(FTPClientTest, URLs)
{
    // An absolute path gives two slashes after the port, a relative one such as "docs" a single
    // slash, which curl takes from the login folder. The directory flag alone decides the final
    // slash: "/dir/" ends with it when true and loses it when false. Characters with a meaning in
    // URLs are percent-encoded as UTF-8 bytes, so "#" becomes %23 and a bare "%" becomes %25,
    // while the slashes between folders stay. An IPv6 host gets brackets.
    struct Case {
        QString host;
        QString path;
        bool directory;
        QString expected;
    } const cases[] = {
        {QStringLiteral("::1"), QStringLiteral("/"), true, QStringLiteral("ftp://[::1]:21//")},
        {QStringLiteral("h"), QStringLiteral("/a b/x#y;z?"), false, QStringLiteral("ftp://h:21//a%20b/x%23y%3Bz%3F")},
        {QStringLiteral("h"), QStringLiteral("/dir/"), true, QStringLiteral("ftp://h:21//dir/")},
        {QStringLiteral("h"), QStringLiteral("/dir/"), false, QStringLiteral("ftp://h:21//dir")},
        {QStringLiteral("h"), QStringLiteral("docs"), true, QStringLiteral("ftp://h:21/docs/")},
        {QStringLiteral("h"), QStringLiteral("/été/[1]{2}*"), false,
         QStringLiteral("ftp://h:21//%C3%A9t%C3%A9/%5B1%5D%7B2%7D*")},
        {QStringLiteral("h"), QStringLiteral("/~u/a+b=c&d@e:f!$'(),"), false,
         QStringLiteral("ftp://h:21//~u/a+b=c&d@e:f!$'(),")},
        {QStringLiteral("h"), QStringLiteral("/100%"), false, QStringLiteral("ftp://h:21//100%25")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FTPClient::url(c.host, 21, c.path, c.directory), c.expected) << c.path.toStdString();
}

TEST_F(FTPClientTest, ExitStatuses)
{
    const QString p = QStringLiteral("/f");
    const QString tls = QStringLiteral("connexion chiffrée impossible (certificat ou protocole non accepté par le serveur)");
    // The second argument names the protocol, which the message shows in front of the reason.
    const auto closed = [](const QString& reason) { return SFTPError::closed(reason, QStringLiteral("FTP")); };
    // Failures of the connection become closed errors without a path; refusals about a file keep
    // the path as a status error. Of curl's text only the last line that is not blank becomes the
    // detail: "a", an empty line and "curl: (56) Recv failure" show just the third. With no text
    // there is no "Détails" line. A refused login has a fixed text and drops curl's words.
    struct Case {
        int status;
        QString text;
        SFTPError expected;
    } const cases[] = {
        {6, {}, closed(QStringLiteral("hôte introuvable"))},
        {7, {}, closed(QStringLiteral("connexion refusée (le serveur FTP est-il lancé, le port est-il bon ?)"))},
        {9, {}, SFTPError::status(3, {}, p)},
        {25, {}, SFTPError::status(3, {}, p)},
        {63, {}, SFTPError::status(3, {}, p)},
        {19, {}, SFTPError::status(2, {}, p)},
        {78, {}, SFTPError::status(2, {}, p)},
        {21, {}, SFTPError::status(4, QStringLiteral("refusé par le serveur"), p)},
        {22, {}, SFTPError::status(4, QStringLiteral("refusé par le serveur"), p)},
        {28, {}, closed(QStringLiteral("le serveur ne répond pas"))},
        {35, {}, closed(tls)},
        {58, {}, closed(tls)},
        {59, {}, closed(tls)},
        {60, {}, closed(QStringLiteral("le serveur utilise un certificat inconnu ou auto-signé, qu'aucune autorité connue "
                                       "de cet ordinateur n'a signé. Si vous connaissez ce serveur, vous pouvez approuver "
                                       "son certificat en l'ajoutant aux certificats de confiance du système "
                                       "(update-ca-certificates)."))},
        {64, {}, closed(tls)},
        {77, {}, closed(tls)},
        {83, {}, closed(tls)},
        {67, QStringLiteral("curl: (67) Access denied: 530"), SFTPError::status(4, FTPClient::loginRefused())},
        {56, QStringLiteral("a\n\ncurl: (56) Recv failure\n"),
         closed(QStringLiteral("réception impossible : la connexion a été coupée\nDétails : curl: (56) Recv failure"))},
        {56, QString(), closed(QStringLiteral("réception impossible : la connexion a été coupée"))},
        // What users met in English: a French sentence, curl's own words under "Détails".
        {18, QStringLiteral("curl: (18) transfer closed with 961937408 bytes remaining to read"),
         closed(QStringLiteral("le transfert s'est arrêté avant la fin du fichier : la connexion a été coupée\n"
                               "Détails : curl: (18) transfer closed with 961937408 bytes remaining to read"))},
        {55, QStringLiteral("curl: (55) Send failure: Connection reset by peer"),
         closed(QStringLiteral("envoi impossible : la connexion a été coupée\n"
                               "Détails : curl: (55) Send failure: Connection reset by peer"))},
        {23, QStringLiteral("curl: (23) Failure writing output to destination"),
         SFTPError::status(4, QStringLiteral("écriture impossible sur cet ordinateur (disque plein ou dossier protégé ?)\n"
                                             "Détails : curl: (23) Failure writing output to destination"), p)},
        {7, QStringLiteral("curl: (7) Failed to connect to h port 21: Connection refused"),
         closed(QStringLiteral("connexion refusée (le serveur FTP est-il lancé, le port est-il bon ?)\n"
                               "Détails : curl: (7) Failed to connect to h port 21: Connection refused"))},
        // A status curl does not have today: said as such, its words kept.
        {200, QStringLiteral("curl: (200) something new"),
         SFTPError::status(4, QStringLiteral("erreur FTP inattendue (code 200)\nDétails : curl: (200) something new"), p)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FTPClient::error(c.status, c.text, p), c.expected) << c.status;
    // Every status curl can end an FTP run with says what happened in French first: curl's English
    // comes only under "Détails".
    const QString english = QStringLiteral("curl: (%1) Some English words");
    // Goes through statuses that the table does not list as well, so one without a French sentence
    // of its own cannot let curl's English into the first line.
    for (int status = 1; status <= 99; ++status) {
        const QString message = FTPClient::error(status, english.arg(status), p).message();
        const QString first = message.section(QLatin1Char('\n'), 0, 0);
        EXPECT_FALSE(first.contains(QStringLiteral("curl:")) || first.contains(QStringLiteral("English")))
            << status << ": " << message.toStdString();
        // Whatever follows the first line must be exactly the detail line, or nothing.
        const QString rest = message.section(QLatin1Char('\n'), 1);
        EXPECT_TRUE(rest.isEmpty() || rest == QStringLiteral("Détails : ") + english.arg(status))
            << status << ": " << message.toStdString();
    }
    // A closed FTP or FTPS connection is named for what it is.
    EXPECT_EQ(FTPClient::error(35, {}, p).message(), QStringLiteral("Connexion FTP fermée : ") + tls);

    // Both the status and the text decide. Status 7 is retried without any text, status 56 only
    // when a line starts with 421, 425 or 426 as a whole number: "4260 bytes" does not count. A
    // 530 line rules a retry out even with a 426 line after it. With statuses 9, 67 and 78 the
    // same codes change nothing, and a timeout, 28, is not retried.
    struct Retry {
        int status;
        QString text;
        bool retried;
    } const retries[] = {
        {7, {}, true},
        {56, QStringLiteral("426 Failure writing network stream."), true},
        {56, QStringLiteral("421 Timeout"), true},
        {56, QStringLiteral("425 Can't open data connection"), true},
        {56, QStringLiteral("530 Login incorrect\n426 x"), false},
        {56, QStringLiteral("4260 bytes"), false},
        {9, QStringLiteral("421"), false},
        {67, QStringLiteral("421"), false},
        {78, QStringLiteral("426"), false},
        {28, {}, false},
    };
    for (const Retry& r : retries)
        EXPECT_EQ(FTPClient::isConnectionFailure(r.status, r.text), r.retried) << r.status << r.text.toStdString();
}

TEST_F(FTPClientTest, ConnectionFailuresAreTriedFourTimes)
{
    // Unnumbered, so each attempt fails alike and only the client's own limit ends the series.
    answer(QStringLiteral("status"), "7");
    answer(QStringLiteral("stderr"), "curl: (7) Failed to connect to h port 21: Connection refused\n");
    auto ftp = client();
    try {
        ftp->list(QStringLiteral("/"), {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.detail(), QStringLiteral("connexion refusée (le serveur FTP est-il lancé, le port est-il bon ?)\n"
                                             "Détails : curl: (7) Failed to connect to h port 21: Connection refused"));
    }
    EXPECT_EQ(runs(), 4);
    // Three pauses lie between four attempts, and none follows the last one.
    EXPECT_EQ(waits, (std::vector<double>{0.4, 1.0, 2.0}));
}

TEST_F(FTPClientTest, RefusedLoginIsNotRetried)
{
    answer(QStringLiteral("status"), "56");
    // The dialogue holds both a 530 and a 426 line. The 426 alone would allow a retry, but
    // repeating a refused login could only fail again.
    answer(QStringLiteral("stderr"), "< 530 Login incorrect.\r\n< 426 aborted\r\ncurl: (56) x\r\n");
    auto ftp = client();
    EXPECT_THROW(ftp->list(QStringLiteral("/"), {}), SFTPError);
    EXPECT_EQ(runs(), 1);
    EXPECT_TRUE(waits.empty());

    // One connection failure, then success: the second run's answer is the operation's.
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    // Only run 1 has a failing status; run 2 has none and succeeds. The first attempt's failure
    // must neither reach the caller nor add to the entries.
    answer(QStringLiteral("1.status"), "56");
    answer(QStringLiteral("1.stderr"), "< 426 Failure writing network stream.\r\n");
    answer(QStringLiteral("2.stdout"), "drwxr-xr-x 2 u g 4096 Mar 3 2021 docs\r\n");
    EXPECT_EQ(ftp->list(QStringLiteral("/"), {}).size(), 1u);
    EXPECT_EQ(runs(), 2);
}

TEST_F(FTPClientTest, SixteenMebibytesOfOutputAndNotOneByteMore)
{
    // Exactly at the limit is still accepted. The bytes hold no valid listing line, so an empty
    // result without an exception shows that the output was read and not refused.
    QByteArray exact(CollectedOutput::outputLimit, 'x');
    answer(QStringLiteral("1.stdout"), exact);
    // One byte over the limit is an error; a listing cut short would otherwise pass for the whole
    // folder.
    answer(QStringLiteral("2.stdout"), exact + 'x');
    auto ftp = client();
    EXPECT_TRUE(ftp->list(QStringLiteral("/big"), {}).empty());
    try {
        ftp->list(QStringLiteral("/big"), {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_EQ(e, SFTPError::status(4, QStringLiteral("réponse du serveur FTP trop volumineuse (plus de 16 Mio) : "
                                                         "ouvrez un sous-dossier"),
                                       QStringLiteral("/big")));
    }
}

TEST_F(FTPClientTest, ProgressAndErrorText)
{
    std::vector<double> seen;
    CollectedOutput out([&](double f) { seen.push_back(f); });
    // Two redraws arrive in one piece, and only the later figure, 41.0%, is reported.
    const QByteArray redraws = "\r####                  37.5%\r#####                 41.0%";
    out.appendError(redraws.constData(), size_t(redraws.size()));
    out.appendError("\r####### 100.0%", 15);
    out.appendError(" no figure ", 11);
    out.appendError("\r 250%", 6);
    // Four pieces, three reports: 0.41 from the first, 1.0 from 100.0%, nothing from the text
    // without a figure, and 1.0 from 250%, which is held to the range.
    EXPECT_EQ(seen, (std::vector<double>{0.41, 1.0, 1.0}));
    const QByteArray tail = "\ncurl: (18) transfer closed with 3 bytes remaining\n";
    out.appendError(tail.constData(), size_t(tail.size()));
    // The redraws go, and " no figure " with them: it was written on the bar's line.
    EXPECT_EQ(out.errorText(), QStringLiteral(" 250%\ncurl: (18) transfer closed with 3 bytes remaining"));

    // The password a verbose run echoes never reaches a text, also when the tail was cut.
    CollectedOutput verbose;
    const QByteArray dialogue = "> USER bob\r\n> PASS hunter2\r\n< 530 Login incorrect.\r\n";
    verbose.appendError(dialogue.constData(), size_t(dialogue.size()));
    // Only the password is masked; the command itself and the lines around it stay readable, with
    // their carriage returns removed.
    EXPECT_EQ(verbose.errorText(), QStringLiteral("> USER bob\n> PASS ****\n< 530 Login incorrect."));

    CollectedOutput cut;
    QByteArray big = "> PASS hunter2\n";
    // "> PASS hunter2" with its line break is 15 bytes. With the text added below, the total is
    // limit/2 - 5 + 15 + limit/2 - 8, two bytes over the limit, so something has to be cut.
    big.prepend(QByteArray(CollectedOutput::errorLimit / 2 - 5, 'a'));
    cut.appendError(big.constData(), size_t(big.size()));
    // Enough to cut the head just before "hunter2": the kept tail starts with the password.
    const QByteArray more(CollectedOutput::errorLimit / 2 - 8, 'b');
    // "hunter2" and its line break are 8 bytes, so together with these they fill exactly half the
    // limit. The "PASS" in front of the password is then no longer there to recognise it by.
    cut.appendError(more.constData(), size_t(more.size()));
    EXPECT_FALSE(cut.errorText().contains(QStringLiteral("hunter2")));
}

TEST_F(FTPClientTest, NoPasswordInAnyErrorOfARun)
{
    answer(QStringLiteral("status"), "67");
    // The echoed password is the only line curl wrote, so it is the one that would be picked as
    // the detail of an error.
    answer(QStringLiteral("stderr"), "> PASS s3cret\r\n");
    auto ftp = client();
    try {
        ftp->list(QStringLiteral("/"), {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_FALSE(e.message().contains(QStringLiteral("s3cret")));
    }
    // Overwrites the earlier status. With 67 curl's text is dropped altogether; with 56 it is
    // shown, so here the masking itself is put to the test. The text has no 42x reply, so nothing
    // is retried.
    answer(QStringLiteral("status"), "56");
    try {
        ftp->list(QStringLiteral("/"), {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.serverMessage(), QStringLiteral("réception impossible : la connexion a été coupée\nDétails : > PASS ****"));
    }
}

TEST_F(FTPClientTest, CloseEndsARunningListingAndCancelEndsAnother)
{
    // Far longer than the test should take: the listing has to be ended from outside, not by curl
    // finishing.
    answer(QStringLiteral("sleep"), "30");
    // Once curl runs (it has read its configuration): earlier, on a busy machine, the close would
    // come before the run and the listing would never start.
    const auto whenRunning = [this](int run) {
        const QString started = dir.path() + QStringLiteral("/run-%1/stdin").arg(run);
        // Gives up after 3000 times 10 ms, 30 seconds, so a run that never starts cannot hang the
        // test.
        for (int i = 0; i < 3000 && !QFile::exists(started); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    auto ftp = client();
    // The listing blocks this thread, so the close has to come from another one.
    std::thread closer([&] {
        whenRunning(1);
        ftp->close();
    });
    try {
        ftp->list(QStringLiteral("/"), {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.kind(), SFTPError::Kind::closed);
    }
    closer.join();
    // The ended run must not be taken for a connection failure and tried again.
    EXPECT_EQ(runs(), 1);
    EXPECT_THROW(ftp->list(QStringLiteral("/"), {}), SFTPError) << "a closed client starts nothing";
    EXPECT_EQ(runs(), 1);

    // Closing is final for a client, so the cancelled case needs a new one. The folder was not
    // wiped, which makes its listing run 2.
    auto other = client();
    std::stop_source stop;
    std::thread canceller([&] {
        whenRunning(2);
        stop.request_stop();
    });
    // Cancelling throws Cancelled and not an SFTPError, so a caller can tell a wish to stop from a
    // failure.
    EXPECT_THROW(other->list(QStringLiteral("/"), stop.get_token()), Cancelled);
    canceller.join();
}

TEST_F(FTPClientTest, MissingCurl)
{
    FTPClient::Options o = options();
    o.curl = QStringLiteral("/nonexistent/curl");
    // Building the client does not look for the program; a missing one is reported by the first
    // operation, as a closed connection.
    FTPClient ftp(login(), o);
    try {
        ftp.list(QStringLiteral("/"), {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Connexion FTP fermée : curl est introuvable ou n'a pas pu démarrer."));
    }
}

TEST_F(FTPClientTest, HomeFromTheVerboseDialogue)
{
    // Only lines that start with "< 257 " count: a second blank or a ">" line is passed over.
    // Doubled quotes inside the path stand for one, so "/a ""b""" is read as /a "b". A path that
    // does not start with a slash is skipped and the next reply tried. A missing closing quote
    // gives no home folder.
    struct Case {
        QString text;
        std::optional<QString> home;
    } const cases[] = {
        {QStringLiteral("< 257 \"/srv/ftp\" is the current directory"), QStringLiteral("/srv/ftp")},
        {QStringLiteral("< 257 \"/a \"\"b\"\"\" created"), QStringLiteral("/a \"b\"")},
        {QStringLiteral("< 257 \"C:/Users\" is current\n< 257 \"/second\""), QStringLiteral("/second")},
        {QStringLiteral("< 257 \"C:/Users\" is current"), std::nullopt},
        {QStringLiteral("< 257 no quotes\n<  257 \"/x\"\n> 257 \"/y\""), std::nullopt},
        {QStringLiteral("< 257 \"/unclosed"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FTPClient::parseHome(c.text), c.home) << c.text.toStdString();
}

TEST_F(FTPClientTest, BytesDone)
{
    // The fraction is held between 0 and 1, a value that is not a number counts as 0, and an
    // unknown total gives 0 bytes.
    EXPECT_EQ(FTPClient::bytesDone(0.5, 1000), 500u);
    EXPECT_EQ(FTPClient::bytesDone(2, 1000), 1000u);
    EXPECT_EQ(FTPClient::bytesDone(-1, 1000), 0u);
    EXPECT_EQ(FTPClient::bytesDone(std::nan(""), 1000), 0u);
    EXPECT_EQ(FTPClient::bytesDone(0.5, std::nullopt), 0u);
    // A double cannot hold UINT64_MAX: it rounds up to 2^64, which no longer fits when converted
    // back. A finished transfer must therefore give the total itself.
    EXPECT_EQ(FTPClient::bytesDone(1, UINT64_MAX), UINT64_MAX);
}

TEST_F(FTPClientTest, Listings)
{
    const QTimeZone paris("Europe/Paris");
    const QDateTime newYear(QDate(2025, 1, 1), QTime(12, 0), paris);
    // Expected times are built in the zone of the fixed clock, since listing lines carry local
    // times without a zone.
    auto at = [&](int y, int mo, int d, int h = 0, int mi = 0) {
        return uint32_t(QDateTime(QDate(y, mo, d), QTime(h, mi), paris).toSecsSinceEpoch());
    };
    struct Case {
        QString line;
        // No value means that the line must give no entry at all: a total line, "." and "..", a
        // name with a slash, an unknown month, a size too large for 64 bits. In Unix lines the
        // name starts one blank after the date, so three blanks before "lead" leave two in the
        // name. A link's name ends before " -> ".
        std::optional<QString> name;
        // File type and mode together. In "-rwsr-xr-T" the "s" counts as execute and the "T" does
        // not, and neither special bit is kept: 0100754. A fifo is given as a regular file.
        uint32_t permissions = 0;
        // Absent for a DOS folder, whose line has <DIR> in the place of the size.
        std::optional<uint64_t> size;
        // With now at noon on 1 January 2025, "Jan 2 11:00" is 23 hours ahead and stays in 2025,
        // while "Jan 2 12:01" is a minute more than a day ahead and becomes 2024. A day that does
        // not exist, such as 30 February, leaves the time unset but keeps the entry.
        std::optional<uint32_t> mtime;
    };
    // Two formats are mixed: Unix lines, where the group may be missing, and DOS lines with month,
    // day, year and a 12-hour clock, where 12:00AM is midnight and 12:05PM is just after noon. DOS
    // lines carry no mode, so folders get 0040755 and files 0100644. Their names lose blanks at
    // the end.
    const Case cases[] = {
        {QStringLiteral("drwxr-xr-x 2 user group 4096 Mar 3 2021 docs"), QStringLiteral("docs"), 0040755, 4096,
         at(2021, 3, 3)},
        // More than a day ahead of now: last year's.
        {QStringLiteral("-rw-r--r-- 1 ftp 12 jan 09 10:15 a b.txt"), QStringLiteral("a b.txt"), 0100644, 12,
         at(2024, 1, 9, 10, 15)},
        {QStringLiteral("lrwxrwxrwx 1 u g 7 Dec 31 23:59 cur -> target"), QStringLiteral("cur"), 0120777, 7,
         at(2024, 12, 31, 23, 59)},
        // Later today, less than a day ahead: this year.
        {QStringLiteral("-rw-r--r-- 1 u g 1 Jan 1 23:00 later"), QStringLiteral("later"), 0100644, 1,
         at(2025, 1, 1, 23, 0)},
        {QStringLiteral("-rw-r--r-- 1 u g 1 Jan 2 11:00 tomorrow"), QStringLiteral("tomorrow"), 0100644, 1,
         at(2025, 1, 2, 11, 0)},
        {QStringLiteral("-rw-r--r-- 1 u g 1 Jan 2 12:01 past a day"), QStringLiteral("past a day"), 0100644, 1,
         at(2024, 1, 2, 12, 1)},
        {QStringLiteral("-rwsr-xr-T 1 u g 0 Feb 28 2020 setid"), QStringLiteral("setid"), 0100754, 0,
         at(2020, 2, 28)},
        {QStringLiteral("-rw-r--r--+ 1 u g 3 Jun 10 2019   lead"), QStringLiteral("  lead"), 0100644, 3,
         at(2019, 6, 10)},
        {QStringLiteral("prw-r--r-- 1 u g 0 Jun 10 2019 fifo"), QStringLiteral("fifo"), 0100644, 0, at(2019, 6, 10)},
        // Fields read past the first 64 characters, runs of blanks across that mark, tabs.
        {QStringLiteral("-rw-r--r-- 1 ") + QString(70, u'o') + QStringLiteral(" g 5 Jun 10 2019 long owner"),
         QStringLiteral("long owner"), 0100644, 5, at(2019, 6, 10)},
        {QStringLiteral("-rw-r--r-- 1 u") + QString(60, u' ') + QStringLiteral("g 6 Jun 10 2019 wide gap"),
         QStringLiteral("wide gap"), 0100644, 6, at(2019, 6, 10)},
        {QStringLiteral("-rw-r--r--\t1\tu\tg\t7\tJun\t10\t2019\ttabbed\tname"), QStringLiteral("tabbed\tname"), 0100644, 7,
         at(2019, 6, 10)},
        {QStringLiteral("-rw-r--r-- 1 u g 8 Jun 10 ") + QString(64, u' ') + QStringLiteral("2019 x"), QStringLiteral("x"),
         0100644, 8, at(2019, 6, 10)},
        {QStringLiteral("-rw-r--r-- 1 u g 3 Feb 30 2019 no date"), QStringLiteral("no date"), 0100644, 3,
         std::nullopt},
        {QStringLiteral("-rw-r--r-- 1 u g 99999999999999999999 Jun 10 2019 huge"), std::nullopt, 0, std::nullopt, std::nullopt},
        {QStringLiteral("-rw-r--r-- 1 u g 3 Foo 10 2019 month"), std::nullopt, 0, std::nullopt, std::nullopt},
        {QStringLiteral("total 12"), std::nullopt, 0, std::nullopt, std::nullopt},
        {QStringLiteral("drwxr-xr-x 2 u g 4096 Mar 3 2021 ."), std::nullopt, 0, std::nullopt, std::nullopt},
        {QStringLiteral("drwxr-xr-x 2 u g 4096 Mar 3 2021 .."), std::nullopt, 0, std::nullopt, std::nullopt},
        {QStringLiteral("-rw-r--r-- 1 u g 3 Jun 10 2019 a/b"), std::nullopt, 0, std::nullopt, std::nullopt},
        {QStringLiteral("01-15-24  02:30PM  <DIR>  My Folder "), QStringLiteral("My Folder"), 0040755, std::nullopt,
         at(2024, 1, 15, 14, 30)},
        {QStringLiteral("12-31-1999  12:00AM  1048576 report.pdf"), QStringLiteral("report.pdf"), 0100644, 1048576,
         at(1999, 12, 31)},
        {QStringLiteral("06-01-2020  12:05PM  7 noon.txt"), QStringLiteral("noon.txt"), 0100644, 7,
         at(2020, 6, 1, 12, 5)},
        {QStringLiteral("06-01-2020  12:05PM  - dash"), std::nullopt, 0, std::nullopt, std::nullopt},
        {QStringLiteral("06-2020  12:05PM  7 two numbers"), std::nullopt, 0, std::nullopt, std::nullopt},
        {QStringLiteral("06-01-2020  12:05PM  7"), std::nullopt, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::vector<SFTPEntry> entries = FTPClient::parseListing(c.line + QStringLiteral("\r\n"), newYear);
        if (!c.name) {
            EXPECT_TRUE(entries.empty()) << c.line.toStdString();
            continue;
        }
        ASSERT_EQ(entries.size(), 1u) << c.line.toStdString();
        const SFTPEntry& e = entries.front();
        EXPECT_EQ(e.name, *c.name) << c.line.toStdString();
        // The original line is kept whole, without its line break.
        EXPECT_EQ(e.longName, c.line);
        EXPECT_EQ(e.attributes.permissions, c.permissions) << c.line.toStdString();
        EXPECT_EQ(e.attributes.size, c.size) << c.line.toStdString();
        EXPECT_EQ(e.attributes.mtime, c.mtime) << c.line.toStdString();
        // Owner and group are only names in such a line, so no ids are set, and whether a link
        // leads to a folder cannot be read from it either.
        EXPECT_FALSE(e.attributes.uid || e.attributes.gid || e.attributes.atime || e.linkTargetIsDirectory);
    }

    // Line breaks of every kind, order kept, duplicates kept.
    const std::vector<SFTPEntry> many = FTPClient::parseListing(
        QStringLiteral("-rw-r--r-- 1 u g 1 Jun 10 2019 a\r\n\n-rw-r--r-- 1 u g 1 Jun 10 2019 b\x0b"
                       "-rw-r--r-- 1 u g 1 Jun 10 2019 a\u2028-rw-r--r-- 1 u g 1 Jun 10 2019 c\r"),
        newYear);
    QStringList names;
    for (const SFTPEntry& e : many)
        names << e.name;
    // Empty lines between two breaks add nothing, and the last line counts although it ends with a
    // lone carriage return.
    EXPECT_EQ(names, (QStringList{"a", "b", "a", "c"}));

    // A large listing with breaks of every kind in turn: every line once, in order.
    const char16_t* breaks[] = {u"\r\n", u"\n", u"\r", u"\u2028", u"\n\n"};
    QString large;
    QStringList expected;
    for (int i = 0; i < 30000; ++i) {
        // The number is in both the name and the size, so a lost, doubled or swapped line shows in
        // the comparison.
        expected << QStringLiteral("f%1 x").arg(i);
        large += QStringLiteral("-rw-r--r-- 1 u g %1 Jun 10 2019 f%1 x").arg(i) + QString::fromUtf16(breaks[i % 5]);
    }
    const std::vector<SFTPEntry> read = FTPClient::parseListing(large, newYear);
    QStringList got;
    for (const SFTPEntry& e : read)
        got << e.name;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(read[29999].attributes.size, 29999u);
}

// The listing read while it arrives gives the entries of the whole text, wherever the pieces are
// cut: within a line, between a carriage return and its line feed, within a character.
TEST_F(FTPClientTest, ListingReadAsItArrives)
{
    const QDateTime newYear(QDate(2025, 1, 1), QTime(12, 0), QTimeZone("Europe/Paris"));
    // Starts with a byte order mark, which must not hide the first line.
    QByteArray listing("\xEF\xBB\xBF-rw-r--r-- 1 u g 1 Jun 10 2019 first\r\n");
    // Each line holds characters of two and three bytes, which small pieces cut in the middle.
    // U+2028 already ends the line, so the break after it only adds an empty one.
    for (int i = 0; i < 3000; ++i)
        listing += QStringLiteral("-rw-r--r-- 1 u g %1 Jun 10 2019 f%1 \u00e9t\u00e9 \u2028").arg(i).toUtf8()
            + (i % 3 ? "\r\n" : "\n");
    // A mark after a line feed belongs to its line; bytes that are no character stay replaced.
    listing += "\xEF\xBB\xBF-rw-r--r-- 1 u g 2 Jun 10 2019 marked\n"
               "-rw-r--r-- 1 u g 3 Jun 10 2019 bad\xE2\x80\n"
               "01-15-24  02:30PM  <DIR>  dos\r\n"
               "-rw-r--r-- 1 u g 4 Jun 10 2019 no final break";
    const std::vector<SFTPEntry> whole = FTPClient::parseListing(QString::fromUtf8(listing), newYear);
    // One first line, 3000 numbered ones, then "bad", "dos" and the last. The "marked" line is not
    // among them: the mark in front of it keeps it from being read as an entry.
    ASSERT_EQ(whole.size(), 3004u);
    EXPECT_EQ(whole.front().name, QStringLiteral("first"));
    EXPECT_EQ(whole.back().name, QStringLiteral("no final break"));

    // Pieces of one byte cut at each possible place; the last size hands over everything at once.
    for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(4096), qsizetype(65536), listing.size()}) {
        // A reader keeps the unfinished line and character between pieces, so each piece size
        // needs a new one.
        FTPListingReader reader(newYear);
        for (qsizetype at = 0; at < listing.size(); at += piece)
            reader.append(listing.constData() + at, size_t(std::min(piece, listing.size() - at)));
        // finish() is needed for the last line, which has no break to end it.
        EXPECT_EQ(reader.finish(), whole) << piece;
    }
    FTPListingReader empty(newYear);
    EXPECT_TRUE(empty.finish().empty());
}

// A caller that knows the size from its listing costs one curl run, the download itself; without
// the size, the parent folder is listed first to scale curl's progress into bytes.
TEST_F(FTPClientTest, DownloadListsTheParentOnlyWithoutAKnownSize)
{
    answer(QStringLiteral("body"), "0123456789");
    answer(QStringLiteral("stderr"), "#####                50.0%\r\x01#################### 100.0%\r\n");
    // For run 3 only, the parent listing made by the plain download at the end. The two downloads
    // before it have a known size and do not read it.
    answer(QStringLiteral("stdout"), "-rw-r--r-- 1 u g 10 Jun 10 2019 f.bin\n", 3);
    QTemporaryDir local;
    auto ftp = client();
    std::mutex mutex;
    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> reports;
    // Takes a lock so that the record stays intact if progress is reported from another thread.
    const auto record = [&](uint64_t done, std::optional<uint64_t> total) {
        std::lock_guard guard(mutex);
        reports.emplace_back(done, total);
    };
    using Report = std::pair<uint64_t, std::optional<uint64_t>>;

    SFTPAttributes listed;
    listed.size = 10;
    listed.permissions = SFTPFileType::regular | 0644;
    ftp->downloadListed(QStringLiteral("/pub/f.bin"), local.filePath(QStringLiteral("a")), record, listed, {});
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(args(1).last(), QStringLiteral("ftp://h:21//pub/f.bin"));
    QFile a(local.filePath(QStringLiteral("a")));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), "0123456789");
    // curl's 50.0% of the known 10 bytes is 5. The report is searched for, since how many others
    // surround it is not fixed.
    EXPECT_NE(std::find(reports.begin(), reports.end(), Report(5, 10)), reports.end());
    EXPECT_EQ(reports.back(), Report(10, 10));

    // The transfer of a listed file, as the browser starts it: still one run.
    SFTPEntry entry;
    entry.name = QStringLiteral("f.bin");
    entry.attributes.size = 10;
    entry.attributes.permissions = 0100644;
    ftp->downloadItem(entry, QStringLiteral("/pub"), local.path(), {}, nullptr, {});
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(args(2).last(), QStringLiteral("ftp://h:21//pub/f.bin"));

    // Without this, the last report of the first download could satisfy the check at the end.
    reports.clear();
    ftp->download(QStringLiteral("/pub/f.bin"), local.filePath(QStringLiteral("b")), record, {});
    ASSERT_EQ(runs(), 4);
    // The 10 bytes reported as the total come from this listing, as the call itself was given no
    // size.
    EXPECT_EQ(args(3).last(), QStringLiteral("ftp://h:21//pub/"));
    EXPECT_EQ(args(4).last(), QStringLiteral("ftp://h:21//pub/f.bin"));
    EXPECT_EQ(reports.back(), Report(10, 10));
}

TEST_F(FTPClientTest, ListingLimitAndStat)
{
    QByteArray listing;
    // A line is at most 39 bytes, so 250000 of them stay below 10 million bytes. It is the number
    // of entries that is refused below, not the 16 MiB of output.
    for (int i = 0; i < FTPClient::largestListing; ++i)
        listing += "-rw-r--r-- 1 u g 1 Jun 10 2019 f" + QByteArray::number(i) + "\n";
    answer(QStringLiteral("1.stdout"), listing);
    answer(QStringLiteral("2.stdout"), listing + "-rw-r--r-- 1 u g 1 Jun 10 2019 one-more\n");
    auto ftp = client();
    EXPECT_EQ(ftp->list(QStringLiteral("/many"), {}).size(), size_t(FTPClient::largestListing));
    try {
        ftp->list(QStringLiteral("/many"), {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.serverMessage(), QStringLiteral("plus de 250000 éléments dans ce dossier : ouvrez un sous-dossier"));
    }

    // stat reads the parent's listing; "/" needs no run; a relative name lists ".".
    QDir(dir.path()).removeRecursively();
    // Runs are counted from 1 again, and the two large answers are gone.
    QDir().mkpath(dir.path());
    // The listing spells the first letter as "e" followed by a combining accent, while the path
    // asked for below uses the single character.
    answer(QStringLiteral("stdout"), "-rw-r--r-- 1 u g 42 Jun 10 2019 e\xcc\x81t\xc3\xa9\n");
    EXPECT_EQ(ftp->stat(QStringLiteral("/"), {}).permissions, 0040755u);
    EXPECT_EQ(runs(), 0);
    EXPECT_EQ(ftp->stat(QStringLiteral("/pub/\u00e9t\u00e9/"), {}).size, 42u) << "canonically equal names";
    EXPECT_EQ(args(1).last(), QStringLiteral("ftp://h:21//pub/"));
    ftp->stat(QStringLiteral("e\u0301t\u00e9"), {});
    // One slash after the port: the folder is relative to the login folder, not to the root.
    EXPECT_EQ(args(2).last(), QStringLiteral("ftp://h:21/./"));
    try {
        ftp->stat(QStringLiteral("/pub/absent/"), {});
        FAIL();
    } catch (const SFTPError& e) {
        // The error carries the path as the caller wrote it, final slash included.
        EXPECT_EQ(e, SFTPError::status(2, QString(), QStringLiteral("/pub/absent/")));
    }
}

// A server that refuses "LIST -a": plain listings from then on, and a hidden name missing from
// one is unknown (asked about), never free.
TEST_F(FTPClientTest, ServerRefusingHiddenListingsLeavesHiddenNamesUnknown)
{
    // Only the first run is refused, so the same call can go on with a plain listing.
    answer(QStringLiteral("1.status"), "19");
    answer(QStringLiteral("stdout"), "-rw-r--r-- 1 u g 42 Jun 10 2019 seen.txt\n");
    auto ftp = client();
    // One call, two runs: the refused "LIST -a" and the plain listing whose entry is returned.
    ASSERT_EQ(ftp->list(QStringLiteral("/pub"), {}).size(), 1u);
    EXPECT_TRUE(args(1).contains(QStringLiteral("LIST -a")));
    EXPECT_FALSE(args(2).contains(QStringLiteral("LIST -a")));
    ftp->list(QStringLiteral("/pub"), {});
    // The second call adds a single run, since the client remembers the refusal.
    EXPECT_EQ(runs(), 3);
    EXPECT_FALSE(args(3).contains(QStringLiteral("-X"))) << "refused once, not asked again";
    // A name that starts with a dot may be absent from a plain listing although it exists; other
    // names are always shown.
    EXPECT_FALSE(ftp->listingShows(QStringLiteral(".env")));
    EXPECT_TRUE(ftp->listingShows(QStringLiteral("env")));

    try {
        ftp->stat(QStringLiteral("/pub/absent.txt"), {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_TRUE(e.isStatus(2)) << "a shown name missing from the listing is not there";
    }
    try {
        ftp->stat(QStringLiteral("/pub/.env"), {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_FALSE(e.isStatus(2)) << "a hidden name missing from the listing may be there";
    }

    // An upload of ".env" asks first; keeping both cannot check a numbered hidden name either,
    // so it fails rather than overwrite one.
    std::vector<UploadConflict> asked;
    UploadPlan plan(*ftp, [&](const UploadConflict& c, std::stop_token) {
        asked.push_back(c);
        // The question is stored before the size is read, so the first one is answered with
        // replace and later ones with keepBoth.
        return asked.size() == 1 ? UploadConflictChoice::replace : UploadConflictChoice::keepBoth;
    });
    EXPECT_EQ(plan.claim(QStringLiteral("/pub"), QStringLiteral(".env"), false, {}).outcome, UploadPlan::Outcome::overwrite);
    // Not a hidden name, so its absence from the listing proves it free and nobody is asked.
    EXPECT_EQ(plan.claim(QStringLiteral("/pub"), QStringLiteral("seen2.txt"), false, {}).outcome, UploadPlan::Outcome::create);
    EXPECT_THROW(plan.claim(QStringLiteral("/pub"), QStringLiteral(".bashrc"), false, {}), SFTPError);
    // One question for ".env" and one for ".bashrc"; "seen2.txt" caused none.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], (UploadConflict{QStringLiteral(".env"), QStringLiteral("/pub"), false, false, false}));
}

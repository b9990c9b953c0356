// Opening saved captures in the session: decoding off the GUI thread, the messages of empty,
// foreign, damaged and oversized files, packet bytes, and a late result after clear().
#include "CaptureFixtures.h"
#include "support/Wait.h"
#include "tools/capture/CaptureFormat.h"
#include "tools/capture/CaptureSession.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using namespace kol;
using namespace capture_fixtures;

namespace {

// The file is closed when the function returns, so the path handed back names a file whose bytes
// are all written. A second call with the same name replaces the content, which the loops that
// reuse one name count on.
QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// True means only that the opening ended within 20 seconds, not that it succeeded: a file refused
// at once gives true as well. Callers therefore check phase, message and packets afterwards.
bool openAndWait(CaptureSession& session, const QString& path)
{
    session.open(path);
    return kol::test::waitUntil([&] { return !session.isOpening(); }, 20000);
}

// An ICMP message (IPv4 protocol 1) of type 8, code 0, an echo request, with its checksum bytes
// left at zero.
const QByteArray kPing = ethernet(0x0800, ipv4(1, bytes({8, 0, 0, 0}), "127.0.0.1", "127.0.0.2"));
// The request is complete in one segment to port 80 and has a Host header, so the info line can
// join host and path: "intranet.example.test" and "/".
const QByteArray kHttp = ethernet(0x0800, ipv4(6, tcp(50000, 80, PSH | ACK,
                                                        "GET / HTTP/1.1\r\nHost: intranet.example.test\r\n\r\n"),
                                              "127.0.0.1", "127.0.0.2"));

} // namespace

TEST(CaptureSession, OpensAFileAndServesPacketBytes)
{
    QTemporaryDir dir;
    const QByteArray file = pcapHeader() + pcapRecord(kPing, 100, 0) + pcapRecord(kHttp, 101, 500000);
    const QString path = write(dir, QStringLiteral("salle-serveurs.pcap"), file);
    CaptureSession session;
    ASSERT_TRUE(openAndWait(session, path));
    EXPECT_EQ(session.phase(), CaptureSession::Phase::finished);
    EXPECT_EQ(session.message(), std::nullopt);
    EXPECT_EQ(session.sourceName(), QStringLiteral("salle-serveurs.pcap"));
    ASSERT_EQ(session.packets().size(), 2);
    EXPECT_EQ(session.packets()[1].info, QStringLiteral("Requête web non chiffrée : GET intranet.example.test/"));
    // Times count from the first packet: 101 s + 500000 µs, less 100 s, gives 1.5.
    EXPECT_DOUBLE_EQ(session.packets()[1].time, 1.5);
    EXPECT_EQ(session.analysis().packets, 2);
    // The session holds the whole file, pcap and record headers included, while bytes() gives one
    // frame without the headers around it.
    EXPECT_EQ(session.data(), file);
    EXPECT_EQ(session.bytes(session.packets()[0]), kPing);
    // After the offset come the two Ethernet addresses, destination first, then EtherType 08 00,
    // then 45 00, the first two bytes of the IPv4 header. A dump that began at the record header
    // would fail here.
    EXPECT_TRUE(CaptureFormat::hexDump(session.bytes(session.packets()[0])).startsWith(
        QStringLiteral("0000  02 00 00 00 00 02 02 00 00 00 00 01 08 00 45 00")));

    // A packet kept from before clear() has no bytes any more.
    const DecodedPacket kept = session.packets()[1];
    // `kept` is a copy because clear() empties the list, and a reference into it would dangle.
    session.clear();
    EXPECT_EQ(session.phase(), CaptureSession::Phase::idle);
    EXPECT_TRUE(session.packets().isEmpty());
    EXPECT_TRUE(session.bytes(kept).isEmpty());
}

TEST(CaptureSession, MessagesOfFilesThatGiveNoPackets)
{
    QTemporaryDir dir;
    // The phase separates the two kinds of outcome: a file that was read, even with nothing in it,
    // ends in finished, while a refused one leaves the session idle.
    struct Case {
        const char* name;
        QByteArray bytes;
        QString message;
        bool error;
        CaptureSession::Phase phase;
    };
    const QString notPcap =
        QStringLiteral("Ce fichier n'est pas une capture .pcap (format classique de tcpdump et de Wireshark).");
    // A valid header with no record after it is a plain notice, not an error. In the last case the
    // link type given to the header, 113, must come back in the message, so the user learns which
    // kind was refused.
    const Case cases[] = {
        {"vide.pcap", pcapHeader(), "Aucun paquet dans ce fichier.", false, CaptureSession::Phase::finished},
        {"capture.pcapng", QByteArray::fromHex("0a0d0d0a1c0000004d3c2b1a01000000ffffffffffffffff1c000000"), notPcap,
         true, CaptureSession::Phase::idle},
        {"any.pcap", pcapHeader({false, false, 113}) + pcapRecord("x", 1, 0),
         "Ce type de capture (code 113) n'est pas pris en charge : utilisez une capture d'une carte Wi-Fi ou "
         "Ethernet.",
         true, CaptureSession::Phase::idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so that no message or phase from the previous file can
        // satisfy the checks.
        CaptureSession session;
        ASSERT_TRUE(openAndWait(session, write(dir, QString::fromLatin1(c.name), c.bytes)));
        EXPECT_EQ(session.message(), c.message);
        EXPECT_EQ(session.messageIsError(), c.error);
        EXPECT_EQ(session.phase(), c.phase);
    }
    CaptureSession session;
    ASSERT_TRUE(openAndWait(session, dir.filePath(QStringLiteral("absent.pcap"))));
    EXPECT_TRUE(session.messageIsError());
    // message() is optional. value_or() turns a missing one into an empty string, so the check
    // fails cleanly instead of reading an empty optional.
    EXPECT_TRUE(session.message().value_or(QString()).contains(QLatin1String("absent.pcap")));
}

// The packets before a damaged record are shown, with the error.
TEST(CaptureSession, DamagedFileKeepsThePacketsBeforeTheDamage)
{
    QTemporaryDir dir;
    // The second record announces 262145 but brings no bytes. It could pass for a file cut at its
    // end, yet the message expected below is the one for a foreign file, so the announced length
    // has to be judged before the missing bytes.
    const QByteArray file = pcapHeader() + pcapRecord(kPing, 100, 0) + pcapRecord("", 101, 0, {}, 262145);
    CaptureSession session;
    ASSERT_TRUE(openAndWait(session, write(dir, QStringLiteral("abime.pcap"), file)));
    EXPECT_EQ(session.packets().size(), 1);
    EXPECT_TRUE(session.messageIsError());
    EXPECT_TRUE(session.message().value_or(QString()).startsWith(QLatin1String("Ce fichier n'est pas une capture")));
}

// A file whose end is cut in a record (header or bytes) is read up to there, and says so.
TEST(CaptureSession, CutEndIsToldWithThePacketsBeforeIt)
{
    QTemporaryDir dir;
    const QByteArray whole = pcapHeader() + pcapRecord(kPing, 100, 0) + pcapRecord(kHttp, 101, 0);
    // Built again on its own for its size: whole.size() - second.size() is the offset at which the
    // second record starts.
    const QByteArray second = pcapRecord(kHttp, 101, 0);
    // The cuts fall in different places. Dropping 5 bytes leaves the second record header whole
    // but its packet short; start of the second record + 7 leaves 7 of the 16 header bytes;
    // left(20) keeps the first record header and only 4 bytes of its packet, so no packet is
    // complete.
    const struct {
        const char* what;
        QByteArray bytes;
        qsizetype packets;
        bool cut;
    } cases[] = {
        {"whole", whole, 2, false},
        {"in the bytes", whole.left(whole.size() - 5), 1, true},
        {"in the record header", whole.left(whole.size() - second.size() + 7), 1, true},
        {"in the first record", pcapHeader() + pcapRecord(kPing, 100, 0).left(20), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureSession session;
        ASSERT_TRUE(openAndWait(session, write(dir, QStringLiteral("coupe.pcap"), c.bytes)));
        EXPECT_EQ(session.phase(), CaptureSession::Phase::finished);
        EXPECT_EQ(session.packets().size(), c.packets);
        // Unlike a damaged record, a cut end is not an error: what was read is good, and the
        // message only tells that something is missing.
        EXPECT_FALSE(session.messageIsError());
        // With no complete packet the text still speaks of the cut, with a count of 0, and not of
        // a file without packets.
        if (c.cut)
            EXPECT_EQ(session.message(), QStringLiteral("La fin du fichier est coupée au milieu d'un paquet : seuls les %1 "
                                                        "paquet(s) entier(s) d'avant sont lus.")
                                             .arg(c.packets));
        else
            EXPECT_EQ(session.message(), std::nullopt);
    }
}

TEST(CaptureSession, FileSizeLimit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gros.pcap"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pcapHeader());
    ASSERT_TRUE(file.resize(CaptureSession::maxFileSize + 1)); // sparse: no disk used
    file.close();
    CaptureSession session;
    session.open(path);
    // Checked straight after open(), with no wait: the size is refused before any background work
    // starts.
    EXPECT_FALSE(session.isOpening());
    EXPECT_EQ(session.message(),
              QStringLiteral("Fichier trop volumineux (plus de 400 Mo) : limitez la capture avec un filtre."));
    EXPECT_TRUE(session.messageIsError());

    // Exactly the limit is read (and here refused for its content, not for its size).
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Offset 24 is just past the pcap file header, so these 16 bytes take the place of the first
    // record header. The file was reopened for reading and writing because write-only would have
    // emptied it.
    file.seek(24);
    file.write(QByteArray::fromHex("00000000000000000000ff7f00000000"));
    file.close();
    // The file was one byte over the limit and is now exactly on it. Getting the message about the
    // content instead of the one about the size shows that the limit itself is still accepted.
    ASSERT_TRUE(QFile::resize(path, CaptureSession::maxFileSize));
    ASSERT_TRUE(openAndWait(session, path));
    EXPECT_EQ(session.message(),
              QStringLiteral("Ce fichier n'est pas une capture .pcap (format classique de tcpdump et de Wireshark)."));
}

// A result that arrives after the session moved on (cleared, another file) must not land.
TEST(CaptureSession, LateResultDoesNotOverwriteANewerContent)
{
    QTemporaryDir dir;
    const QString first = write(dir, QStringLiteral("a.pcap"), pcapHeader() + pcapRecord(kPing, 1, 0));
    const QString second =
        write(dir, QStringLiteral("b.pcap"), pcapHeader() + pcapRecord(kHttp, 1, 0) + pcapRecord(kHttp, 2, 0));
    CaptureSession session;
    session.open(first);
    // Called without waiting, so decoding may still be running. clear() must end the opening state
    // itself and not leave that to the late result.
    session.clear();
    EXPECT_FALSE(session.isOpening());
    // The first file's result arrives within milliseconds; it must find the session still empty.
    EXPECT_FALSE(kol::test::waitUntil([&] { return !session.packets().isEmpty() || session.message(); }, 1000));
    EXPECT_EQ(session.phase(), CaptureSession::Phase::idle);
    // Two openings in a row without a wait between them: the last one asked for must win,
    // whichever result arrives first.
    session.open(first);
    ASSERT_TRUE(openAndWait(session, second));
    // The files differ in packet count, 1 for a.pcap and 2 for b.pcap, so a late first result
    // would show as a size other than 2. The expected outcome is that the whole second passes
    // without that.
    EXPECT_FALSE(kol::test::waitUntil([&] { return session.packets().size() != 2; }, 1000));
    EXPECT_EQ(session.sourceName(), QStringLiteral("b.pcap"));
}

namespace {

// A stand-in for pkexec: the shell body, with the arguments pkexec would get saved in `args`.
QString standIn(const QTemporaryDir& dir, const QString& body)
{
    const QString path = dir.filePath(QStringLiteral("pkexec"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // Both values go in with one arg() call, which replaces in a single pass, so a %1 inside the
    // body would be left alone. `$$` is the shell's process id, and it stays valid for a body that
    // starts with exec, since exec keeps the process.
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$3\" > '%1/args'\necho $$ > '%1/pid'\n%2\n")
                   .arg(dir.path(), body)
                   .toUtf8());
    // Without the execute right the session could not launch it. The file is also closed on
    // return, before any session runs it, as Linux refuses to execute a file still open for
    // writing.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString captureFolder(const QTemporaryDir& dir)
{
    QFile file(dir.filePath(QStringLiteral("args")));
    file.open(QIODevice::ReadOnly);
    const QString script = QString::fromUtf8(file.readAll());
    // 7 is the length of "mkdir '", so `start` is the first character of the path and the next
    // quote ends it. When the text is absent indexOf() gives -1, `start` becomes 6, and the result
    // is an empty string; an unreadable args file ends the same way.
    const qsizetype start = script.indexOf(QLatin1String("mkdir '")) + 7;
    return start < 7 ? QString() : script.mid(start, script.indexOf(u'\'', start) - start);
}

} // namespace

TEST(CaptureSession, PasswordPromptOutcomes)
{
    QTemporaryDir dir;
    // pkexec's own answers (its texts and exit statuses) become French sentences; its words stay
    // in the details, never in the message.
    struct Case {
        const char* body;
        QString message;
        QString details;
    };
    const QString failed = QStringLiteral("La capture n'a pas pu démarrer : ");
    // Exit status 126 means cancelled, with or without a text. For 127 the text decides the
    // sentence: a known text gives its cause, an unknown one gives the code, and no text gives the
    // question about the password. The first body writes to stderr and others to stdout, and both
    // must reach the details, without the final newline but with inner blank lines kept.
    const Case cases[] = {
        {"echo 'Error executing command as another user: Request dismissed' >&2; exit 126",
         "Capture annulée : le mot de passe n'a pas été saisi.",
         "Error executing command as another user: Request dismissed"},
        {"exit 126", "Capture annulée : le mot de passe n'a pas été saisi.", ""},
        {"echo 'Error executing command as another user: No authentication agent found.'; exit 127",
         failed + "aucun agent d'authentification n'est ouvert pour demander le mot de passe administrateur. Ouvrez "
                  "la session de votre bureau habituel, puis réessayez.",
         "Error executing command as another user: No authentication agent found."},
        // Debian 12's pkexec, with no agent of the desktop, tries one of its own on a terminal the
        // application does not have.
        {"echo \"Error creating textual authentication agent: Error opening current controlling terminal for the "
         "process (\\`/dev/tty'): No such device or address (polkit-error-quark, 0)\"; exit 127",
         failed + "aucun agent d'authentification n'est ouvert pour demander le mot de passe administrateur. Ouvrez "
                  "la session de votre bureau habituel, puis réessayez.",
         "Error creating textual authentication agent: Error opening current controlling terminal for the process "
         "(`/dev/tty'): No such device or address (polkit-error-quark, 0)"},
        {"printf 'Error executing command as another user: Not authorized\n\nThis incident has been reported.\n'; "
         "exit 127",
         failed + "l'administrateur n'a pas autorisé la capture (mot de passe refusé ou compte sans ce droit).",
         "Error executing command as another user: Not authorized\n\nThis incident has been reported."},
        {"echo 'Error getting authority: Error initializing authority: Could not connect: No such file or directory'; "
         "exit 127",
         failed + "le service d'autorisation du système (polkit) ne répond pas.",
         "Error getting authority: Error initializing authority: Could not connect: No such file or directory"},
        {"echo 'Cannot run program /bin/sh: Permission denied'; exit 127",
         failed + "l'autorisation administrateur a échoué (code 127).", "Cannot run program /bin/sh: Permission denied"},
        {"exit 127", failed + "mot de passe refusé ?", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        CaptureSession session;
        session.setPkexecProgram(standIn(dir, QString::fromLatin1(c.body)));
        session.setInterfaceName(QStringLiteral("lo"));
        session.start();
        EXPECT_EQ(session.phase(), CaptureSession::Phase::starting);
        EXPECT_EQ(session.message(), QStringLiteral("Le système va demander votre mot de passe : la capture du réseau "
                                                    "est réservée à l'administrateur."));
        ASSERT_TRUE(kol::test::waitUntil([&] { return !session.isCapturing(); }, 20000));
        // A failed start goes back to idle, not to finished, since there is no capture to show.
        EXPECT_EQ(session.phase(), CaptureSession::Phase::idle);
        EXPECT_EQ(session.message(), c.message);
        EXPECT_EQ(session.messageDetails(), c.details);
        EXPECT_TRUE(session.messageIsError());
    }
    {
        // No pkexec at all: said in French, the system's reason in the details.
        CaptureSession session;
        session.setPkexecProgram(dir.filePath(QStringLiteral("no-such-pkexec")));
        session.setInterfaceName(QStringLiteral("lo"));
        session.start();
        ASSERT_TRUE(kol::test::waitUntil([&] { return !session.isCapturing(); }, 20000));
        EXPECT_EQ(session.message(), failed + "le programme pkexec, qui demande le mot de passe administrateur, n'a "
                                              "pas pu être lancé.");
        // Only its presence is checked, because the wording comes from the system.
        EXPECT_FALSE(session.messageDetails().isEmpty());
        // The next start forgets the details of the previous failure.
        session.setFilter(CaptureScript::Filter::port(0));
        // Port 0 is refused, so this start fails too, but for a reason that has no details; any
        // text left here would belong to the earlier failure.
        session.start();
        EXPECT_TRUE(session.messageDetails().isEmpty());
    }
    CaptureSession session;
    session.setFilter(CaptureScript::Filter::port(0));
    session.start();
    EXPECT_EQ(session.phase(), CaptureSession::Phase::idle);
    EXPECT_TRUE(session.messageIsError());
    // The filter is made valid again, so the interface name alone causes the second refusal.
    session.setFilter(CaptureScript::Filter::of(CaptureScript::Filter::Kind::all));
    session.setInterfaceName(QStringLiteral("any"));
    session.start();
    EXPECT_EQ(session.message(), QStringLiteral("Capture impossible : paramètres invalides."));
}

// The script runs with the user's rights here, on an interface that does not exist: tcpdump
// writes no capture file, and its complaint (or the shell's, without tcpdump) explains why.
TEST(CaptureSession, CaptureThatNeverWritesAFileEndsWithTheLogLine)
{
    QTemporaryDir dir;
    CaptureSession session;
    // `exec "$@"` runs the command pkexec was given, without a change of user, so the real script
    // does its work.
    session.setPkexecProgram(standIn(dir, QStringLiteral("exec \"$@\"")));
    session.setInterfaceName(QStringLiteral("kolnone0"));
    session.start();
    ASSERT_TRUE(kol::test::waitUntil([&] { return session.phase() == CaptureSession::Phase::capturing; }, 20000));
    EXPECT_EQ(session.sourceName(), QStringLiteral("Capture en direct (kolnone0)"));
    const QString folder = captureFolder(dir);
    // This must hold before the wait at the end: an empty or wrong path would not exist either,
    // and the removal would seem proven.
    ASSERT_TRUE(folder.startsWith(QLatin1String("/var/tmp/kolvenmark-capture-")));
    ASSERT_TRUE(kol::test::waitUntil([&] { return session.phase() == CaptureSession::Phase::finished; }, 30000));
    EXPECT_TRUE(session.messageIsError());
    EXPECT_TRUE(session.message().value_or(QString()).startsWith(QStringLiteral("Aucun paquet capturé : ")))
        << session.message().value_or(QString()).toStdString();
    EXPECT_TRUE(session.message().value_or(QString()).contains(QLatin1String("kolnone0")) ||
                session.message().value_or(QString()).contains(QLatin1String("tcpdump")));
    // The folder may go a little after the phase changes, so its removal is waited for.
    EXPECT_TRUE(kol::test::waitUntil([&] { return !QFileInfo::exists(folder); }, 10000));
}

TEST(CaptureSession, StopEndsTheCaptureAndRemovesItsFiles)
{
    QTemporaryDir dir;
    CaptureSession session;
    session.setPkexecProgram(standIn(dir, QStringLiteral("exec \"$@\"")));
    session.setInterfaceName(QStringLiteral("kolnone0"));
    session.start();
    ASSERT_TRUE(kol::test::waitUntil([&] { return session.phase() == CaptureSession::Phase::capturing; }, 20000));
    QFile args(dir.filePath(QStringLiteral("args")));
    args.open(QIODevice::ReadOnly);
    const QString script = QString::fromUtf8(args.readAll());
    // The search for the file test starts at "E=$((", so an earlier "[ ! -e '" in the script is
    // not taken by mistake. 8 is the length of that text, which puts `at` on the first character
    // of the stop file's path.
    const qsizetype at = script.indexOf(QLatin1String("[ ! -e '"), script.indexOf(QLatin1String("E=$(("))) + 8;
    const QString stopFile = script.mid(at, script.indexOf(u'\'', at) - at);
    // stop() creates the stop file and changes the phase before it returns. The script notices the
    // file in its own time, so finished has to be waited for, and by then the stop file must be
    // gone again.
    session.stop();
    EXPECT_EQ(session.phase(), CaptureSession::Phase::stopping);
    EXPECT_TRUE(QFileInfo::exists(stopFile));
    ASSERT_TRUE(kol::test::waitUntil([&] { return session.phase() == CaptureSession::Phase::finished; }, 20000));
    EXPECT_FALSE(QFileInfo::exists(stopFile));
    EXPECT_TRUE(kol::test::waitUntil([&] { return !QFileInfo::exists(captureFolder(dir)); }, 10000));
}

// Closing the window while the password is asked ends the pending pkexec.
TEST(CaptureSession, ShutDownDuringThePromptEndsPkexec)
{
    QTemporaryDir dir;
    // Held by pointer so that the test can destroy the session and then go on watching the
    // process.
    auto session = std::make_unique<CaptureSession>();
    // With exec, the saved process id is that of sleep itself. Its 60 seconds outlast the 20 of
    // the last wait, so the process cannot pass the test by ending on its own.
    session->setPkexecProgram(standIn(dir, QStringLiteral("exec sleep 60")));
    session->setInterfaceName(QStringLiteral("lo"));
    session->start();
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // The size is checked and not mere existence, because the shell creates the file before echo
    // writes the number into it.
    ASSERT_TRUE(kol::test::waitUntil([&] { return QFileInfo(pidFile).size() > 0; }, 20000));
    QFile file(pidFile);
    file.open(QIODevice::ReadOnly);
    const pid_t pid = pid_t(file.readAll().trimmed().toInt());
    // A number that cannot be parsed gives 0, and kill() with 0 addresses the test's own process
    // group, so the test stops here in that case.
    ASSERT_GT(pid, 1);
    session->shutDown();
    session.reset();
    // Signal 0 sends nothing and only asks whether the process exists. An ended process that
    // nobody has waited for still counts as existing, so it must be reaped as well.
    EXPECT_TRUE(kol::test::waitUntil([&] { return ::kill(pid, 0) != 0; }, 20000));
}

// tcpdump ended alone: the script has handed the folder back with the capture in it. The
// stand-in plays the whole script at once: it makes the folder, writes the capture as tcpdump
// would, and gives the folder back.
TEST(CaptureSession, CaptureEndsWhenTheScriptHandsTheFolderBack)
{
    QTemporaryDir dir;
    const QString fixture = write(dir, QStringLiteral("fixture.pcap"),
                                  pcapHeader() + pcapRecord(kPing, 100, 0) + pcapRecord(kHttp, 100, 300000));
    CaptureSession session;
    session.setPkexecProgram(standIn(
        dir, QStringLiteral("F=$(printf '%s' \"$3\" | sed -n \"s/.*mkdir '\\([^']*\\)'.*/\\1/p\")\n"
                            "mkdir \"$F\" && cp '%1' \"$F/capture.pcap\" && chmod 700 \"$F\"")
                 .arg(fixture)));
    session.setInterfaceName(QStringLiteral("lo"));
    session.start();
    ASSERT_TRUE(kol::test::waitUntil([&] { return session.phase() == CaptureSession::Phase::finished; }, 20000));
    ASSERT_EQ(session.packets().size(), 2);
    EXPECT_EQ(session.packets()[1].info, QStringLiteral("Requête web non chiffrée : GET intranet.example.test/"));
    EXPECT_EQ(session.message(), std::nullopt);
    EXPECT_EQ(session.bytes(session.packets()[0]), kPing);
    // No wait here: the folder must already be gone when the phase becomes finished.
    EXPECT_FALSE(QFileInfo::exists(captureFolder(dir)));
}

// Closing the window during a capture: the stop file ends tcpdump, and the folder is removed
// once the script had time to hand it back, after the session itself is gone.
TEST(CaptureSession, ShutDownDuringACaptureRemovesTheFolder)
{
    QTemporaryDir dir;
    auto session = std::make_unique<CaptureSession>();
    // An empty capture.pcap is enough for the session to reach capturing, and mode 711 keeps the
    // folder from looking handed back.
    session->setPkexecProgram(standIn(
        dir, QStringLiteral("F=$(printf '%s' \"$3\" | sed -n \"s/.*mkdir '\\([^']*\\)'.*/\\1/p\")\n"
                            "mkdir \"$F\" && touch \"$F/capture.pcap\" && chmod 711 \"$F\"")));
    session->setInterfaceName(QStringLiteral("lo"));
    session->start();
    ASSERT_TRUE(kol::test::waitUntil([&] { return session->phase() == CaptureSession::Phase::capturing; }, 20000));
    const QString folder = captureFolder(dir);
    // Proves that the folder was there, so that its absence at the end means it was removed.
    ASSERT_TRUE(QFileInfo::exists(folder));
    session->shutDown();
    // Destroyed before the wait, so the removal cannot depend on the session object.
    session.reset();
    EXPECT_TRUE(kol::test::waitUntil([&] { return !QFileInfo::exists(folder); }, 20000));
}

// tcpdump stops itself at its packet limit; the session names that limit.
TEST(CaptureSession, PacketLimitMessage)
{
    QTemporaryDir dir;
    QByteArray file = pcapHeader();
    // Room for the 24-byte file header and 99999 records of 16 header bytes plus the frame, so
    // that the loop does not keep reallocating.
    file.reserve(24 + 99999 * (16 + kPing.size()));
    // A thousand packets share each second, one microsecond apart: i = 1999 gives 101 s and 999
    // µs, i = 2000 gives 102 s and 0 µs, so the times never go back.
    for (int i = 0; i < 99999; ++i)
        file += pcapRecord(kPing, 100 + i / 1000, i % 1000);
    const QString fixture = write(dir, QStringLiteral("limit.pcap"), file);
    CaptureSession session;
    session.setPkexecProgram(standIn(
        dir, QStringLiteral("F=$(printf '%s' \"$3\" | sed -n \"s/.*mkdir '\\([^']*\\)'.*/\\1/p\")\n"
                            "mkdir \"$F\" && cp '%1' \"$F/capture.pcap\" && chmod 711 \"$F\"")
                 .arg(fixture)));
    session.setInterfaceName(QStringLiteral("lo"));
    session.start();
    ASSERT_TRUE(kol::test::waitUntil([&] { return session.phase() == CaptureSession::Phase::finished; }, 60000));
    EXPECT_EQ(session.packets().size(), 99999);
    // The file holds one packet fewer than the number in the message, and that must already count
    // as the limit reached.
    EXPECT_EQ(session.message(), QStringLiteral("Limite de 100000 paquets atteinte : la capture s'est arrêtée."));
    EXPECT_FALSE(session.messageIsError());
}

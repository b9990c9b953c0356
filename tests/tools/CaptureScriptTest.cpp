// The administrator capture script: its checks, its exact text, and what the shell makes of it.
#include "support/Wait.h"
#include "tools/capture/CaptureScript.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::CaptureScript;
using Kind = Filter::Kind;

namespace {

const QString kFolder = QStringLiteral("/var/tmp/kolvenmark-capture-1A2b_c-3");
const QString kStop = QStringLiteral("/run/user/1000/kolvenmark/capture-stop");

// Fixes the user at 1000 and the watched process at 4242, the numbers the golden text then shows
// in chown and kill -0. The defaults make a request that is accepted, so a test can change one
// argument and see it refused.
std::optional<QString> script(const QString& folder = kFolder, const QString& interface = QStringLiteral("eth0"),
                              const Filter& filter = Filter::of(Kind::all), const QString& stop = kStop)
{
    return rootScript(folder, interface, filter, 1000, stop, 4242);
}

// Runs /bin/sh with the arguments; its standard output, or nothing when it failed.
std::optional<QByteArray> shell(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), arguments);
    // A failed start, a run over 10 seconds, a crash and a non-zero exit all give nothing, so
    // callers cannot tell them apart.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

} // namespace

TEST(CaptureScript, GoldenText)
{
    const std::optional<QString> text = script();
    ASSERT_TRUE(text);
    // Holds the opening quote but no closing one, so each use ends the quoted path itself,
    // directly or after a file name.
    const QString f = QStringLiteral("'/var/tmp/kolvenmark-capture-1A2b_c-3");
    // mkdir without -p fails on an existing path, so root does not write into a folder prepared by
    // someone else. The first loop waits at most 50 times 0.1 s, about 5 seconds, for the capture
    // file. The capture then runs until tcpdump ends, process 4242 is gone, the stop file appears
    // or 600 seconds pass. The folder stays root's with mode 711 until tcpdump has been waited
    // for; only then does it go to user 1000 with mode 700. The last loop gives that user about 60
    // seconds to remove it.
    EXPECT_EQ(*text,
              "umask 077; "
              "mkdir " + f + "' || exit 1; "
              "/usr/bin/tcpdump -Z root -p -n -U -s 600 -c 100000 -i eth0 -w " + f + "/capture.pcap'  2>" + f +
              "/tcpdump.log' & P=$!; "
              "i=0; while [ ! -e " + f + "/capture.pcap' ] && [ $i -lt 50 ] && kill -0 $P 2>/dev/null; do sleep 0.1; "
              "i=$((i+1)); done; "
              "chown 1000 " + f + "/capture.pcap' " + f + "/tcpdump.log' 2>/dev/null; "
              "chmod 711 " + f + "'; "
              "E=$(( $(date +%s) + 600 )); "
              "while kill -0 $P 2>/dev/null && kill -0 4242 2>/dev/null && [ ! -e '/run/user/1000/kolvenmark/capture-stop' ] "
              "&& [ $(date +%s) -lt $E ]; do sleep 0.3; done; "
              "kill $P 2>/dev/null; wait $P 2>/dev/null; "
              "kill -0 4242 2>/dev/null || { rm -rf " + f + "'; exit 0; }; "
              "chown 1000 " + f + "/tcpdump.log' 2>/dev/null; "
              "chown 1000 " + f + "'; chmod 700 " + f + "'; "
              "i=0; while [ -e " + f + "' ] && kill -0 4242 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; "
              "i=$((i+1)); done; "
              "kill -0 4242 2>/dev/null || rm -rf " + f + "'");
    // The filter words are quoted one by one.
    const std::optional<QString> host = script(kFolder, QStringLiteral("lo"), Filter::machine(QStringLiteral("srv")));
    ASSERT_TRUE(host);
    // Without a filter the golden text has two spaces before 2>, with the empty word list between
    // them; here the words fill that gap.
    EXPECT_TRUE(host->contains(QStringLiteral("-i lo -w ") + f + "/capture.pcap' 'host' 'srv' 2>" + f +
                               "/tcpdump.log' & P=$!; "));
    // Every form the script takes is valid shell.
    for (const Filter& filter : {Filter::of(Kind::all), Filter::of(Kind::web), Filter::port(8080)})
        EXPECT_TRUE(shell({QStringLiteral("-n"), QStringLiteral("-c"), *script(kFolder, QStringLiteral("lo"), filter)}));
}

TEST(CaptureScript, FilterWordsAndValidity)
{
    EXPECT_TRUE(Filter::of(Kind::all).tokens().isEmpty());
    EXPECT_EQ(Filter::of(Kind::web).tokens().join(u' '),
              QStringLiteral("tcp port 80 or tcp port 443 or udp port 443"));
    EXPECT_EQ(Filter::of(Kind::dns).tokens().join(u' '), QStringLiteral("port 53 or port 5353"));
    EXPECT_EQ(Filter::of(Kind::ping).tokens().join(u' '), QStringLiteral("icmp or icmp6"));
    EXPECT_EQ(Filter::of(Kind::rdp).tokens(), Filter::port(3389).tokens());
    EXPECT_EQ(Filter::machine(QStringLiteral("srv")).tokens(), (QStringList{"host", "srv"}));
    struct Case {
        Filter filter;
        bool valid;
    };
    // Both ends of the port range are tried, and names on either side of the 253-character limit.
    // A leading dash is refused, as tcpdump could take it for an option, while colons pass so that
    // an IPv6 address can be given.
    const Case cases[] = {
        {Filter::port(0), false},
        {Filter::port(1), true},
        {Filter::port(65535), true},
        {Filter::port(65536), false},
        {Filter::machine(QString()), false},
        {Filter::machine(QStringLiteral("-i")), false},
        {Filter::machine(QStringLiteral("srv 01")), false},
        {Filter::machine(QStringLiteral("serveur-é")), false},
        {Filter::machine(QStringLiteral("a;reboot")), false},
        {Filter::machine(QString(254, u'a')), false},
        {Filter::machine(QString(253, u'a')), true},
        {Filter::machine(QStringLiteral("fe80::1")), true},
        {Filter::machine(QStringLiteral("srv_01.lan")), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.filter.isValid(), c.valid) << c.filter.machineName.toStdString() << " " << c.filter.portNumber;
        // An invalid filter gives no script at all.
        EXPECT_EQ(script(kFolder, QStringLiteral("eth0"), c.filter).has_value(), c.valid);
    }
    // Both are machine filters, so equality has to compare the names too.
    EXPECT_FALSE(Filter::machine(QStringLiteral("a")) == Filter::machine(QStringLiteral("b")));
    EXPECT_TRUE(Filter::port(22) == Filter::port(22));
}

TEST(CaptureScript, RefusedRequests)
{
    for (const char* interface : {"eth0", "lo", "wlp2s0", "enp0s31f6", "br-1a2b.10", "virbr0_nic"})
        EXPECT_TRUE(script(kFolder, QString::fromLatin1(interface))) << interface;
    // The 16-letter name is one over the 15 characters Linux allows, and any is refused though
    // tcpdump itself accepts it.
    for (const char* interface : {"any", "Eth0", "0eth", "", "abcdefghijklmnop", "eth0;x", "eth0 x", "eth0'"})
        EXPECT_FALSE(script(kFolder, QString::fromLatin1(interface))) << interface;
    for (const char* folder : {"/var/tmp/kolvenmark-capture-a.b", "/var/tmp/kolvenmark-capture-a/../../etc",
                               "/var/tmp/kolvenmark-capture-a b", "/var/tmp/kolvenmark-capture-a'b",
                               "/tmp/kolvenmark-capture-a", "var/tmp/kolvenmark-capture-a"})
        EXPECT_FALSE(script(QString::fromLatin1(folder))) << folder;
    EXPECT_FALSE(script(kFolder + QStringLiteral("é")));
    EXPECT_FALSE(script(kFolder, QStringLiteral("eth0"), Filter::of(Kind::all), QStringLiteral("/run/it's")));
    EXPECT_FALSE(script(kFolder, QStringLiteral("eth0"), Filter::of(Kind::all), QStringLiteral("run/stop")));
    // Inside single quotes a space, a double quote and $(x) stay literal, so this path is accepted
    // while the one with an apostrophe is not.
    EXPECT_TRUE(script(kFolder, QStringLiteral("eth0"), Filter::of(Kind::all), QStringLiteral("/run/a b\"$(x)")));
    // Process 1 lives as long as the system, so kill -0 on it would not report the application
    // gone.
    EXPECT_FALSE(rootScript(kFolder, QStringLiteral("eth0"), Filter::of(Kind::all), 1000, kStop, 1));
}

TEST(CaptureScript, QuotingSurvivesTheShell)
{
    for (const QString& value : {QStringLiteral("plain"), QStringLiteral("it's"), QStringLiteral("'''"),
                                 QStringLiteral("$(touch /nonexistent) `id` \"q\" \\ *"), QString()}) {
        // printf %s prints its argument untouched, so a difference can only come from how the
        // shell read the quotes.
        const auto out = shell({QStringLiteral("-c"), QStringLiteral("printf %s ") + shellQuote(value)});
        ASSERT_TRUE(out);
        EXPECT_EQ(QString::fromUtf8(*out), value);
    }
}

// pkexec runs its arguments once authorised; the job must outlive the /bin/sh it started, so
// pkexec returns at once. /bin/sh stands in for pkexec here (it runs the same arguments).
TEST(CaptureScript, PkexecArgumentsDetachTheScript)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("done"));
    const QString release = dir.filePath(QStringLiteral("release"));
    // The release file keeps the job alive until the test has checked that the shell returned. The
    // echo matters too: if the job still held the caller's output pipe, closed by then, writing to
    // it could end the job before the marker is made.
    const QString job = QStringLiteral("while [ ! -e %1 ]; do sleep 0.05; done; echo noise; touch %2")
                            .arg(shellQuote(release), shellQuote(marker));
    const QStringList arguments = pkexecArguments(job);
    ASSERT_EQ(arguments.size(), 3);
    EXPECT_EQ(arguments[0], QStringLiteral("/bin/sh"));
    // shell() supplies /bin/sh itself, so the first argument is dropped.
    const auto out = shell(arguments.mid(1));
    ASSERT_TRUE(out); // returned while the job still waits for its release
    EXPECT_TRUE(out->isEmpty());
    EXPECT_FALSE(QFile::exists(marker));
    QFile(release).open(QIODevice::WriteOnly);
    EXPECT_TRUE(kol::test::waitUntil([&] { return QFile::exists(marker); }, 10000));
}

// The packet capture window over a pcap file built here: the three tabs, the packet detail with its
// hex dump, saving, the filter the presets give, the formats, and the window opened from the
// running main window. A live capture is played by a pkexec stand-in that writes the capture file
// in two batches.
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "tools/CaptureFixtures.h"
#include "app/AppState.h"
#include "model/AppSettings.h"
#include "ui/main/AppPaletteHost.h"
#include "ui/main/MainWindow.h"
#include "ui/palette/PaletteCatalogBuilder.h"
#include "ui/palette/PaletteCommandRunner.h"
#include "ui/ribbon/AppRibbonHost.h"
#include "ui/ribbon/RibbonBar.h"
#include "ui/ribbon/RibbonButton.h"
#include "ui/tools/PacketCaptureView.h"

#include <QComboBox>
#include <QApplication>
#include <QTimer>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <signal.h>

using namespace kol;
using namespace capture_fixtures;
using kol::test::setupIn;
using kol::test::waitUntil;
using Kind = CaptureScript::Filter::Kind;

namespace {

// A name lookup and its answer, a web request sending a password in clear, and a ping without
// answer: enough for findings, names, several conversations and a packet list.
QByteArray fixturePcap()
{
    const QByteArray query = dnsMessage(false, 0, {"shop.example.test"});
    const QByteArray answer =
        dnsMessage(true, 0, {"shop.example.test"}, {DnsRecord{bytes({0xC0, 12}), 1, ipv4Address("10.0.0.9")}});
    // Sent over plain HTTP, the Basic authorization header is what brings up the finding about a
    // password in clear.
    const QByteArray basic = "GET /private HTTP/1.1\r\nHost: shop.example.test\r\nAuthorization: Basic YTpi\r\n\r\n";
    // Type 8 is an echo request. No record with a reply follows it.
    const QByteArray ping = bytes({8, 0, 0, 0, 0, 1, 0, 1});
    // The file header comes once and the records follow. LiveBatchesAppendToThePacketList depends
    // on this when it appends bare records to the same content.
    QByteArray file = pcapHeader();
    file += pcapRecord(ethernet(0x0800, ipv4(17, udp(50002, 53, query), "10.0.0.2", "10.0.0.1")), 100, 0);
    file += pcapRecord(ethernet(0x0800, ipv4(17, udp(53, 50002, answer), "10.0.0.1", "10.0.0.2")), 100, 20000);
    // 0x02 is SYN, the opening of the connection; 0x18 on the next record is PSH and ACK, the
    // segment that carries the request.
    file += pcapRecord(ethernet(0x0800, ipv4(6, tcp(50010, 80, 0x02), "10.0.0.2", "10.0.0.9")), 101, 0);
    file += pcapRecord(ethernet(0x0800, ipv4(6, tcp(50010, 80, 0x18, basic), "10.0.0.2", "10.0.0.9")), 102, 0);
    // The last two arguments are seconds and microseconds. 165.5 - 100 gives 65.5 s, which the
    // tests read as "1:05" in the status, "1 min 5 s" in the headline and "65.500 s" in the list.
    file += pcapRecord(ethernet(0x0800, ipv4(1, ping, "10.0.0.2", "10.0.0.7")), 165, 500000);
    return file;
}

// Returns the path, or an empty string when the file could not be opened or was written short,
// which callers assert on. The local QFile closes on return, so the content is on disk before
// anything else opens it.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// Reads through the table's own model, so rows are counted after the search has been applied.
QString cellText(QTableView* table, int row, int column)
{
    return table->model()->index(row, column).data().toString();
}

// Uses isVisibleTo, which asks whether the label would show if the root did, so the result does
// not depend on the window being on screen. A missing or hidden label gives an empty string.
QString labelText(QWidget* root, const char* name)
{
    auto* label = root->findChild<QLabel*>(name);
    return label && label->isVisibleTo(root) ? label->text() : QString();
}

// A stand-in for pkexec running the shell body; its process id goes to `pid`, and `args` shows it ran.
QString standIn(const QTemporaryDir& dir, const QString& body)
{
    // One fixed name per folder: a second call with the same folder replaces the earlier script.
    const QString path = dir.filePath(QStringLiteral("pkexec"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The process id is written before the body runs. Both values go in through a single arg()
    // call, so a "%1" inside the body would not be substituted in turn.
    file.write(QStringLiteral("#!/bin/sh\necho $$ > '%1/pid'\n%2\n").arg(dir.path(), body).toUtf8());
    // Without the execute permission the session could not start the script.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

TEST(PacketCaptureView, PresetsGiveTheirFilters)
{
    using P = PacketCaptureView::Preset;
    // One row of the table: the chosen preset, the raw text of the two fields and the filter they
    // must give.
    struct Case {
        P preset;
        QString machine;
        QString port;
        CaptureScript::Filter expected;
    };
    // The first row fills in fields its preset does not use, and they are ignored. Machine and
    // port lose the spaces and tabs around them, and "+443" is read as 443. Empty text, letters,
    // an inner space, a number too large and hexadecimal all give port 0, not an error or a
    // partial number.
    const QList<Case> cases = {
        {P::all, "x", "1", CaptureScript::Filter::of(Kind::all)},
        {P::web, {}, {}, CaptureScript::Filter::of(Kind::web)},
        {P::rdp, {}, {}, CaptureScript::Filter::of(Kind::rdp)},
        {P::machine, "  nas.local\t", {}, CaptureScript::Filter::machine("nas.local")},
        {P::machine, "   ", {}, CaptureScript::Filter::machine("")},
        {P::port, {}, " 443 ", CaptureScript::Filter::port(443)},
        {P::port, {}, "+443", CaptureScript::Filter::port(443)},
        {P::port, {}, "", CaptureScript::Filter::port(0)},
        {P::port, {}, "abc", CaptureScript::Filter::port(0)},
        {P::port, {}, "4 43", CaptureScript::Filter::port(0)},
        {P::port, {}, "12345678901234567890", CaptureScript::Filter::port(0)},
        {P::port, {}, "0x1bb", CaptureScript::Filter::port(0)},
    };
    for (const Case& c : cases) {
        const CaptureScript::Filter filter = PacketCaptureView::filterFor(c.preset, c.machine, c.port);
        EXPECT_TRUE(filter == c.expected) << int(c.preset) << " " << c.machine.toStdString() << "|"
                                          << c.port.toStdString() << " gave port " << filter.portNumber;
    }
    // What the session refuses stays refused: a zero port and an empty machine.
    EXPECT_FALSE(PacketCaptureView::filterFor(P::port, {}, "abc").isValid());
    // Spaces alone are trimmed to an empty machine, which isValid refuses.
    EXPECT_FALSE(PacketCaptureView::filterFor(P::machine, "  ", {}).isValid());
}

TEST(PacketCaptureView, SizesDurationsAndHexDump)
{
    // The decimal comma and the group separator come from the default locale, so it is fixed here
    // instead of being taken from the computer.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // Units go by 1000: 1536 bytes are 1.536, shown as "1,5 Ko". The unit is chosen before
    // rounding, so 999999 stays in Ko and becomes 1 000,0 instead of 1,0 Mo.
    const QList<QPair<int64_t, QString>> sizes = {
        {0, "0 o"}, {999, "999 o"}, {1000, "1,0 Ko"}, {1536, "1,5 Ko"}, {999999, "1\u202f000,0 Ko"}, {2500000, "2,5 Mo"}};
    for (const auto& [value, text] : sizes) {
        QString got = PacketCaptureView::size(value);
        got.replace(QChar(0xA0), QChar(0x202F)); // the group separator differs between ICU versions
        EXPECT_EQ(got, text) << value;
    }
    // Seconds are cut, not rounded: 59.9 gives 59 s. There is no hour unit, so 3725 s is 62 × 60 +
    // 5, "62 min 5 s".
    const QList<QPair<double, QString>> durations = {
        {0.4, "moins d'une seconde"}, {1.0, "1 s"}, {59.9, "59 s"}, {60, "1 min 0 s"}, {3725, "62 min 5 s"}};
    for (const auto& [value, text] : durations)
        EXPECT_EQ(PacketCaptureView::duration(value), text) << value;

    // No bytes give no text at all, not a line with an offset alone.
    EXPECT_EQ(PacketCaptureView::hexDump({}), "");
    // 20 bytes: one full line of 16 and a second one of 4.
    const QByteArray bytes = QByteArray::fromHex("4500003c1c4640004006" "0000c0a80114" "41424344");
    const QString dump = PacketCaptureView::hexDump(bytes);
    const QStringList lines = dump.split('\n');
    ASSERT_EQ(lines.size(), 2);
    // Each line has the offset, the bytes in hexadecimal and the same bytes as characters, with a
    // dot for those that cannot be printed: 3c is "<", 00 is ".".
    EXPECT_EQ(lines[0], "0000  45 00 00 3c 1c 46 40 00 40 06 00 00 c0 a8 01 14  E..<.F@.@.......");
    // The offset is hexadecimal, so 0010 is byte 16. The 12 missing bytes take 3 characters each,
    // 36 spaces in all, which keeps the character column aligned with the line above.
    EXPECT_EQ(lines[1], "0010  41 42 43 44" + QString(36, ' ') + "  ABCD");
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // after this one.
    QLocale::setDefault(QLocale::c());
}

// An IPv6 address is written in brackets before its port, in the conversations as in a packet's route.
TEST(PacketCaptureView, IPv6EndpointsKeepTheirPortApart)
{
    QTemporaryDir dir;
    QByteArray file = pcapHeader();
    // The first two records are the two directions of one conversation between fd00::2 and
    // fd00::1. The third goes from another pair of addresses to port 8080 of fd00::4, which makes
    // a second conversation.
    file += pcapRecord(ethernet(0x86DD, ipv6(6, tcp(50000, 8080, SYN))), 100, 0);
    file += pcapRecord(ethernet(0x86DD, ipv6(6, tcp(8080, 50000, SYN | ACK), 1, 2)), 100, 1000);
    file += pcapRecord(ethernet(0x86DD, ipv6(6, tcp(50000, 8080, ACK), 3, 4)), 100, 2000);
    const QString path = writeFile(dir, "v6.pcap", file);
    ASSERT_FALSE(path.isEmpty());
    PacketCaptureView view;
    view.show();
    view.openPath(path);
    ASSERT_TRUE(waitUntil([&] { return view.session().packets().size() == 3; }, 20000));
    // Tabs are chosen by position: 0 is the summary, 1 the conversations and 2 the packets.
    view.findChild<QTabBar*>("tabs")->setCurrentIndex(1);
    auto* conversations = view.findChild<QTableWidget*>("conversations");
    QStringList remotes;
    for (int r = 0; r < conversations->rowCount(); ++r)
        remotes << conversations->item(r, 1)->text();
    // Sorted because the order of the rows is not what is checked here.
    remotes.sort();
    // Without brackets "fd00::1:8080" would read as one longer address, since 8080 is also a valid
    // IPv6 group.
    EXPECT_EQ(remotes, (QStringList{"[fd00::1]:8080", "[fd00::4]:8080"})) << remotes.join(" | ").toStdString();
    EXPECT_FALSE(test::saveScreenshot(&view, "packet-capture-ipv6-conversations").isEmpty());
    view.findChild<QTabBar*>("tabs")->setCurrentIndex(2);
    view.findChild<QTableView*>("packets")->selectRow(0);
    EXPECT_EQ(labelText(&view, "detailRoute"), "De [fd00::2]:50000  vers  [fd00::1]:8080");
}

TEST(PacketCaptureView, AnOpenedFileFillsTheThreeTabs)
{
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    QTemporaryDir dir;
    const QString path = writeFile(dir, "trace.pcap", fixturePcap());
    ASSERT_FALSE(path.isEmpty());
    PacketCaptureView view;
    view.show();
    // Empty state first: the steps, no status line, nothing to save.
    EXPECT_EQ(labelText(&view, "emptyTitle"), "Comment ça marche");
    EXPECT_EQ(view.findChild<QPushButton*>("mainButton")->text(), "Démarrer la capture");
    EXPECT_FALSE(view.findChild<QPushButton*>("save")->isEnabled());
    EXPECT_FALSE(view.findChild<QLabel*>("status")->isVisibleTo(&view));
    EXPECT_FALSE(test::saveScreenshot(&view, "packet-capture-empty").isEmpty());

    // The packet tab is chosen before opening so that the return to the summary can be seen below.
    view.findChild<QTabBar*>("tabs")->setCurrentIndex(2);
    view.openPath(path);
    ASSERT_TRUE(waitUntil([&] { return view.session().packets().size() == 5; }, 20000));
    // The summary is built anew for each batch of packets, the last one once all five are in (the
    // labels of earlier ones go on the next turn of the loop).
    EXPECT_TRUE(waitUntil([&] { return labelText(&view, "headline").contains(" 5 paquets ")
                                       && labelText(&view, "names").contains("shop.example.test"); }, 20000));
    // Opening shows the summary, whichever tab was chosen before.
    EXPECT_EQ(view.findChild<QTabBar*>("tabs")->currentIndex(), 0);
    // The byte total is taken from the analysis and formatted by the view's own function, so this
    // line checks how the status is composed, not the sum itself.
    EXPECT_EQ(labelText(&view, "status"), "trace.pcap - 1:05 - 5 paquets - " + PacketCaptureView::size(view.session().analysis().bytes));
    // The four addresses are all "other machines" unless this computer happens to own one.
    const QString headline = labelText(&view, "headline");
    EXPECT_TRUE(headline.startsWith("Pendant 1 min 5 s, 5 paquets (" + PacketCaptureView::size(view.session().analysis().bytes)
                                    + ") ont circulé, avec "))
        << headline.toStdString();
    EXPECT_TRUE(headline.endsWith(" autres machines.")) << headline.toStdString();
    // The first label in this area is the heading and the last holds the text of the finding.
    const QString findings = view.findChild<QWidget*>("findings")->findChildren<QLabel*>().last()->text();
    EXPECT_TRUE(view.findChild<QWidget*>("findings")->findChild<QLabel*>()->text() == "À savoir");
    EXPECT_TRUE(findings.startsWith("Un mot de passe semble circuler en clair vers shop.example.test.")) << findings.toStdString();
    EXPECT_TRUE(labelText(&view, "names").contains("shop.example.test"));
    EXPECT_TRUE(view.findChild<QPushButton*>("save")->isEnabled());
    EXPECT_FALSE(test::saveScreenshot(&view, "packet-capture-summary").isEmpty());
    {
        // The save panel carries its explanation line and proposes capture.pcap; cancelled, it
        // writes nothing.
        QString message;
        QString proposed;
        // The click further down opens a modal panel and does not return until it closes. The
        // timer is set before it, so this lambda runs inside the panel's own event loop, where it
        // reads the panel and then dismisses it.
        QTimer::singleShot(0, [&] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            // If the label or the field is not found the string stays empty, and the comparison
            // after the click fails.
            if (auto* line = panel->findChild<QLabel*>("captureSaveMessage"))
                message = line->text();
            if (auto* name = panel->findChild<QLineEdit*>("fileNameEdit"))
                proposed = name->text();
            test::saveScreenshot(panel, "packet-capture-save-panel");
            // Ends the panel's loop, which lets click() return to the test.
            panel->reject();
        });
        view.findChild<QPushButton*>("save")->click();
        EXPECT_EQ(message, "Le fichier .pcap s'ouvre dans Wireshark.");
        EXPECT_EQ(proposed, "capture.pcap");
    }

    view.findChild<QTabBar*>("tabs")->setCurrentIndex(1);
    auto* conversations = view.findChild<QTableWidget*>("conversations");
    ASSERT_EQ(conversations->rowCount(), view.session().analysis().conversations.size());
    // At least three are expected: the DNS exchange, the web connection and the ping.
    ASSERT_GE(conversations->rowCount(), 3);
    QStringList remotes;
    for (int r = 0; r < conversations->rowCount(); ++r)
        remotes << conversations->item(r, 1)->text();
    // The web server is named by the DNS answer; the DNS server stays a bare address.
    EXPECT_TRUE(remotes.contains("shop.example.test (10.0.0.9):80")) << remotes.join(" | ").toStdString();
    EXPECT_TRUE(remotes.contains("10.0.0.1:53")) << remotes.join(" | ").toStdString();
    EXPECT_FALSE(test::saveScreenshot(&view, "packet-capture-conversations").isEmpty());

    view.findChild<QTabBar*>("tabs")->setCurrentIndex(2);
    auto* packets = view.findChild<QTableView*>("packets");
    ASSERT_EQ(packets->model()->rowCount(), 5);
    // Packet numbers start at 1 whereas rows start at 0.
    EXPECT_EQ(cellText(packets, 0, 0), "1");
    EXPECT_EQ(cellText(packets, 4, 1), "65.500 s");
    EXPECT_EQ(cellText(packets, 4, 4), "ICMP");
    EXPECT_FALSE(view.findChild<QWidget*>("detail")->isVisibleTo(&view));
    // Row 3 is the web request. The detail is hidden until a packet is selected.
    packets->selectRow(3);
    ASSERT_TRUE(view.findChild<QWidget*>("detail")->isVisibleTo(&view));
    const QString hex = view.findChild<QPlainTextEdit*>("hexDump")->toPlainText();
    EXPECT_EQ(hex, PacketCaptureView::hexDump(view.session().bytes(view.session().packets()[3])));
    // 14 bytes of Ethernet header come first, ending with the type 08 00; the 45 after it begins
    // the IPv4 header.
    EXPECT_TRUE(hex.startsWith("0000  02 00 00 00 00 02 02 00 00 00 00 01 08 00 45 00")) << hex.toStdString();
    // The text is cut by the line width. The Ethernet, IPv4 and TCP headers take 14 + 20 + 20 = 54
    // bytes, so the request starts 6 bytes into the fourth line and 10 characters fit there: "GET
    // /priva".
    EXPECT_TRUE(hex.contains("GET /priva")) << hex.toStdString();
    EXPECT_FALSE(test::saveScreenshot(&view, "packet-capture-packet-detail").isEmpty());

    // One search serves both lists; the selected packet's detail stays while hidden.
    view.findChild<QLineEdit*>("packetSearch")->setText("  10.0.0.7\t");
    // Only the ping involves 10.0.0.7. The spaces and the tab around the search do not count for
    // matching.
    EXPECT_EQ(packets->model()->rowCount(), 1);
    // The other search field receives the text exactly as typed, with its spaces, so the two stay
    // identical.
    EXPECT_EQ(view.findChild<QLineEdit*>("conversationSearch")->text(), "  10.0.0.7\t");
    EXPECT_TRUE(view.findChild<QWidget*>("detail")->isVisibleTo(&view));
    view.findChild<QTabBar*>("tabs")->setCurrentIndex(1);
    EXPECT_EQ(conversations->rowCount(), 1);
    view.findChild<QTabBar*>("tabs")->setCurrentIndex(2);

    // Saving writes the bytes as read; a folder that cannot be made reports why.
    const QString saved = dir.filePath("out/capture.pcap");
    // The "out" folder does not exist yet: saving creates it.
    view.savePath(saved);
    QFile copy(saved);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), fixturePcap());
    // Neither the group nor others may read the copy. A capture can hold passwords in clear, as
    // this one does.
    EXPECT_EQ(copy.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // Here the parent "folder" is the trace file itself, so creating a directory under it must
    // fail.
    view.savePath(path + "/inside/capture.pcap");
    EXPECT_TRUE(labelText(&view, "message").startsWith("Enregistrement impossible : ")) << labelText(&view, "message").toStdString();

    view.findChild<QPushButton*>("clear")->click();
    // Clearing brings the window back to its first state, with the steps shown again and nothing
    // left to clear.
    ASSERT_TRUE(waitUntil([&] { return view.session().packets().isEmpty(); }, 5000));
    EXPECT_EQ(labelText(&view, "emptyTitle"), "Comment ça marche");
    EXPECT_FALSE(view.findChild<QPushButton*>("clear")->isEnabled());
    QLocale::setDefault(QLocale::c());
}

// A running capture publishes batch after batch: the packet list appends the new packets that
// pass the search, in order, and the selected packet stays selected with its detail. Another
// content rebuilds the list, and a packet with the selected id shows again.
TEST(PacketCaptureView, LiveBatchesAppendToThePacketList)
{
    QTemporaryDir dir;
    const QByteArray ping = ethernet(0x0800, ipv4(1, bytes({8, 0, 0, 0, 0, 1, 0, 2}), "10.0.0.2", "10.0.0.7"));
    const QByteArray query =
        ethernet(0x0800, ipv4(17, udp(50003, 53, dnsMessage(false, 0, {"other.example.test"})), "10.0.0.2", "10.0.0.1"));
    const QString first = writeFile(dir, "first.pcap", fixturePcap());
    // Records alone, without a file header, because this content is appended to a capture that
    // already has one.
    const QString second = writeFile(dir, "second.pcap",
                                     pcapRecord(ping, 170, 0) + pcapRecord(query, 171, 0) + pcapRecord(ping, 172, 0));
    const QString go = dir.filePath("go");
    ASSERT_FALSE(first.isEmpty() || second.isEmpty());
    // The stand-in makes the folder with the first batch and returns, as the script does once
    // authorised; the second batch follows when the test says so, then the folder is handed back.
    const QString body =
        QStringLiteral("F=$(printf '%s' \"$3\" | sed -n \"s/.*mkdir '\\([^']*\\)'.*/\\1/p\")\n"
                       "mkdir \"$F\" && cp '%1' \"$F/capture.pcap\" || exit 1\n"
                       "( i=0; while [ ! -e '%3' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                       "  cat '%2' >> \"$F/capture.pcap\"; sleep 1; chmod 700 \"$F\" ) >/dev/null 2>&1 &\n")
            .arg(first, second, go);

    PacketCaptureView view;
    view.show();
    view.session().setPkexecProgram(standIn(dir, body));
    view.session().setInterfaceName("lo");
    view.findChild<QPushButton*>("mainButton")->click();
    // On a timeout the session's own message is printed, which tells why the start failed.
    ASSERT_TRUE(waitUntil([&] { return view.session().packets().size() == 5; }, 20000))
        << view.session().message().value_or(QString()).toStdString();
    view.findChild<QTabBar*>("tabs")->setCurrentIndex(2);
    auto* packets = view.findChild<QTableView*>("packets");
    // Set before the second batch arrives, so that the new packets have to pass this filter as
    // they are appended.
    view.findChild<QLineEdit*>("packetSearch")->setText("10.0.0.7");
    ASSERT_EQ(packets->model()->rowCount(), 1);
    packets->selectRow(0);
    ASSERT_TRUE(view.findChild<QWidget*>("detail")->isVisibleTo(&view));

    // Created after the search, whose own changes to the model are thus not counted. From here on
    // rows may only be added: a reset would lose the selection.
    QSignalSpy rebuilt(packets->model(), &QAbstractItemModel::modelReset);
    // Opening creates the empty file, and the temporary QFile closes at once; nothing needs to be
    // written.
    QFile(go).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitUntil([&] { return view.session().phase() == CaptureSession::Phase::finished; }, 20000));
    // Five packets from the first batch and three from the second.
    ASSERT_EQ(view.session().packets().size(), 8);
    QStringList numbers;
    for (int row = 0; row < packets->model()->rowCount(); ++row)
        numbers << cellText(packets, row, 0);
    // The numbers are those of the whole capture, not of the filtered rows. 6 and 8 are the new
    // pings; 7 is the DNS query, which the search leaves out.
    EXPECT_EQ(numbers, QStringList({"5", "6", "8"}));
    EXPECT_EQ(rebuilt.count(), 0);
    EXPECT_EQ(packets->selectionModel()->selectedRows().value(0).row(), 0);
    // Index 4 is packet number 5, the one selected before the batch arrived.
    EXPECT_EQ(view.findChild<QPlainTextEdit*>("hexDump")->toPlainText(),
              PacketCaptureView::hexDump(view.session().bytes(view.session().packets()[4])));

    // Cleared, then another content: the rows are rebuilt under the same search, and the packet
    // with the kept id is selected again.
    view.findChild<QPushButton*>("clear")->click();
    EXPECT_EQ(packets->model()->rowCount(), 0);
    // The first file holds packets 1 to 5, so number 5 exists again and the kept selection can
    // apply to it.
    view.openPath(first);
    ASSERT_TRUE(waitUntil([&] { return view.session().packets().size() == 5; }, 20000));
    view.findChild<QTabBar*>("tabs")->setCurrentIndex(2);
    ASSERT_EQ(packets->model()->rowCount(), 1);
    EXPECT_EQ(cellText(packets, 0, 0), "5");
    EXPECT_EQ(packets->selectionModel()->selectedRows().value(0).row(), 0);
    EXPECT_TRUE(view.findChild<QWidget*>("detail")->isVisibleTo(&view));
}

TEST(PacketCaptureView, PresetFieldsShowWithTheirPreset)
{
    PacketCaptureView view;
    view.show();
    auto* preset = view.findChild<QComboBox*>("preset");
    auto* port = view.findChild<QLineEdit*>("port");
    EXPECT_EQ(preset->count(), 8);
    EXPECT_FALSE(port->isVisibleTo(&view));
    // The preset's value is used as the row of the list, so the entries must stay in the order of
    // the enumeration.
    preset->setCurrentIndex(int(PacketCaptureView::Preset::port));
    ASSERT_TRUE(port->isVisibleTo(&view));
    port->setText(" 8443 ");
    EXPECT_TRUE(view.currentFilter() == CaptureScript::Filter::port(8443));
    preset->setCurrentIndex(int(PacketCaptureView::Preset::all));
    EXPECT_FALSE(port->isVisibleTo(&view));
    preset->setCurrentIndex(int(PacketCaptureView::Preset::port));
    // Hiding the field does not empty it: the text is back, with its spaces, when the preset is
    // chosen again.
    EXPECT_EQ(port->text(), " 8443 ");
    EXPECT_FALSE(view.findChild<QLineEdit*>("machine")->isVisibleTo(&view));
}

// While the password is asked everything that would change the capture is locked; closing then
// ends the pending prompt. A refused password leaves the window ready for another try.
TEST(PacketCaptureView, PasswordPromptLocksTheControlsAndClosingEndsIt)
{
    QTemporaryDir dir;
    {
        // Created with new because WA_DeleteOnClose makes the window delete itself when it closes.
        // After the Escape below the pointer must not be used.
        auto* view = new PacketCaptureView;
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->show();
        // exec replaces the shell with sleep under the same process id, so the id in the file is
        // that of the process that plays the waiting prompt.
        view->session().setPkexecProgram(standIn(dir, "exec sleep 60"));
        view->session().setInterfaceName("lo");
        auto* main = view->findChild<QPushButton*>("mainButton");
        main->click();
        // Read without a wait: the click itself must put the session in this phase, so the
        // controls are locked from the start.
        ASSERT_EQ(view->session().phase(), CaptureSession::Phase::starting);
        EXPECT_EQ(main->text(), "Arrêter");
        EXPECT_FALSE(main->isEnabled());
        for (const char* name : {"interface", "preset"})
            EXPECT_FALSE(view->findChild<QComboBox*>(name)->isEnabled()) << name;
        EXPECT_FALSE(view->findChild<QPushButton*>("open")->isEnabled());
        EXPECT_EQ(labelText(view, "emptyTitle"), "Démarrage…");
        EXPECT_TRUE(labelText(view, "status").endsWith("0:00 - 0 paquets - 0 o")) << labelText(view, "status").toStdString();
        const QString pidFile = dir.filePath("pid");
        // The wait is for content and not for the file alone, which the shell creates empty before
        // echo fills it.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(pidFile).size() > 0; }, 20000));
        QFile file(pidFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(file.readAll().trimmed().toInt());
        // toInt gives 0 for unreadable text, and kill with 0 addresses the test's own process
        // group, which would always exist.
        ASSERT_GT(pid, 1);
        QTest::keyClick(view, Qt::Key_Escape);
        // Signal 0 sends nothing and only asks whether the process exists, so a non-zero result
        // means that it has ended and been reaped.
        EXPECT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0; }, 20000));
    }
    PacketCaptureView view;
    view.show();
    // This replaces the earlier script in the same folder. pkexec exits with 126 when the user
    // dismisses the password dialog, and the window reports that as a cancelled capture, not as a
    // failure.
    view.session().setPkexecProgram(standIn(dir, "exit 126"));
    view.session().setInterfaceName("lo");
    auto* main = view.findChild<QPushButton*>("mainButton");
    main->click();
    ASSERT_TRUE(waitUntil([&] { return !view.session().isCapturing(); }, 20000));
    EXPECT_EQ(labelText(&view, "message"), "Capture annulée : le mot de passe n'a pas été saisi.");
    EXPECT_EQ(main->text(), "Démarrer la capture");
    EXPECT_TRUE(main->isEnabled());
    EXPECT_TRUE(view.findChild<QComboBox*>("preset")->isEnabled());
    EXPECT_EQ(labelText(&view, "emptyTitle"), "Comment ça marche");
    // Cancelling is the user's choice, so there are no technical details to offer.
    EXPECT_FALSE(view.findChild<QPushButton*>("messageDetailsButton")->isVisible());

    // A refusal in pkexec's English: a French sentence, the raw words only behind "Détails".
    view.session().setPkexecProgram(standIn(dir, "echo 'Error executing command as another user: Not authorized'; exit 127"));
    // The same window is started again after the cancelled attempt, which also shows that it is
    // ready for another try.
    main->click();
    ASSERT_TRUE(waitUntil([&] { return !view.session().isCapturing(); }, 20000));
    EXPECT_EQ(labelText(&view, "message"), "La capture n'a pas pu démarrer : l'administrateur n'a pas autorisé la "
                                           "capture (mot de passe refusé ou compte sans ce droit).");
    auto* details = view.findChild<QPushButton*>("messageDetailsButton");
    EXPECT_TRUE(details->isVisible());
    // The raw text stays hidden until the button is pressed.
    EXPECT_FALSE(view.findChild<QLabel*>("messageDetails")->isVisible());
    details->click();
    EXPECT_TRUE(view.findChild<QLabel*>("messageDetails")->isVisible());
    EXPECT_EQ(labelText(&view, "messageDetails"), "Error executing command as another user: Not authorized");
    EXPECT_FALSE(test::saveScreenshot(&view, "packet-capture-refused").isEmpty());
}

// Opens the window from both places in turn, with the application's state deciding whether it is
// shown. Between the two, the first window must be fully gone, or the second search would find it
// instead of a new one.
TEST(PacketCaptureView, RibbonAndPaletteOpenTheWindow)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));

    RibbonButton* tools = window.findChild<RibbonBar*>()->button("Outils");
    ASSERT_NE(tools, nullptr);
    tools->click();
    ASSERT_TRUE(waitUntil([&] { return tools->openMenu() != nullptr; }, 5000));
    // Stays null if the menu has no such entry, which the assertion below turns into a clear
    // failure.
    QAction* capture = nullptr;
    for (QAction* action : tools->openMenu()->actions())
        if (action->text() == "Capture du réseau…")
            capture = action;
    ASSERT_NE(capture, nullptr);
    tools->openMenu()->close();
    capture->trigger();
    PacketCaptureView* view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (view = window.findChild<PacketCaptureView*>()) && view->isVisible(); }, 5000));
    EXPECT_FALSE(state.alert().has_value());
    EXPECT_FALSE(test::saveScreenshot(view, "packet-capture-from-ribbon").isEmpty());
    view->findChild<QPushButton*>("close")->click();
    // Two conditions, because the state can be updated before the widget is destroyed.
    ASSERT_TRUE(waitUntil([&] { return !state.isShown(AppState::Sheet::capture) && !window.findChild<PacketCaptureView*>(); }, 5000));

    AppRibbonHost ribbon(state);
    AppPaletteHost host(state, &ribbon);
    // Set inside the loop, so that a catalog without this entry fails the test instead of skipping
    // it.
    bool ran = false;
    for (const PaletteItem& item : PaletteCatalogBuilder::catalog(host).actions) {
        if (item.id == "tool:capture") {
            PaletteCommandRunner::run(host, item, false);
            ran = true;
        }
    }
    ASSERT_TRUE(ran);
    // The earlier pointer belongs to a destroyed window, so the search assigns a new one before it
    // is used.
    ASSERT_TRUE(waitUntil([&] { return (view = window.findChild<PacketCaptureView*>()) && view->isVisible(); }, 5000));
    EXPECT_FALSE(state.alert().has_value());
    QTest::keyClick(view, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !state.isShown(AppState::Sheet::capture); }, 5000));
}

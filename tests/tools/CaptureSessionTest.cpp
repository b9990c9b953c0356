// Opening saved captures in the session: decoding off the GUI thread, the messages of empty,
// foreign, damaged and oversized files, packet bytes, and a late result after clear().
#include "CaptureFixtures.h"
#include "support/Wait.h"
#include "tools/capture/CaptureFormat.h"
#include "tools/capture/CaptureSession.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace capture_fixtures;

namespace {

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

bool openAndWait(CaptureSession& session, const QString& path)
{
    session.open(path);
    return kol::test::waitUntil([&] { return !session.isOpening(); }, 20000);
}

const QByteArray kPing = ethernet(0x0800, ipv4(1, bytes({8, 0, 0, 0}), "127.0.0.1", "127.0.0.2"));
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
    EXPECT_DOUBLE_EQ(session.packets()[1].time, 1.5);
    EXPECT_EQ(session.analysis().packets, 2);
    EXPECT_EQ(session.data(), file);
    EXPECT_EQ(session.bytes(session.packets()[0]), kPing);
    EXPECT_TRUE(CaptureFormat::hexDump(session.bytes(session.packets()[0])).startsWith(
        QStringLiteral("0000  02 00 00 00 00 02 02 00 00 00 00 01 08 00 45 00")));

    // A packet kept from before clear() has no bytes any more.
    const DecodedPacket kept = session.packets()[1];
    session.clear();
    EXPECT_EQ(session.phase(), CaptureSession::Phase::idle);
    EXPECT_TRUE(session.packets().isEmpty());
    EXPECT_TRUE(session.bytes(kept).isEmpty());
}

TEST(CaptureSession, MessagesOfFilesThatGiveNoPackets)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        QString message;
        bool error;
        CaptureSession::Phase phase;
    };
    const QString notPcap =
        QStringLiteral("Ce fichier n'est pas une capture .pcap (format classique de tcpdump et de Wireshark).");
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
        CaptureSession session;
        ASSERT_TRUE(openAndWait(session, write(dir, QString::fromLatin1(c.name), c.bytes)));
        EXPECT_EQ(session.message(), c.message);
        EXPECT_EQ(session.messageIsError(), c.error);
        EXPECT_EQ(session.phase(), c.phase);
    }
    CaptureSession session;
    ASSERT_TRUE(openAndWait(session, dir.filePath(QStringLiteral("absent.pcap"))));
    EXPECT_TRUE(session.messageIsError());
    EXPECT_TRUE(session.message().value_or(QString()).contains(QLatin1String("absent.pcap")));
}

// The packets before a damaged record are shown, with the error.
TEST(CaptureSession, DamagedFileKeepsThePacketsBeforeTheDamage)
{
    QTemporaryDir dir;
    const QByteArray file = pcapHeader() + pcapRecord(kPing, 100, 0) + pcapRecord("", 101, 0, {}, 262145);
    CaptureSession session;
    ASSERT_TRUE(openAndWait(session, write(dir, QStringLiteral("abime.pcap"), file)));
    EXPECT_EQ(session.packets().size(), 1);
    EXPECT_TRUE(session.messageIsError());
    EXPECT_TRUE(session.message().value_or(QString()).startsWith(QLatin1String("Ce fichier n'est pas une capture")));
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
    EXPECT_FALSE(session.isOpening());
    EXPECT_EQ(session.message(),
              QStringLiteral("Fichier trop volumineux (plus de 400 Mo) : limitez la capture avec un filtre."));
    EXPECT_TRUE(session.messageIsError());

    // Exactly the limit is read (and here refused for its content, not for its size).
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(24);
    file.write(QByteArray::fromHex("00000000000000000000ff7f00000000"));
    file.close();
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
    session.clear();
    EXPECT_FALSE(session.isOpening());
    // The first file's result arrives within milliseconds; it must find the session still empty.
    EXPECT_FALSE(kol::test::waitUntil([&] { return !session.packets().isEmpty() || session.message(); }, 1000));
    EXPECT_EQ(session.phase(), CaptureSession::Phase::idle);
    session.open(first);
    ASSERT_TRUE(openAndWait(session, second));
    EXPECT_FALSE(kol::test::waitUntil([&] { return session.packets().size() != 2; }, 1000));
    EXPECT_EQ(session.sourceName(), QStringLiteral("b.pcap"));
}

// Framing of classic pcap files: the four magics, link types, growth byte by byte, and the
// errors of foreign or damaged files.
#include "CaptureFixtures.h"
#include "tools/capture/PcapReader.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace capture_fixtures;

namespace {

using Kind = PcapReader::LinkType::Kind;

QByteArray twoRecordFile(const PcapOptions& o, uint32_t fraction)
{
    return pcapHeader(o) + pcapRecord(QByteArray("abc"), 1700000000, fraction, o, -1, 60) +
           pcapRecord(QByteArray("defgh"), 1700000001, 0, o);
}

} // namespace

TEST(PcapReader, ReadsEachByteOrderAndTimestampUnit)
{
    struct Case {
        PcapOptions options;
        uint32_t fraction;
        const char* firstBytes;
    };
    const Case cases[] = {
        {{false, false}, 250000, "d4c3b2a1"},
        {{true, false}, 250000, "a1b2c3d4"},
        {{false, true}, 250000000, "4d3cb2a1"},
        {{true, true}, 250000000, "a1b23c4d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstBytes);
        const QByteArray file = twoRecordFile(c.options, c.fraction);
        ASSERT_EQ(file.left(4).toHex(), QByteArray(c.firstBytes));
        PcapReader reader;
        const QList<PcapReader::Record> records = reader.readNewRecords(file);
        ASSERT_EQ(records.size(), 2);
        EXPECT_DOUBLE_EQ(records[0].timestamp, 1700000000.25);
        EXPECT_EQ(records[0].originalLength, 60);
        EXPECT_EQ(records[0].capturedLength, 3);
        EXPECT_EQ(records[0].offset, 40);
        EXPECT_EQ(file.mid(records[1].offset, records[1].capturedLength), QByteArray("defgh"));
        EXPECT_EQ(reader.bigEndian(), c.options.bigEndian);
        EXPECT_EQ(reader.nanoseconds(), c.options.nanoseconds);
        EXPECT_EQ(reader.link().kind, Kind::ethernet);
        EXPECT_EQ(reader.position(), file.size());
    }
}

// While tcpdump writes, the buffer grows by arbitrary amounts: every split must yield the same
// records, each exactly once, and never an error for a partial header or record.
TEST(PcapReader, GrowingBufferGivesTheSameRecordsAtEverySplit)
{
    QByteArray file = pcapHeader();
    for (int i = 0; i < 4; ++i)
        file += pcapRecord(QByteArray(i * 7, char('a' + i)), 100 + i, 0);
    PcapReader whole;
    const QList<PcapReader::Record> expected = whole.readNewRecords(file);
    ASSERT_EQ(expected.size(), 4);
    EXPECT_EQ(expected[0].capturedLength, 0); // an empty record is still a record
    EXPECT_EQ(expected[0].offset, 40);

    for (qsizetype step = 1; step <= 9; ++step) {
        PcapReader reader;
        QList<PcapReader::Record> seen;
        for (qsizetype size = 0; size <= file.size(); size += step) {
            seen += reader.readNewRecords(QByteArrayView(file).first(size));
            if (size < 24) {
                EXPECT_FALSE(reader.headerRead());
            }
            if (size == 24) {
                EXPECT_TRUE(reader.headerRead());
                EXPECT_EQ(reader.position(), 24);
            }
        }
        seen += reader.readNewRecords(file);
        EXPECT_EQ(seen, expected) << "step " << step;
    }
}

TEST(PcapReader, LinkTypes)
{
    struct Case {
        uint32_t code;
        Kind kind;
    };
    for (const Case& c : {Case{1, Kind::ethernet}, Case{0, Kind::loopback}, Case{108, Kind::loopback},
                          Case{12, Kind::rawIP}, Case{101, Kind::rawIP}, Case{228, Kind::rawIP},
                          Case{229, Kind::rawIP}}) {
        PcapReader reader;
        reader.readNewRecords(pcapHeader({false, false, c.code}));
        EXPECT_EQ(reader.link().kind, c.kind) << c.code;
    }
}

// Link 113 is what tcpdump writes for the "any" pseudo-interface; 127 is a radio capture.
TEST(PcapReader, UnsupportedLinkIsRefusedOnEveryCall)
{
    for (uint32_t code : {113u, 127u}) {
        const QByteArray file = pcapHeader({false, false, code}) + pcapRecord("x", 1, 0);
        PcapReader reader;
        for (int call = 0; call < 2; ++call) {
            try {
                reader.readNewRecords(file);
                FAIL() << "no error for link " << code;
            } catch (const PcapReadError& error) {
                EXPECT_EQ(error.kind(), PcapReadError::Kind::unsupportedLink);
                EXPECT_EQ(error.code(), code);
                EXPECT_EQ(error.message(), QStringLiteral("Ce type de capture (code %1) n'est pas pris en charge : "
                                                          "utilisez une capture d'une carte Wi-Fi ou Ethernet.")
                                               .arg(code));
            }
            EXPECT_FALSE(reader.headerRead());
        }
    }
}

TEST(PcapReader, ForeignFilesAreNotPcap)
{
    const QString notPcap =
        QStringLiteral("Ce fichier n'est pas une capture .pcap (format classique de tcpdump et de Wireshark).");
    // A pcapng section header block, and plain text.
    QByteArray pcapng = QByteArray::fromHex("0a0d0d0a1c0000004d3c2b1a01000000ffffffffffffffff1c000000");
    for (const QByteArray& file : {pcapng, QByteArray("GET / HTTP/1.1\r\nHost: example\r\n\r\n")}) {
        PcapReader reader;
        try {
            reader.readNewRecords(file);
            FAIL() << file.left(8).toHex().constData();
        } catch (const PcapReadError& error) {
            EXPECT_EQ(error.kind(), PcapReadError::Kind::notPcap);
            EXPECT_EQ(error.message(), notPcap);
        }
    }
}

// The packets before a damaged record are real traffic: they are delivered, and the error comes
// on the next call, which starts at the damaged record.
TEST(PcapReader, RecordsBeforeAnOversizedRecordAreReturnedThenTheError)
{
    const QByteArray limit(262144, 'z');
    const QByteArray file = pcapHeader() + pcapRecord("one", 1, 0) + pcapRecord(limit, 2, 0) +
                            pcapRecord("", 3, 0, {}, 262145) + QByteArray(64, 'q');
    PcapReader reader;
    const QList<PcapReader::Record> records = reader.readNewRecords(file);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].capturedLength, 262144);
    const int64_t damaged = reader.position();
    for (int call = 0; call < 2; ++call) {
        EXPECT_THROW(reader.readNewRecords(file), PcapReadError);
        EXPECT_EQ(reader.position(), damaged);
    }
    // Alone in its call, the oversized record fails at once.
    PcapReader fresh;
    EXPECT_THROW(fresh.readNewRecords(pcapHeader() + pcapRecord("", 3, 0, {}, 262145)), PcapReadError);
}

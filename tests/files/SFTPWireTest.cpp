// Wire format, attribute texts, error texts and reply decoders.
#include "SftpHelpers.h"

#include "files/SFTPClient.h"
#include "files/SFTPError.h"
#include "files/SFTPWire.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// Takes ints, so byte values above 127 and character literals can share one braced list without a
// narrowing error; each is then cut to its low 8 bits.
Bytes hex(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

// A reply as the client core hands it over: the whole packet, read from after the id.
SFTPClient::Response reply(SFTPPacketType type, const std::function<void(SFTPWriter&)>& fields)
{
    // Builds the packet without its length prefix: one type byte, four bytes of request id (7 is
    // arbitrary), then the fields. The reader therefore starts at offset 1 + 4 = 5, on the first
    // field.
    SFTPWriter w;
    w.byte(static_cast<uint8_t>(type));
    w.u32(7);
    fields(w);
    return {type, SFTPReader(w.bytes, 5)};
}

// Turns the outcome of an action into one comparable string: the detail of a protocol error,
// "other: " and the message for a different kind of SFTPError, or "(none)" when nothing was
// thrown. A wrong kind can thus not pass for the expected detail, and the mismatch shows what came
// instead. Exceptions of other types pass through to gtest.
QString protocolErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const SFTPError& e) {
        return e.kind() == SFTPError::Kind::protocolError ? e.detail() : QStringLiteral("other: ") + e.message();
    }
    return QStringLiteral("(none)");
}

} // namespace

TEST(SFTPWire, WriterEncodings)
{
    // The length 5 counts the type byte and the four-byte version 3, but not the length field
    // itself.
    EXPECT_EQ(initPacket(), hex({0, 0, 0, 5, 1, 0, 0, 0, 3}));

    SFTPWriter w;
    // The two halves differ, so swapped words would show as well as a wrong byte order.
    w.u64((uint64_t(1) << 32) | 2);
    EXPECT_EQ(w.bytes, hex({0, 0, 0, 1, 0, 0, 0, 2}));

    SFTPWriter s;
    // The length prefix counts UTF-8 bytes, not characters: "é" takes two bytes, so "é/" is
    // written with length 3.
    s.string(QStringLiteral("é/"));
    s.data(hex({0xff}));
    EXPECT_EQ(s.bytes, hex({0, 0, 0, 3, 0xc3, 0xa9, '/', 0, 0, 0, 1, 0xff}));
    // The frame length is 1 type byte + 7 bytes of string + 5 bytes of data = 13. The type, 200,
    // goes between that length and the fields already written.
    EXPECT_EQ(s.framed(SFTPPacketType::extended), hex({0, 0, 0, 13, 200, 0, 0, 0, 3, 0xc3, 0xa9, '/', 0, 0, 0, 1, 0xff}));
}

TEST(SFTPWire, ReaderRefusesTruncatedInput)
{
    // The text tells two failures apart: a fixed-width field with too few bytes left, and a string
    // whose announced length exceeds what is left. The length 0xffffffff must be refused without
    // the bounds check wrapping around. In the first attributes case, flag 1 promises an
    // eight-byte size, but only two bytes follow.
    struct Case {
        Bytes bytes;
        std::function<void(SFTPReader&)> read;
        const char* error;
    } cases[] = {
        {hex({0, 0, 1}), [](SFTPReader& r) { r.u32(); }, "paquet tronqué"},
        {hex({0, 0, 0, 1, 0, 0, 0}), [](SFTPReader& r) { r.u64(); }, "paquet tronqué"},
        {hex({0, 0, 0, 3, 'a', 'b'}), [](SFTPReader& r) { r.data(); }, "chaîne tronquée"},
        {hex({0xff, 0xff, 0xff, 0xff}), [](SFTPReader& r) { r.text(); }, "chaîne tronquée"},
        {hex({0, 0, 0, 1, 0, 0}), [](SFTPReader& r) { r.attributes(); }, "paquet tronqué"},
        // An extended pair cut in its data, then in its count.
        {hex({0x80, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 't', 0, 0, 0, 4, 'd'}), [](SFTPReader& r) { r.attributes(); }, "chaîne tronquée"},
        {hex({0x80, 0, 0, 0, 0, 0}), [](SFTPReader& r) { r.attributes(); }, "paquet tronqué"},
    };
    for (auto& c : cases) {
        SFTPReader reader(c.bytes);
        EXPECT_EQ(protocolErrorOf([&] { c.read(reader); }), QString::fromUtf8(c.error));
    }
}

TEST(SFTPWire, ReaderDecodesTextWithReplacement)
{
    // 0xff never occurs in valid UTF-8. It becomes one U+FFFD instead of an error, and the three
    // announced bytes are still consumed exactly.
    SFTPReader reader(hex({0, 0, 0, 3, 'a', 0xff, 'b'}));
    EXPECT_EQ(reader.text(), QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(SFTPWire, AttributesFollowTheirFlags)
{
    // Each flag bit announces which fields follow. Flags 5 = 1 | 4 bring an eight-byte size, 0x100
    // = 256, then the permissions, 0x81a4 = octal 0100644. Flags 0xa = 2 | 8 bring two pairs of
    // 32-bit values, here 1, 2 and 3, 4. Fields without their flag stay empty, which is different
    // from zero.
    struct Case {
        Bytes bytes;
        SFTPAttributes expected;
    } cases[] = {
        {hex({0, 0, 0, 0}), {}},
        {hex({0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x81, 0xa4}), {256, {}, {}, 0100644, {}, {}}},
        {hex({0, 0, 0, 0xa, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}), {{}, 1, 2, {}, 3, 4}},
        // Unknown bits are ignored; extended pairs are read and dropped.
        {hex({0x80, 0, 0, 0x70, 0, 0, 0, 1, 0, 0, 0, 1, 't', 0, 0, 0, 0}), {}},
    };
    for (auto& c : cases) {
        SFTPReader reader(c.bytes);
        EXPECT_EQ(reader.attributes(), c.expected);
        // Nothing may be left over: in a listing the next entry starts right after the attributes,
        // so a miscounted field would shift everything behind it.
        EXPECT_EQ(reader.remaining(), 0u);
    }
}

TEST(SFTPWire, PacketTypes)
{
    // Apart from 255, these are the direct neighbours of bytes accepted below: 0 and 21 around 1
    // to 20, 100 and 106 around 101 to 105, 199 and 202 around 200 and 201.
    for (int byte : {0, 21, 100, 106, 199, 202, 255})
        EXPECT_FALSE(packetTypeFromByte(uint8_t(byte))) << byte;
    struct Case {
        int byte;
        const char* name;
    } cases[] = {{1, "initialize"}, {4, "close"}, {20, "symlink"}, {101, "status"}, {105, "attrs"},
                 {200, "extended"}, {201, "extendedReply"}};
    for (auto c : cases) {
        auto type = packetTypeFromByte(uint8_t(c.byte));
        // Stops the test here if the byte is unknown, since the next line dereferences the result.
        ASSERT_TRUE(type) << c.byte;
        EXPECT_EQ(toString(*type), QLatin1String(c.name));
    }
}

TEST(SFTPWire, PermissionString)
{
    // The first character comes from the file type bits; a missing type (0, 04755) or an unknown
    // one (070001) gives "-". Setuid and sticky bits are not shown: 04755 ends up with a plain "x"
    // for the owner, and 01777 with a plain "x" for others. Absent permissions give "?", unlike
    // permissions of 0, which give ten dashes.
    struct Case {
        std::optional<uint32_t> permissions;
        const char* text;
    } cases[] = {
        {0100644, "-rw-r--r--"}, {040755, "drwxr-xr-x"}, {0120777, "lrwxrwxrwx"}, {04755, "-rwxr-xr-x"},
        {std::nullopt, "?"},     {010600, "prw-------"}, {020620, "crw--w----"},  {060660, "brw-rw----"},
        {0140755, "srwxr-xr-x"}, {01777 | 040000, "drwxrwxrwx"}, {0, "----------"}, {070001, "---------x"},
    };
    for (auto c : cases) {
        SFTPAttributes a;
        a.permissions = c.permissions;
        EXPECT_EQ(a.permissionString(), QLatin1String(c.text));
    }
}

TEST(SFTPWire, EntriesHaveTheirNameAsIdentity)
{
    // The id stays the same when attributes change, while equality and hash take the attributes
    // into account. A refreshed entry is therefore the same item with new content.
    SFTPEntry a{QStringLiteral("x"), QString(), {}, false};
    SFTPEntry b = a;
    b.attributes.size = 1;
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
}

TEST(SFTPErrorText, Texts)
{
    const std::optional<QString> none;
    // Codes 2, 3 and 8 have fixed texts that win over the server's message. The other codes shown
    // use that message, or the number when it is empty. After a path the fixed text starts in
    // lower case. Cleaning drops whole escape sequences and control characters and turns a tab or
    // a run of spaces into one space, but keeps line breaks: "a\r\nb" becomes "a\nb". Text left
    // empty by cleaning counts as no message. The literal before "bip" is split because "b" would
    // otherwise be read as a further hex digit of \x07.
    struct Case {
        SFTPError error;
        const char* text;
    } cases[] = {
        {SFTPError::status(2, QStringLiteral("whatever"), QStringLiteral("/srv/a")), "/srv/a : fichier ou dossier introuvable"},
        {SFTPError::status(2, QStringLiteral("whatever"), none), "Fichier ou dossier introuvable"},
        {SFTPError::status(3, QString(), none), "Permission refusée"},
        {SFTPError::status(8, QStringLiteral("nope"), QStringLiteral("/x")), "/x : opération non prise en charge par le serveur"},
        {SFTPError::status(4, QString(), none), "Erreur SFTP 4"},
        {SFTPError::status(4, QString(), QStringLiteral("/x")), "/x : erreur SFTP 4"},
        {SFTPError::status(4, QStringLiteral("failure"), none), "Failure"},
        {SFTPError::status(9, QStringLiteral("élan"), none), "Élan"},
        {SFTPError::status(1, QString(), none), "Erreur SFTP 1"},
        {SFTPError::closed(QString()), "La connexion SFTP est fermée."},
        {SFTPError::closed(QStringLiteral("Permission denied")), "Connexion SFTP fermée : Permission denied"},
        {SFTPError::protocolError(QStringLiteral("paquet tronqué")), "Erreur de protocole SFTP : paquet tronqué"},
        // What a server sends is made safe to show.
        {SFTPError::status(4, QStringLiteral("\x1b[31mrouge\x1b[0m\tet  \x07" "bip"), none), "rouge et bip"},
        {SFTPError::closed(QStringLiteral("a\r\nb\x1b]0;titre\x07")), "Connexion SFTP fermée : a\nb"},
        {SFTPError::status(102, QString(2, QChar(u'\0')), none), "Erreur SFTP 102"},
        {SFTPError::closed(QStringLiteral("\x1b[2J")), "La connexion SFTP est fermée."},
    };
    // The raw text goes into the failure output because message() no longer shows what was cleaned
    // away.
    for (const auto& c : cases)
        EXPECT_EQ(c.error.message(), QString::fromUtf8(c.text)) << c.error.rawText().toStdString();
}

TEST(SFTPErrorText, LongLinesAreCut)
{
    // The cut line has 500 characters in all: the capital, 498 letters and the ellipsis.
    const auto error = SFTPError::status(4, QString(600, QLatin1Char('a')), std::nullopt);
    EXPECT_EQ(error.message(), QLatin1Char('A') + QString(498, QLatin1Char('a')) + QStringLiteral("…"));
}

TEST(SFTPErrorText, RemoteFileErrors)
{
    EXPECT_EQ(RemoteFileError::notConnected().message(),
              QStringLiteral("La connexion SFTP est fermée. Relancez la session SSH pour enregistrer."));
    EXPECT_EQ(RemoteFileError::notAFile().message(), QStringLiteral("Ce n'est pas un fichier."));
    // Units are decimal, and precision grows with them: 1500 is rounded to "2 ko", 1500000 keeps
    // one decimal, and 5368709120 gives "5,37 Go". Trailing zeros are dropped, as in "2 Go".
    struct Case {
        uint64_t size;
        const char* shown;
    } cases[] = {{0, "Zéro octet"}, {1, "1 octet"}, {999, "999 octets"}, {1500, "2 ko"}, {1500000, "1,5 Mo"},
                 {2000000000, "2 Go"}, {5368709120ull, "5,37 Go"},
                 // Sizes above 2^63 - 1 are shown as 2^63 - 1.
                 {~0ull, "9,22 Eo"}};
    for (auto c : cases) {
        const auto e = RemoteFileError::tooLarge(c.size, 10);
        EXPECT_EQ(e.message(), QStringLiteral("Ce fichier est très volumineux (") + QString::fromUtf8(c.shown)
                                   + QStringLiteral(") : le télécharger et l'ouvrir peut être long et utiliser beaucoup de mémoire."));
        // Only the displayed text is clamped; size() still returns the full unsigned value, even
        // for ~0. The limit is kept too, though the message does not mention it.
        EXPECT_EQ(e.size(), c.size);
        EXPECT_EQ(e.limit(), 10u);
    }
}

TEST(SFTPReplies, HandleExpectOKAndNames)
{
    // Writes only code and message, without the language tag that can follow them, so the decoders
    // have to cope with its absence.
    auto statusOf = [](uint32_t code, const char* message) {
        return reply(SFTPPacketType::status, [=](SFTPWriter& w) {
            w.u32(code);
            w.string(QString::fromUtf8(message));
        });
    };
    auto okStatus = statusOf(0, "");
    EXPECT_NO_THROW(SFTPClient::expectOK(okStatus, std::nullopt));
    // A STATUS where a handle was expected fails even with code 0.
    auto okForHandle = statusOf(0, "fine");
    // Caught by hand because the whole error is compared, including the path handed to the
    // decoder, and protocolErrorOf would keep only a text.
    try {
        SFTPClient::handle(okForHandle, QStringLiteral("/p"));
        FAIL() << "no error";
    } catch (const SFTPError& e) {
        EXPECT_EQ(e, SFTPError::status(0, QStringLiteral("fine"), QStringLiteral("/p")));
    }
    // A message that cannot be read is empty.
    auto cut = reply(SFTPPacketType::status, [](SFTPWriter& w) { w.u32(4); w.u32(99); });
    try {
        SFTPClient::expectOK(cut, std::nullopt);
        FAIL() << "no error";
    } catch (const SFTPError& e) {
        // The announced length of 99 has no bytes behind it, yet the status code read before it
        // survives and no protocol error replaces it.
        EXPECT_EQ(e, SFTPError::status(4, QString(), std::nullopt));
    }
    // A reply that is neither the wanted type nor a STATUS is a protocol error naming the type
    // received.
    auto attrs = reply(SFTPPacketType::attrs, [](SFTPWriter& w) { w.u32(0); });
    EXPECT_EQ(protocolErrorOf([&] { SFTPClient::handle(attrs, std::nullopt); }), QStringLiteral("réponse inattendue (attrs)"));
    auto data = reply(SFTPPacketType::data, [](SFTPWriter& w) { w.u32(0); });
    EXPECT_EQ(protocolErrorOf([&] { SFTPClient::expectOK(data, std::nullopt); }), QStringLiteral("réponse inattendue (data)"));
    auto handle = reply(SFTPPacketType::handle, [](SFTPWriter& w) { w.data(hex({1, 2, 3})); });
    EXPECT_EQ(SFTPClient::handle(handle, std::nullopt), hex({1, 2, 3}));

    // Builds a new reply on each call, so each decoding starts at the count, whatever an earlier
    // one has read.
    auto nameReply = [] {
        return reply(SFTPPacketType::name, [](SFTPWriter& w) {
            w.u32(4);
            for (const char* name : {"a", "b/c", "", "."}) {
                w.string(QString::fromUtf8(name));
                w.string(QStringLiteral("long ") + QString::fromUtf8(name));
                w.u32(SFTPAttributeFlags::size);
                w.u64(5);
            }
        });
    };
    auto listing = nameReply();
    // With true as last argument, names that are empty or contain a slash are dropped, so "b/c"
    // and "" go while "a" and "." stay. With false, all four are returned. Dropped entries must
    // still be read to their end, or "." would be decoded from the wrong place.
    auto kept = SFTPClient::names(listing, std::nullopt, true);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], (SFTPEntry{QStringLiteral("a"), QStringLiteral("long a"), {5, {}, {}, {}, {}, {}}, false}));
    EXPECT_EQ(kept[1].name, QStringLiteral("."));
    auto resolving = nameReply();
    EXPECT_EQ(SFTPClient::names(resolving, std::nullopt, false).size(), 4u);

    // Announces two entries but ends after the first name. The call fails as a whole rather than
    // returning a partial list.
    auto truncated = reply(SFTPPacketType::name, [](SFTPWriter& w) { w.u32(2); w.string(QStringLiteral("a")); });
    EXPECT_EQ(protocolErrorOf([&] { SFTPClient::names(truncated, std::nullopt, true); }), QStringLiteral("paquet tronqué"));
}

TEST(SFTPLimitsFormula, BlocksAndWindows)
{
    // Reads keep 16 MiB worth of blocks in flight, writes 8 MiB, both between 4 and 128 requests.
    struct Case {
        // The block is the smallest of the packet size less 1024, the announced length and 262144,
        // but at least 256. For example, 262144 - 1024 = 261120, while 512 and 1025 fall to the
        // minimum. A packet of 0 sets no bound, and an announced 0 stands for 32768. Windows round
        // down: 16777216 / 200000 gives 83 and 8388608 / 200000 gives 41.
        uint64_t packet, announced;
        int block, readWindow, writeWindow;
    } cases[] = {
        {34000, 0, 32768, 128, 128},        {262144, 262144, 261120, 64, 32}, {0, 1048576, 262144, 64, 32},
        {512, 100000, 256, 128, 128},       {1025, 65536, 256, 128, 128},     {300000, 100000, 100000, 128, 83},
        {0, 0, 32768, 128, 128},            {0, 131072, 131072, 128, 64},     {0, 100, 256, 128, 128},
        {0, 200000, 200000, 83, 41},
    };
    for (auto c : cases) {
        // The announced length is passed once as the read limit and once as the write limit. The
        // blocks must agree; only the windows differ.
        const auto reads = SFTPLimits::negotiated(c.packet, c.announced, 0);
        EXPECT_EQ(reads.readBlock, c.block) << c.packet << " " << c.announced;
        EXPECT_EQ(reads.readWindow, c.readWindow) << c.packet << " " << c.announced;
        const auto writes = SFTPLimits::negotiated(c.packet, 0, c.announced);
        EXPECT_EQ(writes.writeBlock, c.block) << c.packet << " " << c.announced;
        EXPECT_EQ(writes.writeWindow, c.writeWindow) << c.packet << " " << c.announced;
    }
}

TEST(SFTPLimitsFormula, OpenFilesOfBatches)
{
    // Half of the handles the server can hold open, within 16 and 512; 64 when it does not say.
    const std::pair<uint64_t, int> cases[] = {{0, 64}, {1019, 509}, {10, 16}, {40, 20}, {100000, 512}};
    // Halving rounds down, so 1019 gives 509; 10 gives 5, which is raised to 16, and 100000 is
    // lowered to 512.
    for (const auto& [handles, files] : cases)
        EXPECT_EQ(SFTPLimits::negotiated(34000, 0, 0, handles).openFiles, files) << handles;
}

TEST(SFTPFrames, SplitterCutsTheStreamIntoPackets)
{
    // Three whole frames, of lengths 2, 0 and 1, then the first two bytes of another length field.
    // The empty frame must come out as an empty packet, and the two trailing bytes stay buffered.
    // Pieces of 1 to 3 bytes split the length fields themselves; 17 is the whole stream.
    const Bytes stream = hex({0, 0, 0, 2, 101, 9, 0, 0, 0, 0, 0, 0, 0, 1, 7, 0, 0});
    // Whatever the pieces the stream arrives in, the same packets come out.
    for (size_t piece : {1, 2, 3, 5, 17}) {
        SFTPFrameSplitter splitter;
        std::vector<Bytes> packets;
        for (size_t at = 0; at < stream.size(); at += piece) {
            auto result = splitter.push(stream.data() + at, std::min(piece, stream.size() - at));
            EXPECT_FALSE(result.overflow);
            // A push returns only the packets it completed, so they have to be gathered across
            // calls.
            packets.insert(packets.end(), result.packets.begin(), result.packets.end());
        }
        EXPECT_EQ(packets, (std::vector<Bytes>{hex({101, 9}), Bytes{}, hex({7})})) << piece;
        EXPECT_EQ(splitter.buffered(), 2u) << piece;
    }
}

// A buffer of two frames serves a stream many times its size: the unread tail moves to the front
// as often as needed, and a frame of the full cap still fits.
TEST(SFTPFrames, ASmallBufferCarriesALongStream)
{
    constexpr uint32_t cap = 100;
    Bytes stream;
    std::vector<Bytes> expected;
    for (int i = 0; i < 300; ++i) {
        // Each seventh frame has exactly the cap; the others run from 0 to 36 bytes, so empty
        // frames occur too. All lengths fit in the low byte, and the fill byte differs between
        // neighbours, which makes a misplaced cut visible.
        const uint32_t length = i % 7 == 0 ? cap : uint32_t(i % 37);
        Bytes packet(length, uint8_t(i));
        stream.insert(stream.end(), {0, 0, uint8_t(length >> 8), uint8_t(length)});
        stream.insert(stream.end(), packet.begin(), packet.end());
        expected.push_back(std::move(packet));
    }
    // 104 is one full frame, 4 + 100 bytes, though pushes soon stop lining up with frames. 250
    // exceeds two full frames, so a single push can bring more than the buffer holds at once.
    for (size_t piece : {1, 13, 104, 250}) {
        SFTPFrameSplitter splitter(cap, 0);
        std::vector<Bytes> packets;
        for (size_t at = 0; at < stream.size(); at += piece) {
            auto result = splitter.push(stream.data() + at, std::min(piece, stream.size() - at));
            ASSERT_FALSE(result.overflow) << piece;
            packets.insert(packets.end(), result.packets.begin(), result.packets.end());
        }
        EXPECT_EQ(packets, expected) << piece;
        EXPECT_EQ(splitter.buffered(), 0u) << piece;
    }
}

TEST(SFTPFrames, FramesOverTheCapOverflowAfterTheCompleteOnes)
{
    struct Case {
        uint32_t length;
        bool overflow;
    } cases[] = {{1048576, false}, {1048577, true}, {0xFFFFFFFF, true}};
    // Only the length field of the second frame is sent, so overflow is decided from the announced
    // length before any of its content arrives. The cap itself, 1048576, is still allowed.
    for (auto c : cases) {
        SFTPFrameSplitter splitter;
        Bytes stream = hex({0, 0, 0, 1, 4});
        for (int shift = 24; shift >= 0; shift -= 8)
            stream.push_back(uint8_t(c.length >> shift));
        auto result = splitter.push(stream.data(), stream.size());
        EXPECT_EQ(result.packets, std::vector<Bytes>{hex({4})}) << c.length;
        EXPECT_EQ(result.overflow, c.overflow) << c.length;
        // An accepted length field waits in the buffer for its content, 4 bytes; after an overflow
        // nothing stays buffered.
        EXPECT_EQ(splitter.buffered(), c.overflow ? 0u : 4u) << c.length;
    }
}

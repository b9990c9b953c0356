// The sealed sync file: byte-exact agreement with files sealed by python3-nacl, every header and
// content check in its order, the padding sizes, and the reading of box file names.
#include "crypto/SyncCrypto.h"
#include "crypto/SyncFileCodec.h"
#include "peers/SyncVectors.h"
#include "platform/Process.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::fromHex;
using kol::test::readSourceFile;
using Kind = SyncFileError::Kind;

namespace {

const QString deviceA = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString deviceB = QStringLiteral("fedcba9876543210fedcba9876543210");

// The fixture is read on the first call and the key is then shared by reference for the rest of
// the run. It must stay the secret that sealed the golden files: with another one, neither their
// bytes nor their key id would match.
const SyncKeyMaterial& fixedKey()
{
    static const SyncKeyMaterial key(
        fromHex(kol::test::readJsonFixture(QStringLiteral("tests/crypto/fixtures/key-material.json"))[3]["secret"]));
    return key;
}

SyncItem makeItem(const QString& id, const QString& type, const QString& device, uint64_t counter, int64_t modified = 10)
{
    return SyncItem{id, type, modified, counter, device, false, JSONValue(JSONValue::Object{{"name", "x"}})};
}

// The items stand deliberately against type-then-id order, so a decoded file returns them as
// indexes 2, 1, 0. Item 0 belongs to the writing device and its counter equals the document's, the
// highest an own item may carry; ContentChecks raises it to 6 to cross that bound. Items 1 and 2
// come from the other device.
SyncDocument makeDocument()
{
    SyncDocument document;
    document.device = {deviceA, QStringLiteral("Poste"), QStringLiteral("mac"), QStringLiteral("Kolvenmark 1.0")};
    document.counter = 5;
    document.written = 1700000000000;
    document.seen[deviceB] = 3;
    document.items = {
        makeItem(QStringLiteral("bbbbbbbb-0000-4000-8000-000000000000"), QStringLiteral("session"), deviceA, 5),
        makeItem(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000000"), QStringLiteral("session"), deviceB, 3),
        makeItem(QStringLiteral("cccccccc-0000-4000-8000-000000000000"), QStringLiteral("folder"), deviceB, 1),
    };
    return document;
}

// An empty result means that the call finished without throwing. Errors of other types, such as
// CryptoError or JSONWriteError, are not caught here and need their own checks.
template <typename F>
std::optional<SyncFileError> fileError(F&& call)
{
    try {
        call();
    } catch (const SyncFileError& error) {
        return error;
    }
    return std::nullopt;
}

std::optional<SyncFileError> decodeError(QByteArrayView file, const std::optional<QString>& name = std::nullopt)
{
    return fileError([&] { SyncFileCodec::decode(file, fixedKey(), name); });
}

SyncFileError content(const char* text) { return SyncFileError::invalidContent(QString::fromUtf8(text)); }

// A file around any plaintext, sealed the way the codec seals: for contents the encoder never makes.
QByteArray sealPlaintext(const SyncFileCodec::Header& header, const QByteArray& plaintext)
{
    // The same header bytes are used twice: in clear at the front of the file, and as the
    // additional data bound to the seal. If the two differed, the file would not open.
    const QByteArray headerBytes = header.bytes();
    return headerBytes + SyncCrypto::encrypt(plaintext, fixedKey().encryptionKey(), header.nonce, headerBytes);
}

// The header repeats the document's device, counter and time, so a file built from both passes the
// header comparison unless a test changes one side. The device id must be valid hex, because the
// converted value is dereferenced unchecked.
SyncFileCodec::Header headerOf(const SyncDocument& document)
{
    SyncFileCodec::Header header;
    header.keyID = fixedKey().keyID();
    header.deviceID = *bytesFromHex(document.device.id);
    header.counter = document.counter;
    header.writtenAt = document.written;
    // A constant nonce of the required 24 bytes makes these files repeatable.
    header.nonce = QByteArray(24, 'n');
    return header;
}

// Header and JSON come from separate arguments, so a test can seal a content that contradicts its
// header, or one that is no document at all.
QByteArray sealJson(const SyncDocument& forHeader, const std::string& json)
{
    return sealPlaintext(headerOf(forHeader), SyncFileCodec::frame(json));
}

} // namespace

namespace kol {
// GoogleTest finds this function by argument-dependent lookup, so it has to live in the namespace
// of SyncFileError and not in the anonymous one above.
inline void PrintTo(const SyncFileError& error, std::ostream* os) { *os << error.text().toStdString(); }
} // namespace kol

TEST(SyncFileCodec, ReproducesAndOpensFilesSealedByPyNaCl)
{
    for (const char* name : {"golden-small", "golden-two-blocks"}) {
        const QByteArray json = readSourceFile(QStringLiteral("tests/crypto/fixtures/%1.json").arg(QLatin1String(name)));
        const QByteArray golden = readSourceFile(QStringLiteral("tests/crypto/fixtures/%1.kolsync").arg(QLatin1String(name)));
        const SyncDocument document = SyncDocument::parse(json.toStdString());
        // Same secret, nonce and document: the same bytes.
        const QByteArray nonce = golden.sliced(48, 24);
        // The nonce occupies bytes 48 to 71, the end of the header. Reusing the one in the golden
        // file removes the only random input, so whole files can be compared byte for byte.
        EXPECT_EQ(SyncFileCodec::encode(document, fixedKey(), nonce), golden) << name;
        const auto decoded = SyncFileCodec::decode(golden, fixedKey(), deviceA + QStringLiteral(".kolsync"));
        EXPECT_EQ(decoded.document, document) << name;
        EXPECT_EQ(decoded.header.nonce, nonce);
        EXPECT_EQ(decoded.header.counter, 7u);
        EXPECT_EQ(decoded.header.writtenAt, 1700000005000);
        EXPECT_EQ(hexString(decoded.header.deviceID), deviceA);
        EXPECT_EQ(decoded.header.keyID, fixedKey().keyID());
        EXPECT_EQ(decoded.header.bytes(), golden.first(72));
        // This compares text, not values, so the JSON fixture must already be compact, with sorted
        // keys, its items in type-then-id order and no final newline.
        EXPECT_EQ(decoded.document.text(), json.toStdString());
    }
}

TEST(SyncFileCodec, PyNaClOpensOurFiles)
{
    const SyncDocument document = makeDocument();
    const QByteArray file = SyncFileCodec::encode(document, fixedKey());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(deviceA + QStringLiteral(".kolsync"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
    // Closing flushes the buffered bytes to disk before the Python process opens the file.
    out.close();
    ProcessRequest request;
    request.program = "/usr/bin/python3";
    request.arguments = {(kol::test::sourceDir() + QStringLiteral("/tests/peers/sync_vectors.py")).toStdString(), "open",
                         fixedKey().secret().toHex().toStdString(), path.toStdString()};
    request.timeoutMs = 60000;
    const ProcessResult result = runProcess(request);
    ASSERT_TRUE(result.succeeded()) << result.err;
    // Python reads the items in type-then-id order, exactly as our reader returns them.
    EXPECT_EQ(result.out, SyncFileCodec::decode(file, fixedKey()).document.text());
    const SyncDocument opened = SyncDocument::parse(result.out);
    EXPECT_EQ(opened.items.size(), 3u);
    // "folder" sorts before "session", and within "session" the id starting with a comes before
    // the one starting with b, although makeDocument lists them the other way round.
    EXPECT_EQ(opened.items[0].type, QStringLiteral("folder"));
    EXPECT_EQ(opened.items[1].id, QStringLiteral("aaaaaaaa-0000-4000-8000-000000000000"));
}

TEST(SyncFileCodec, FreshNonceEachTimeAndItemsInTypeThenIdOrder)
{
    const SyncDocument document = makeDocument();
    const QByteArray first = SyncFileCodec::encode(document, fixedKey());
    const QByteArray second = SyncFileCodec::encode(document, fixedKey());
    EXPECT_NE(first, second);
    // Unequal files alone would not prove a new nonce, so the nonce bytes are compared by
    // themselves.
    EXPECT_NE(first.sliced(48, 24), second.sliced(48, 24));
    for (const QByteArray& file : {first, second}) {
        const SyncDocument back = SyncFileCodec::decode(file, fixedKey()).document;
        ASSERT_EQ(back.items.size(), 3u);
        // The encoder sorts the items, so the folder, last in the document, comes back first.
        // Comparing whole items also shows that sorting moved them without changing them.
        EXPECT_EQ(back.items[0], document.items[2]);
        EXPECT_EQ(back.items[1], document.items[1]);
        EXPECT_EQ(back.items[2], document.items[0]);
    }
}

TEST(SyncFileCodec, PaddingToWholeBlocks)
{
    SyncDocument document = makeDocument();
    document.device.name.clear();
    // With an empty name this is the fixed part of the JSON. Each x then adds exactly one byte,
    // since it needs no escape.
    const size_t base = document.text().size();
    // Four length bytes precede the JSON, and the sum is rounded up to 4096. So 4092 + 4 fills one
    // block, and the file is 72 header bytes + 4096 + 16 bytes added by the seal = 4184. One byte
    // more needs a second block: 72 + 8192 + 16 = 8280.
    const struct {
        size_t json;
        qsizetype file;
    } cases[] = {{4092, 4184}, {4093, 8280}, {8188, 8280}, {8189, 12376}};
    for (const auto& c : cases) {
        document.device.name = QString(qsizetype(c.json - base), QLatin1Char('x'));
        ASSERT_EQ(document.text().size(), c.json);
        const QByteArray file = SyncFileCodec::encode(document, fixedKey());
        EXPECT_EQ(file.size(), c.file) << c.json;
        EXPECT_EQ(SyncFileCodec::decode(file, fixedKey()).document.device.name, document.device.name);
    }
    // Even an empty JSON text takes a whole block, because the length field itself has to be
    // stored.
    EXPECT_EQ(SyncFileCodec::frame("").size(), 4096);
    EXPECT_EQ(SyncFileCodec::frame(std::string(4092, 'j')).size(), 4096);
    EXPECT_EQ(SyncFileCodec::frame(std::string(4093, 'j')).size(), 8192);
}

TEST(SyncFileCodec, EverySingleByteChangeIsCaught)
{
    const QByteArray file = SyncFileCodec::encode(makeDocument(), fixedKey());
    ASSERT_EQ(file.size(), 4184);
    for (qsizetype at = 0; at < file.size(); ++at) {
        QByteArray changed = file;
        // Flipping the lowest bit guarantees that the byte differs from the original, whatever its
        // value.
        changed[at] = char(changed[at] ^ 0x01);
        // Bytes that no header check can judge are left to the seal, so "damaged" is the default.
        // Byte 32 is the top byte of the big-endian counter: its lowest bit adds 2^56, beyond the
        // 2^53 limit. The same flip at byte 33 adds 2^48, which is within the limit, so there the
        // seal catches it. At byte 40 the time grows by 2^56 but stays positive.
        SyncFileError expected(Kind::damaged); // device id, counter, time, nonce, sealed bytes
        if (at < 5)
            expected = SyncFileError(Kind::notASyncFile); // magic, or version 1 turned 0
        else if (at < 8)
            expected = SyncFileError(Kind::unsupportedSuite);
        else if (at < 16)
            expected = SyncFileError(Kind::otherKey);
        else if (at == 32)
            expected = content("compteur");
        // ASSERT ends the loop at the first wrong byte, instead of reporting up to 4184 failures.
        ASSERT_EQ(decodeError(changed), expected) << "byte " << at;
    }
}

TEST(SyncFileCodec, HeaderChecksInTheirOrder)
{
    const QByteArray file = SyncFileCodec::encode(makeDocument(), fixedKey());
    const auto with = [&](std::initializer_list<std::pair<qsizetype, char>> bytes) {
        QByteArray changed = file;
        for (const auto& [at, value] : bytes)
            changed[at] = value;
        return changed;
    };
    // One byte over the maximum. The front of the file is still valid, so its size is the only
    // reason for refusal.
    QByteArray tooLarge = file + QByteArray(SyncFileCodec::maximumFileSize - file.size() + 1, '\0');
    // Rows with two faults fix the order of the checks: length before magic, version before key
    // id, and time before key id. For the counter, byte 33 weighs 2^48, so the value 32 adds 2^53.
    // Setting 0x80 in byte 40 sets the sign bit of the time. The first 88 bytes are header plus
    // 16, which passes the length check and then fails to open.
    const struct {
        const char* what;
        QByteArray file;
        SyncFileError error;
    } cases[] = {
        {"87 bytes", file.first(87), SyncFileError(Kind::tooShort)},
        {"87 bytes of nothing", QByteArray(87, 'x'), SyncFileError(Kind::tooShort)},
        {"past 64 MiB", tooLarge, SyncFileError(Kind::tooLarge)},
        {"magic", with({{0, 'k'}}), SyncFileError(Kind::notASyncFile)},
        {"version 0", with({{4, 0}}), SyncFileError(Kind::notASyncFile)},
        {"version 2 under another key", with({{4, 2}, {8, 0x55}}), SyncFileError::newerFormat(2)},
        {"version 255", with({{4, char(255)}}), SyncFileError::newerFormat(255)},
        {"suite 2", with({{5, 2}}), SyncFileError(Kind::unsupportedSuite)},
        {"reserved byte", with({{7, 1}}), SyncFileError(Kind::unsupportedSuite)},
        {"counter 2^53", with({{33, 32}}), content("compteur")},
        {"negative time", with({{40, char(0x80)}}), content("date")},
        {"negative time under another key", with({{40, char(0x80)}, {8, 0x55}}), content("date")},
        {"key id", with({{15, 0x55}}), SyncFileError(Kind::otherKey)},
        {"truncated seal", file.first(file.size() - 1), SyncFileError(Kind::damaged)},
        {"header alone", file.first(88), SyncFileError(Kind::damaged)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeError(c.file), c.error) << c.what;

    // Another key: refused by its id before any opening.
    const SyncKeyMaterial other(QByteArray(32, 'o'));
    EXPECT_EQ(fileError([&] { SyncFileCodec::decode(file, other); }), SyncFileError(Kind::otherKey));
}

TEST(SyncFileCodec, CounterLimits)
{
    SyncDocument document = makeDocument();
    document.items.clear();
    document.counter = SyncFileCodec::counterLimit - 1;
    // The largest accepted counter is 2^53 - 1, and it must come back from the header unchanged.
    EXPECT_EQ(SyncFileCodec::decode(SyncFileCodec::encode(document, fixedKey()), fixedKey()).header.counter,
              9007199254740991u);
    document.counter = SyncFileCodec::counterLimit;
    // The encoder seals this counter and the reader refuses it. The encode call runs outside the
    // catching helper, so an exception thrown there would fail the test instead of passing for the
    // expected error.
    EXPECT_EQ(decodeError(SyncFileCodec::encode(document, fixedKey())), content("compteur"));
}

TEST(SyncFileCodec, ContentChecks)
{
    const SyncDocument good = makeDocument();
    // The header is always taken from the unchanged document. Changing the device, counter or time
    // in the content therefore makes the two disagree, while items and "seen" have no counterpart
    // in the header and are judged by their own rules.
    const auto changed = [&](auto&& change) {
        SyncDocument document = good;
        change(document);
        return sealJson(good, document.text());
    };
    std::map<QString, uint64_t> seen1024, seen1025;
    for (int i = 0; i < 1025; ++i) {
        // The number is written in lower-case hex and padded with zeros to 32 digits, so 255 ends
        // in 00ff. The keys are valid device ids, and the 1025 entries can fail only by their
        // count.
        const QString id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        if (i < 1024)
            seen1024[id] = uint64_t(i);
        seen1025[id] = uint64_t(i);
    }
    const auto item = [](int index, auto&& change) {
        // Index and change are captured by value, because the returned function is called after
        // this one has ended.
        return [index, change](SyncDocument& d) { change(d.items[size_t(index)]); };
    };
    // Lengths are counted in different units. A type may have 32 UTF-8 bytes: 16 é fill that
    // exactly and one x more is too long. A device needs 32 characters as a reader sees them: 31 a
    // and an e with a combining accent are 33 UTF-16 units but 32 characters. The id in braces
    // keeps its 36 characters, so its form is refused, not its length.
    const struct {
        const char* what;
        QByteArray file;
        std::optional<SyncFileError> error;
    } cases[] = {
        {"as written", changed([](SyncDocument&) {}), std::nullopt},
        {"format", changed([](SyncDocument& d) { d.format = QStringLiteral("other"); }), SyncFileError(Kind::notASyncFile)},
        {"version 2", changed([](SyncDocument& d) { d.version = 2; }), SyncFileError::newerFormat(2)},
        {"version 0", changed([](SyncDocument& d) { d.version = 0; }), std::nullopt},
        {"device", changed([](SyncDocument& d) { d.device.id = deviceB; }), content("en-tête")},
        {"counter", changed([](SyncDocument& d) { d.counter = 4; }), content("en-tête")},
        {"time", changed([](SyncDocument& d) { d.written += 1; }), content("en-tête")},
        {"seen of 1024", changed([&](SyncDocument& d) { d.seen = seen1024; }), std::nullopt},
        {"seen of 1025", changed([&](SyncDocument& d) { d.seen = seen1025; }), content("seen")},
        {"seen upper-case key", changed([](SyncDocument& d) { d.seen = {{deviceB.toUpper(), 1}}; }), content("seen")},
        {"seen short key", changed([](SyncDocument& d) { d.seen = {{deviceB.left(31), 1}}; }), content("seen")},
        {"seen 2^53", changed([](SyncDocument& d) { d.seen = {{deviceB, SyncFileCodec::counterLimit}}; }), content("seen")},
        {"seen 2^53 - 1", changed([](SyncDocument& d) { d.seen = {{deviceB, SyncFileCodec::counterLimit - 1}}; }), std::nullopt},
        {"upper-case id", changed(item(0, [](SyncItem& i) { i.id = i.id.toUpper(); })), content("élément")},
        {"id not a UUID", changed(item(0, [](SyncItem& i) { i.id = QStringLiteral("not-a-uuid"); })), content("élément")},
        {"id with braces", changed(item(0, [](SyncItem& i) { i.id = QLatin1Char('{') + i.id.mid(1, 34) + QLatin1Char('}'); })), content("élément")},
        {"own item past the counter", changed(item(0, [](SyncItem& i) { i.counter = 6; })), content("élément")},
        {"other device past the counter", changed(item(1, [](SyncItem& i) { i.counter = 6; })), std::nullopt},
        {"device of 31", changed(item(1, [](SyncItem& i) { i.device.chop(1); })), content("élément")},
        {"device of 32 non-hex characters", changed(item(1, [](SyncItem& i) { i.device = QString(32, QChar(0x00E9)); })), std::nullopt},
        {"device of 32 characters in 33 units", changed(item(1, [](SyncItem& i) { i.device = QString(31, QLatin1Char('a')) + QStringLiteral("e\u0301"); })), std::nullopt},
        {"empty type", changed(item(1, [](SyncItem& i) { i.type.clear(); })), content("élément")},
        {"type of 32 bytes", changed(item(1, [](SyncItem& i) { i.type = QString(16, QChar(0x00E9)); })), std::nullopt},
        {"type of 33 bytes", changed(item(1, [](SyncItem& i) { i.type = QString(16, QChar(0x00E9)) + QLatin1Char('x'); })), content("élément")},
        {"item counter 2^53", changed(item(1, [](SyncItem& i) { i.counter = SyncFileCodec::counterLimit; })), content("compteur ou date d'élément")},
        {"negative item time", changed(item(1, [](SyncItem& i) { i.modified = -1; })), content("compteur ou date d'élément")},
        {"first bad item decides", changed([](SyncDocument& d) {
             // Document text keeps the items as listed, since sorting belongs to the encoder,
             // which sealJson bypasses. Item 1 is thus checked before item 2; in sorted order the
             // folder at index 2 would come first and give the other error.
             d.items[1].modified = -1;
             d.items[2].id = QStringLiteral("x");
         }), content("compteur ou date d'élément")},
        {"not JSON", sealJson(good, "{\"format\":"), content("JSON")},
        {"JSON of another shape", sealJson(good, "[1,2,3]"), content("JSON")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeError(c.file), c.error) << c.what;
}

TEST(SyncFileCodec, FrameChecks)
{
    // A JSON text of 4092 bytes fills one block exactly: a second block is padding alone.
    SyncDocument document = makeDocument();
    document.device.name.clear();
    document.device.name = QString(qsizetype(4092 - document.text().size()), QLatin1Char('x'));
    const std::string json = document.text();
    ASSERT_EQ(json.size(), 4092u);
    QByteArray twoBlocks = SyncFileCodec::frame(json) + QByteArray(4096, '\0');
    QByteArray longer = SyncFileCodec::frame(json);
    // Overwrites the four length bytes at the front. 4093 + 4 is one byte more than the 4096 that
    // the frame holds.
    qToBigEndian(quint32(4093), longer.data());
    QByteArray nonZero = SyncFileCodec::frame(makeDocument().text());
    // This JSON is far shorter than a block, so the last byte of the frame is padding.
    nonZero[nonZero.size() - 1] = 1;
    // Padding must be zero, and the frame must be the smallest number of whole blocks that holds
    // the JSON. A length of 0 passes these checks and fails later, as an empty JSON text. A length
    // of 4092 is the largest for one block: it leaves no padding, and the zero bytes are then
    // refused as JSON.
    const struct {
        const char* what;
        QByteArray frame;
        std::optional<SyncFileError> error;
    } cases[] = {
        {"a block of padding too many", twoBlocks, content("remplissage")},
        {"length past the frame", longer, content("longueur")},
        {"non-zero padding", nonZero, content("remplissage")},
        {"not a whole block", SyncFileCodec::frame(json).first(4095), content("remplissage")},
        {"empty", QByteArray(), content("remplissage")},
        {"length 0", QByteArray(4096, '\0'), content("JSON")},
        {"length at the end", [&] { QByteArray f(4096, '\0'); qToBigEndian(quint32(4092), f.data()); return f; }(), content("JSON")},
    };
    // The seal is valid in every row, so the error can come only from checks made after opening.
    for (const auto& c : cases)
        EXPECT_EQ(decodeError(sealPlaintext(headerOf(document), c.frame)), c.error) << c.what;
}

TEST(SyncFileCodec, FileNameMustNameTheWriter)
{
    const QByteArray file = SyncFileCodec::encode(makeDocument(), fixedKey());
    // The name is compared with the header's device only when it has the form of a box file.
    // Another device's .kolsync name is refused, while a .json name or any other text says nothing
    // about the writer and is let through.
    EXPECT_EQ(decodeError(file, deviceA + QStringLiteral(".kolsync")), std::nullopt);
    EXPECT_EQ(decodeError(file, deviceB + QStringLiteral(".kolsync")), content("nom du fichier"));
    EXPECT_EQ(decodeError(file, deviceB + QStringLiteral(".json")), std::nullopt);
    EXPECT_EQ(decodeError(file, QStringLiteral("anything")), std::nullopt);
}

TEST(SyncFileCodec, DeviceIDFromFileName)
{
    // A name counts only as exactly 32 lower-case hex digits followed by .kolsync, also in lower
    // case. One digit more or less, a leading folder or a further suffix gives no id.
    const struct {
        QString name;
        std::optional<QString> id;
    } cases[] = {
        {deviceA + QStringLiteral(".kolsync"), deviceA},
        {deviceA.toUpper() + QStringLiteral(".kolsync"), std::nullopt},
        {deviceA + QStringLiteral(".KOLSYNC"), std::nullopt},
        {deviceA.left(31) + QStringLiteral(".kolsync"), std::nullopt},
        {deviceA + QStringLiteral("0.kolsync"), std::nullopt},
        {QStringLiteral(".kolsync"), std::nullopt},
        {deviceA + QStringLiteral(".kolsync.tmp"), std::nullopt},
        {deviceA.left(31) + QStringLiteral("g.kolsync"), std::nullopt},
        {QStringLiteral("x/") + deviceA + QStringLiteral(".kolsync"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncFileCodec::deviceID(c.name), c.id) << c.name.toStdString();
}

TEST(SyncFileCodec, EncodeRefusals)
{
    SyncDocument document = makeDocument();
    // Two ways to fail the same check: first 31 digits, then the right length with a g that is not
    // hex.
    document.device.id = deviceA.left(31);
    EXPECT_EQ(fileError([&] { SyncFileCodec::encode(document, fixedKey()); }), content("appareil"));
    document.device.id = deviceA.left(31) + QLatin1Char('g');
    EXPECT_EQ(fileError([&] { SyncFileCodec::encode(document, fixedKey()); }), content("appareil"));
    // Upper-case digits seal, but no reader takes the file: its device id must be lower case.
    document.device.id = deviceA.toUpper();
    const QByteArray upper = SyncFileCodec::encode(document, fixedKey());
    EXPECT_EQ(decodeError(upper), content("en-tête"));
    // The crypto layer's and the JSON writer's errors pass through as they are.
    try {
        SyncFileCodec::encode(makeDocument(), fixedKey(), QByteArray(23, 'n'));
        // Reached only if the 23-byte nonce was accepted, one byte short of the required 24.
        // Without this line a missing exception would go unnoticed.
        ADD_FAILURE();
    } catch (const SyncCrypto::CryptoError& error) {
        EXPECT_EQ(error.code(), SyncCrypto::CryptoErrorCode::invalidLength);
    }
    // Starts again from a valid document, because the one above still carries the upper-case
    // device id.
    document = makeDocument();
    document.items[0].data = JSONValue(std::numeric_limits<double>::infinity());
    EXPECT_THROW(SyncFileCodec::encode(document, fixedKey()), JSONWriteError);
    // Past 64 MiB no file is made.
    document = makeDocument();
    // The string alone has the maximum file size, so with its quotes, the other fields, the header
    // and the seal the file must exceed it.
    document.items[0].data = JSONValue(std::string(SyncFileCodec::maximumFileSize, 'a'));
    EXPECT_EQ(fileError([&] { SyncFileCodec::encode(document, fixedKey()); }), SyncFileError(Kind::tooLarge));
}

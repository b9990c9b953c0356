/*
 * Checks how clipboard data from a remote desktop is classified and converted, with no connection
 * or clipboard involved. Format lists go into RDPRemoteFormats, raw paths into RDPClipboardPaths
 * and file lists through RDPFileGroup in both directions. The record and descriptor helpers lay
 * the file-list bytes out by hand, without RDPFileGroup, so encode and decode are each held
 * against a fixed layout and not just against each other. Refusal shows up as an empty optional,
 * which the tests keep distinct from a valid empty list.
 */
#include "rdp/RDPBytes.h"
#include "rdp/RDPClipboardFormats.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

std::optional<QString> named(const char* name) { return QString::fromUtf8(name); }

QDateTime utc(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

// One FILEDESCRIPTORW record as a sender writes it.
QByteArray record(uint32_t flags, uint32_t attributes, uint64_t size, uint64_t writeTime, const QString& name)
{
    // The offsets add up to 72 bytes before the name: 4 for the flags, 32 skipped, 4 for the
    // attributes, 16 skipped, 8 for the write time and 4 for each half of the size. The name field
    // takes the remaining 520, or 260 UTF-16 units.
    QByteArray r;
    RDPBytes::put32(r, flags);
    r.append(32, '\0');
    RDPBytes::put32(r, attributes);
    r.append(16, '\0');
    RDPBytes::put64(r, writeTime);
    // The high half of the size comes before the low half, unlike the write time, which goes out
    // as one 64-bit value. 0x100000005 is written as 1, then 5.
    RDPBytes::put32(r, uint32_t(size >> 32));
    RDPBytes::put32(r, uint32_t(size));
    for (QChar c : name)
        RDPBytes::put16(r, c.unicode());
    // Zero padding doubles as the name's terminator. A name of exactly 260 units leaves nothing to
    // pad, so that record has no terminator; longer names do not fit this helper.
    r.append(592 - r.size(), '\0');
    return r;
}

QByteArray descriptor(const QList<QByteArray>& records)
{
    QByteArray out;
    RDPBytes::put32(out, uint32_t(records.size()));
    for (const QByteArray& r : records)
        out += r;
    return out;
}

} // namespace

TEST(RDPRemoteFormats, RecognisesStandardIdsByNumberAndRegisteredOnesByName)
{
    // The ids and names are parallel lists, and standard ids carry no name. FileContents leaves no
    // trace in the result: the comparison with expected would fail if it set a field.
    const RDPRemoteFormats files({13, 49350, 49351, 1}, {std::nullopt, named("FileGroupDescriptorW"), named("FileContents"), std::nullopt});
    RDPRemoteFormats expected;
    expected.fileGroup = 49350;
    expected.unicodeText = 13;
    expected.text = 1;
    EXPECT_EQ(files, expected);

    // Name matching ignores case but is otherwise exact: the trailing blank in "PNG " is enough to
    // miss.
    const struct {
        const char* name;
        bool isPNG;
    } names[] = {{"PNG", true}, {"pNg", true}, {"image/PNG", true}, {"image/jpeg", false}, {"PNG ", false}, {"", false}};
    for (const auto& n : names)
        EXPECT_EQ(RDPRemoteFormats({50000}, {named(n.name)}).png.has_value(), n.isPNG) << n.name;

    // Standard ids win whatever their name; a missing name list reads as empty names; the last
    // entry of a kind wins.
    const RDPRemoteFormats mixed({8, 17, 49400, 49401}, {named("PNG")});
    EXPECT_EQ(mixed.dib, 8u);
    EXPECT_EQ(mixed.dibV5, 17u);
    EXPECT_FALSE(mixed.png);
    EXPECT_EQ(RDPRemoteFormats({49400, 49401}, {named("png"), named("image/png")}).png, 49401u);
    EXPECT_TRUE(RDPRemoteFormats({}, {}).isEmpty());
    EXPECT_TRUE(RDPRemoteFormats({3, 49999}, {std::nullopt, named("HTML Format")}).isEmpty());
}

TEST(RDPClipboardPaths, SafeComponents)
{
    // The limit on a component is 255 bytes of UTF-8, not 255 characters. 128 times é is 256 bytes
    // and refused, while 127 times é plus one a is 255 and passes. Empty and "." components are
    // dropped, ".." refuses the whole path, and a path with no component left is refused too.
    const QString long255(255, u'a'), long256(256, u'a');
    const struct {
        QString in;
        std::optional<QStringList> out;
    } cases[] = {
        {QStringLiteral("a\\b/c"), QStringList{"a", "b", "c"}},
        {QStringLiteral("\\\\server\\share\\x.txt"), QStringList{"server", "share", "x.txt"}},
        {QStringLiteral("C:\\x"), QStringList{"C", "x"}},
        {QStringLiteral("./a/./b"), QStringList{"a", "b"}},
        {QStringLiteral("a/ . /b"), QStringList{"a", "b"}},
        {QStringLiteral("a/../b"), std::nullopt},
        {QStringLiteral(".."), std::nullopt},
        {QStringLiteral(" .. "), std::nullopt}, // blanks trimmed before the test
        {QStringLiteral(".:."), std::nullopt},  // the colon goes first
        {QString(), std::nullopt},
        {QStringLiteral("/"), std::nullopt},
        {QStringLiteral("\t\u00A0"), std::nullopt},
        {QStringLiteral("a\u0000b\u0007c\u200Bd\u202Ee"), QStringList{"abcde"}}, // controls and format characters
        {QStringLiteral("\u3000x\u3000"), QStringList{"x"}},
        {QStringLiteral(" a b "), QStringList{"a b"}},
        {long255, QStringList{long255}},
        {long256, std::nullopt},
        {QString(128, u'é'), std::nullopt}, // 256 bytes in UTF-8
        {QString(127, u'é') + u'a', QStringList{QString(127, u'é') + u'a'}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RDPClipboardPaths::safeComponents(c.in), c.out) << c.in.toStdString();
}

TEST(RDPFileGroup, EncodesEachRecordField)
{
    const QList<RDPFileEntry> entries{
        {QStringLiteral("D"), 0, true, std::nullopt},
        {QStringLiteral("D\\é.txt"), 0x100000005ull, false, utc(0)},
    };
    const QByteArray data = RDPFileGroup::encode(entries);
    // A 4-byte count followed by two records of 592 bytes.
    ASSERT_EQ(data.size(), 4 + 2 * 592);
    EXPECT_EQ(RDPBytes::u32(data, 0), 2u);
    // An entry without a date has neither the 0x20 flag nor a time, and a folder also goes without
    // the 0x40 size flag. The dated file below has both, giving 0x4064 where the folder has
    // 0x4004.
    EXPECT_EQ(data.sliced(4, 592), record(0x4004, 0x10, 0, 0, QStringLiteral("D")));
    EXPECT_EQ(data.sliced(4 + 592), record(0x4064, 0x80, 0x100000005ull, 116444736000000000ull, QStringLiteral("D\\é.txt")));
}

TEST(RDPFileGroup, RoundTripKeepsOrderSizesAndTimes)
{
    // The sizes include one above 32 bits, so both halves of the field matter, and one date lies
    // before 1970. The last name starts with a character that takes two UTF-16 units.
    const QList<RDPFileEntry> entries{
        {QStringLiteral("a.txt"), 5, false, utc(1700000000)},
        {QStringLiteral("D"), 0, true, utc(1600000000)},
        {QStringLiteral("D\\E"), 0, true, std::nullopt},
        {QStringLiteral("D\\b.txt"), 0, false, std::nullopt},
        {QStringLiteral("D\\z.txt"), 123456789012ull, false, utc(-1000)},
        {QString::fromUcs4(U"\U0001F600.png"), 1, false, std::nullopt},
    };
    const QByteArray data = RDPFileGroup::encode(entries);
    // Six records: 4 + 6 * 592 = 3556.
    EXPECT_EQ(data.size(), 3556);
    EXPECT_EQ(RDPFileGroup::decode(data, 500), entries);
    // The second argument is the highest number of entries accepted, inclusive: six pass with a
    // limit of 6 and are refused with 5. One missing byte refuses the list, whereas surplus bytes
    // after the last record are ignored.
    EXPECT_EQ(RDPFileGroup::decode(data, 6), entries);
    EXPECT_FALSE(RDPFileGroup::decode(data, 5));
    EXPECT_FALSE(RDPFileGroup::decode(data.first(data.size() - 1), 500));
    EXPECT_EQ(RDPFileGroup::decode(data + "extra", 500), entries);
}

TEST(RDPFileGroup, LongNamesKeep259UnitsAndATerminator)
{
    // Each component stays under the 255-byte limit, so decode accepts the shortened path. The cut
    // falls inside the second one, leaving 200 x, the backslash and 58 y.
    const QString path = QString(200, u'x') + u'\\' + QString(99, u'y'); // 300 units
    const QByteArray data = RDPFileGroup::encode({{path, 1, false, std::nullopt}});
    // The name starts 72 bytes into the record, after the 4-byte count. Its 520 bytes hold 259
    // units (518 bytes) and a two-byte zero.
    const QByteArray name = data.sliced(4 + 72, 520);
    QByteArray units;
    for (QChar c : path.first(259))
        RDPBytes::put16(units, c.unicode());
    EXPECT_EQ(name.first(518), units);
    EXPECT_EQ(name.sliced(518), QByteArray(2, '\0'));
    const std::optional<QList<RDPFileEntry>> back = RDPFileGroup::decode(data, 1);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first().path, path.first(259));
}

TEST(RDPFileGroup, DecodesWhatWindowsSends)
{
    // No FD_FILESIZE: unknown size; a folder's size is always 0; no FD_WRITESTIME or a zero time:
    // no date; a name filling the whole field without terminator is read to its end; a folder
    // needs FD_ATTRIBUTES as well as the directory attribute.
    const QByteArray data = descriptor({
        record(0x4004, 0x80, 77, 0, QStringLiteral("nosize.bin")),
        record(0x4044, 0x10, 99, 116444736000000000ull, QStringLiteral("folder")),
        record(0x4064, 0x80, 3, 0, QStringLiteral("zero-time.txt")),
        record(0x4044, 0x80, 3, 116444736000000000ull, QStringLiteral("time-without-flag.txt")),
        record(0x4064, 0x80, 3, 116444736000000000ull + 10000000ull, QStringLiteral("\\\\srv\\share\\x.txt")),
        record(0x4044, 0x80, 0, 0, QString(130, u'n') + u'\\' + QString(129, u'm')),
        record(0x4040, 0x10, 8, 0, QStringLiteral("no-attributes-flag")),
    });
    const std::optional<QList<RDPFileEntry>> entries = RDPFileGroup::decode(data, 500);
    ASSERT_TRUE(entries);
    // Paths come back cleaned: the leading backslashes of the network path are gone. Its time is
    // 10,000,000 units of 100 ns past the 1970 value, which is one second.
    const QList<RDPFileEntry> expected{
        {QStringLiteral("nosize.bin"), RDPFileEntry::unknownSize, false, std::nullopt},
        {QStringLiteral("folder"), 0, true, std::nullopt},
        {QStringLiteral("zero-time.txt"), 3, false, std::nullopt},
        {QStringLiteral("time-without-flag.txt"), 3, false, std::nullopt},
        {QStringLiteral("srv\\share\\x.txt"), 3, false, utc(1)},
        {QString(130, u'n') + u'\\' + QString(129, u'm'), 0, false, std::nullopt},
        {QStringLiteral("no-attributes-flag"), 8, false, std::nullopt},
    };
    EXPECT_EQ(*entries, expected);
}

TEST(RDPFileGroup, RefusesTheWholeListForOneBadNameOrABadCount)
{
    const QByteArray good = record(0x4044, 0x80, 1, 0, QStringLiteral("ok.txt"));
    // The first record is good in both lists, so a decoder that skipped bad entries would return
    // one file here instead of refusing.
    EXPECT_FALSE(RDPFileGroup::decode(descriptor({good, record(0x4044, 0x80, 1, 0, QStringLiteral("a\\..\\..\\x"))}), 500));
    EXPECT_FALSE(RDPFileGroup::decode(descriptor({good, record(0x4044, 0x80, 1, 0, QString())}), 500));
    EXPECT_FALSE(RDPFileGroup::decode(QByteArray(3, '\0'), 500));
    QByteArray huge;
    RDPBytes::put32(huge, 0xFFFFFFFFu);
    // The limit lets this count through, so the refusal has to come from the records that are not
    // there.
    EXPECT_FALSE(RDPFileGroup::decode(huge, UINT32_MAX));
    // A count of zero is a valid empty list, even with a limit of 0.
    EXPECT_EQ(RDPFileGroup::decode(QByteArray(4, '\0'), 0), QList<RDPFileEntry>());
}

TEST(RDPFileGroup, FileTimes)
{
    EXPECT_EQ(RDPFileGroup::fileTime(utc(0)), 116444736000000000ull);
    EXPECT_EQ(RDPFileGroup::instant(116444736000000000ull), utc(0));
    // File times count from 1601, which is 11,644,473,600 seconds before 1970. Ten seconds earlier
    // cannot be expressed and becomes 0, the value that reads back as no date.
    EXPECT_EQ(RDPFileGroup::fileTime(utc(-11644473600 - 10)), 0u);
    EXPECT_FALSE(RDPFileGroup::instant(0));
    EXPECT_EQ(RDPFileGroup::instant(RDPFileGroup::fileTime(utc(1767225600))), utc(1767225600));
}

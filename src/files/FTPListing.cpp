// FTP listings: free text that each server prints its own way. The Unix long form (ls -l) and the
// DOS form of Windows servers are read; every other line is skipped.
#include "files/FTPClient.h"
#include "files/SFTPPath.h"

#include <QHash>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kol {

namespace {

constexpr uint32_t directoryType = 0040000;
constexpr uint32_t linkType = 0120000;
constexpr uint32_t regularType = 0100000;

// The month of a three-letter English name in any case; 0 for anything else.
int monthNumber(QStringView text)
{
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.size() != 3)
        return 0;
    // Compared without a call per name: a listing has one date per line.
    char lower[3];
    for (int i = 0; i < 3; ++i) {
        const char16_t c = text[i].unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return 0;
        lower[i] = char(c | 0x20);
    }
    for (int i = 0; i < 12; ++i)
        if (lower[0] == names[i][0] && lower[1] == names[i][1] && lower[2] == names[i][2])
            return i + 1;
    return 0;
}

// The clock of one listing: reading the system's time zone and forming a date in it are slow, so
// the zone is read once per listing and the dates of its distinct times kept.
struct ListingClock {
    explicit ListingClock(const QDateTime& now)
        : zone(now.timeZone()), year(now.date().year()), now(now.toSecsSinceEpoch())
    {
    }
    explicit ListingClock(const QTimeZone& zone) : zone(zone), year(0), now(0) {}
    QTimeZone zone;
    int year;
    qint64 now;
    QHash<qint64, std::optional<qint64>> seconds;
    // The last time looked up: the lines of a folder written at once share it.
    std::optional<qint64> lastKey;
    std::optional<qint64> lastSeconds;
};

// Seconds since 1970 of a wall-clock time in the listing's zone.
std::optional<qint64> dateOf(int year, int month, int day, int hour, int minute, ListingClock& clock)
{
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    // Within those ranges the fields make a key of their own; the date itself is formed only for
    // a time not seen yet in this listing.
    const qint64 key = (((qint64(year) * 16 + month) * 32 + day) * 24 + hour) * 60 + minute;
    if (key == clock.lastKey)
        return clock.lastSeconds;
    clock.lastKey = key;
    if (const auto it = clock.seconds.constFind(key); it != clock.seconds.cend())
        return clock.lastSeconds = *it;
    const QDate date(year, month, day);
    const QTime time(hour, minute);
    std::optional<qint64> seconds;
    if (date.isValid() && time.isValid()) {
        const QDateTime when(date, time, clock.zone);
        if (when.isValid())
            seconds = when.toSecsSinceEpoch();
    }
    clock.seconds.insert(key, seconds);
    return clock.lastSeconds = seconds;
}

// The integers among the pieces of `text` split at `separator`, pieces that are not one skipped.
QList<int> integers(const QString& text, QChar separator)
{
    QList<int> out;
    for (const QString& piece : text.split(separator, Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = piece.toInt(&ok);
        if (ok)
            out << value;
    }
    return out;
}

// Whether `c` ends a line: the ASCII breaks and the Unicode ones.
bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The length of the run at the head of `data` of characters past the ASCII breaks and before the
// others (0x0E to 0x84: nearly every character of a listing), eight at a time.
qsizetype ordinaryRun(const char16_t* data, qsizetype n)
{
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi16(0x0E);
    const __m128i span = _mm_set1_epi16(0x84 - 0x0E);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // c - 0x0E wraps below the range; past `span` (saturating) only outside it.
        const __m128i outside = _mm_subs_epu16(_mm_sub_epi16(c, first), span);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(outside, zero)) != 0xFFFF)
            break;
    }
#endif
    while (i < n && data[i] > u'\r' && data[i] < 0x85)
        ++i;
    return i;
}

// Calls `each` with every non-empty line of `text`, as a view into it.
template<typename Each>
void forEachLine(QStringView text, Each each)
{
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        i += ordinaryRun(data + i, n - i);
        if (i >= n)
            break;
        const char16_t c = data[i];
        if (!isLineBreak(c)) {
            ++i;
            continue;
        }
        if (i > start)
            each(QStringView(data + start, i - start));
        if (c == u'\r' && i + 1 < n && data[i + 1] == u'\n')
            ++i;
        start = ++i;
    }
    if (n > start)
        each(QStringView(data + start, n - start));
}

std::optional<SFTPEntry> unixEntry(QStringView line, ListingClock& clock);
std::optional<SFTPEntry> dosEntry(const QString& line, ListingClock& clock);

// Adds the entries of a whole number of lines of a listing to `entries`.
void readLines(QStringView text, ListingClock& clock, std::vector<SFTPEntry>& entries)
{
    forEachLine(text, [&](QStringView line) {
        std::optional<SFTPEntry> entry = unixEntry(line, clock);
        if (!entry)
            entry = dosEntry(line.toString(), clock);
        if (!entry)
            return;
        const QString& name = entry->name;
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
            || std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c == u'/' || c == u'\0'; }))
            return;
        entries.push_back(std::move(*entry));
    });
}

std::vector<SFTPEntry> readLines(QStringView text, const QDateTime& now)
{
    std::vector<SFTPEntry> entries;
    ListingClock clock(now);
    readLines(text, clock, entries);
    return entries;
}

} // namespace

std::vector<SFTPEntry> FTPClient::parseListing(const QString& text, const QDateTime& now)
{
    return readLines(text, now);
}

struct FTPListingReader::State {
    explicit State(const QDateTime& now) : clock(now) {}

    void read(QByteArrayView bytes)
    {
        // Each piece ends just after a line feed, where no character is cut: it decodes alone.
        // Only the listing's first piece may start with a byte order mark to drop, as in
        // QString::fromUtf8 of the whole.
        const QString text = started ? later.decode(bytes) : QString::fromUtf8(bytes);
        started = true;
        readLines(text, clock, entries);
    }

    ListingClock clock;
    QStringDecoder later{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
    bool started = false;
    QByteArray pending; // the bytes since the last line feed
    std::vector<SFTPEntry> entries;
};

FTPListingReader::FTPListingReader(const QDateTime& now) : state_(std::make_unique<State>(now)) {}

FTPListingReader::~FTPListingReader() = default;

void FTPListingReader::append(const char* data, size_t size)
{
    const void* feed = size ? ::memrchr(data, '\n', size) : nullptr;
    if (!feed) {
        state_->pending.append(data, qsizetype(size));
        return;
    }
    const qsizetype whole = static_cast<const char*>(feed) - data + 1;
    if (state_->pending.isEmpty()) {
        state_->read(QByteArrayView(data, whole));
    } else {
        state_->pending.append(data, whole);
        state_->read(state_->pending);
        state_->pending.truncate(0);
    }
    state_->pending.append(data + whole, qsizetype(size) - whole);
}

std::vector<SFTPEntry> FTPListingReader::finish()
{
    if (!state_->pending.isEmpty()) {
        state_->read(state_->pending);
        state_->pending.clear();
    }
    return std::move(state_->entries);
}

std::optional<SFTPEntry> FTPClient::parseUnix(const QString& line, const QDateTime& now)
{
    ListingClock clock(now);
    return unixEntry(QStringView(line), clock);
}

std::optional<SFTPEntry> FTPClient::parseDOS(const QString& line, const QTimeZone& zone)
{
    ListingClock clock(zone);
    return dosEntry(line, clock);
}

namespace {

// The white space that separates the fields of a listing line (ASCII only: a no-break space
// belongs to a name).
bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

// The blanks of one line as bits, 64 characters at a time: the ends of the fields, padded with
// runs of spaces of any length, are then found by bit scans rather than a branch per character.
class Blanks {
public:
    explicit Blanks(QStringView line) : data_(line.utf16()), n_(line.size()) {}

    // Where the run of blanks (`blanks` true) or of other characters that starts at `at` ends.
    qsizetype runEnd(qsizetype at, bool blanks)
    {
        while (at < n_) {
            if (at < base_ || at >= base_ + 64)
                load(at);
            // Set where the run stops; never past the line's end.
            const uint64_t stops = (blanks ? ~bits_ & valid_ : bits_) >> unsigned(at - base_);
            if (stops != 0)
                return at + __builtin_ctzll(stops);
            at = base_ + 64;
        }
        return n_;
    }

private:
    void load(qsizetype at)
    {
        base_ = at;
        const qsizetype count = std::min<qsizetype>(64, n_ - at);
        valid_ = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
        bits_ = 0;
        qsizetype k = 0;
#ifdef __SSE2__
        const __m128i space = _mm_set1_epi16(u' ');
        const __m128i tab = _mm_set1_epi16(u'\t');
        const __m128i controls = _mm_set1_epi16(u'\r' - u'\t');
        const __m128i zero = _mm_setzero_si128();
        for (; k + 8 <= count; k += 8) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + at + k));
            // c - '\t' wraps below the tab, and stays past the span up to '\r' (saturating) above it.
            const __m128i control = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(c, tab), controls), zero);
            const __m128i blank = _mm_or_si128(_mm_cmpeq_epi16(c, space), control);
            bits_ |= uint64_t(unsigned(_mm_movemask_epi8(_mm_packs_epi16(blank, zero)))) << k;
        }
#endif
        for (; k < count; ++k)
            if (isBlank(data_[at + k]))
                bits_ |= uint64_t(1) << k;
    }

    const char16_t* data_;
    qsizetype n_;
    qsizetype base_ = std::numeric_limits<qsizetype>::max() / 2; // nothing loaded yet
    uint64_t bits_ = 0;  // bit k: the character at base_ + k is a blank
    uint64_t valid_ = 0; // bit k: base_ + k is within the line
};

bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool allDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit);
}

// The value of a run of ASCII digits; none past 2^64 - 1.
std::optional<uint64_t> digitsValue(QStringView digits)
{
    uint64_t value = 0;
    for (const QChar c : digits) {
        const uint64_t digit = c.unicode() - u'0';
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The Unix long form: type and permission letters, links, owner, an optional group, size, month,
// day, then a year or a time, one blank, and the name (the rest of the line, blanks included).
// Fields are runs of non-blanks between runs of blanks. A line that reads both with and without a
// group field is read with it.
std::optional<SFTPEntry> unixEntry(QStringView line, ListingClock& clock)
{
    const auto isType = [](char16_t c) {
        return c == u'-' || c == u'd' || c == u'l' || c == u'b' || c == u'c' || c == u'p' || c == u's';
    };
    const auto isLetter = [](char16_t c) {
        return c == u'-' || c == u'r' || c == u'w' || c == u'x' || c == u's' || c == u'S' || c == u't' || c == u'T'
            || c == u'l';
    };
    const qsizetype n = line.size();
    if (n < 11 || !isType(line[0].unicode()))
        return std::nullopt;
    for (qsizetype i = 1; i < 10; ++i)
        if (!isLetter(line[i].unicode()))
            return std::nullopt;
    qsizetype at = 10;
    if (line[at] == u'+' || line[at] == u'@' || line[at] == u'.')
        ++at;
    if (at >= n || !isBlank(line[at]))
        return std::nullopt;

    // The first seven fields after the permissions, with where each ends.
    struct Field {
        QStringView text;
        qsizetype end = 0;
    };
    std::array<Field, 7> fields;
    int count = 0;
    Blanks blanks(line);
    while (count < 7) {
        at = blanks.runEnd(at, true);
        if (at >= n)
            break;
        const qsizetype start = at;
        at = blanks.runEnd(at, false);
        fields[count++] = {line.sliced(start, at - start), at};
    }
    // "2019", "9:05" or "09:05": tested in place, as every line has one.
    const auto isYearOrTime = [](QStringView f) {
        const auto digit = [&](qsizetype i) { return isDigit(f[i]); };
        if (f.size() == 4)
            return digit(0) && digit(2) && digit(3) && (digit(1) || f[1] == u':');
        return f.size() == 5 && f[2] == u':' && digit(0) && digit(1) && digit(3) && digit(4);
    };
    // Links, owner, [group,] size, month, day, year or time: `group` says whether the group is there.
    const auto reads = [&](bool group) {
        const int size = group ? 3 : 2;
        const int last = size + 3;
        if (count <= last)
            return false;
        const Field& yearOrTime = fields[size_t(last)];
        const QStringView month = fields[size_t(size + 1)].text;
        const QStringView day = fields[size_t(size + 2)].text;
        return allDigits(fields[0].text) && allDigits(fields[size_t(size)].text) && month.size() == 3
            && std::all_of(month.begin(), month.end(),
                           [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); })
            && day.size() <= 2 && allDigits(day) && isYearOrTime(yearOrTime.text) && yearOrTime.end + 1 < n;
    };
    const bool withGroup = reads(true);
    if (!withGroup && !reads(false))
        return std::nullopt;
    const int sizeField = withGroup ? 3 : 2;

    const std::optional<uint64_t> size = digitsValue(fields[size_t(sizeField)].text);
    if (!size)
        return std::nullopt;
    const int month = monthNumber(fields[size_t(sizeField + 1)].text);
    if (month == 0)
        return std::nullopt;
    const int day = int(*digitsValue(fields[size_t(sizeField + 2)].text));
    const Field& yearOrTime = fields[size_t(sizeField + 3)];
    const QChar type = line[0];
    QStringView name = line.sliced(yearOrTime.end + 1);
    if (type == u'l') {
        const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
        if (arrow >= 0)
            name = name.first(arrow);
    }

    int year = clock.year;
    int hour = 0;
    int minute = 0;
    const qsizetype colon = yearOrTime.text[1] == u':' ? 1 : yearOrTime.text[2] == u':' ? 2 : -1;
    const bool hasTime = colon >= 0;
    if (hasTime) {
        hour = int(*digitsValue(yearOrTime.text.first(colon)));
        minute = int(*digitsValue(yearOrTime.text.sliced(colon + 1)));
    } else {
        year = int(*digitsValue(yearOrTime.text));
    }
    std::optional<qint64> date = dateOf(year, month, day, hour, minute, clock);
    // A time instead of a year means "within the last months": a date more than a day ahead of
    // now belongs to the year before.
    if (hasTime && date && *date - clock.now > 86400)
        date = dateOf(year - 1, month, day, hour, minute, clock);

    uint32_t permissions = 0;
    for (int i = 0; i < 9; ++i) {
        const QChar c = line[i + 1];
        if (c == u'r' || c == u'w' || c == u'x' || c == u's' || c == u't')
            permissions |= 1u << (8 - i);
    }
    const uint32_t typeBits = type == u'd' ? directoryType : type == u'l' ? linkType : regularType;

    SFTPEntry entry;
    entry.name = name.toString();
    entry.longName = line.toString();
    entry.attributes.size = size;
    entry.attributes.permissions = typeBits | permissions;
    if (date)
        entry.attributes.mtime = clampingSeconds(double(*date));
    return entry;
}

std::optional<SFTPEntry> dosEntry(const QString& line, ListingClock& clock)
{
    // Four fields at spaces, runs of spaces counting as one; the last is the rest of the line.
    QStringList fields;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (fields.size() < 3) {
        while (i < n && line.at(i) == u' ')
            ++i;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && line.at(i) != u' ')
            ++i;
        fields << line.mid(start, i - start);
    }
    while (i < n && line.at(i) == u' ')
        ++i;
    if (fields.size() != 3 || i >= n)
        return std::nullopt;
    fields << line.mid(i);

    const QString& dateField = fields.at(0);
    const QString& timeField = fields.at(1);
    if (!dateField.contains(QLatin1Char('-')) || !timeField.contains(QLatin1Char(':')))
        return std::nullopt;
    const QList<int> date = integers(dateField, QLatin1Char('-'));
    if (date.size() != 3)
        return std::nullopt;
    const int month = date.at(0);
    const int day = date.at(1);
    int year = date.at(2);
    if (year < 100)
        year += 2000;
    if (year < 1 || year >= 10000)
        return std::nullopt;

    const bool isDirectory = fields.at(2) == QLatin1String("<DIR>");
    std::optional<uint64_t> size;
    if (!isDirectory) {
        bool ok = false;
        const QString sizeField = fields.at(2);
        size = sizeField.toULongLong(&ok);
        if (!ok || sizeField.startsWith(u'+') || sizeField.startsWith(u'-') || sizeField.at(0).isSpace())
            return std::nullopt;
    }
    QString name = fields.at(3);
    while (!name.isEmpty() && (name.back() == u' ' || name.back() == u'\t'))
        name.chop(1);
    while (!name.isEmpty() && (name.front() == u' ' || name.front() == u'\t'))
        name.remove(0, 1);

    QString time = timeField.toUpper();
    const bool afternoon = time.endsWith(QLatin1String("PM"));
    time.remove(QLatin1String("AM"));
    time.remove(QLatin1String("PM"));
    const QList<int> hm = integers(time, QLatin1Char(':'));
    int hour = 0;
    int minute = 0;
    if (hm.size() == 2) {
        hour = hm.at(0) % 12 + (afternoon ? 12 : 0);
        minute = hm.at(1);
    }

    SFTPEntry entry;
    entry.name = name;
    entry.longName = line;
    entry.attributes.permissions = isDirectory ? (directoryType | 0755) : (regularType | 0644);
    entry.attributes.size = size;
    if (const std::optional<qint64> when = dateOf(year, month, day, hour, minute, clock))
        entry.attributes.mtime = clampingSeconds(double(*when));
    return entry;
}

} // namespace

} // namespace kol

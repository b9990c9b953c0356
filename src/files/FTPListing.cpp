// FTP listings: free text that each server prints its own way. The Unix long form (ls -l) and the
// DOS form of Windows servers are read; every other line is skipped.
#include "files/FTPClient.h"
#include "files/SFTPPath.h"

#include <QHash>
#include <QRegularExpression>

namespace kol {

namespace {

constexpr uint32_t directoryType = 0040000;
constexpr uint32_t linkType = 0120000;
constexpr uint32_t regularType = 0100000;

int monthNumber(const QString& text)
{
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString lower = text.toLower();
    for (int i = 0; i < 12; ++i)
        if (lower == QLatin1String(names[i]))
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
};

// Seconds since 1970 of a wall-clock time in the listing's zone.
std::optional<qint64> dateOf(int year, int month, int day, int hour, int minute, ListingClock& clock)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const qint64 key = (date.toJulianDay() * 24 + hour) * 60 + minute;
    if (const auto it = clock.seconds.constFind(key); it != clock.seconds.cend())
        return *it;
    const QDateTime when(date, time, clock.zone);
    const std::optional<qint64> seconds = when.isValid() ? std::optional(when.toSecsSinceEpoch()) : std::nullopt;
    clock.seconds.insert(key, seconds);
    return seconds;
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

QStringList lines(const QString& text)
{
    QStringList out;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i <= n; ++i) {
        const char16_t c = i < n ? text.at(i).unicode() : u'\n';
        const bool isBreak = c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x85 || c == 0x2028
            || c == 0x2029;
        if (!isBreak)
            continue;
        if (i > start)
            out << text.mid(start, i - start);
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    return out;
}

std::optional<SFTPEntry> unixEntry(const QString& line, ListingClock& clock);
std::optional<SFTPEntry> dosEntry(const QString& line, ListingClock& clock);

} // namespace

std::vector<SFTPEntry> FTPClient::parseListing(const QString& text, const QDateTime& now)
{
    std::vector<SFTPEntry> entries;
    ListingClock clock(now);
    for (const QString& line : lines(text)) {
        std::optional<SFTPEntry> entry = unixEntry(line, clock);
        if (!entry)
            entry = dosEntry(line, clock);
        if (!entry)
            continue;
        const QString& name = entry->name;
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
            || name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0')))
            continue;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<SFTPEntry> FTPClient::parseUnix(const QString& line, const QDateTime& now)
{
    ListingClock clock(now);
    return unixEntry(line, clock);
}

std::optional<SFTPEntry> FTPClient::parseDOS(const QString& line, const QTimeZone& zone)
{
    ListingClock clock(zone);
    return dosEntry(line, clock);
}

namespace {

std::optional<SFTPEntry> unixEntry(const QString& line, ListingClock& clock)
{
    static const QRegularExpression unixLine(QStringLiteral(
        "^([-dlbcps])([-rwxsStTl]{9})[+@.]?\\s+\\d+\\s+\\S+\\s+(?:\\S+\\s+)?(\\d+)\\s+([A-Za-z]{3})\\s+(\\d{1,2})\\s+"
        "(\\d{4}|\\d{1,2}:\\d{2})\\s(.+)$"));
    const QRegularExpressionMatch m = unixLine.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const uint64_t size = m.captured(3).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    const int month = monthNumber(m.captured(4));
    if (month == 0)
        return std::nullopt;
    const int day = m.captured(5).toInt();
    const QChar type = m.captured(1).at(0);
    QString name = m.captured(7);
    if (type == u'l') {
        const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
        if (arrow >= 0)
            name = name.left(arrow);
    }

    int year = clock.year;
    int hour = 0;
    int minute = 0;
    const QString yearOrTime = m.captured(6);
    const bool hasTime = yearOrTime.contains(QLatin1Char(':'));
    if (hasTime) {
        const QList<int> parts = integers(yearOrTime, QLatin1Char(':'));
        if (parts.size() != 2)
            return std::nullopt;
        hour = parts.at(0);
        minute = parts.at(1);
    } else {
        year = yearOrTime.toInt();
    }
    std::optional<qint64> date = dateOf(year, month, day, hour, minute, clock);
    // A time instead of a year means "within the last months": a date more than a day ahead of
    // now belongs to the year before.
    if (hasTime && date && *date - clock.now > 86400)
        date = dateOf(year - 1, month, day, hour, minute, clock);

    uint32_t permissions = 0;
    const QString letters = m.captured(2);
    for (int i = 0; i < 9; ++i) {
        const QChar c = letters.at(i);
        if (c == u'r' || c == u'w' || c == u'x' || c == u's' || c == u't')
            permissions |= 1u << (8 - i);
    }
    const uint32_t typeBits = type == u'd' ? directoryType : type == u'l' ? linkType : regularType;

    SFTPEntry entry;
    entry.name = name;
    entry.longName = line;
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

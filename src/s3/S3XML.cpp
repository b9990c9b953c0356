/*
 * Reads the XML replies of S3 and writes the XML bodies sent to it. collect runs the stream reader
 * once and flattens the document into start and end events named by their slash-joined path; the
 * parse functions then walk that list and pick the paths they know. Limits on depth, elements,
 * name length and distinct paths keep the work bounded. Object and bucket listings throw when the
 * XML is unreadable, while the parsers for errors, upload IDs and delete failures go through
 * collectQuietly.
 */
#include "s3/S3XML.h"

#include "files/SFTPError.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <QXmlStreamReader>

namespace kol::S3XML {
namespace {

// Identifies a path by the index of its parent path and its own name, so a lookup needn't build
// the joined text. The parent is -1 for the root element.
struct PathKey {
    int parent;
    QString name;
    bool operator==(const PathKey&) const = default;
};

size_t qHash(const PathKey& key, size_t seed = 0)
{
    return ::qHash(key.name, seed) ^ ::qHash(key.parent, seed);
}

struct Frame {
    int path;  // -1: not tracked
    QString text;
};

// Keeps one frame per open element and turns frames into events. Text is delivered with the end
// event, once it is complete. An element beyond the tracking limits gets path -1: it still takes a
// frame, so that starts and ends stay paired, but it makes no event.
class Collector {
public:
    QList<Event> events;
    bool tooComplex = false;

    // False when the parse must stop.
    bool start(QStringView name)
    {
        ++elements_;
        if (frames_.size() >= kMaxDepth || elements_ > kMaxElements) {
            tooComplex = true;
            return false;
        }
        // A child is tracked only below a tracked parent, so a recorded path never has a gap in
        // it.
        int path = -1;
        if (frames_.isEmpty()) {
            path = intern(-1, localName(name));
        } else if (frames_.last().path >= 0 && frames_.size() < kTrackedLevels) {
            path = intern(frames_.last().path, localName(name));
        }
        frames_.append(Frame{path, {}});
        if (path >= 0)
            events.append(Event{true, paths_[path], {}});
        return true;
    }

    void characters(QStringView text)
    {
        // Appended, because the reader may deliver one text in several pieces. It belongs to the
        // innermost open element, so white space between children ends up in the parent's text.
        if (!frames_.isEmpty() && frames_.last().path >= 0)
            frames_.last().text += text;
    }

    void end()
    {
        if (frames_.isEmpty())
            return;
        Frame frame = frames_.takeLast();
        if (frame.path >= 0)
            events.append(Event{false, paths_[frame.path], std::move(frame.text)});
    }

private:
    // "s3:Key" gives "Key", so paths match whatever prefix a reply uses.
    static QString localName(QStringView name)
    {
        const auto pieces = name.split(u':', Qt::SkipEmptyParts);
        return pieces.isEmpty() ? name.toString() : pieces.last().toString();
    }

    // Returns the index of a path in paths_, adding it when new: the root ListBucketResult becomes
    // 0, a Contents as its first child becomes 1, and each later Contents finds 1 again. -1 means
    // not tracked, because the name is too long or the table is full.
    int intern(int parent, const QString& name)
    {
        if (name.toUtf8().size() > kMaxNameBytes)
            return -1;
        const PathKey key{parent, name};
        if (const auto found = identifiers_.constFind(key); found != identifiers_.constEnd())
            return *found;
        // Checked after the lookup, so paths already known are still found when the table is full.
        if (paths_.size() >= kMaxPaths)
            return -1;
        paths_.append(parent < 0 ? name : paths_[parent] + u'/' + name);
        identifiers_.insert(key, int(paths_.size() - 1));
        return int(paths_.size() - 1);
    }

    QList<Frame> frames_;
    QList<QString> paths_;
    QHash<PathKey, int> identifiers_;
    int elements_ = 0;
};

QString unreadable()
{
    return QCoreApplication::translate("S3XML", "réponse XML illisible du serveur S3");
}

QString tooComplexText()
{
    return QCoreApplication::translate("S3XML",
                                       "réponse XML du serveur S3 trop complexe (trop d'éléments ou trop imbriquée)");
}

// For replies where unreadable or too complex XML is treated as having no content to report, not
// as a failure of its own.
std::optional<QList<Event>> collectQuietly(const QByteArray& body)
{
    try {
        return collect(body);
    } catch (const SFTPError&) {
        return std::nullopt;
    }
}

// Spaces and tabs trimmed, optional "+", decimal digits only, no overflow; anything else is 0.
uint64_t readSize(const QString& text)
{
    qsizetype first = 0, last = text.size();
    while (first < last && (text[first] == u' ' || text[first] == u'\t'))
        ++first;
    while (last > first && (text[last - 1] == u' ' || text[last - 1] == u'\t'))
        --last;
    QStringView digits = QStringView(text).sliced(first, last - first);
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.sliced(1);
    }
    if (digits.isEmpty())
        return 0;
    uint64_t value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return 0;
        const uint64_t digit = uint64_t(c.unicode() - u'0');
        // Tested before multiplying, since value * 10 + digit could wrap. After
        // 1844674407370955161 a digit 5 still fits and gives the maximum, 18446744073709551615,
        // while a 6 makes the result 0.
        if (value > (UINT64_MAX - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return negative && value != 0 ? 0 : value;
}

// "+" as a space, then percent escapes as UTF-8; a malformed escape or bad UTF-8 keeps the text.
QString decodeKey(const QString& text)
{
    // Plus signs are replaced before the escapes are decoded, so that an escaped plus survives:
    // "a+b%2Bc" gives "a b+c".
    const QByteArray raw = QString(text).replace(u'+', u' ').toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes.append(raw[i]);
            continue;
        }
        if (i + 2 >= raw.size() || !isxdigit(uchar(raw[i + 1])) || !isxdigit(uchar(raw[i + 2])))
            return text;
        bytes.append(char(QByteArray::fromHex(raw.mid(i + 1, 2)).at(0)));
        i += 2;
    }
    // The bytes are decoded together at the end, because one character may be spread over several
    // escapes, as in %C3%A9.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return text;
    return decoded;
}

QString escape(const QString& text)
{
    QString out = text;
    // The ampersand must be replaced first; done later, it would also change the ampersands of the
    // entities written by the other replacements.
    out.replace(u'&', QLatin1String("&amp;"));
    out.replace(u'<', QLatin1String("&lt;"));
    out.replace(u'>', QLatin1String("&gt;"));
    out.replace(u'"', QLatin1String("&quot;"));
    out.replace(u'\'', QLatin1String("&apos;"));
    return out;
}

const QByteArray kDeclaration = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

} // namespace

QList<Event> collect(const QByteArray& body)
{
    QXmlStreamReader reader(body);
    reader.setNamespaceProcessing(false);
    Collector collector;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (!collector.start(reader.qualifiedName()))
                throw SFTPError::protocolError(tooComplexText());
            break;
        case QXmlStreamReader::EndElement:
            collector.end();
            break;
        case QXmlStreamReader::Characters:
            collector.characters(reader.text());
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            // A document type may declare entities whose expansion no limit above bounds; S3
            // replies never carry one.
            throw SFTPError::protocolError(unreadable());
        default:
            break;
        }
    }
    // The loop also ends on a parse error, such as a truncated or empty body, so the events may be
    // used only after this check.
    if (reader.hasError())
        throw SFTPError::protocolError(unreadable());
    return collector.events;
}

ListPage parseList(const QByteArray& body)
{
    const QList<Event> events = collect(body);
    ListPage page;
    bool urlEncoded = false;
    for (const Event& event : events) {
        if (event.isStart) {
            if (event.path == QLatin1String("ListBucketResult/Contents"))
                page.objects.append(Object{});
            continue;
        }
        const QString& path = event.path;
        if (path == QLatin1String("ListBucketResult/EncodingType")) {
            urlEncoded = event.text.toLower() == QLatin1String("url");
        } else if (path == QLatin1String("ListBucketResult/IsTruncated")) {
            page.isTruncated = event.text.toLower() == QLatin1String("true");
        } else if (path == QLatin1String("ListBucketResult/NextContinuationToken")) {
            page.nextToken = event.text;
        } else if (path == QLatin1String("ListBucketResult/CommonPrefixes/Prefix")) {
            page.prefixes.append(event.text);
        } else if (page.objects.isEmpty()) {
            continue;
        } else if (path == QLatin1String("ListBucketResult/Contents/Key")) {
            page.objects.last().key = event.text;
        } else if (path == QLatin1String("ListBucketResult/Contents/Size")) {
            page.objects.last().size = readSize(event.text);
        } else if (path == QLatin1String("ListBucketResult/Contents/LastModified")) {
            page.objects.last().modified = dateFromISO(event.text);
        } else if (path == QLatin1String("ListBucketResult/Contents/ETag")) {
            // Quotes and spaces are cut from the two ends only, so an ETag sent as "9b2c-3" with
            // its quotes is stored as 9b2c-3.
            QString etag = event.text;
            qsizetype first = 0, last = etag.size();
            while (first < last && (etag[first] == u'"' || etag[first] == u' '))
                ++first;
            while (last > first && (etag[last - 1] == u'"' || etag[last - 1] == u' '))
                --last;
            page.objects.last().etag = etag.sliced(first, last - first);
        }
    }
    // Decoding waits until the whole list is read, because EncodingType may come after the keys it
    // applies to. The continuation token is left as received.
    if (urlEncoded) {
        for (QString& prefix : page.prefixes)
            prefix = decodeKey(prefix);
        for (Object& object : page.objects)
            object.key = decodeKey(object.key);
    }
    return page;
}

// Paths are matched by their ending, so the name of the root element doesn't matter. Each Bucket
// start opens an entry that the following end events fill, and entries left without a name are
// dropped.
QList<Bucket> parseBuckets(const QByteArray& body)
{
    QList<Bucket> buckets;
    for (const Event& event : collect(body)) {
        if (event.isStart) {
            if (event.path.endsWith(QLatin1String("Buckets/Bucket")))
                buckets.append(Bucket{});
        } else if (!buckets.isEmpty()) {
            if (event.path.endsWith(QLatin1String("Buckets/Bucket/Name")))
                buckets.last().name = event.text;
            else if (event.path.endsWith(QLatin1String("Buckets/Bucket/CreationDate")))
                buckets.last().created = dateFromISO(event.text);
        }
    }
    buckets.removeIf([](const Bucket& bucket) { return bucket.name.isEmpty(); });
    return buckets;
}

// Gives a result only when the body has an Error root with a Code; message and region are extras
// that may be missing. If both region elements occur, the later one wins.
std::optional<ErrorBody> parseError(const QByteArray& body)
{
    if (body.isEmpty())
        return std::nullopt;
    const auto events = collectQuietly(body);
    if (!events)
        return std::nullopt;
    std::optional<QString> code;
    ErrorBody result;
    for (const Event& event : *events) {
        if (event.isStart)
            continue;
        if (event.path == QLatin1String("Error/Code"))
            code = event.text;
        else if (event.path == QLatin1String("Error/Message"))
            result.message = event.text;
        else if (event.path == QLatin1String("Error/Region") || event.path == QLatin1String("Error/BucketRegion"))
            result.region = event.text;
    }
    if (!code)
        return std::nullopt;
    result.code = *code;
    return result;
}

// Returns the first UploadId that has text; an empty one counts as missing.
std::optional<QString> parseUploadID(const QByteArray& body)
{
    const auto events = collectQuietly(body);
    if (!events)
        return std::nullopt;
    for (const Event& event : *events) {
        if (!event.isStart && event.path == QLatin1String("InitiateMultipartUploadResult/UploadId")
            && !event.text.isEmpty())
            return event.text;
    }
    return std::nullopt;
}

// deleteRequest asks for a quiet reply, in which S3 lists only the keys it could not delete, so a
// reply without Error elements gives an empty list.
QList<DeleteFailure> parseDeleteFailures(const QByteArray& body)
{
    QList<DeleteFailure> failures;
    const auto events = collectQuietly(body);
    if (!events)
        return failures;
    for (const Event& event : *events) {
        if (event.isStart) {
            if (event.path == QLatin1String("DeleteResult/Error"))
                failures.append(DeleteFailure{});
        } else if (!failures.isEmpty()) {
            if (event.path == QLatin1String("DeleteResult/Error/Key"))
                failures.last().key = event.text;
            else if (event.path == QLatin1String("DeleteResult/Error/Code"))
                failures.last().code = event.text;
            else if (event.path == QLatin1String("DeleteResult/Error/Message"))
                failures.last().message = event.text;
        }
    }
    return failures;
}

QByteArray deleteRequest(const QList<QString>& keys)
{
    QString body = QStringLiteral("<Delete><Quiet>true</Quiet>");
    for (const QString& key : keys)
        body += QStringLiteral("<Object><Key>") + escape(key) + QStringLiteral("</Key></Object>");
    body += QStringLiteral("</Delete>");
    return kDeclaration + body.toUtf8();
}

// Parts are written in the order given. S3 expects ascending part numbers, so the caller must pass
// them sorted.
QByteArray completeRequest(const QList<Part>& parts)
{
    QString body = QStringLiteral("<CompleteMultipartUpload>");
    for (const Part& part : parts)
        body += QStringLiteral("<Part><PartNumber>") + QString::number(part.number) + QStringLiteral("</PartNumber><ETag>")
            + escape(part.etag) + QStringLiteral("</ETag></Part>");
    body += QStringLiteral("</CompleteMultipartUpload>");
    return kDeclaration + body.toUtf8();
}

// None means that the request needs no body: S3 takes no location constraint for us-east-1, and
// "auto" is handled the same way.
std::optional<QByteArray> createBucketRequest(const QString& region)
{
    if (region == QLatin1String("us-east-1") || region == QLatin1String("auto"))
        return std::nullopt;
    return kDeclaration
        + (QStringLiteral("<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                          "<LocationConstraint>")
           + escape(region) + QStringLiteral("</LocationConstraint></CreateBucketConfiguration>"))
              .toUtf8();
}

// The pattern demands a full date, time and zone before Qt parses the text; only the fraction is
// optional. 2024-03-05T09:08:09+02:00 gives 07:08:09 UTC. A month 13 passes the pattern and is
// stopped by isValid.
std::optional<QDateTime> dateFromISO(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$"));
    const QString trimmed = text.trimmed();
    if (!form.match(trimmed).hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date.toTimeZone(QTimeZone::utc());
}

std::optional<QDateTime> dateFromHTTP(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(\\w{3}, \\d{2} \\w{3} \\d{4} \\d{2}:\\d{2}:\\d{2}) (GMT|UTC)$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The C locale reads the English day and month names whatever language the user has set.
    const QDateTime local = QLocale::c().toDateTime(match.captured(1), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!local.isValid())
        return std::nullopt;
    // The capture leaves out the zone, so the parsed date and time are labelled as UTC here
    // instead of being converted.
    return QDateTime(local.date(), local.time(), QTimeZone::utc());
}

} // namespace kol::S3XML

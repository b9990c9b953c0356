#pragma once
// The XML of S3 replies, read within bounds, and the three request bodies the client sends.
// A reply is reduced to a flat list of start and end events for the paths of its first four
// levels; a document too large or too deeply nested is refused before it costs much.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace kol {

namespace S3XML {

struct ErrorBody {
    QString code;
    QString message;
    std::optional<QString> region;
    bool operator==(const ErrorBody&) const = default;
};

struct Object {
    QString key;
    uint64_t size = 0;
    std::optional<QDateTime> modified;
    QString etag;  // without its quotes
    bool operator==(const Object&) const = default;
};

struct Bucket {
    QString name;
    std::optional<QDateTime> created;
    bool operator==(const Bucket&) const = default;
};

struct DeleteFailure {
    QString key;
    QString code;
    QString message;
    bool operator==(const DeleteFailure&) const = default;
};

struct ListPage {
    QList<QString> prefixes;
    QList<Object> objects;
    bool isTruncated = false;
    std::optional<QString> nextToken;
    bool operator==(const ListPage&) const = default;
};

struct Part {
    int number = 0;
    QString etag;
};

// Limits of the reader.
inline constexpr int kMaxElements = 1'000'000;
inline constexpr int kMaxDepth = 16;
inline constexpr int kTrackedLevels = 4;
inline constexpr int kMaxNameBytes = 64;
inline constexpr int kMaxPaths = 10'000;

struct Event {
    bool isStart = false;
    QString path;  // "ListBucketResult/Contents/Key"
    QString text;  // an end event's own character data
};

// Throws SFTPError::protocolError: "réponse XML illisible du serveur S3" for a broken, empty or
// DTD-carrying body, "réponse XML du serveur S3 trop complexe (…)" past a limit.
QList<Event> collect(const QByteArray& body);

ListPage parseList(const QByteArray& body);             // throws as collect
QList<Bucket> parseBuckets(const QByteArray& body);     // throws as collect
std::optional<ErrorBody> parseError(const QByteArray& body);
std::optional<QString> parseUploadID(const QByteArray& body);
QList<DeleteFailure> parseDeleteFailures(const QByteArray& body);

QByteArray deleteRequest(const QList<QString>& keys);
QByteArray completeRequest(const QList<Part>& parts);
std::optional<QByteArray> createBucketRequest(const QString& region);

std::optional<QDateTime> dateFromISO(const QString& text);   // 2024-05-01T10:20:30[.123](Z|+02:00)
std::optional<QDateTime> dateFromHTTP(const QString& text);  // Wed, 01 May 2024 10:20:30 GMT

} // namespace S3XML
} // namespace kol

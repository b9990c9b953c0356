#pragma once
// AWS Signature Version 4, computed here: URI encoding, canonical query and headers, timestamps,
// the HMAC-SHA256 key chain, payload hashes, and the header form every request is signed with.
// Everything is a pure function, safe from any thread.

#include "s3/S3Credentials.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>
#include <utility>

namespace kol {

using S3QueryPairs = QList<QPair<QString, QString>>;
using S3Headers = QList<QPair<QString, QString>>;  // name, value; names distinct once lower-cased

struct S3Target;

namespace S3Signer {

// Every byte outside A–Z a–z 0–9 - . _ ~ (and "/" when kept) becomes %XX, upper-case hex.
QString encode(const QString& text, bool keepSlash);
// Names and values encoded, pairs sorted by name then value (byte order), joined with "&".
QString canonicalQuery(const S3QueryPairs& pairs);

struct CanonicalHeaders {
    QString block;  // "name:value\n" per header, sorted by lower-cased name
    QString names;  // the lower-cased names joined with ";"
};
CanonicalHeaders canonicalHeaders(const S3Headers& headers);

struct Timestamps {
    QString amz;  // 20240305T070809Z
    QString day;  // 20240305
};
Timestamps timestamps(const QDateTime& instant);

QByteArray hmac(const QByteArray& key, const QString& message);
QByteArray signingKey(const SecretText& secret, const QString& day, const QString& region);
QString hex(const QByteArray& bytes);
QString sha256Hex(const QByteArray& bytes);
const QString& emptyPayloadHash();

// SHA-256 of a local file, or of the half-open byte range [first, second), read in 1 MiB blocks.
// A short file is no error: the hash covers what was read. Throws Error on open, seek or read failure.
QString sha256Hex(const QString& file, std::optional<std::pair<uint64_t, uint64_t>> range = std::nullopt);

// "<day>/<region>/s3/aws4_request"
QString credentialScope(const QString& day, const QString& region);
// The signature of a canonical request: the string to sign hashed under the derived key.
QString signature(const QString& canonicalRequest, const Timestamps& time, const QString& region,
                  const SecretText& secret);

// What a request needs to be signed in the header form.
struct Request {
    QString method;                      // GET, PUT, POST, DELETE, HEAD
    QString encodedPath;                 // the target's encoded path
    S3QueryPairs query;                  // the target's query pairs, unencoded
    QString hostHeader;                  // the target's Host value
    S3Headers headers;                   // the request's own headers, names as written
    std::optional<QString> payloadHash;  // a hash the caller computed (a file upload)
    std::optional<QByteArray> body;      // a body held in memory
};

struct Signed {
    S3Headers headers;        // to add to the request: x-amz-date, x-amz-content-sha256, Authorization
    QString canonicalRequest; // empty when the request goes out unsigned
};

// The header form. With an empty access key the request stays unsigned and nothing is added.
Signed sign(const Request& request, const QString& region, const S3Credentials& credentials,
            const QDateTime& now);

} // namespace S3Signer
} // namespace kol

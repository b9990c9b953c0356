/*
 * Turns a JSON table of signing cases into pairs of expected and computed text, leaving the
 * comparison to the caller. Signed requests and presigned links go through the same endpoint,
 * credentials and time, so a mismatch points to the signing itself. The small readers above the
 * main function turn JSON values into the client's types and keep absent values distinct from
 * empty ones.
 */
#pragma once
// Reads the table of requests signed by botocore (tests/peers/s3/sigv4_oracle.py) and signs each
// of them with our own code, so the fixture test and the live test compare the same things.

#include "s3/S3Client.h"
#include "s3/S3Endpoint.h"
#include "s3/S3Signer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace kol::test {

// For a signed request both pairs are filled. For a presigned link the first pair holds the two
// whole URLs and the authorization pair stays empty on both sides, so one comparison serves both
// kinds.
struct OracleResult {
    QString name;
    QString expectedCanonical, canonical;
    QString expectedAuthorization, authorization;
};

// A style other than "virtual", a missing one included, means path addressing.
inline S3Endpoint oracleEndpoint(const QJsonObject& c)
{
    return {c["host"].toString(), c["port"].toInt(), c["secure"].toBool(),
            c["style"].toString() == QLatin1String("virtual") ? S3Addressing::virtualHosted : S3Addressing::path};
}

// A JSON null and a missing key both mean no value; an empty string remains a value.
inline std::optional<QString> optionalText(const QJsonValue& value)
{
    return value.isNull() || value.isUndefined() ? std::nullopt : std::optional<QString>(value.toString());
}

// A list of two-element arrays is used instead of an object, so order and repeated names are
// preserved.
inline S3QueryPairs pairs(const QJsonArray& list)
{
    S3QueryPairs out;
    for (const auto& pair : list)
        out.append({pair.toArray()[0].toString(), pair.toArray()[1].toString()});
    return out;
}

// Results follow the table's order, requests before presigned links. Unreadable JSON yields an
// empty list and no error, so a caller has to check that cases were found.
inline QList<OracleResult> signOracleTable(const QByteArray& json)
{
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    const QDateTime when = QDateTime::fromString(root["time"].toString(), Qt::ISODate);
    const S3Credentials credentials{root["accessKey"].toString(), SecretText(root["secretKey"].toString())};
    QList<OracleResult> results;
    for (const auto& entry : root["requests"].toArray()) {
        const QJsonObject c = entry.toObject();
        const S3Target target = oracleEndpoint(c).target(optionalText(c["bucket"]), optionalText(c["key"]),
                                                         c["region"].toString(), pairs(c["query"].toArray()));
        S3Signer::Request request{c["method"].toString(), target.encodedPath, target.query, target.hostHeader,
                                  pairs(c["headers"].toArray()), optionalText(c["payload_hash"]), std::nullopt};
        // Presence is tested, not content: an empty "body" is signed as an empty body, while a
        // missing one leaves the request without a body.
        if (c.contains("body"))
            request.body = c["body"].toString().toUtf8();
        const S3Signer::Signed result = S3Signer::sign(request, c["region"].toString(), credentials, when);
        // Stays empty when the signer returns no Authorization header, which then shows up as a
        // mismatch.
        QString authorization;
        for (const auto& [name, value] : result.headers)
            if (name == QLatin1String("Authorization"))
                authorization = value;
        results.append({c["name"].toString(), c["canonicalRequest"].toString(), result.canonicalRequest,
                        c["authorization"].toString(), authorization});
    }
    for (const auto& entry : root["presigned"].toArray()) {
        const QJsonObject c = entry.toObject();
        const QUrl url = presignedURL(oracleEndpoint(c), credentials, c["region"].toString(), when,
                                      u'/' + c["bucket"].toString() + u'/' + c["key"].toString(),
                                      c["expires"].toInteger());
        // Names and values are joined as they stand and compared with a fully encoded URL, so the
        // table has to hold them already percent-encoded.
        QStringList expected;
        const QJsonObject query = c["query"].toObject();
        for (auto it = query.begin(); it != query.end(); ++it)  // sorted by name, as our links are
            expected.append(it.key() + u'=' + it.value().toString());
        results.append({c["name"].toString(), c["base"].toString() + u'?' + expected.join(u'&'),
                        url.toString(QUrl::FullyEncoded), {}, {}});
    }
    return results;
}

} // namespace kol::test

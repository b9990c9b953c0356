#pragma once
// The S3 part of a saved session, and the validity rules of regions, bucket names and bucket paths.

#include "model/Errors.h"
#include "model/EnumText.h"

#include <nlohmann/json.hpp>

namespace kol {

enum class S3Addressing { automatic, path, virtualHosted };  // raw values "auto", "path", "virtualHosted"

// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<S3Addressing>>& enumRows(S3Addressing);
QString label(S3Addressing addressing);

struct S3Options {
    QString region = QStringLiteral("us-east-1");
    bool secure = true;  // https
    S3Addressing addressing = S3Addressing::automatic;
    QString bucket;      // empty, a bucket, or a bucket, "/" and a prefix: where the browser starts

    friend bool operator==(const S3Options&, const S3Options&) = default;

    // An unknown or mistyped "addressing" reads as automatic; other mistyped keys throw DecodeError.
    static S3Options fromJson(const nlohmann::json& object);
    // All four keys.
    nlohmann::json toJson() const;

    static bool isValidRegion(const QString& region);
    static bool isValidBucketName(const QString& name);
    static bool isValidBucketPath(const QString& path);
};
size_t qHash(const S3Options& options, size_t seed = 0);

} // namespace kol

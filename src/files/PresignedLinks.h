#pragma once
// A remote client that can hand out time-limited links to its objects (the S3 client).

#include <QString>
#include <QUrl>

namespace kol {

class PresignedLinks {
public:
    virtual ~PresignedLinks() = default;
    // `path` is "/bucket/key"; the link works for `lifetime` seconds. Throws when no link can be made.
    virtual QUrl presignedURL(const QString& path, qint64 lifetime) const = 0;
};

} // namespace kol

#pragma once
// A browser path ("/bucket/key/…") split into bucket and key. Empty pieces vanish; "." and ".."
// are ordinary pieces and letter case stays as written.

#include <QString>
#include <QStringList>
#include <optional>

namespace kol {

struct S3Path {
    std::optional<QString> bucket;  // none for the root
    QString key;                    // without leading or trailing "/"; empty for a bucket or the root

    explicit S3Path(const QString& path)
    {
        QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
        if (pieces.isEmpty())
            return;
        bucket = pieces.takeFirst();
        key = pieces.join(u'/');
    }
};

} // namespace kol

#include "files/NumberedName.h"

#include "files/SFTPPath.h"

namespace kol::NumberedName {

namespace {

// The ending the number goes before, with its dot; empty for a name without an extension.
QString ending(const QString& name)
{
    // Nobody expects "archive.tar (1).gz": the archive's kind is the whole of ".tar.gz".
    for (const char* compound : {".tar.gz", ".tar.xz", ".tar.bz2", ".tar.zst", ".tar.lz", ".tar.lzma", ".tar.Z"}) {
        const QLatin1String extension(compound);
        if (name.size() > extension.size() && name.endsWith(extension, Qt::CaseInsensitive))
            return name.right(extension.size());
    }
    const QString extension = SFTPPath::extension(name);
    return extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
}

} // namespace

QString with(const QString& name, int number)
{
    const QString kept = ending(name);
    return name.left(name.size() - kept.size()) + QStringLiteral(" (") + QString::number(number) + QLatin1Char(')') +
           kept;
}

QString firstFree(const QString& name, const QSet<QString>& avoiding, int from)
{
    for (int n = from;; ++n) {
        QString candidate = with(name, n);
        if (!avoiding.contains(candidate))
            return candidate;
    }
}

} // namespace kol::NumberedName

/*
 * Records where a file came from in its extended attributes and reads that origin back. Both
 * addresses given to mark pass through setAttribute, which skips an empty or invalid one.
 */
#include "platform/Quarantine.h"

#include <QFile>
#include <sys/xattr.h>

namespace kol::Quarantine {

static void setAttribute(const QByteArray& path, const char* name, const QUrl& url)
{
    if (!url.isValid() || url.isEmpty())
        return;
    // Credentials in the address are not a property of the file.
    QUrl clean = url.adjusted(QUrl::RemoveUserInfo);
    QByteArray value = clean.toEncoded();
    ::setxattr(path.constData(), name, value.constData(), size_t(value.size()), 0);
}

void mark(const QString& path, const QUrl& origin, const QUrl& referrer)
{
    QByteArray p = QFile::encodeName(path);
    setAttribute(p, "user.xdg.origin.url", origin);
    setAttribute(p, "user.xdg.referrer.url", referrer);
}

QString origin(const QString& path)
{
    QByteArray p = QFile::encodeName(path);
    char buf[8192];
    ssize_t n = ::getxattr(p.constData(), "user.xdg.origin.url", buf, sizeof buf);
    // An address longer than the buffer makes getxattr return -1, so it reads as no origin, like a
    // missing attribute.
    if (n <= 0)
        return {};
    return QString::fromUtf8(buf, n);
}

} // namespace kol::Quarantine

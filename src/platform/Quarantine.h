#pragma once
#include <QString>
#include <QUrl>

namespace kol::Quarantine {

// Marks a file that came from elsewhere the freedesktop way: the extended attributes
// user.xdg.origin.url (and user.xdg.referrer.url when given). Never fails visibly: a missing
// file or a volume without extended attributes leaves the file as it is.
void mark(const QString& path, const QUrl& origin = {}, const QUrl& referrer = {});

// The origin recorded on a file, empty when none.
QString origin(const QString& path);

} // namespace kol::Quarantine

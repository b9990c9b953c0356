#pragma once
// Small zip files written byte by byte, so a test can make an archive lie: sizes that differ
// from the data, names that climb out, link entries.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kol::test {

struct ZipEntry {
    QByteArray name;
    QByteArray data;
    bool deflate = false;
    std::optional<quint32> announcedSize = std::nullopt; // the uncompressed size in the headers
    quint32 mode = 0100644;               // unix mode; 0120777 for a symbolic link, 040755 for a folder
};

QByteArray makeZip(const QList<ZipEntry>& entries);
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace kol::test

// FTP listings from arbitrary text. Never crashes; every entry has a name that is not empty, ".",
// ".." nor holds "/" or NUL, a type among directory, link and file, and its line as long name; the
// listing read piece by piece as it arrives gives the same entries.
#include "files/FTPClient.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QDateTime now(QDate(2025, 1, 1), QTime(12, 0), QTimeZone("Europe/Paris"));
    for (const kol::SFTPEntry& entry : kol::FTPClient::parseListing(text, now)) {
        const QString& name = entry.name;
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/')
            || name.contains(QChar(u'\0')) || !text.contains(entry.longName) || !entry.longName.contains(name))
            std::abort();
        const uint32_t type = entry.attributes.permissions.value_or(0) & 0170000;
        if (type != 0040000 && type != 0120000 && type != 0100000)
            std::abort();
        if ((entry.attributes.permissions.value_or(0) & 07000) != 0)
            std::abort(); // set-id and sticky bits are never read from a listing
    }
    // Read as it arrives, in two pieces cut at a place the input chooses: the same entries.
    const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    kol::FTPListingReader reader(now);
    reader.append(reinterpret_cast<const char*>(data), cut);
    reader.append(reinterpret_cast<const char*>(data) + cut, size - cut);
    if (reader.finish() != kol::FTPClient::parseListing(text, now))
        std::abort();
    return 0;
}

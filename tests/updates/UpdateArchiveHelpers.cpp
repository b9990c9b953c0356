/*
 * Builds release archives wholly in memory, so that tests can hand an updater's code exact bytes,
 * ordinary or odd, without files on disk. A typical path goes from the facts as JSON, through the
 * list of members that holds them, to libarchive's writer, whose output callback gathers the
 * compressed bytes, and last to a SHA-256 in hexadecimal. The functions share no state, so a test
 * can change the list between two steps, for instance to add a link or a sparse member.
 */
#include "UpdateArchiveHelpers.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cstdio>
#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>

namespace kol::test {

namespace {
// The target is the byte array given to archive_write_open. Returning the full length tells
// libarchive that the whole block was taken.
la_ssize_t append(archive*, void* target, const void* buffer, size_t length)
{
    static_cast<QByteArray*>(target)->append(static_cast<const char*>(buffer), qsizetype(length));
    return la_ssize_t(length);
}
} // namespace

QByteArray makeArchive(const QList<ArchiveEntry>& entries, ArchiveKind kind)
{
    QByteArray out;
    archive* writer = archive_write_new();
    if (kind == ArchiveKind::zip) {
        archive_write_set_format_zip(writer);
    } else {
        // The full pax format carries sparse members (their holes are not stored).
        const bool sparse = std::any_of(entries.begin(), entries.end(), [](const ArchiveEntry& e) { return e.announced > 0; });
        sparse ? archive_write_set_format_pax(writer) : archive_write_set_format_pax_restricted(writer);
        archive_write_add_filter_gzip(writer);
    }
    // The two null callbacks stand for opening and closing: the byte array needs neither, as it
    // lives in this function until it is returned.
    archive_write_open(writer, &out, nullptr, append, nullptr);
    for (const ArchiveEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        const QByteArray name = item.name.toUtf8();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_perm(entry, item.directory ? 0755 : item.mode);
        QByteArray data = item.data;
        // A symbolic link wins over a type, and a type over the directory flag. Members without
        // content drop their data, so that the size set below is 0 and no bytes follow the header.
        if (!item.link.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.link.toUtf8().constData());
            data.clear();
        } else if (item.type) {
            archive_entry_set_filetype(entry, item.type);
            data.clear();
        } else {
            archive_entry_set_filetype(entry, item.directory ? AE_IFDIR : AE_IFREG);
        }
        // The file type chosen above stays, and only the content goes: a hard link's bytes are
        // those of the member it names.
        if (!item.hardlink.isEmpty()) {
            archive_entry_set_hardlink(entry, item.hardlink.toUtf8().constData());
            data.clear();
        }
        // With announced = 1000 the header says 1000 bytes, the only stored region is the byte at
        // offset 999, and the data becomes the single "x".
        archive_entry_set_size(entry, item.announced > 0 ? item.announced : (item.directory ? 0 : data.size()));
        if (item.announced > 0) {
            // After the size: a region past it is not taken.
            archive_entry_sparse_add_entry(entry, item.announced - 1, 1);
            data = "x";
        }
        if (archive_write_header(writer, entry) != ARCHIVE_OK)
            fprintf(stderr, "makeArchive: %s: %s\n", name.constData(), archive_error_string(writer));
        if (!data.isEmpty())
            archive_write_data(writer, data.constData(), size_t(data.size()));
        archive_entry_free(entry);
    }
    // Closing flushes the compressor and writes the archive's end, so the bytes are complete only
    // after this call.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

QByteArray releaseFacts(const QString& identifier, const QString& version, const QString& executable)
{
    // The JSON library's default object sorts its keys, so the text starts with "executable"
    // whatever the order here.
    const nlohmann::json facts = {{"identifier", identifier.toStdString()},
                                  {"version", version.toStdString()},
                                  {"executable", executable.toStdString()}};
    return QByteArray::fromStdString(facts.dump());
}

QList<ArchiveEntry> releaseEntries(const QString& folder, const QByteArray& facts)
{
    // The folder comes before its contents. The program's literal is split after \x7f because E is
    // a hexadecimal digit and would otherwise be read as part of the escape.
    return {{folder + "/", {}, 0755, true},
            {folder + "/kolvenmark-release.json", facts},
            {folder + "/bin/kolvenmark", "\x7f" "ELF program", 0755},
            {folder + "/README", "Kolvenmark"}};
}

QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace kol::test

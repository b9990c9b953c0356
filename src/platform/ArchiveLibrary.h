#pragma once
// libarchive, opened at its first use (LoadedLibrary.h) rather than with the program: archives are
// read only to import sessions and to check and unpack an update, and libarchive brings half a dozen
// compression and XML libraries that every start would otherwise map. Null when it cannot be
// opened.

#include "platform/LoadedLibrary.h"

#include <archive.h>
#include <archive_entry.h>

namespace kol {

#define KOL_ARCHIVE_FUNCTIONS(X)                                                                                  \
    X(archive_version_string) X(archive_error_string) X(archive_errno) X(archive_read_new) X(archive_read_free)                   \
    X(archive_read_support_format_zip) X(archive_read_support_format_tar) X(archive_read_support_format_gnutar)  \
    X(archive_read_support_filter_gzip) X(archive_read_support_filter_bzip2) X(archive_read_support_filter_xz)   \
    X(archive_read_support_filter_zstd) X(archive_read_open_filename) X(archive_read_open_memory)                \
    X(archive_read_open_fd) X(archive_read_next_header) X(archive_read_data) X(archive_entry_pathname)            \
    X(archive_entry_pathname_utf8) X(archive_entry_filetype) X(archive_entry_mode) X(archive_entry_size)         \
    X(archive_entry_size_is_set) X(archive_entry_hardlink)   \
    X(archive_entry_symlink) X(archive_entry_symlink_utf8) X(archive_write_disk_new) X(archive_write_disk_set_options) \
    X(archive_write_header) X(archive_write_data) X(archive_write_finish_entry) X(archive_write_close)         \
    X(archive_write_free)

struct ArchiveFunctions {
    KOL_ARCHIVE_FUNCTIONS(KOL_LIBRARY_SLOT)
};

const ArchiveFunctions* archiveLibrary();

} // namespace kol

/*
 * Fills one table with the libarchive.so.13 functions listed in KOL_ARCHIVE_FUNCTIONS, through
 * openOnce.
 */
#include "platform/ArchiveLibrary.h"

namespace kol {

const ArchiveFunctions* archiveLibrary()
{
    return openOnce<ArchiveFunctions>("libarchive.so.13", [](LoadedLibrary& library, ArchiveFunctions& table) {
        KOL_ARCHIVE_FUNCTIONS(KOL_LIBRARY_FIND)
    });
}

} // namespace kol

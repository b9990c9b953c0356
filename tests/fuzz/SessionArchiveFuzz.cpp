// Archives are opened from any file the user is given: reading must end in an archive or one of
// the reader's errors, a read archive must write back into a file that reads, and importing it
// into a store that already holds its sessions must add nothing.
#include "import/SessionArchive.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    kol::SessionArchive archive;
    try {
        archive = kol::SessionArchive::read(bytes);
    } catch (const kol::ArchiveError&) {
        return 0;
    } catch (const kol::DecodeError&) {
        return 0;
    }
    const kol::SessionArchive again = kol::SessionArchive::read(archive.encode());
    if (again.sessions.size() != archive.sessions.size() || again.folders != archive.folders)
        std::abort();
    const auto picked = archive.newSessions(archive.sessions, {});
    if (!picked.add.isEmpty() || picked.skipped != archive.sessions.size())
        std::abort();
    return 0;
}

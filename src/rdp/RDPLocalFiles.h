#pragma once
// The files and folders copied on this desktop, as the remote desktop sees them: one flat list,
// depth-first, each folder before its contents sorted by name, and the reader that answers the
// server's requests for a file's size or a range of its bytes. A plain value: collect() walks
// the disk and belongs off the GUI thread; answer() reads one range and may run on any thread.

#include "rdp/RDPClipboardFormats.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace kol {

struct RDPLocalFiles {
    static constexpr uint32_t sizeRequest = 0x1;  // FILECONTENTS_SIZE
    static constexpr uint32_t rangeRequest = 0x2; // FILECONTENTS_RANGE
    static constexpr uint32_t maxRange = 8388608; // largest range answered, 8 MiB
    static constexpr int offerLimit = 5000;       // most entries offered to a server

    QList<RDPFileEntry> entries;
    QList<QString> paths; // beside `entries`: the file on disk, empty for a folder

    bool isEmpty() const { return entries.isEmpty(); }

    // The items at `locations` (absolute paths, in clipboard order) and everything under them.
    // Symbolic links, sockets, devices and pipes are left out, and so are items whose properties
    // cannot be read; nothing when the list would pass `limit` entries or comes out empty.
    static std::optional<RDPLocalFiles> collect(const QList<QString>& locations, int limit = offerLimit);

    // The answer to a file contents request for the entry at `index`: its size as 8 bytes for a
    // size request (flags 0x1 wins over 0x2), or up to `length` bytes from `offset` for a range
    // request of at most 8 MiB (none at or past the end). Nothing for a folder, an index out of
    // range, an unreadable file, a longer range or neither flag.
    std::optional<QByteArray> answer(int64_t index, uint32_t flags, uint64_t offset, uint32_t length) const;

    friend bool operator==(const RDPLocalFiles&, const RDPLocalFiles&) = default;
};

} // namespace kol

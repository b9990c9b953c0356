#pragma once
// What travels on the remote desktop's clipboard channel besides text and pictures: the formats
// the server offers, the list of files of a file copy (FileGroupDescriptorW) and the rule that
// decides which received file names may be written. Pure functions without state, callable from
// any thread. Every integer on the channel is little-endian.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace kol {

// Windows clipboard format identifiers, and the three we register under a name for our own list.
namespace RDPFormat {
inline constexpr uint32_t text = 1;          // CF_TEXT, Windows-1252
inline constexpr uint32_t dib = 8;           // CF_DIB
inline constexpr uint32_t unicodeText = 13;  // CF_UNICODETEXT, UTF-16LE
inline constexpr uint32_t dibV5 = 17;        // CF_DIBV5, only received
inline constexpr uint32_t png = 0xC0A1;      // "PNG", only sent
inline constexpr uint32_t fileGroup = 0xC0A2;    // "FileGroupDescriptorW", only sent
inline constexpr uint32_t fileContents = 0xC0A3; // "FileContents": file contents may be requested
} // namespace RDPFormat

// One file or folder of a file copy, in either direction.
struct RDPFileEntry {
    static constexpr uint64_t unknownSize = UINT64_MAX;

    QString path;             // relative, components joined with "\"; the first is a copied item
    uint64_t size = 0;        // 0 for a folder
    bool isDirectory = false;
    std::optional<QDateTime> modified; // UTC

    friend bool operator==(const RDPFileEntry&, const RDPFileEntry&) = default;
};

// The kinds of data we understand in a format list announced by the server, each with the
// identifier the server offers it under. Fetching prefers them in declaration order.
struct RDPRemoteFormats {
    std::optional<uint32_t> fileGroup;
    std::optional<uint32_t> png;
    std::optional<uint32_t> dibV5;
    std::optional<uint32_t> dib;
    std::optional<uint32_t> unicodeText;
    std::optional<uint32_t> text;

    RDPRemoteFormats() = default;
    // `names` runs beside `ids`; a missing entry or a missing name counts as an empty name.
    // Standard identifiers are known by number, registered ones by name only (ignoring case).
    RDPRemoteFormats(const QList<uint32_t>& ids, const QList<std::optional<QString>>& names);

    bool isEmpty() const { return !fileGroup && !png && !dibV5 && !dib && !unicodeText && !text; }

    friend bool operator==(const RDPRemoteFormats&, const RDPRemoteFormats&) = default;
};

namespace RDPClipboardPaths {

// The components under which a received name may be written, or nothing when the name is
// refused: split at "\" and "/", control and format characters and ":" removed, blanks trimmed,
// empty and "." pieces dropped; ".." anywhere, a piece over 255 UTF-8 bytes, or nothing left
// refuses the whole name.
std::optional<QStringList> safeComponents(const QString& path);

} // namespace RDPClipboardPaths

namespace RDPFileGroup {

inline constexpr int recordSize = 592;

// 4 + 592 × n bytes. Names keep their first 259 UTF-16 units.
QByteArray encode(const QList<RDPFileEntry>& entries);

// Nothing when the list has more than `maxEntries` records, is shorter than its count says, or
// holds one name that safeComponents refuses. Paths come back as their safe components.
std::optional<QList<RDPFileEntry>> decode(QByteArrayView data, uint32_t maxEntries);

// FILETIME (100 ns since 1601-01-01 UTC) of an instant; instants before 1601 give 0, those past
// what 64 bits hold give the largest value.
uint64_t fileTime(const QDateTime& instant);
// Nothing for 0.
std::optional<QDateTime> instant(uint64_t fileTime);

} // namespace RDPFileGroup

} // namespace kol

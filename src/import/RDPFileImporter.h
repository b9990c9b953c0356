#pragma once
// Remote-desktop sessions from .rdp connection files, chosen one by one, in folders (searched
// with their sub-folders) or in .zip archives. Archives are read in memory: nothing of them is
// written to disk, and only their folder names and .rdp entries are kept.

#include "import/SessionImportResult.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <stop_token>

namespace kol {

class RDPImportError : public Error {
public:
    enum class Kind { archive, tooMany };
    // `detail`: the reason after "Archive illisible : " (archive only).
    RDPImportError(Kind kind, const QString& detail = {});
    Kind kind() const { return kind_; }
    QString detail() const { return detail_; }

    static QString notAZip();
    static QString tooLarge();
    static QString cannotOpen();
    static QString nestedZip();
    static QString tooDeep();

private:
    Kind kind_;
    QString detail_;
};

namespace RDPFileImporter {

constexpr int kMaxFiles = 2000;
constexpr qint64 kMaxFileBytes = 262'144;
constexpr qint64 kMaxArchiveEntries = 20'000;
constexpr qint64 kMaxArchiveBytes = 104'857'600;

// Running counters of one import, shared by all its folders and archives.
struct Scan {
    int rdpFiles = 0;
    qint64 archiveFiles = 0;
    qint64 archiveBytes = 0;
};

// Reads the chosen locations in order, folders and archives under `rootFolder`. Throws
// RDPImportError, FileError (a folder that cannot be listed) or Cancelled.
SessionImportResult read(const QStringList& paths, const QString& rootFolder, std::stop_token stop = {});

// A folder name fit for a session folder path: no control characters, "/" as "-", trimmed;
// "Import" when nothing (or only "." or "..") is left.
QString safeName(const QString& name);

// ---- one file

struct AddressSplit {
    QString host;
    std::optional<qint64> port;
    std::optional<QString> invalidPort; // the port text when it is not a valid port
    friend bool operator==(const AddressSplit&, const AddressSplit&) = default;
};

// Bytes to text by their byte-order mark, a UTF-16 pattern, else UTF-8 or Windows-1252; empty
// text when the chosen decoding fails.
QString decodeText(const QByteArray& bytes);
// "key:type:value" lines, keys lower-cased; the later of two equal keys wins.
QHash<QString, QString> settings(const QString& text);
AddressSplit splitAddressChecked(const QString& address);
// The session a .rdp file describes, or none when it names no host. Warnings are appended.
std::optional<Session> parse(const QByteArray& bytes, const QString& name, const QString& folder, QStringList& warnings);

} // namespace RDPFileImporter
} // namespace kol

#pragma once
// The private record of remote entries dragged out of a file table: which pane, which folder,
// which names. A drop back onto the same pane becomes a move or a copy on the server itself.
// The record travels under a MIME format of our own, one JSON object per line (one line per
// dragged row); readers merge the lines of one pane and folder.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

class QMimeData;

namespace kol::SFTPDrag {

// The MIME format of the record.
extern const QString type;
// Larger records are not read at all.
constexpr qsizetype maxBytes = 4 << 20;

struct Payload {
    QUuid modelID;
    QString directory;
    QStringList names;
    bool operator==(const Payload&) const = default;
};

// One line: {"modelID":"<UUID>","directory":"…","names":[…]}, without its line feed.
QByteArray encode(const Payload& payload);
// The first readable line, with the names of every later line of the same pane and folder added
// in order (duplicates kept); lines of another pane or folder and unreadable lines are skipped.
std::optional<Payload> decode(const QByteArray& data);
std::optional<Payload> decode(const QMimeData* data);

} // namespace kol::SFTPDrag

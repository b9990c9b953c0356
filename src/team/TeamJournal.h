#pragma once
// Every member's append-only journal of what they did in a shared folder: one signed entry per
// action, each quoting the hash of the author's previous entry, stored in journal segments (files of
// kind 3, one author each).

#include "team/TeamRecords.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace kol {

namespace TeamJournalAction {
// "folder-create", "connect", "reveal", "create", "update", "delete", "member-add", "member-remove",
// "member-role", "member-rights", "rotate", "leave".
const QStringList& known();
} // namespace TeamJournalAction

struct TeamJournalPayload {
    qint64 seq = 1;
    QString prev;  // 64 lower-case hex
    qint64 time = 0;
    QString action;
    qint64 mv = 1;
    std::optional<QString> platform;
    std::optional<QString> item;
    std::optional<QString> name;
    std::optional<QString> target;
    std::optional<QString> targetName;
    std::optional<QString> role;
    std::optional<std::map<QString, TeamAnchor>> anchors;  // member id → position
    std::optional<QStringList> rights;
    bool operator==(const TeamJournalPayload&) const = default;

    static TeamJournalPayload decode(QByteArrayView utf8);  // DecodeError
    QByteArray encoded() const;

    // A copy fit for display: names through boundedName(), an unknown action read as "unknown".
    TeamJournalPayload bounded() const;
    // None for none, the empty text, or a text holding a control character, a newline, a line or
    // paragraph separator or a bidirectional formatting character; else at most 200 characters
    // (grapheme clusters), a longer text cut to 200 followed by "…".
    static std::optional<QString> boundedName(const std::optional<QString>& text);
};

namespace TeamJournal {

inline constexpr qint64 segmentCapacity = 200;

// 64 "0": what the first entry of a journal quotes.
const QString& startHash();
// Lower-case hex SHA-256 of the payload bytes as stored.
QString hashOf(QByteArrayView payload);
// Ed25519 over the entry context ‖ payload.
QByteArray sign(QByteArrayView payload, QByteArrayView seed);
bool verify(QByteArrayView payload, QByteArrayView signature, QByteArrayView signingKey);

// The chain rules after the signature: seq one more than the previous (1 first), prev the hash of
// the previous payload bytes (startHash() first), and 1 ≤ mv ≤ the newest verified members version.
// `previousPayload` is absent for the first entry of a journal.
bool follows(const TeamJournalPayload& entry, std::optional<QByteArrayView> previousPayload, qint64 previousSeq,
             qint64 newestMembersVersion);

// A segment's extension: segment number ‖ entry count (u32 each).
QByteArray segmentExtension(quint32 segment, quint32 count);
struct SegmentHeader {
    quint32 segment = 0;
    quint32 count = 0;
};
// None unless exactly 8 bytes.
std::optional<SegmentHeader> parseSegmentExtension(QByteArrayView extension);

// The entries of a parsed journal segment, or none when the segment is not to be used: not kind 3,
// an extension other than 8 bytes, a body that does not open with `key` (the key of the header's
// epoch) or does not frame, or an entry count in the extension that the body does not hold.
std::optional<QList<TeamFileCodec::JournalEntry>> segmentEntries(const TeamParsedFile& file, QByteArrayView key);

} // namespace TeamJournal

} // namespace kol

#pragma once
// The one container of every team file: a 72-byte header, an extension in clear, the sealed JSON
// body and the author's signature over everything before it. Parsing checks the frame only; the
// signature and the body need the members chain and are the reader's. Also the file names, the
// members extension (previous hash and one key envelope per member) and the journal body framing.

#include "platform/Error.h"
#include "relay/TeamStorage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>
#include <utility>

namespace kol {

class TeamFileError : public Error {
public:
    enum class Kind { malformed, newerFormat, tooLarge };
    // `word` names the failed check ("trop court", "magie", "version", "en-tête", "époque",
    // "extension", "longueurs", "enveloppe", "journal"): a diagnostic, never shown.
    static TeamFileError malformed(const QString& word);
    static TeamFileError newerFormat(int version);
    static TeamFileError tooLarge();

    Kind kind() const { return kind_; }
    const QString& word() const { return word_; }
    int version() const { return version_; }
    bool operator==(const TeamFileError& other) const
    {
        return kind_ == other.kind_ && word_ == other.word_ && version_ == other.version_;
    }

private:
    TeamFileError(Kind kind, QString word, int version);
    Kind kind_;
    QString word_;
    int version_ = 0;
};

enum class TeamFileKind : quint8 {
    members = 1,
    item = 2,
    journal = 3,
    joinRequest = 4,
    joinAnswer = 5,
    folderDeleted = 6,
};

struct TeamParsedFile {
    quint8 kind = 0;
    QByteArray folderID;  // 16
    qint64 epoch = 0;
    qint64 mv = 0;
    QByteArray author;  // 16
    QByteArray nonce;   // 24
    QByteArray ext;
    QByteArray cipher;     // tag included
    QByteArray signature;  // 64
    QByteArray signed_;    // every byte before the signature, without the context
    QByteArray aad;        // header, extension length and extension
    QByteArray raw;
    bool operator==(const TeamParsedFile&) const = default;
};

namespace TeamFileCodec {

inline constexpr char magic[] = "KOLT";
inline constexpr qsizetype headerSize = 72;
inline constexpr qsizetype smallestFile = 160;
inline constexpr qsizetype largestFile = 16 * 1024 * 1024;

// Throws TeamFileError, first failing check in this order: size, "trop court", "magie", version,
// "en-tête", "époque", "extension", "longueurs".
TeamParsedFile parse(QByteArrayView data);

// Lower-case hex of the first 16 bytes of SHA-256 of the file, then ".kolteam".
QString contentName(QByteArrayView data);
// Fixed per (folder, author, segment): a new version of a segment replaces the old one.
QString journalName(QByteArrayView folderID, QByteArrayView author, quint32 segment);

struct Envelope {
    QByteArray member;  // 16-byte member id
    QByteArray sealed;  // key envelope
    bool operator==(const Envelope&) const = default;
};
struct MembersExtension {
    QByteArray previous;  // SHA-256 of the members file this one follows; zeros for the first
    QList<Envelope> envelopes;
    bool operator==(const MembersExtension&) const = default;
};
MembersExtension parseMembersExtension(QByteArrayView data);
// Throws "enveloppe" for a member id other than 16 bytes or a sealed value over 65,535 bytes, and
// "extension" for a previous hash other than 32 bytes or over 65,535 envelopes.
QByteArray encodeMembersExtension(const MembersExtension& extension);

using JournalEntry = std::pair<QByteArray, QByteArray>;  // payload, 64-byte signature
QList<JournalEntry> parseJournalBody(QByteArrayView plaintext);
QByteArray encodeJournalBody(const QList<JournalEntry>& entries);

// What one container holds before it is sealed and signed.
struct Contents {
    TeamFileKind kind = TeamFileKind::item;
    QByteArray folderID;  // 16
    qint64 epoch = 1;
    qint64 mv = 1;
    QByteArray author;  // 16
    QByteArray ext;
    QByteArray body;  // the JSON of the body
};
// The one writer of every kind: header, extension, body sealed with `key` under `nonce` (24 random
// bytes when empty) and signed with `seed`. Throws TeamFileError tooLarge past 16 MiB, malformed
// "en-tête"/"époque" for header fields that do not fit, and crypto errors unchanged.
QByteArray write(const Contents& contents, QByteArrayView key, QByteArrayView seed, QByteArrayView nonce = {});

} // namespace TeamFileCodec

} // namespace kol

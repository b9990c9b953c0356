#pragma once
// Turns the raw files of one relay box into what may be believed: per folder, a verified state, the
// verdict that this computer was removed, or that the folder was deleted by someone entitled to.
// The relay is not trusted: it may drop, replay, reorder or swap files, so every member list is
// rebuilt as a signed hash chain and every item and journal checked against it. Pure: no input or
// output, no state between calls, safe on any thread. It never fails; refused files become issues.

#include "team/TeamFileCodec.h"
#include "team/TeamFolderLocal.h"
#include "team/TeamFolderState.h"
#include "team/TeamIdentity.h"
#include "team/TeamRecords.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace kol {

class TeamReader {
public:
    explicit TeamReader(TeamIdentity identity);

    using BoxFile = std::pair<QString, QByteArray>;        // name, bytes as read
    using NamedFile = std::pair<QString, TeamParsedFile>;  // name, parsed container

    struct Result {
        QList<TeamFolderOutcome> outcomes;  // ascending folder id
        QList<TeamIssue> issues;            // files that did not parse, in input order
    };

    struct ChainLink {
        TeamParsedFile file;
        TeamMembersBody body;
        QByteArray hash;  // SHA-256 of the complete file
        QString name;
    };
    using Chain = QList<ChainLink>;  // element k holds members version k + 1

    // Item signatures checked while a box is still being read. The reading threads hand over each
    // file as it arrives; once a members file opens with this computer's envelope, the items of its
    // version are checked against the keys it lists, a few at each later arrival, on the threads
    // that hand files over, which otherwise wait for the relay. Nothing here is believed: the
    // reader takes a verdict only for the very bytes, signature and key it would check itself, and
    // checks everything else as without it. Thread-safe.
    class EarlyChecks {
    public:
        explicit EarlyChecks(const TeamReader& reader);
        ~EarlyChecks();
        EarlyChecks(const EarlyChecks&) = delete;
        EarlyChecks& operator=(const EarlyChecks&) = delete;

        // A file of the box as read; anything that is not a team file is left alone.
        void arrived(const QString& name, const QByteArray& data);
        // The verdict on the signature of `file`, read under `name`, with the hex signing key, when
        // it was checked already.
        std::optional<bool> signature(const QString& name, const TeamParsedFile& file, const QString& signHex) const;
        // How many verdicts there are.
        qsizetype checkedCount() const;

    private:
        struct State;
        std::unique_ptr<State> state_;
    };

    // Every file of one box in listing order; `local` by folder id (a missing entry is the default).
    // `early`, when given, holds signatures already checked in this read of these files.
    Result load(const QList<BoxFile>& files, const TeamFolderLocals& local, const EarlyChecks* early = nullptr) const;
    // The same read on the shared worker pool, for callers on the main thread.
    QFuture<Result> loadOnPool(QList<BoxFile> files, TeamFolderLocals local) const;
    // None when the folder has no members file at all.
    std::optional<TeamFolderOutcome> loadFolder(const QString& id, const QList<NamedFile>& files,
                                                const TeamFolderLocal& local, const EarlyChecks* early = nullptr) const;

    // Whether a members file may follow `previous` (none for the first version). `envelopes` are the
    // member ids of its envelopes, hex, in extension order.
    static std::optional<TeamIssue::Code> validate(const TeamParsedFile& link, const TeamMembersBody& body,
                                                   const QStringList& envelopes, const TeamMembersBody* previous,
                                                   const std::optional<QString>& pinnedOwner);
    static std::optional<TeamIssue::Code> checkEpoch(bool rotate, const TeamMembersBody& body,
                                                     const TeamMembersBody& previous);
    static bool canRemoveSomeone(const TeamMember& member);
    static bool isGenuineRemoval(const TeamParsedFile& file, const QStringList& recipients, const TeamMember& reader,
                                 const TeamMembersBody& head);

    // The deleting member's name and the deletion time, when a valid deletion file is found.
    std::optional<std::pair<QString, qint64>> readDeletion(const QList<NamedFile>& files, const Chain& chain,
                                                           TeamFolderState& state, QList<TeamIssue>& issues) const;
    void readItems(const QList<NamedFile>& files, const Chain& chain, TeamFolderState& state,
                   QList<TeamIssue>& issues, const EarlyChecks* early = nullptr) const;
    void readJournals(const QList<NamedFile>& files, const Chain& chain, const TeamFolderLocal& local,
                      TeamFolderState& state, QList<TeamIssue>& issues) const;
    // Items whose newest version this computer accepted before and that the box now shows older or
    // not at all: the older version is refused and the loss told as "vanished".
    static void holdItemFloors(const TeamFolderLocal& local, TeamFolderState& state, QList<TeamIssue>& issues);

    // The checked body of an item file; `decrypted` tells whether the authenticated decryption passed.
    static std::optional<TeamItemBody> openItem(const TeamParsedFile& file, QByteArrayView key, bool& decrypted);
    // Whether a body can be kept for the owner's repair.
    static bool isSafe(const TeamItemBody& body);
    // True when the file's signature verifies with the hex signing key over the file context.
    static bool hasValidSignature(const TeamParsedFile& file, const QString& signHex);

private:
    TeamIdentity identity_;
    QString myID_;
};

} // namespace kol

#pragma once
// The short code that lets someone join a shared folder: 8 symbols of TeamBase32 (40 bits), typed
// or taken from a join link, stretched with Argon2id into the 32 bytes from which both sides derive
// the invitation box and the key of the join request.

#include "team/TeamCrypto.h"
#include "team/TeamError.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QString>
#include <functional>
#include <mutex>

namespace kol {

struct TeamInviteCode {
    QString text;  // 8 upper-case symbols of TeamBase32
    bool operator==(const TeamInviteCode&) const = default;

    static TeamInviteCode generate();
    // From typed text or a link (what follows its last "#", else its last "/"): case folded,
    // "-", " ", "_", tabs, no-break spaces and line breaks skipped, O read as 0, I and L as 1.
    // Throws TeamInviteCodeError: invalidCharacter at the first symbol outside the alphabet, then
    // wrongLength unless 8 remain.
    static TeamInviteCode parse(const QString& text);

    // 16 bytes: the start of SHA-256 of the fixed label "kolvenmark-team/v2/invite-salt".
    static const QByteArray& salt();

    // Argon2id (3 passes, 64 MiB) of the code's text: blocking, about a tenth of a second and 64 MiB,
    // so callers run it on the worker pool. Kept per process; throws TeamCrypto errors, caching nothing.
    QByteArray stretched() const;
    // The same stretch run on the team's own small pool (two threads: each run holds 64 MiB), for
    // callers on the GUI thread. The future carries the TeamCrypto error when it fails.
    QFuture<QByteArray> stretchedOnPool() const;

    // The invitation box and the key that seals the join request, both from the stretched code.
    TeamCrypto::RelayAddress box() const;
    QByteArray inviteKey() const;
};

// The process-wide memory of stretched codes: at most 65, emptied when a 66th arrives. The stretch
// itself runs outside the lock, so two callers of one new code may both compute it.
class TeamStretchCache {
public:
    using Stretch = std::function<QByteArray(const QString&)>;
    static TeamStretchCache& shared();

    QByteArray stretched(const QString& code, const Stretch& stretch);
    qsizetype size() const;
    bool contains(const QString& code) const;
    void clear();

private:
    mutable std::mutex lock_;
    QHash<QString, QByteArray> values_;
};

} // namespace kol

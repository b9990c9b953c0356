#pragma once
// What has become of an invitation made here (for the invite sheet's countdown) and of a join
// request sent from here (for the setup sheet's wait), judged at a given moment. An invitation is
// valid 300 s after it was made, a join request is waited for 900 s: the periods for which the team
// controller polls. The sheets word the states; the texts below are the invite sheet's.

#include "relay/SyncIssue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace kol {

struct TeamInviteProgress {
    enum class Kind { waiting, joined, expired };
    Kind kind = Kind::expired;
    int secondsLeft = 0;  // waiting: whole seconds left, rounded up, at least 1
    QString joinedName;   // joined: who joined, "?" when nobody was recorded
    bool operator==(const TeamInviteProgress&) const = default;

    static constexpr qint64 validMs = 300'000;

    static TeamInviteProgress waiting(int secondsLeft) { return {Kind::waiting, secondsLeft, {}}; }
    static TeamInviteProgress joined(const QString& name) { return {Kind::joined, 0, name}; }
    static TeamInviteProgress expired() { return {}; }

    // A used invitation is joined whatever its age; an unused one waits until `created` + 300 s.
    static TeamInviteProgress of(bool used, const std::optional<QString>& joinedName, const QDateTime& created,
                                 const QDateTime& now);
    // The same for any invitation record with `used`, `joinedName` and `created`.
    template <class Invitation>
    static TeamInviteProgress of(const Invitation& invitation, const QDateTime& now)
    {
        return of(invitation.used, invitation.joinedName, invitation.created, now);
    }

    // "Valable encore m:ss" (a negative count reads as 0): 300 gives "5:00", 61 "1:01".
    static QString countdownText(int secondsLeft);
    // The invite sheet's status line: the countdown, "<name> a rejoint « <folder> »." or "Ce code a
    // expiré.".
    QString statusText(const QString& folderName) const;
    // The site's address, "/rejoindre#" and the code grouped "XXXX-XXXX".
    static QString invitationLink(const QString& site, const QString& code);
};

struct TeamJoinProgress {
    enum class Kind { editing, waiting, refused, timedOut, joined };

    static constexpr qint64 waitMs = 900'000;

    // No submitted code: editing. Otherwise the last request of `joins` with exactly that code
    // decides: none left, joined (the controller drops a request once it is admitted); refused;
    // timed out from `created` + 900 s; else waiting.
    static Kind of(const std::optional<QString>& submittedCode, const QList<TeamPendingJoin>& joins,
                   const QDateTime& now);
};

} // namespace kol

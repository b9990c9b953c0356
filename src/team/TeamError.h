#pragma once
// The one error of the team controller, the team vault and the team storages: a case and, for the
// two cases that carry one, a payload kept as text (the detail of an unacceptable item, the message
// of an invitation-code error).

#include "platform/Error.h"

#include <QString>

namespace kol {

class TeamError : public Error {
public:
    enum class Kind {
        invalidItem,
        invitationCode,
        invalidName,
        notAllowed,
        notAMember,
        folderUnreachable,
        unknownMember,
        alreadyMember,
        cannotChangeOwner,
        keychain,
        conflict,
        readOnly,
        unavailable,
        invitationUnknown,
        invitationUsed,
        invitationExpired,
        alreadyRequested,
    };

    explicit TeamError(Kind kind, QString detail = {});
    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }
    bool operator==(const TeamError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

private:
    static QString messageFor(Kind kind, const QString& detail);
    Kind kind_;
    QString detail_;
};

} // namespace kol

#pragma once
// The one error of the team controller, vault and storages, with its French message, and the
// errors of a typed invitation code. failure() turns any error met in a team operation into what
// the user is shown.

#include "platform/Error.h"
#include "relay/RelayFailure.h"

#include <QString>
#include <exception>
#include <optional>

namespace kol {

class TeamInviteCodeError : public Error {
public:
    enum class Kind { wrongLength, invalidCharacter };
    explicit TeamInviteCodeError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const TeamInviteCodeError& other) const { return kind_ == other.kind_; }
    static QString messageFor(Kind kind);

private:
    Kind kind_;
};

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
        editedMeanwhile,
    };
    // Every case but invalidItem and invitationCode.
    explicit TeamError(Kind kind);
    // `detail` is for the code that raised it; it never reaches the user.
    static TeamError invalidItem(const QString& detail);
    static TeamError invitationCode(TeamInviteCodeError::Kind code);

    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }
    std::optional<TeamInviteCodeError::Kind> codeError() const { return code_; }
    bool operator==(const TeamError& other) const
    {
        return kind_ == other.kind_ && detail_ == other.detail_ && code_ == other.code_;
    }

    static QString messageFor(Kind kind, std::optional<TeamInviteCodeError::Kind> code = std::nullopt);

    // A TeamError: its message, debug code "team_error"; an invitation-code error: its message, debug
    // code "invite_code"; neither transient nor with an action, and never naming a retry. Anything
    // else goes through RelayFailure::make in the team context with the delay.
    static RelayFailure failure(const std::exception& error, std::optional<double> retryIn = std::nullopt);

private:
    TeamError(Kind kind, QString detail, std::optional<TeamInviteCodeError::Kind> code);
    Kind kind_;
    QString detail_;
    std::optional<TeamInviteCodeError::Kind> code_;
};

} // namespace kol

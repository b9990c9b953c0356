#pragma once
// The two files of an invitation box: the join request, sealed with the key of the invitation code,
// and the answer, sealed to the requester's own encryption key so only they can read the folder's
// relay secret and owner key it carries. Both are ordinary team containers.

#include "platform/Error.h"
#include "team/TeamIdentity.h"
#include "team/TeamInviteCode.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace kol {

class TeamInvitationError : public Error {
public:
    enum class Kind {
        malformed,  // not a valid request or answer for this code or request
        notForMe,   // an answer this identity cannot open
        refused,    // the answer is a refusal
    };
    explicit TeamInvitationError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const TeamInvitationError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

struct TeamJoinRequestBody {
    qint64 v = 1;
    QString name;
    QString enc;   // 64 lower-case hex
    QString sign;  // 64 lower-case hex
    qint64 time = 0;
    std::optional<QString> platform;
    bool operator==(const TeamJoinRequestBody&) const = default;
    static TeamJoinRequestBody decode(QByteArrayView utf8);  // DecodeError
    QByteArray encoded() const;
};

struct TeamJoinAnswerBody {
    qint64 v = 1;
    std::optional<bool> refused;
    std::optional<QString> folder;  // 32 hex
    std::optional<QString> folderName;
    std::optional<QString> team;
    std::optional<QString> relay;  // 64 hex: a secret
    std::optional<QString> owner;  // 64 hex
    std::optional<QString> role;
    std::optional<QStringList> rights;
    bool operator==(const TeamJoinAnswerBody&) const = default;
    static TeamJoinAnswerBody decode(QByteArrayView utf8);  // DecodeError
    QByteArray encoded() const;
    static TeamJoinAnswerBody refusal();
};

struct TeamJoinRequest {
    QString name;  // the file's name in the box
    QByteArray hash;  // SHA-256 of the whole request file
    TeamPublicIdentity person;
    QDateTime time;
    bool operator==(const TeamJoinRequest&) const = default;
};

namespace TeamInvitationFiles {

struct File {
    QByteArray data;
    QString name;
};

// The folder id of every request and of a refusal.
const QByteArray& zeroFolder();

// `nonce`: 24 bytes, random when absent. Throws crypto errors and TeamFileError tooLarge.
File request(const TeamIdentity& identity, const TeamInviteCode& code, const QDateTime& now,
             const std::optional<QString>& platform, const std::optional<QByteArray>& nonce = std::nullopt);
// Throws TeamInvitationError malformed for anything but a request of this code listed under its
// own content name, from a clean-named requester whose member id and signature hold.
TeamJoinRequest openRequest(QByteArrayView data, const QString& name, const TeamInviteCode& code);
// `ephemeralSecret` (32) and `nonce` (24) are random when absent. Throws weakSharedSecret when the
// agreement with the requester's key is all zero, and TeamFileError tooLarge.
File answer(const TeamJoinAnswerBody& body, QByteArrayView requestHash, const TeamPublicIdentity& to,
            const TeamIdentity& admin, const std::optional<QByteArray>& ephemeralSecret = std::nullopt,
            const std::optional<QByteArray>& nonce = std::nullopt);
// The answer with "folder", "relay" and "owner" in lower-case hex. Throws TeamInvitationError:
// malformed (not an answer to this request, or an acceptance that lacks what joining needs),
// notForMe (this identity cannot open it), refused.
TeamJoinAnswerBody openAnswer(QByteArrayView data, QByteArrayView requestHash, const TeamIdentity& identity);
QString answerName(QByteArrayView requestHash);

} // namespace TeamInvitationFiles

} // namespace kol

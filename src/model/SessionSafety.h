#pragma once
#include "model/Session.h"
#include "platform/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kol {

// A session value refused by the gate: the French label of the field and the value as checked.
class SessionSafetyError : public Error {
public:
    SessionSafetyError(const QString& field, const QString& value);
    // A refusal for another reason than a character: the message is given whole.
    SessionSafetyError(const QString& field, const QString& value, const QString& message);
    QString field() const { return field_; }
    QString value() const { return value_; }

    // "« <first 60 characters of the value> » n'est pas une valeur valide pour « <field> » (…)."
    static QString describe(const QString& field, const QString& value);

private:
    QString field_;
    QString value_;
};

// The one gate for session values that reach a command line (ssh, sftp, telnet, mosh, screen)
// or a browser tab: checked before every launch, after import, after sync and on team receipt.
// The single-value predicates are the rules for hosts, users and jump hosts everywhere.
//
// Texts are judged by their Unicode code points: a "-" that begins a value is refused even when
// a combining mark follows it, because the program receiving the argument sees a dash. An
// unpaired UTF-16 surrogate, which has no UTF-8 form, counts as a control character.
namespace SessionSafety {

// Throws SessionSafetyError for the first value of the session that could become an option of
// ssh, sftp, telnet or mosh, or make a browser tab open a non-web address, and for a port outside
// 0…65535 (0: the type's usual port) of a type that connects to one. Shell sessions always
// pass those checks. Only the host is trimmed (of white space) before it is checked and reported.
// Before them, for every type, a folder path longer or deeper than any real tree is refused: the
// tree of the session list is built by the folder's levels.
void validate(const Session& session);

// The longest folder path accepted, in characters, and the most levels.
inline constexpr qsizetype maxFolderLength = 1024;
inline constexpr qsizetype maxFolderDepth = 64;
// Whether a folder path is within those limits.
bool isAcceptedFolder(const QString& folder);

// Whether a web address names no scheme but http or https: "x://" with another scheme, or a word
// and a colon that is not a port ("mailto:", "javascript:"), is refused. Empty text passes.
bool isSafeBrowserAddress(const QString& address);

// The session with every setting that acts by itself on opening switched off: remote command
// (shell, ssh and mosh), free-form ssh options, agent and X11 forwarding, start-up macro, a key
// file on a network share, RDP drive, printer and smart-card sharing, gateway and its
// credentials, start program and folder, legacy RDP security. Everything else is kept.
Session neutralized(const Session& session);
// The incoming session neutralised, with those settings taken back from the local copy it
// replaces when both are the same connection (type, port, and host without case and blanks).
// A shell session never keeps a start-up macro.
Session restricted(const Session& incoming, const std::optional<Session>& keeping);
// French labels of the risky settings the session carries, in a fixed order, each once.
QStringList riskyOptions(const Session& session);
// "<count> × <label>" for every label found in the sessions, sorted by label, joined by ", ".
QString riskSummary(const QList<Session>& sessions);

// A host-like token: 1…255 UTF-8 bytes, no leading "-", no "@-", no white space, line break,
// control character, nor any of " ' ` \ ; | & $ < > ( ) { } * ? ! # ~ ^.
bool isSafeToken(const QString& text);
// A user name: 1…255 bytes, no leading "-", no "@-", no control character (spaces are allowed).
bool isSafeUser(const QString& text);
// No control or format character (Text::hasControlCharacter also refuses line breaks).
bool isSafePath(const QString& text);
// One already trimmed jump hop: [ssh://][user@]host[:port], the host possibly [bracketed].
bool isSafeJumpHop(const QString& hop);
// A comma-separated jump list (empty pieces dropped, each piece trimmed); an empty list passes.
bool isSafeJumpList(const QString& list);
// Every jump host that free-form ssh options name (-J, -o ProxyJump, also after clustered flags)
// is present and safe, or "none".
bool areSafeSSHOptions(const QString& text);

struct OptionSetting {
    QString name;
    QString value;
    bool operator==(const OptionSetting&) const = default;
};
// The "-o" setting a word carries ("-oName=value", or "-o" and the word at index, which then
// advances). Nothing when the word is no -o option or "-o" is the last word.
std::optional<OptionSetting> optionSetting(const QString& word, const QStringList& words, qsizetype& index);
// The jump values the words give ssh, in order; nullopt where a jump option has no value.
QList<std::optional<QString>> jumpValues(const QStringList& words);

// localhost, ::1, [::1], or 127.x.y.z with four decimal parts of 0…255 (after trimming and
// lower-casing).
bool isLoopbackAddress(const QString& host);
// Server text made fit to show: each line cleaned of escape sequences and invisible characters,
// folded and shortened to maxLineLength characters; lines joined with "\n".
QString displayText(const QString& text, int maxLineLength);

// The files that free-form ssh options name: -i and -F values, and the values of the -o
// settings IdentityFile, UserKnownHostsFile, GlobalKnownHostsFile, CertificateFile, Include and
// ControlPath, in the order found.
QStringList files(const QString& options);
// Whether a key or configuration file lies on another machine: an address with a scheme other
// than file:, a path under /net or /Network, a path on a mount of a network file system (NFS,
// SMB, sshfs… see MountTable), a desktop gvfs share under /run/user/<uid>/gvfs, or a /Volumes
// folder that is no local volume (paths written on a Mac). The path is judged as written, made
// absolute with its links resolved, and with its links followed from the root. The file system
// of a network mount is never touched while deciding.
bool isNetworkPath(const QString& text);
// The path (taken from the root) with its symbolic links resolved one component at a time; at
// most 40 links are followed, so a loop or an over-long chain always ends.
QString followingLinks(const QString& path);
// Whether a file system is mounted exactly at that path and it is a local one.
bool isMountedLocalVolume(const QString& path);

} // namespace SessionSafety
} // namespace kol

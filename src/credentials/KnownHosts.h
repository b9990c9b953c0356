#pragma once
// The user's known_hosts files and a server whose host key changed.
//
// A change seen in a terminal is confirmed by an ssh run of our own that offers no credential;
// the files ssh reads for the session are found and split into those we may edit (regular files
// inside ~/.ssh, never under /etc/) and the others; the host's lines are found with ssh-keygen, so
// hashed names and patterns match exactly as ssh matches them; and only lines that name the host
// itself are removed or trimmed, after a byte-for-byte copy of the file is kept as "<file>.old".
//
// Everything here blocks (it runs ssh and ssh-keygen): call it off the GUI thread.

#include "credentials/HostKeyChange.h"
#include "credentials/SSHKeyStore.h"
#include "model/HostKeyOutput.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace kol {

struct Session;

namespace KnownHosts {

struct Verification {
    enum class Kind {
        changed,      // ssh itself refused the server because its host key changed
        unchanged,    // ssh got past the host key (it connected, or authentication was refused)
        inconclusive, // anything else: unreachable, unknown host, time limit, ssh missing…
    };
    Kind kind = Kind::inconclusive;
    HostKeyWarning warning; // changed only

    static Verification changed(const HostKeyWarning& w) { return {Kind::changed, w}; }
    static Verification unchanged() { return {Kind::unchanged, {}}; }
    static Verification inconclusive() { return {Kind::inconclusive, {}}; }
    bool operator==(const Verification&) const = default;
};

struct JumpHost {
    QString host;
    int port = 22;
    bool operator==(const JumpHost&) const = default;
};

struct ExactLines {
    QSet<int> lines;            // 1-based numbers of the lines that name the entry itself
    bool hasOtherLines = false; // ssh-keygen reported more lines (patterns…) for the entry
    bool operator==(const ExactLines&) const = default;
};

struct FoundKey {
    int line = 0;
    QString type;        // as ssh-keygen -l prints it, e.g. ED25519
    QString fingerprint; // SHA256:…
    bool operator==(const FoundKey&) const = default;
};

struct Split {
    QStringList editable;
    QStringList refused;
    bool operator==(const Split&) const = default;
};

struct Rewritten {
    QByteArray content;
    int removed = 0; // lines dropped
    int trimmed = 0; // lines that lost only this host's name
    bool operator==(const Rewritten&) const = default;
};

struct Removal {
    int removed = 0; // files rewritten
    std::optional<QString> error;
    bool operator==(const Removal&) const = default;
};

// Time given to the confirming ssh run.
inline constexpr double verificationSeconds = 20;

// ---- the confirming check

// ssh option names carried from the session's extra arguments into the check (lower case).
const QSet<QString>& verificationOptions();
// The arguments of /usr/bin/ssh for the check: no credential is offered, no agent asked, no
// command run, nothing forwarded.
QStringList verificationArguments(const Session& session);
// Reads the check's end: ssh's own changed-key refusal, a refusal of authentication (the key was
// accepted), or anything else.
Verification interpret(int exitCode, const QString& output);
// Runs the program with stdout and stderr on one pipe, input from nothing, no controlling
// terminal and no askpass program, ending it after `seconds`. Returns its status (-1 when it
// could not start, with the reason as output) and its output.
SSHKeyStore::RunResult runLimited(const QString& program, const QStringList& arguments, double seconds);
// The check itself: ssh run again by us, with the session's host-key settings only.
Verification verify(const Session& session);

// ---- names

// The name ssh records a host under: "srv1" on port 22 (or below 1), "[srv1]:2222" otherwise.
QString entryName(const QString& host, qint64 port);
// The hosts of a jump-host list ("u@[fe80::1]:2200,gw"), in order.
QList<JumpHost> jumpHosts(const QString& spec);

// ---- the files

// The existing known_hosts files ssh reads for the session's own hosts (the user files only).
QStringList files(const Session& session);
// The files named by the last UserKnownHostsFile option in the extra arguments, or nothing.
std::optional<QStringList> overriddenFiles(const QString& extraArguments);
// The user known_hosts files of `ssh -G` output.
QStringList parseKnownHostsFiles(const QString& sshG);
Split classify(const QStringList& files, const QString& directory);
// A regular file whose real path (links resolved) lies inside `directory` and not under /etc/.
bool isEditable(const QString& file, const QString& directory);

// ---- the lines

ExactLines exactLines(const QString& entry, const QString& file);
QList<int> parseFoundLines(const QString& output);
// A line that names the entry itself: a hashed line, or one whose host field lists the entry.
// Comments, markers (@cert-authority, @revoked) and patterns never do.
bool namesEntry(const QByteArray& line, const QString& entry);
std::optional<QString> storedFingerprint(const QString& entry, const std::optional<QString>& keyType,
                                         const QStringList& files);
QList<FoundKey> parseFindWithLines(const QString& output);

// ---- the removal

// Removes the entry's exact lines from each file (all must be editable), keeping "<file>.old";
// stops at the first failure.
Removal remove(const QString& entry, const QStringList& files, const QString& directory);
// The file's bytes without the entry's candidate lines: hashed lines are dropped, other lines lose
// the entry's name and are dropped when no name is left. Every other byte stays as it was.
Rewritten rewrite(const QByteArray& content, const QString& entry, const QSet<int>& candidateLines);

// ---- the whole sequence, for the application state

// The user's ~/.ssh, where the only files ever edited live.
QString userDirectory();
// Confirms the change with verify() and gathers every fact the sheet shows; nothing when ssh does
// not confirm it.
std::optional<HostKeyChange> confirmChange(const Session& session, const QString& directory);
// What the sheet's accept button does: nothing on success, else the French sentence to show.
std::optional<QString> removeOldKey(const HostKeyChange& change, const QString& directory);

} // namespace KnownHosts

} // namespace kol

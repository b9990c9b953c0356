#pragma once
// Reads and extends the user's OpenSSH known_hosts file for sync: collects this computer's plain
// host-key lines, judges received keys against the file, and appends accepted ones. It never
// removes, rewrites or reorders a line, and never writes a second key type for a host the file
// already knows. Received keys that are new wait as proposals until the user accepts them.

#include "tunnels/SyncKnownHosts.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace kol::SyncKnownHosts {

// Bounds applied before anything is decoded.
inline constexpr qint64 maxFileBytes = 2097152;
inline constexpr int maxEntries = 5000;
inline constexpr int maxHostBytes = 260;
inline constexpr int minKeyChars = 20;
inline constexpr int maxKeyChars = 1600;

struct Entry {
    QString host;    // lower-case name or address, or "[name]:port"
    QString keyType; // one of allowedKeyTypes()
    QString key;     // base64 of the public-key blob

    bool operator==(const Entry&) const = default;

    // {"host", "keyType", "key"}; fromJson gives nothing when one of them is missing or no string.
    nlohmann::json toJson() const;
    static std::optional<Entry> fromJson(const nlohmann::json& object);
};

enum class Outcome { added, unchanged, mismatch, invalid };

// One parsed line of a known_hosts file.
struct Line {
    QStringList names; // lower-cased host patterns
    bool hashed = false;
    bool marker = false; // "@cert-authority" / "@revoked": takes part in nothing
    QString keyType;
    QString key;
};

const QStringList& allowedKeyTypes();

// The file's text (invalid UTF-8 replaced), or nothing when it cannot be read or is larger than
// maxFileBytes: a truncated file would look like one that lost its later lines.
std::optional<QString> text(const QString& path);
std::vector<Line> lines(const QString& text);
// The valid plain entries, first line winning per host and key type, at most maxEntries.
std::vector<Entry> parse(const QString& text);

bool isValid(const Entry& entry);
bool isPlainHost(const QString& host);
// A known_hosts pattern ("*" any run, "?" one character) against a host, both lower-cased.
bool matches(const QString& pattern, const QString& host);

// One outcome per entry, in order. With `write` the entries judged `added` are appended; when the
// append fails they are reported `unchanged`.
std::vector<Outcome> apply(const std::vector<Entry>& entries, const QString& path, bool write);
// Appends the entries' lines at the end of the file in one write (a missing file is made 0600, a
// missing folder 0700). Returns whether every byte was written.
bool append(const std::vector<Entry>& entries, const QString& path, const QString& existingText);

} // namespace kol::SyncKnownHosts

namespace kol {

// Received SSH host keys waiting for the user, as a JSON array in one small file. Every call reads
// the file afresh; nothing is kept in memory.
class SSHHostKeyProposals {
public:
    static constexpr int maxProposals = 500;

    explicit SSHHostKeyProposals(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }

    // The valid stored proposals in file order; an unreadable, oversized or malformed file is empty.
    std::vector<SyncKnownHosts::Entry> all() const;
    // Stores a valid entry not yet stored; a newer key for a host and type replaces the older one
    // even when the store is full.
    bool propose(const SyncKnownHosts::Entry& entry) const;
    // The proposals still new for the known_hosts file; the others are pruned from the store.
    std::vector<SyncKnownHosts::Entry> pending(const QString& knownHosts) const;
    void dismiss(const SyncKnownHosts::Entry& entry) const;

private:
    void save(const std::vector<SyncKnownHosts::Entry>& entries) const;

    QString path_;
};

} // namespace kol

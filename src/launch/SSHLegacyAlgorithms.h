#pragma once
// The legacy SSH algorithms a server may still need: the four lists ssh negotiates, the reading
// of ssh's "Unable to negotiate" refusal, the rule for acceptable algorithm names, the names the
// local ssh still knows (asked once per kind and cached), and the French texts shown to the user.

#include "launch/SSHLegacyEntry.h"
#include "launch/SSHLegacyKind.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace kol {

// One refusal line as ssh wrote it.
struct SSHLegacyRefusal {
    SSHLegacyKind kind = SSHLegacyKind::ciphers;
    std::optional<QString> host;        // absent when it is not a plausible host
    std::optional<int> port;            // absent unless 1...65535
    std::optional<QStringList> offered; // absent without "Their offer:"; acceptable names only

    bool operator==(const SSHLegacyRefusal&) const = default;
};

namespace SSHLegacyAlgorithms {

QString phrase(SSHLegacyKind kind);       // as in ssh's refusal: "host key type"
QString queryWord(SSHLegacyKind kind);    // for "ssh -Q": "key"
QString label(SSHLegacyKind kind);        // French: "clé d'hôte"
QStringList defaultNames(SSHLegacyKind kind); // tried when the refusal lists no offer

// Text longer than this is read only up to this size: a refusal comes before authentication,
// at the very start of the output.
inline constexpr qsizetype maxParsedLength = 1 << 20;

// Reads the first refusal line of an ssh, sftp or mosh run; nothing when there is none.
std::optional<SSHLegacyRefusal> parse(const QString& output);

// Non-empty, at most 64 bytes, lower-case letters, digits and "@.+-", starting with a letter or digit.
bool isAcceptableName(const QString& name);
// Letters, digits and "._:%[]-", 1 to 255 characters (IPv6 literals included).
bool isAcceptableHost(const QString& host);
// "host:port" under which a server is remembered, or nothing for an unusable host or port.
std::optional<QString> key(const QString& host, int port);

QString notice(const SSHLegacyEntry& entry);
QString unsupportedMessage(SSHLegacyKind kind, const QStringList& names);

using Names = std::optional<QSet<QString>>;

// The names the local ssh knows for a kind; absent when they are not known (no filtering then).
struct Supported {
    std::function<Names(SSHLegacyKind)> query;

    // Answers once per kind, under one lock held while ssh runs, the absence of an answer included.
    class Cache {
    public:
        explicit Cache(std::function<Names(SSHLegacyKind)> ask);
        Names query(SSHLegacyKind kind);

    private:
        std::mutex lock_;
        std::function<Names(SSHLegacyKind)> ask_;
        std::map<SSHLegacyKind, Names> answers_;
    };

    // Backed by the process-wide cache of "/usr/bin/ssh -Q <word>".
    static Supported system();
    // A value over a cache of the caller's own.
    static Supported cached(std::shared_ptr<Cache> cache);
    // Runs "/usr/bin/ssh -Q <word>" now (10 s at most), without any cache.
    static Names askSSH(SSHLegacyKind kind, const QString& program = QStringLiteral("/usr/bin/ssh"));
};

// The result of remembering a refusal.
struct Outcome {
    enum class Type { added, unsupported, nothingNew };
    Type type = Type::nothingNew;
    SSHLegacyEntry entry;                        // when added: the entry as now stored
    QStringList names;                           // added: new names; unsupported: the offer's first 8
    SSHLegacyKind kind = SSHLegacyKind::ciphers; // when unsupported

    static Outcome nothingNew() { return {}; }
    bool operator==(const Outcome&) const = default;
};

} // namespace SSHLegacyAlgorithms

} // namespace kol

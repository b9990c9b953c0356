#pragma once
// ssh's changed-host-key warning, read from what an ssh run printed.

#include <QString>
#include <optional>

namespace kol {

struct HostKeyWarning {
    std::optional<QString> keyType;        // as ssh names it in the fingerprint sentence, upper case
    std::optional<QString> newFingerprint; // "SHA256:…" of the key the server presented
    std::optional<QString> hostKeyName;    // the known_hosts name ssh looked up ("[host]:port" off port 22)

    bool operator==(const HostKeyWarning&) const = default;
};

namespace HostKeyOutput {

// Text longer than this is read only up to this size: the warning comes before authentication.
inline constexpr qsizetype maxParsedLength = 1 << 20;

// The warning in the output, or nothing. ssh's own closing line "Host key verification failed."
// must be there, and lines where ssh repeats what the server sent before the SSH identification
// ("kex_exchange_identification:") are not read: a server cannot forge the warning with its banner.
std::optional<HostKeyWarning> parse(const QString& output);

// True when ssh itself closed with "Host key verification failed.": the user said no to an unknown
// key, the key changed, or strict checking refused it. Read like parse(): a server's banner
// cannot say it.
bool verificationFailed(const QString& output);

} // namespace HostKeyOutput

} // namespace kol

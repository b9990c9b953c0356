#pragma once
// The four algorithm lists that ssh negotiates; the raw value of each is the ssh option naming it.

#include <QString>
#include <array>
#include <optional>

namespace kol {

enum class SSHLegacyKind { ciphers, kex, hostKeys, macs };

// Every kind, in the order used wherever kinds are listed.
inline constexpr std::array<SSHLegacyKind, 4> allSSHLegacyKinds = {
    SSHLegacyKind::ciphers, SSHLegacyKind::kex, SSHLegacyKind::hostKeys, SSHLegacyKind::macs};

QString toString(SSHLegacyKind kind); // "Ciphers", "KexAlgorithms", "HostKeyAlgorithms", "MACs"
std::optional<SSHLegacyKind> sshLegacyKindFromString(const QString& raw);

} // namespace kol

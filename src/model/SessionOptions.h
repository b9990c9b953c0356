#pragma once
// Options nested in every session: what ssh-based sessions hand to the ssh client, and the
// per-session overrides of the terminal font and theme.

#include "model/Errors.h"
#include "model/TerminalTheme.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace kol {

struct SSHOptions {
    // Off unless the session says otherwise: a forwarded agent lets the server sign with the
    // user's keys for as long as the session lasts, so a record read without the key (an import,
    // an older file, a synced or shared session) must not turn it on.
    bool agentForwarding = false;
    bool x11Forwarding = false;
    bool compression = false;
    QString privateKeyPath;   // "~" stands for the home folder; empty: ssh's own choice
    QString jumpHost;         // one jump host or a comma-separated chain; empty: direct
    QString remoteCommand;    // empty or white space only: the login shell
    qint64 keepAliveSeconds = 60;  // 0 or less: no keep-alive probe
    QString extraArguments;   // split like a command line at launch

    friend bool operator==(const SSHOptions&, const SSHOptions&) = default;

    // Missing or null keys take the defaults; a key of the wrong type throws DecodeError.
    static SSHOptions fromJson(const nlohmann::json& object);
    // All eight keys.
    nlohmann::json toJson() const;
};
size_t qHash(const SSHOptions& options, size_t seed = 0);

// Every field absent means the application setting of the same name applies.
struct TerminalOptions {
    std::optional<QString> fontName;
    std::optional<double> fontSize;
    std::optional<TerminalTheme> theme;

    friend bool operator==(const TerminalOptions&, const TerminalOptions&) = default;

    // A theme text outside the accepted raw values throws DecodeError.
    static TerminalOptions fromJson(const nlohmann::json& object);
    // Only the fields that are present.
    nlohmann::json toJson() const;
};
size_t qHash(const TerminalOptions& options, size_t seed = 0);

} // namespace kol

#pragma once
// The questions a connection puts to the user: credentials and an unknown or changed server
// certificate. The callback bridge asks them on the connection thread, which waits for the
// answer; an implementation hops to the GUI thread, shows its dialog there, and withdraws it when
// `stop` fires (the tab was closed), answering "no".

#include "platform/SecretText.h"

#include <QString>
#include <optional>
#include <stop_token>

namespace kol {

struct RDPCredentialQuestion {
    QString host;      // the server, or the RD Gateway for a gateway login
    QString username;
    QString domain;
    bool retry = false;   // an earlier answer on this connection was refused
    bool gateway = false;
};

struct RDPCredentials {
    QString username;
    SecretText password;
    QString domain;
    bool remember = false;
};

struct RDPCertificateQuestion {
    QString host;
    int port = 0;
    QString subject;
    QString issuer;
    QString fingerprint;
    std::optional<QString> previousFingerprint;
};

enum class RDPCertificateAnswer { reject, acceptOnce, acceptAndRemember };

class RDPPrompts {
public:
    virtual ~RDPPrompts() = default;
    // Nothing: cancelled, or withdrawn because `stop` fired.
    virtual std::optional<RDPCredentials> credentials(std::stop_token stop, const RDPCredentialQuestion& question) = 0;
    virtual RDPCertificateAnswer certificate(std::stop_token stop, const RDPCertificateQuestion& question) = 0;
};

} // namespace kol

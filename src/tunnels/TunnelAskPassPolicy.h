#pragma once
// Which of ssh's questions a password tunnel answers with its password: only the first login
// password prompt of the tunnel's own user on the tunnel's own host (or the name ssh resolved it
// to). The policy also remembers what happened, to explain a failed start in one sentence.

#include "terminal/PasswordPrompt.h"

#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kol {

struct TunnelAskPassPolicy {
    enum class Decision { answer, refuse };

    PasswordPrompt prompt;
    int passwordPrompts = 0;         // login password prompts seen
    std::optional<QString> refused;  // the first other question, as received
    bool passwordSent = false;
    bool passwordRejected = false;   // a second login prompt came
    bool declined = false;           // a login prompt got no password

    TunnelAskPassPolicy(const QString& user, const QString& host, const std::optional<QString>& resolvedHost);

    Decision decide(const QString& question);
    // The French sentence for a failed start, from what happened and ssh's error output.
    std::optional<QString> explain(const QString& errors) const;
};

// The policy and what the server and the tunnel manager share about one launch, behind one lock.
// Nothing is ever called while the lock is held.
class TunnelAskPassSession {
public:
    explicit TunnelAskPassSession(TunnelAskPassPolicy policy) : policy_(std::move(policy)) {}

    struct Snapshot {
        TunnelAskPassPolicy policy;
        std::optional<int64_t> sentAtMs;  // monotonic time the password was sent
        bool asking = false;
    };
    Snapshot snapshot() const;

    TunnelAskPassPolicy::Decision decide(const QString& question);
    void setAsking(bool asking);
    void markDeclined();
    void markSent(int64_t monotonicMs);

private:
    mutable std::mutex lock_;
    TunnelAskPassPolicy policy_;
    std::optional<int64_t> sentAtMs_;
    bool asking_ = false;
};

} // namespace kol

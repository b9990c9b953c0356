#pragma once
// The few ways a relay box (sync or team) can fail, as the user is told about them.

#include <QString>
#include <optional>
#include <utility>

namespace kol {

enum class RelayProblem {
    notConfigured,
    noInternet,
    serverUnavailable,
    badReply,
    refused,
    rateLimited,
    invalidToken,
    notFound,
    tooLarge,
    tooManyDevices,
    tooManyFiles,
    quotaExceeded,
    conflict,
};

enum class RelayAction { enterNewKey };

// Device synchronisation or team folders: picks the wording of some messages and the log word.
enum class RelayContext { sync, team };

// An error that knows which relay problem it is, with its short debug code for the log.
class RelayProblemSource {
public:
    virtual ~RelayProblemSource() = default;
    virtual std::optional<std::pair<RelayProblem, QString>> relayProblem() const = 0;
};

} // namespace kol

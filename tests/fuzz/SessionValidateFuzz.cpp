// Sessions decoded from arbitrary JSON go through the safety gate. A session the gate accepts
// hands ssh no value that starts an option; a neutralised session carries no risky setting and
// stays the same when neutralised again.
#include "model/Errors.h"
#include "model/SessionSafety.h"
#include "model/SplitArguments.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace kol;

// Leading white space is trimmed first, so "  -oX" counts as an option just as "-oX" does.
static bool startsOption(const QString& text) { return text.trimmed().startsWith(u'-'); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    // With exceptions switched off, a syntax error comes back as a discarded value, which the next
    // check drops.
    const nlohmann::json json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return 0;
    Session session;
    try {
        session = Session::fromJson(json);
    } catch (const DecodeError&) {
        return 0;
    }

    bool accepted = true;
    try {
        SessionSafety::validate(session);
    } catch (const SessionSafetyError& e) {
        // A refusal only skips the checks on accepted values; neutralising below must hold for
        // refused sessions too.
        accepted = false;
        if (e.message().isEmpty())
            std::abort();
    }
    const SessionType type = session.type;
    if (accepted && type != SessionType::browser && type != SessionType::shell) {
        if (startsOption(session.host) || session.host.contains(u';'))
            std::abort();
        if ((type == SessionType::ssh || type == SessionType::sftp || type == SessionType::telnet
             || type == SessionType::mosh)
            && startsOption(session.username))
            std::abort();
        // The extra arguments are split into words first, then each jump value found there is
        // judged by itself.
        for (const auto& value : SessionSafety::jumpValues(splitArguments(session.ssh.extraArguments))) {
            // An empty optional aborts before it can be dereferenced; "none" passes in any letter
            // case, so "NONE" needs no safe list.
            if (!value || (value->toLower() != QLatin1String("none") && !SessionSafety::isSafeJumpList(*value)))
                std::abort();
        }
    }

    const Session neutral = SessionSafety::neutralized(session);
    if (!SessionSafety::riskyOptions(neutral).isEmpty())
        std::abort();
    if (SessionSafety::neutralized(neutral) != neutral)
        std::abort();
    // Restricting with no second argument must give exactly the neutralised session, so the two
    // paths cannot drift apart.
    if (SessionSafety::restricted(session, std::nullopt) != neutral)
        std::abort();
    (void)SessionSafety::riskSummary({session, neutral, session});
    return 0;
}

/*
 * Reduces repeated folder reports and readiness flags to single events by comparing each with the
 * last one, and passes nudges on to the follower.
 */
#include "app/SideBrowserFollow.h"

#include <cmath>

namespace kol {

FolderNews::Kind FolderNews::offer(const QString& folder, bool atPrompt)
{
    // An unset last_ equals no folder, so even an empty first one counts as changed.
    if (last_ == folder)
        return atPrompt ? Kind::prompt : Kind::none;
    last_ = folder;
    return Kind::changed;
}

bool ReadyWake::offer(bool ready, bool following)
{
    const bool now = ready && following;
    if (last_ == now)
        return false;
    last_ = now;
    return now;
}

void FolderFollower::nudge(double seconds)
{
    // Negative delays become 0; 0.25 seconds gives 250 ms.
    follower_->wake(int(std::lround(std::max(0.0, seconds) * 1000)));
}

} // namespace kol

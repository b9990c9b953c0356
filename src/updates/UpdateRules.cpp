/*
 * Picks from a feed the release to offer and the one an obsolete copy must take. Both start from
 * the same filter, which keeps releases newer than the running version, and prefer the highest;
 * only the offer weighs the publication date. A running version that does not parse gets neither.
 */
#include "updates/UpdateRules.h"

#include "updates/VersionNumber.h"

#include <algorithm>

namespace kol::UpdateRules {
namespace {

struct Candidate {
    // Points into the feed's own list, so a candidate must not outlive that feed.
    const UpdateRelease* release;
    VersionNumber version;
};

std::vector<Candidate> candidates(const UpdateFeed& feed, const VersionNumber& current)
{
    std::vector<Candidate> found;
    for (const UpdateRelease& release : feed.releases) {
        const auto version = VersionNumber::parse(release.version);
        if (version && *version > current && isHttpsText(release.url))
            found.push_back({&release, *version});
    }
    return found;
}

} // namespace

Outcome outcome(const UpdateFeed& feed, const QString& current, const QDateTime& now)
{
    const auto running = VersionNumber::parse(current);
    if (!running)
        return {};
    std::vector<Candidate> list = candidates(feed, *running);
    // Highest first, so if 1.3 is dated tomorrow and 1.2 is already out, the loop passes over 1.3
    // and returns 1.2. Equal versions keep the feed's order.
    std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.version > b.version; });
    for (const Candidate& candidate : list)
        if (candidate.release->publishedAt <= now)
            return {*candidate.release};
    return {};
}

std::optional<RequiredUpdate> requirement(const UpdateFeed& feed, const QString& current)
{
    if (!feed.obsoleteUpTo)
        return std::nullopt;
    const auto floor = VersionNumber::parse(*feed.obsoleteUpTo);
    const auto running = VersionNumber::parse(current);
    // The limit is inclusive: at 2.0, a copy running 2.0 must update, one running 2.1 need not.
    if (!floor || !running || *floor < *running)
        return std::nullopt;
    const Candidate* pick = nullptr;
    const std::vector<Candidate> list = candidates(feed, *running);
    for (const Candidate& candidate : list)
        if (!pick || candidate.version > pick->version)
            pick = &candidate;
    if (!pick)
        return std::nullopt;
    return RequiredUpdate{*feed.obsoleteUpTo, *pick->release};
}

std::optional<QString> higherLimit(const std::optional<QString>& first, const std::optional<QString>& second)
{
    const auto a = first ? VersionNumber::parse(*first) : std::nullopt;
    const auto b = second ? VersionNumber::parse(*second) : std::nullopt;
    if (!a && !b)
        return std::nullopt;
    if (!a)
        return second;
    if (!b)
        return first;
    // An unreadable limit counted as absent above; on a tie `first` is kept.
    return *a < *b ? second : first;
}

} // namespace kol::UpdateRules

// A monitored server's output from arbitrary bytes in arbitrary chunks: through the line splitter,
// the parser and the statistics. Never crashes, and whatever the server sends, the application
// holds no more than the limits: 12 disks, 20 users, short texts, figures within their ranges.
#include "monitoring/ServerMonitor.h"
#include "model/Text.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using namespace kol;
using Event = ServerStatsParser::Event;

void within(const QString& text, qsizetype limit)
{
    // The limit is in characters as Text counts them, not in QString's UTF-16 units. 0x1b is the
    // escape character that starts terminal sequences.
    if (kol::Text::characterCount(text) > limit || text.contains(QChar(0x1b)))
        std::abort();
}

void checkSample(const RawSample& s, const std::optional<RawSample>& previous)
{
    if (s.disks.size() > ServerStatsParser::maxDisks || s.loggedUsers.size() > ServerStatsParser::maxUsers ||
        s.load.size() > 3)
        std::abort();
    for (const LoggedUser& u : s.loggedUsers) {
        if (u.name.isEmpty())
            std::abort();
        within(u.name, LoggedUser::maxName);
        within(u.terminal, LoggedUser::maxTerminal);
        within(u.since, LoggedUser::maxSince);
        if (u.from)
            within(*u.from, LoggedUser::maxFrom);
    }
    for (auto it = s.mounts.cbegin(); it != s.mounts.cend(); ++it) {
        within(it.key(), ServerStatsParser::maxMountLength);
        if (it.value().type.size() > ServerStatsParser::maxTypeLength)
            std::abort();
    }
    QSet<QString> devices;
    for (const DiskUsage& d : s.disks) {
        if (d.sizeKB == 0 || devices.contains(d.device))
            std::abort();
        devices.insert(d.device);
        const double fill = d.fill();
        // Written as a negated range so that NaN aborts too: NaN fails both comparisons, whereas
        // "fill < 0 || fill > 100" would let it through.
        if (!(fill >= 0 && fill <= 100))
            std::abort();
    }
    // The first sample of a run has no previous one; later ones are paired with the sample just
    // before them.
    const ServerStats stats = ServerStats::from(s, previous);
    if (stats.cpuPercent && !(*stats.cpuPercent >= 0 && *stats.cpuPercent <= 100))
        std::abort();
    for (const auto& rate : {stats.rxPerSecond, stats.txPerSecond})
        if (rate && !(*rate >= 0))
            std::abort();
    if (stats.memUsedKB > stats.memTotalKB || stats.swapUsedKB > stats.swapTotalKB)
        std::abort();
    const QList<DiskUsage> counted = ServerStats::countedDisks(stats.disks);
    if (ServerStats::disksForDetails(stats.disks).size() < counted.size())
        std::abort();
    // Counted disks must come fullest first, ties allowed: 90, 90, 40 passes, 40, 90 aborts.
    for (qsizetype i = 1; i < counted.size(); ++i)
        if (counted[i - 1].fill() < counted[i].fill())
            std::abort();
}

} // namespace

// The first four bytes seed the chunk sizes and the rest is the server's stream. The reader turns
// the chunks into events, collected in order, and they are checked only once the whole stream has
// been fed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 1 << 18)
        return 0;
    uint32_t seed;
    // memcpy because data may not be aligned for a uint32_t.
    std::memcpy(&seed, data, 4);
    data += 4;
    size -= 4;

    QList<Event> events;
    // The callback holds a reference to events, so events is declared first and outlives the
    // reader.
    StreamReader reader([&events](QList<Event> more) { events += more; });
    for (size_t at = 0; at < size;) {
        // Unsigned arithmetic wraps, which is well defined, and the sequence depends on the input
        // alone, so a failing input replays with the same cuts.
        seed = seed * 1103515245u + 12345u;
        // Between 1 and 512 bytes, cut to what is left: a remainder of 511 asks for 512, but gives
        // 10 when 10 bytes remain. The minimum of 1 guarantees that the loop ends.
        const size_t chunk = std::min<size_t>(size - at, 1 + (seed >> 16) % 512);
        reader.append(reinterpret_cast<const char*>(data + at), qsizetype(chunk));
        at += chunk;
    }

    std::optional<RawSample> previous;
    for (const Event& e : events) {
        switch (e.kind) {
        case Event::Kind::sample:
            checkSample(e.sample, previous);
            // Set after the check, so that a sample is never compared with itself; events of other
            // kinds in between leave it alone.
            previous = e.sample;
            break;
        case Event::Kind::host:
            if (e.text.isEmpty())
                std::abort();
            within(e.text, ServerStatsParser::maxHostLength);
            break;
        case Event::Kind::user:
            if (e.text.isEmpty())
                std::abort();
            within(e.text, ServerStatsParser::maxUserLength);
            break;
        case Event::Kind::os:
            if (e.id.size() > ServerStatsParser::maxIdentifierLength || e.like.contains(QStringLiteral("  ")))
                std::abort();
            within(e.pretty, ServerStatsParser::maxPrettyLength);
            break;
        case Event::Kind::unsupported:
            break;
        }
    }
    return 0;
}

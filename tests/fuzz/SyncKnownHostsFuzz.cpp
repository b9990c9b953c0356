// known_hosts text from the user's disk reaches the sync collector through this parser; patterns of
// its lines are matched against received hosts. The first line of the input is a host, the rest a
// known_hosts file: every entry parsed must be valid and within the bound, and no pattern may make
// the matcher blow up (its backtracking is at most quadratic in the input, which is capped here).
#include "sync/SyncKnownHosts.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 8 * 1024)
        return 0;
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf(u'\n');
    const QString host = newline < 0 ? input : input.left(newline);
    const QString text = newline < 0 ? QString() : input.mid(newline + 1);

    const auto entries = SyncKnownHosts::parse(text);
    if (int(entries.size()) > SyncKnownHosts::maxEntries)
        std::abort();
    for (const auto& entry : entries)
        if (!SyncKnownHosts::isValid(entry))
            std::abort();
    for (const auto& line : SyncKnownHosts::lines(text)) {
        for (const QString& name : line.names) {
            const bool matched = SyncKnownHosts::matches(name, host);
            // A pattern without wildcards matches exactly its own text.
            if (!name.contains(u'*') && !name.contains(u'?') && matched != (name.toLower() == host.toLower()))
                std::abort();
            if (!SyncKnownHosts::matches(name, name) && !name.contains(u'?') && !name.contains(u'*'))
                std::abort();
        }
    }
    // "*" matches everything.
    if (!SyncKnownHosts::matches(QStringLiteral("*"), host))
        std::abort();
    return 0;
}

// The open team rows are kept as text in the settings, which the user may edit: any text must read
// as a set of non-empty lines, written back sorted in a form that reads as the same set and writes
// as itself, and opening or closing one id must change that id alone.
#include "team/TeamSidebarRouting.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;
using namespace kol::TeamSidebarRouting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 8192)
        return 0;
    const QString raw = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QSet<QString> ids = expandedSet(raw);
    for (const QString& id : ids) {
        if (id.isEmpty() || id.contains(QLatin1Char('\n')))
            std::abort();
    }
    const QString text = expandedText(ids);
    if (expandedSet(text) != ids || expandedText(expandedSet(text)) != text)
        std::abort();
    if (text.startsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\n')) || text.contains(QLatin1String("\n\n")))
        std::abort();

    // The first line of the input as the id to open and close.
    const QString id = raw.section(QLatin1Char('\n'), 0, 0);
    if (id.isEmpty())
        return 0;
    const QSet<QString> opened = expandedSet(withExpanded(raw, id, true));
    const QSet<QString> closed = expandedSet(withExpanded(raw, id, false));
    QSet<QString> without = ids;
    without.remove(id);
    if (!opened.contains(id) || closed.contains(id) || closed != without || opened != (without | QSet<QString>{id}))
        std::abort();
    return 0;
}

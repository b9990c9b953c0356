// Whatever a shell reports as its folder, the path read from it is absolute, never longer than the
// reported path, and the same text when there was nothing to decode.
#include "app/AppState.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QString> path = kol::AppState::path(text);
    QString reported = text;
    if (reported.startsWith(QLatin1String("file://"))) {
        const qsizetype slash = reported.indexOf(QLatin1Char('/'), 7);
        reported = slash < 0 ? QString() : reported.mid(slash);
    }
    const bool absolute = reported.startsWith(QLatin1Char('/'));
    if (path.has_value() != absolute)
        std::abort();
    if (!path)
        return 0;
    if (!path->startsWith(QLatin1Char('/')) || path->size() > reported.size())
        std::abort();
    if (!reported.contains(QLatin1Char('%')) && *path != reported)
        std::abort();
    return 0;
}

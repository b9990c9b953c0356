// Journal entries, names and the reader's ignored-entry texts are written by other members: any
// payload must give a sentence that shows the author's and the item's names exactly as written,
// a caption for any time, and one ignored-entry line per departed name.
#include "team/TeamJournalTexts.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace kol;
using namespace kol::TeamJournalTexts;

namespace {

std::optional<QString> field(const QStringList& fields, int i)
{
    return i < fields.size() && !fields[i].isEmpty() ? std::optional<QString>(fields[i]) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 8192)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // A payload as stored when the bytes decode as one; otherwise fields split at U+001F: author,
    // action, name, target, role, platform, then the time from the first 8 bytes.
    const QStringList fields = QString::fromUtf8(bytes).split(QChar(0x1F));
    TeamJournalPayload payload;
    try {
        payload = TeamJournalPayload::decode(bytes);
    } catch (...) {
        payload.action = fields.value(1);
        payload.name = field(fields, 2);
        payload.targetName = field(fields, 3);
        payload.role = field(fields, 4);
        payload.platform = field(fields, 5);
        if (size >= 8)
            std::memcpy(&payload.time, data, 8);
    }
    const QString author = fields.value(0);
    const TeamJournalEntry entry{QStringLiteral("a0"), author, payload};

    const QList<TextRun> runs = sentence(entry);
    for (const TextRun& run : runs) {
        if (run.text.isEmpty())
            std::abort();
    }
    const QString shown = plainText(runs);
    if (!shown.startsWith(author))
        std::abort();
    if (!author.isEmpty() && !(runs.first().text == author || runs.first().text == author + QStringLiteral(" · ?")))
        std::abort();
    const bool itemAction = payload.action == QLatin1String("connect") || payload.action == QLatin1String("update");
    if (itemAction && !shown.endsWith(payload.name.value_or(QStringLiteral("?"))))
        std::abort();

    if (caption(entry, QTimeZone(QByteArrayLiteral("UTC"))).isEmpty())
        std::abort();

    const QStringList entries = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    const QStringList lines = ignoredAfterDepartureLines(entries);
    if (lines.isEmpty() || lines.size() > entries.size())
        std::abort();
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1String("Journal de ")))
            std::abort();
    }
    return 0;
}

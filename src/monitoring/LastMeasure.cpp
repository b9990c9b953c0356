/*
 * Builds a measure from raw disk and memory figures and converts it to and from JSON. The mount
 * point and the disk percentage stay together throughout: make() sets both, toJson() writes both
 * or neither, and fromJson() discards a lone half. Memory is independent of them, and the date is
 * required when reading.
 */
#include "monitoring/LastMeasure.h"

#include "model/Errors.h"
#include "model/Json.h"

#include <QTextBoundaryFinder>

namespace kol {

namespace {

// The first `count` grapheme clusters of a text.
QString firstCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // The finder reports -1 once the text has fewer clusters than asked for, so a short text
        // comes back whole.
        if (next < 0)
            return text;
        end = next;
        ++seen;
    }
    return text.left(end);
}

} // namespace

LastMeasure LastMeasure::make(const std::optional<Disk>& fullest, quint64 memUsedKB, quint64 memTotalKB,
                              const QDateTime& date)
{
    LastMeasure measure;
    measure.date = date;
    if (fullest) {
        measure.diskMount = firstCharacters(fullest->mount, maxMountLength);
        // Converting before adding keeps the sum from wrapping around in 64-bit integers. With 30
        // used and 10 available, the total is 40 and the result 75 %.
        const double total = double(fullest->usedKB) + double(fullest->availableKB);
        measure.diskPercent = total == 0 ? 0.0 : double(fullest->usedKB) / total * 100.0;
    }
    // A total of zero means that memory is unknown; the percentage then stays absent, which
    // differs from 0 %.
    if (memTotalKB != 0)
        measure.memoryPercent = double(memUsedKB) / double(memTotalKB) * 100.0;
    return measure;
}

nlohmann::json LastMeasure::toJson() const
{
    nlohmann::json object = nlohmann::json::object();
    object["date"] = json::date(date);
    if (diskMount && diskPercent) {
        object["diskMount"] = json::text(*diskMount);
        object["diskPercent"] = *diskPercent;
    }
    if (memoryPercent)
        object["memoryPercent"] = *memoryPercent;
    return object;
}

LastMeasure LastMeasure::fromJson(const nlohmann::json& object)
{
    json::requireObject(object, "mesure");
    LastMeasure measure;
    const std::optional<QDateTime> date = json::readDate(object, "date");
    // Without a date the measure is rejected as a whole, whereas absent percentages are accepted.
    if (!date)
        throw DecodeError(QStringLiteral("mesure sans date"));
    measure.date = *date;
    // The disk is written as a pair; half of it (a hand edit) is no disk, so that the measure
    // reads the same after its next save.
    measure.diskMount = json::readString(object, "diskMount");
    measure.diskPercent = json::readDouble(object, "diskPercent");
    if (!measure.diskMount || !measure.diskPercent) {
        measure.diskMount.reset();
        measure.diskPercent.reset();
    }
    measure.memoryPercent = json::readDouble(object, "memoryPercent");
    return measure;
}

} // namespace kol

#pragma once
// Turns what the user types into a terminal into macro steps: consecutive typing becomes one text
// step, and a pause of 600 ms or more between two chunks becomes a pause step, rounded to the
// nearest 100 ms and at most 10 s.

#include "terminal/macros/Macro.h"

#include <QByteArray>
#include <QDateTime>
#include <optional>

namespace kol {

struct MacroRecorder {
    static constexpr qint64 pauseThresholdMs = 600;
    static constexpr qint64 longestPauseMs = 10000;

    QList<MacroStep> steps;
    std::optional<QDateTime> lastEvent;

    // Adds one chunk of input received at `now`. An empty chunk changes nothing.
    void record(const QByteArray& bytes, const QDateTime& now);

    // The pause recorded for `elapsedMs` between two chunks: rounded half up to 100 ms, capped.
    static qint64 roundedPause(qint64 elapsedMs);
};

} // namespace kol

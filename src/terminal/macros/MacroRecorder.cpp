#include "terminal/macros/MacroRecorder.h"

#include <QString>
#include <limits>

namespace kol {

qint64 MacroRecorder::roundedPause(qint64 elapsedMs)
{
    if (elapsedMs >= std::numeric_limits<qint64>::max() - 50)
        return longestPauseMs;
    const qint64 tenths = (elapsedMs + 50) / 100;
    return tenths < longestPauseMs / 100 ? tenths * 100 : longestPauseMs;
}

void MacroRecorder::record(const QByteArray& bytes, const QDateTime& now)
{
    // Invalid UTF-8 comes out as U+FFFD rather than being dropped.
    const QString text = QString::fromUtf8(bytes);
    if (text.isEmpty())
        return;
    if (lastEvent) {
        const qint64 elapsed = lastEvent->msecsTo(now);
        if (elapsed >= pauseThresholdMs)
            steps.append(MacroStep::makeSleep(roundedPause(elapsed)));
    }
    lastEvent = now;
    if (!steps.isEmpty() && steps.last().kind == MacroStep::Kind::text)
        steps.last().text += text;
    else
        steps.append(MacroStep::makeText(text));
}

} // namespace kol

/*
 * Turns byte counts, durations and raw packet bytes into display text. The first two functions
 * pick a unit by comparing the value with fixed limits, largest or special case first; the dump
 * builds its lines sixteen bytes at a time.
 */
#include "tools/capture/CaptureFormat.h"

#include <QCoreApplication>
#include <QLocale>

namespace kol::CaptureFormat {

QString size(int64_t bytes)
{
    // The unit is picked before rounding, so 999 999 bytes shows as a thousand Ko and not as 1,0
    // Mo.
    if (bytes >= 1000000)
        return QCoreApplication::translate("PacketCaptureView", "%1 Mo").arg(QLocale().toString(double(bytes) / 1e6, 'f', 1));
    if (bytes >= 1000)
        return QCoreApplication::translate("PacketCaptureView", "%1 Ko").arg(QLocale().toString(double(bytes) / 1e3, 'f', 1));
    return QCoreApplication::translate("PacketCaptureView", "%1 o").arg(bytes);
}

QString duration(double seconds)
{
    // Written as a negation so that NaN lands here too and never reaches the integer conversion
    // below.
    if (!(seconds >= 1))
        return QCoreApplication::translate("PacketCaptureView", "moins d'une seconde");
    const int64_t s = int64_t(seconds);
    if (s < 60)
        return QCoreApplication::translate("PacketCaptureView", "%1 s").arg(s);
    // Fractions were dropped above: 65.9 becomes 65, shown as 1 min 5 s.
    return QCoreApplication::translate("PacketCaptureView", "%1 min %2 s").arg(s / 60).arg(s % 60);
}

QString hexDump(QByteArrayView bytes)
{
    static const char digits[] = "0123456789abcdef";
    QString text;
    for (qsizetype line = 0; line < bytes.size(); line += 16) {
        if (line)
            text += u'\n';
        text += QStringLiteral("%1").arg(line, 4, 16, QChar(u'0'));
        text += QLatin1String("  ");
        const qsizetype count = std::min<qsizetype>(16, bytes.size() - line);
        QString hex, ascii;
        for (qsizetype i = 0; i < count; ++i) {
            // Unsigned first: a negative char would give a negative index into digits.
            const uint8_t b = uint8_t(bytes[line + i]);
            if (i)
                hex += u' ';
            hex += QLatin1Char(digits[b >> 4]);
            hex += QLatin1Char(digits[b & 15]);
            ascii += (b >= 0x20 && b <= 0x7E) ? QChar(b) : QChar(u'.');
        }
        // Sixteen two-digit bytes and fifteen spaces make 47, so a short last line keeps its text
        // column aligned.
        text += hex.leftJustified(47, u' ');
        text += QLatin1String("  ");
        text += ascii;
    }
    return text;
}

} // namespace kol::CaptureFormat

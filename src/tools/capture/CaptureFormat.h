#pragma once
// The short texts the capture views show: byte counts, durations and the hexadecimal dump of a
// packet. Pure; any thread.

#include <QByteArrayView>
#include <QString>
#include <cstdint>

namespace kol::CaptureFormat {

// "512 o", "1,5 Ko", "2,0 Mo" in decimal units and the current locale's number form. The unit
// follows the exact count, so 999 999 bytes reads in Ko.
QString size(int64_t bytes);
// "moins d'une seconde", "42 s", "1 min 5 s" (whole seconds, no hours).
QString duration(double seconds);
// Lines of 16 bytes: offset, the bytes in hexadecimal padded to the width of 16, and the
// printable ASCII characters (others as "."), joined by line feeds.
QString hexDump(QByteArrayView bytes);

} // namespace kol::CaptureFormat

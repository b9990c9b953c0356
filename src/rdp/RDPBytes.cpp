/*
 * Decodes UTF-16LE text unit by unit, keeping valid surrogate pairs and replacing halves that have
 * no partner.
 */
#include "rdp/RDPBytes.h"

namespace kol::RDPBytes {

QString utf16LE(QByteArrayView data, qsizetype units)
{
    // Halving rounds down, so an odd trailing byte is ignored: 5 bytes hold at most 2 units.
    units = qMin(units, data.size() / 2);
    QString out;
    out.reserve(units);
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t u = u16(data, 2 * i);
        if (u == 0)
            break;
        if (QChar::isHighSurrogate(u)) {
            // Zero stands in past the end, so a trailing high surrogate counts as lone.
            const char16_t next = i + 1 < units ? u16(data, 2 * (i + 1)) : 0;
            if (QChar::isLowSurrogate(next)) {
                out.append(QChar(u));
                out.append(QChar(next));
                ++i;
                continue;
            }
            out.append(QChar(QChar::ReplacementCharacter));
        } else if (QChar::isLowSurrogate(u)) {
            out.append(QChar(QChar::ReplacementCharacter));
        } else {
            out.append(QChar(u));
        }
    }
    return out;
}

} // namespace kol::RDPBytes

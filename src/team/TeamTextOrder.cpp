#include "team/TeamTextOrder.h"

#include <QByteArray>

namespace kol::TeamTextOrder {

int compare(const QString& a, const QString& b)
{
    // UTF-8 bytes sort as their scalar values do; UTF-16 units would put U+E000–U+FFFF after the
    // supplementary planes.
    const QByteArray x = a.normalized(QString::NormalizationForm_C).toUtf8();
    const QByteArray y = b.normalized(QString::NormalizationForm_C).toUtf8();
    return x < y ? -1 : (y < x ? 1 : 0);
}

} // namespace kol::TeamTextOrder

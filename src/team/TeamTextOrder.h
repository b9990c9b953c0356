#pragma once
// The order of texts that the team views show in a fixed order on every computer: Unicode scalar
// values after canonical composition (NFC), so canonically equivalent texts are equal and no
// locale or platform collation takes part.

#include <QString>

namespace kol::TeamTextOrder {

// <0, 0 or >0.
int compare(const QString& a, const QString& b);
inline bool less(const QString& a, const QString& b) { return compare(a, b) < 0; }

} // namespace kol::TeamTextOrder

#pragma once
// How sync data compares texts, so that every device decides alike: equal under Unicode canonical
// equivalence, ordered by code points after canonical normalisation (plain byte order for the ASCII
// ids and type names, which is what nearly every comparison meets).

#include <QString>
#include <string_view>

namespace kol::SyncText {

bool equal(const QString& a, const QString& b);
bool equal(std::string_view utf8a, std::string_view utf8b);
// Negative, zero or positive as `a` sorts before, with or after `b`.
int compare(const QString& a, const QString& b);
// The same order in two steps, for sorting many texts: each is normalised once, then the normal
// forms are compared by code point.
QString normalized(const QString& text);
int compareNormalized(const QString& a, const QString& b);

} // namespace kol::SyncText

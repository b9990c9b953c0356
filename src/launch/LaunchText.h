#pragma once
// Small text helpers shared by the launch code and its neighbours.

#include "model/Text.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace kol {

// The list without repeats, each element kept at its first position.
template <typename List>
List uniqued(const List& list)
{
    List result;
    QSet<typename List::value_type> seen;
    for (const auto& item : list) {
        if (seen.contains(item))
            continue;
        seen.insert(item);
        result.push_back(item);
    }
    return result;
}


} // namespace kol

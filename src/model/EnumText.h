#pragma once
// Enumerations stored by a text raw value: toString(value) gives the raw value written,
// fromString<E>(text) the case of a raw value (compared exactly), allCases<E>() the cases in order.

#include <QList>
#include <QString>
#include <optional>

namespace kol {

template <typename E>
std::optional<E> fromString(const QString& text);

template <typename E>
const QList<E>& allCases();

} // namespace kol

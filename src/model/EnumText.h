#pragma once
// Enumerations stored by a text raw value: toString(value) gives the raw value written,
// fromString<E>(text) the case of a raw value (compared exactly), allCases<E>() the cases in order.
//
// An enumeration gets all three from one table: its header declares
//     const QList<EnumRow<E>>& enumRows(E);
// and its source file defines it, listing every case once with its raw value, in case order.
// The three functions below then work for it unchanged.

#include <QList>
#include <QString>
#include <concepts>
#include <optional>

namespace kol {

template <typename E>
struct EnumRow {
    E value;
    const char* raw;     // UTF-8
    bool earlier = false; // a raw value of earlier versions: read, never written nor listed
};

template <typename E>
concept TextEnum = requires(E e) {
    { enumRows(e) } -> std::same_as<const QList<EnumRow<E>>&>;
};

template <TextEnum E>
QString toString(E value)
{
    for (const EnumRow<E>& row : enumRows(value))
        if (row.value == value && !row.earlier)
            return QString::fromUtf8(row.raw);
    return {};
}

template <typename E>
std::optional<E> fromString(const QString& text)
{
    for (const EnumRow<E>& row : enumRows(E{}))
        if (text == QString::fromUtf8(row.raw))
            return row.value;
    return std::nullopt;
}

template <typename E>
const QList<E>& allCases()
{
    static const QList<E> cases = [] {
        QList<E> list;
        for (const EnumRow<E>& row : enumRows(E{}))
            if (!row.earlier)
                list.append(row.value);
        return list;
    }();
    return cases;
}

// The rows of a wider table whose entries carry the case and its raw value among other things.
template <typename E, typename Entry, std::size_t N>
QList<EnumRow<E>> enumRowsOf(const Entry (&table)[N], E Entry::*value, const char* Entry::*raw)
{
    QList<EnumRow<E>> rows;
    rows.reserve(qsizetype(N));
    for (const Entry& entry : table)
        rows.append(EnumRow<E>{entry.*value, entry.*raw, false});
    return rows;
}

} // namespace kol

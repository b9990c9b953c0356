#include "crypto/SyncText.h"

namespace kol::SyncText {

// Below U+0300 no character has a canonical decomposition or combines with its neighbour, so such
// texts are already in normal form.
static bool isNormalFast(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x300)
            return false;
    return true;
}

QString normalized(const QString& text)
{
    return isNormalFast(text) ? text : text.normalized(QString::NormalizationForm_C);
}

bool equal(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    if (isNormalFast(a) && isNormalFast(b))
        return false;
    return normalized(a) == normalized(b);
}

static bool isAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool equal(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    if (isAscii(a) && isAscii(b))
        return false;
    return equal(QString::fromUtf8(a.data(), qsizetype(a.size())), QString::fromUtf8(b.data(), qsizetype(b.size())));
}

// UTF-16 order differs from code point order only where a surrogate meets a unit of U+E000 to
// U+FFFF: moving the surrogates above that range restores code point order.
static char32_t orderKey(char16_t unit)
{
    if (unit >= 0xD800 && unit < 0xE000)
        return char32_t(unit) + 0x2000;
    if (unit >= 0xE000)
        return char32_t(unit) - 0x800;
    return unit;
}

int compare(const QString& a, const QString& b) { return compareNormalized(normalized(a), normalized(b)); }

int compareNormalized(const QString& na, const QString& nb)
{
    const qsizetype n = std::min(na.size(), nb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = na[i].unicode(), y = nb[i].unicode();
        if (x != y)
            return orderKey(x) < orderKey(y) ? -1 : 1;
    }
    return na.size() < nb.size() ? -1 : (na.size() > nb.size() ? 1 : 0);
}

} // namespace kol::SyncText

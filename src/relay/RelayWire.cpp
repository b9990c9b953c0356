/*
 * Stateless helpers that check text received from outside before it is used as a date, tag or
 * name. In parseDate and strippedETag unusable input comes back as an absent value, so callers
 * test the result.
 */
#include "relay/RelayWire.h"

#include "model/Json.h"

#include "crypto/Sha256.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace kol::RelayWire {

std::optional<QDateTime> parseDate(const QString& text)
{
    // Qt's own ISO reader is laxer: it takes a bare date, and reads a time without an offset as
    // local time. The pattern shuts out both first.
    static const QRegularExpression shape(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$)"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    QString normalized = text;
    // Qt reads at most milliseconds: further digits of the fraction are dropped.
    static const QRegularExpression longFraction(QStringLiteral(R"((\.\d{3})\d+)"));
    // Digits are cut, not rounded: ".123987Z" becomes ".123Z". A fraction of three digits or fewer
    // does not match and stays as it is.
    normalized.replace(longFraction, QStringLiteral("\\1"));
    const QDateTime date = QDateTime::fromString(normalized, Qt::ISODateWithMs);
    // The pattern only counts digits, so month 13 gets this far and is refused here.
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

QString sha256Hex(QByteArrayView data)
{
    Sha256 digest;
    digest.add(data);
    return digest.hex();
}

bool isLowerHex(const QString& text, qsizetype length)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

std::optional<QByteArray> strippedETag(const std::optional<QByteArray>& header)
{
    if (!header)
        return std::nullopt;
    QByteArray text = *header;
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    // Tested before the prefix goes: blanks alone are absent, but a bare "W/" yields an empty
    // value that is present.
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith("W/"))
        text.remove(0, 2);
    return text;
}

std::optional<QString> errorCode(const QByteArray& body)
{
    return json::stringMemberOf(body, "error");
}

} // namespace kol::RelayWire

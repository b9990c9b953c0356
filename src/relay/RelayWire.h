#pragma once
// Small readers shared by the sync and team box clients: relay dates, digests, hex names and the
// error code of a refusal.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <optional>

namespace kol::RelayWire {

// An internet date-time ("2026-01-01T10:00:00Z", with or without a fraction of a second, with "Z"
// or an offset); anything else, a bare date included, is absent.
std::optional<QDateTime> parseDate(const QString& text);
// The lower-case hexadecimal SHA-256 of `data` (64 characters); Sha256 gives the same digest over
// bytes given piece by piece.
QString sha256Hex(QByteArrayView data);

// Exactly `length` characters, each 0-9 or a-f.
bool isLowerHex(const QString& text, qsizetype length);
// An ETag header without the spaces and tabs around it and without a leading weak prefix "W/";
// absent when nothing is left before the prefix is removed. Quotes are each client's business.
std::optional<QByteArray> strippedETag(const std::optional<QByteArray>& header);
// The "error" text of a JSON object body, absent when the body is not such an object.
std::optional<QString> errorCode(const QByteArray& body);

} // namespace kol::RelayWire

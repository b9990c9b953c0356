#pragma once
// The check that makes an update feed believable: the reply's "X-Kolvenmark-Signature" header holds
// the standard base64 text of a 64-byte Ed25519 signature, made with the maker's key over the body
// exactly as received.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>

namespace kol::FeedSignature {

inline constexpr char headerName[] = "X-Kolvenmark-Signature";

// The header's value, its name compared without regard to case; absent when there is none.
std::optional<QByteArray> header(const QList<QPair<QByteArray, QByteArray>>& headers);

// The 64 signature bytes of a header value: the original base64 alphabet with padding, nothing
// ignored (no space, no line break), the whole text consumed. Absent otherwise.
std::optional<QByteArray> decode(const QByteArray& value);

// True when `signature` (the header's value) verifies over `body` with the 32-byte public key.
// A missing key, a key of another length or an undecodable value never verify.
bool verify(const std::optional<QByteArray>& signature, const QByteArray& body, const std::optional<QByteArray>& key);

} // namespace kol::FeedSignature

#pragma once
// The published feed as one file, "updates.json.signed": the base64 signature on its first line,
// then the document byte for byte. The maker's tool writes it by one rename, so the service never
// reads a document with the signature of another, as it could from two files replaced one after
// the other.

#include <optional>
#include <string>
#include <utility>

namespace kol::relay::SignedFeed {

inline constexpr char fileName[] = "updates.json.signed";

inline std::string join(const std::string& signature, const std::string& body)
{
    return signature + "\n" + body;
}

// The signature line and the document; absent when there is no line break.
inline std::optional<std::pair<std::string, std::string>> split(const std::string& text)
{
    const auto cut = text.find('\n');
    if (cut == std::string::npos)
        return std::nullopt;
    return std::pair{text.substr(0, cut), text.substr(cut + 1)};
}

} // namespace kol::relay::SignedFeed

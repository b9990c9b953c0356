#pragma once
// The kinds of coloured range the syntax highlighter produces; the editor palette gives each a colour.

#include <array>
#include <optional>

namespace kol {

enum class TokenKind { comment, string, keyword, number, type, variable, property, function, tag, attribute, error, warning };

inline constexpr int tokenKindCount = 12;

inline constexpr std::array<TokenKind, tokenKindCount> allTokenKinds{
    TokenKind::comment, TokenKind::string,   TokenKind::keyword,  TokenKind::number,
    TokenKind::type,    TokenKind::variable, TokenKind::property, TokenKind::function,
    TokenKind::tag,     TokenKind::attribute, TokenKind::error,   TokenKind::warning};

// Raw values 0 to 11 in declaration order; anything else is no kind.
inline std::optional<TokenKind> tokenKindFromRaw(int raw)
{
    if (raw < 0 || raw >= tokenKindCount)
        return std::nullopt;
    return TokenKind(raw);
}

} // namespace kol

#pragma once
// The editor's built-in languages: their tables, the choice of a language for a file, and the
// scan that turns a text into coloured ranges. Matching runs on ICU regular expressions over the
// text's UTF-16 units, so token ranges are UTF-16 offsets like every other editor position.

#include "editor/TokenKind.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>
#include <utility>

struct URegularExpression;

namespace kol {

// A compiled expression, shared read-only: every scan matches with its own clone.
class SyntaxRegex {
public:
    SyntaxRegex() = default;
    // Line anchors always; a pattern that does not compile becomes "(?!)" (matches nothing).
    static SyntaxRegex compile(const QString& pattern, bool caseInsensitive = false);

    bool compiledAsWritten() const { return asWritten; }
    const URegularExpression* get() const { return regex.get(); }

private:
    std::shared_ptr<URegularExpression> regex;
    bool asWritten = false;
};

struct SyntaxToken {
    qint64 location = 0; // UTF-16 units in the whole text
    qint64 length = 0;
    TokenKind kind = TokenKind::comment;

    friend bool operator==(const SyntaxToken&, const SyntaxToken&) = default;
};

struct SyntaxRule {
    SyntaxRegex regex;
    int group = 0; // 0: the whole match
    TokenKind kind = TokenKind::comment;
    // May colour text already claimed by a string or an earlier rule (never a comment), and
    // claims nothing itself.
    bool insideStrings = false;
};

struct SyntaxLanguage {
    QString id;
    QString name;
    std::optional<SyntaxRegex> scanner; // the alternatives joined, one capture group each
    QList<TokenKind> scannerKinds;
    QList<SyntaxRule> rules;
    std::optional<QString> lineComment;
};

struct SyntaxRange {
    qint64 location = 0;
    qint64 length = 0;
};

namespace EditorSyntax {

// (id, display name) in menu order.
const QList<std::pair<QString, QString>>& all();
// "Texte brut" for an unknown id.
QString name(const QString& id);
QString detect(const QString& fileName, const QString& path, const QString& firstLine);
// Built once per id and process, under one lock; unknown ids give the "text" language.
const SyntaxLanguage& language(const QString& id);

} // namespace EditorSyntax

namespace SyntaxHighlighter {

// Lines longer than this many units are never coloured.
inline constexpr qint64 longestColouredLine = 2000;
// ICU work units (each some thousands of matcher steps) one search may take before it gives up;
// a pattern that backtracks badly on some line loses its remaining tokens in that segment only.
inline constexpr int32_t searchTimeLimit = 1000;

// Scanner tokens in text order, then each rule's tokens, rule after rule; later ones win.
QList<SyntaxToken> tokens(QStringView text, const SyntaxLanguage& language, std::optional<SyntaxRange> range = {});

// The segments of `range` that are coloured: runs of lines of at most 2000 units (absolute offsets).
QList<SyntaxRange> segments(QStringView text, SyntaxRange range);

} // namespace SyntaxHighlighter

} // namespace kol

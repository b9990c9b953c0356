#pragma once
// Completions of the command line being typed: from the command history (scored by use, recency,
// host and the command before), from the names of the shell's current directory (shell-escaped),
// and from a fixed list of common administration commands. Pure functions, no state.

#include "terminal/autocomplete/CommandHistory.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kol {

struct Suggestion {
    enum class Source { history, path, builtin };
    QString line;
    Source source = Source::history;
    double score = 0;
    friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

struct PathCandidate {
    QString name;
    bool isDirectory = false;
    friend bool operator==(const PathCandidate&, const PathCandidate&) = default;
};

struct SuggestionContext {
    QString host;
    std::optional<QString> previousCommand;
    QDateTime now;
    QList<PathCandidate> pathCandidates;
};

namespace SuggestionEngine {

QList<Suggestion> suggest(const QString& input, const QList<HistoryEntry>& history,
                          const SuggestionContext& context, int limit);
// Up to 8 complete command lines that complete the last word of `input` with a directory entry.
QStringList pathSuggestions(const QString& input, const QList<PathCandidate>& candidates);
// No control character (U+0000–U+001F, U+007F–U+009F).
bool isPlainName(const QString& text);
const QStringList& builtins();
// A backslash before each of the shell's special characters.
QString escape(const QString& name);
double historyScore(const HistoryEntry& entry, const SuggestionContext& context);

} // namespace SuggestionEngine

} // namespace kol

#pragma once
// The text editor's preferences, kept by the application settings as JSON under "editorOptions".

#include "model/EnumText.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace kol {

enum class EditorTheme { automatic, light, dark, monokai, dracula, solarizedLight, solarizedDark };

// Raw values are the case names ("auto" for automatic).
// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<EditorTheme>>& enumRows(EditorTheme);

// The monospaced family of the editor and the terminals until the user picks one: installed with
// the application's fonts package on every Debian desktop.
inline const QString defaultFontName = QStringLiteral("DejaVu Sans Mono");

struct EditorOptions {
    EditorTheme theme = EditorTheme::automatic;
    QString fontName = defaultFontName;
    double fontSize = 13;
    qint64 tabWidth = 4;
    bool insertSpaces = true;
    bool autoIndent = true;
    bool wordWrap = false;
    bool lineNumbers = true;
    bool highlightCurrentLine = true;
    bool syntaxHighlighting = true;
    bool trimTrailingWhitespaceOnSave = false;
    bool ensureFinalNewlineOnSave = false;

    friend bool operator==(const EditorOptions&, const EditorOptions&) = default;

    // All twelve keys, always.
    nlohmann::json toJson() const;
    // Key by key: a missing, null or mistyped key (or a theme that names none) takes its default.
    // Only a value that is not an object throws DecodeError.
    static EditorOptions fromJson(const nlohmann::json& json);

    QByteArray toJsonBytes() const;
    static std::optional<EditorOptions> fromJsonBytes(const QByteArray& bytes);
};

} // namespace kol

/*
 * Converts the editor's preferences to and from JSON, as a value or as compact bytes. Reading
 * starts from a default-constructed EditorOptions and overwrites only the fields whose JSON has
 * the right type, so the defaults live in the struct alone. The byte form checks the shape before
 * it calls fromJson and reports bad input as none instead of throwing.
 */
#include "model/EditorOptions.h"

#include "model/Errors.h"
#include "model/Json.h"

#include <QCoreApplication>

namespace kol {

const QList<EnumRow<EditorTheme>>& enumRows(EditorTheme)
{
    // Built once, on the first call; the returned reference stays valid for the rest of the
    // program.
    static const QList<EnumRow<EditorTheme>> rows = {
        {EditorTheme::automatic, "auto"},
        {EditorTheme::light, "light"},
        {EditorTheme::dark, "dark"},
        {EditorTheme::monokai, "monokai"},
        {EditorTheme::dracula, "dracula"},
        {EditorTheme::solarizedLight, "solarizedLight"},
        {EditorTheme::solarizedDark, "solarizedDark"},
    };
    return rows;
}

nlohmann::json EditorOptions::toJson() const
{
    nlohmann::json j = nlohmann::json::object();
    j["theme"] = toString(theme).toStdString();
    j["fontName"] = fontName.toStdString();
    j["fontSize"] = fontSize;
    j["tabWidth"] = tabWidth;
    j["insertSpaces"] = insertSpaces;
    j["autoIndent"] = autoIndent;
    j["wordWrap"] = wordWrap;
    j["lineNumbers"] = lineNumbers;
    j["highlightCurrentLine"] = highlightCurrentLine;
    j["syntaxHighlighting"] = syntaxHighlighting;
    j["trimTrailingWhitespaceOnSave"] = trimTrailingWhitespaceOnSave;
    j["ensureFinalNewlineOnSave"] = ensureFinalNewlineOnSave;
    return j;
}

EditorOptions EditorOptions::fromJson(const nlohmann::json& json)
{
    if (!json.is_object())
        throw DecodeError(QCoreApplication::translate("EditorOptions", "Options de l'éditeur illisibles."));
    EditorOptions o;
    // None covers both a missing key and one of another type, so the callers need a single test to
    // keep the default.
    auto text = [&](const char* key) -> std::optional<QString> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            return std::nullopt;
        return json::toQString(it->get<std::string>());
    };
    // A number does not count as a flag: "wordWrap": 1 leaves the field at false.
    auto flag = [&](const char* key, bool& field) {
        auto it = json.find(key);
        if (it != json.end() && it->is_boolean())
            field = it->get<bool>();
    };
    if (auto t = text("theme"))
        o.theme = fromString<EditorTheme>(*t).value_or(EditorTheme::automatic);
    if (auto f = text("fontName"))
        o.fontName = *f;
    // Integers pass this test too, so 14 is read as 14.0.
    if (auto it = json.find("fontSize"); it != json.end() && it->is_number())
        o.fontSize = it->get<double>();
    // No type test is needed here: when exactInt64 gives nothing, the width stays at its default
    // of 4.
    if (auto it = json.find("tabWidth"); it != json.end())
        o.tabWidth = json::exactInt64(*it).value_or(o.tabWidth);
    flag("insertSpaces", o.insertSpaces);
    flag("autoIndent", o.autoIndent);
    flag("wordWrap", o.wordWrap);
    flag("lineNumbers", o.lineNumbers);
    flag("highlightCurrentLine", o.highlightCurrentLine);
    flag("syntaxHighlighting", o.syntaxHighlighting);
    flag("trimTrailingWhitespaceOnSave", o.trimTrailingWhitespaceOnSave);
    flag("ensureFinalNewlineOnSave", o.ensureFinalNewlineOnSave);
    return o;
}

QByteArray EditorOptions::toJsonBytes() const { return QByteArray::fromStdString(toJson().dump()); }

std::optional<EditorOptions> EditorOptions::fromJsonBytes(const QByteArray& bytes)
{
    // The final false turns parse exceptions off: malformed or empty bytes give a discarded value,
    // tested next. Passing both ends means that no terminating zero is relied on.
    const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return fromJson(json);
}

} // namespace kol

/*
 * Converts macros between their in-memory form and JSON, and prepares their text for display.
 * Reading is strict: required refuses an absent key, present refuses a value that could not be
 * read, and either error abandons the whole macro. Writing emits the same keys that reading
 * demands, so the two directions have to change together. The hashes cover the stored fields and
 * the order of the steps.
 */
#include "terminal/macros/Macro.h"

#include "model/Json.h"

#include <QCoreApplication>
#include <QHashFunctions>

namespace kol {

namespace {

// Every key of a stored macro is required: a file that lacks one is refused whole.
const json::Json& required(const json::Json& object, const char* key)
{
    const json::Json* value = json::member(object, key);
    if (!value)
        throw DecodeError(QCoreApplication::translate("Macro", "Donnée illisible : la clé « %1 » est absente.")
                              .arg(QString::fromLatin1(key)));
    return *value;
}

template <typename T>
T present(const std::optional<T>& value, const char* key)
{
    // Relies on failMember not returning, as the optional is dereferenced right after.
    if (!value)
        json::failMember(key);
    return *value;
}

} // namespace

const QList<EnumRow<MacroStep::Kind>>& enumRows(MacroStep::Kind)
{
    // These names are the spelling used in stored macros; renaming one would make existing files
    // unreadable. The parameter just selects the overload.
    static const QList<EnumRow<MacroStep::Kind>> rows = {{MacroStep::Kind::text, "text"}, {MacroStep::Kind::sleep, "sleep"}};
    return rows;
}

MacroStep MacroStep::makeText(const QString& text)
{
    MacroStep step;
    step.kind = Kind::text;
    step.text = text;
    return step;
}

MacroStep MacroStep::makeSleep(qint64 milliseconds)
{
    MacroStep step;
    step.kind = Kind::sleep;
    step.milliseconds = milliseconds;
    return step;
}

// For display only, since the result can't be turned back: a typed "^C" looks the same as the
// control character.
QString MacroStep::readable(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    // Going by code points keeps characters outside the basic plane in one piece.
    for (const char32_t scalar : text.toUcs4()) {
        switch (scalar) {
        case 0x09: shown += QChar(0x21E5); break;
        case 0x0A: shown += QChar(0x21B5); break;
        case 0x0D: shown += QChar(0x23CE); break;
        case 0x1B: shown += QChar(0x238B); break;
        case 0x7F: shown += QChar(0x232B); break;
        default:
            if (scalar < 0x20) {
                shown += QLatin1Char('^');
                // Adding 0x40 gives the usual caret letter: 0x03 becomes 0x43, shown as "^C".
                shown += QChar(char16_t(scalar + 0x40));
            } else {
                shown += QString::fromUcs4(&scalar, 1);
            }
        }
    }
    return shown;
}

// All four keys are needed whatever the kind, so a sleep step must carry a text and a text step
// its milliseconds.
MacroStep MacroStep::fromJson(const nlohmann::json& value)
{
    json::requireObject(value, "steps");
    MacroStep step;
    required(value, "id");
    step.id = present(json::readUuid(value, "id"), "id");
    required(value, "kind");
    const std::optional<Kind> kind = fromString<Kind>(present(json::readString(value, "kind"), "kind"));
    if (!kind)
        json::failMember("kind");
    step.kind = *kind;
    required(value, "milliseconds");
    step.milliseconds = present(json::readInt64(value, "milliseconds"), "milliseconds");
    required(value, "text");
    step.text = present(json::readString(value, "text"), "text");
    return step;
}

nlohmann::json MacroStep::toJson() const
{
    return nlohmann::json{{"id", json::uuid(id)},
                          {"kind", json::text(toString(kind))},
                          {"milliseconds", milliseconds},
                          {"text", json::text(text)}};
}

Macro Macro::fromJson(const nlohmann::json& value)
{
    json::requireObject(value, "macro");
    Macro macro;
    required(value, "id");
    macro.id = present(json::readUuid(value, "id"), "id");
    required(value, "name");
    macro.name = present(json::readString(value, "name"), "name");
    const json::Json& steps = required(value, "steps");
    // An empty array is accepted and gives a macro without steps.
    if (!steps.is_array())
        json::failMember("steps");
    macro.steps.reserve(qsizetype(steps.size()));
    for (const json::Json& step : steps)
        macro.steps.append(MacroStep::fromJson(step));
    return macro;
}

nlohmann::json Macro::toJson() const
{
    nlohmann::json steps = nlohmann::json::array();
    // The local array hides the member of the same name, hence this->steps.
    for (const MacroStep& step : this->steps)
        steps.push_back(step.toJson());
    return nlohmann::json{{"id", json::uuid(id)}, {"name", json::text(name)}, {"steps", std::move(steps)}};
}

size_t qHash(const MacroStep& step, size_t seed)
{
    return qHashMulti(seed, step.id, int(step.kind), step.text, step.milliseconds);
}

size_t qHash(const Macro& macro, size_t seed)
{
    size_t hash = qHashMulti(seed, macro.id, macro.name);
    // Each step is hashed with the previous result as its seed, which makes the order of the steps
    // count.
    for (const MacroStep& step : macro.steps)
        hash = qHash(step, hash);
    return hash;
}

QString stepCountText(qsizetype count)
{
    // French keeps the singular for zero: "0 étape", "1 étape", "2 étapes".
    return QCoreApplication::translate("Macro", "%1 étape%2").arg(count).arg(count > 1 ? QStringLiteral("s") : QString());
}

} // namespace kol

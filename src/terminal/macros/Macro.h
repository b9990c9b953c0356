#pragma once
// A terminal macro: a named list of steps that type text into a terminal and wait between pieces
// of text. Stored in macros.json and read and replaced by synchronisation.

#include "model/EnumText.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>

namespace kol {

struct MacroStep {
    enum class Kind { text, sleep };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::text;
    QString text;           // for a text step, the exact characters to send; empty for a pause
    qint64 milliseconds = 0; // for a pause, its length; 0 for a text step

    static MacroStep makeText(const QString& text);
    static MacroStep makeSleep(qint64 milliseconds);

    // The display form of a step's text: control characters as visible symbols (⏎ ⇥ ↵ ⎋ ⌫ ^C).
    static QString readable(const QString& text);

    static MacroStep fromJson(const nlohmann::json& value); // throws DecodeError
    nlohmann::json toJson() const;

    friend bool operator==(const MacroStep&, const MacroStep&) = default;
};

// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<MacroStep::Kind>>& enumRows(MacroStep::Kind);

struct Macro {
    QUuid id = QUuid::createUuid();
    QString name;
    QList<MacroStep> steps;

    static Macro fromJson(const nlohmann::json& value); // throws DecodeError
    nlohmann::json toJson() const;

    friend bool operator==(const Macro&, const Macro&) = default;
};

// "1 étape", "3 étapes": the plural from two steps on, as French counts.
QString stepCountText(qsizetype count);

size_t qHash(const MacroStep& step, size_t seed = 0);
size_t qHash(const Macro& macro, size_t seed = 0);

} // namespace kol

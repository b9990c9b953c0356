#pragma once
// How remote files are opened: one default for every file and rules per kind of file. Kept by the
// application settings as JSON under "fileOpenPolicy".

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace kol {

struct FileOpenChoice {
    enum class Kind { builtIn, system, app };
    Kind kind = Kind::builtIn;
    std::optional<QString> appPath; // the chosen program, for app

    friend bool operator==(const FileOpenChoice&, const FileOpenChoice&) = default;

    static FileOpenChoice builtIn() { return {Kind::builtIn, std::nullopt}; }
    static FileOpenChoice system() { return {Kind::system, std::nullopt}; }
    static FileOpenChoice app(const QString& path) { return {Kind::app, path}; }

    // "Éditeur de Kolvenmark", "Application par défaut du système", the application's name (its
    // desktop entry's Name, else the file name without ".desktop"), or "Application" without a path.
    QString label() const;
    // The built-in editor and the system's program always; an application while its file exists.
    bool isUsable() const;

    // {"kind": raw value, "appPath": only when present}.
    nlohmann::json toJson() const;
    // Throws DecodeError for a missing or unknown kind, or an appPath that is not text.
    static FileOpenChoice fromJson(const nlohmann::json& json);
};

QString toString(FileOpenChoice::Kind kind);

struct FileOpenPolicy {
    FileOpenChoice defaultChoice;
    bool hasChosen = false;
    QMap<QString, FileOpenChoice> rules; // "ext:<extension>" or "name:<file name>", lower case

    friend bool operator==(const FileOpenPolicy&, const FileOpenPolicy&) = default;

    // Writes "defaultChoice", "hasChosen" and "rules".
    nlohmann::json toJson() const;
    // Field by field: an unreadable default is the built-in editor, one unreadable rule empties
    // the rules, and without "hasChosen" the policy counts as chosen when it has rules or when the
    // earlier "askOnFirstOpen" is false. Only a value that is not an object throws DecodeError.
    static FileOpenPolicy fromJson(const nlohmann::json& json);

    QByteArray toJsonBytes() const;
    static std::optional<FileOpenPolicy> fromJsonBytes(const QByteArray& bytes);

    // The usable rule of the file's kind, else (once the user has chosen) the usable default or
    // the built-in editor; none while the user must still be asked.
    std::optional<FileOpenChoice> choice(const QString& fileName) const;
    // "ext:" and the lower-cased extension; "name:" and the lower-cased name when there is none
    // (no dot, a leading dot only, or nothing after the last dot).
    static QString key(const QString& fileName);
    // The extension as the rule keys see it, lower-cased; empty when there is none.
    static QString extension(const QString& fileName);
    // True when the system's program for this file may run commands from it: no extension (dots
    // and spaces at either end ignored), or one outside the plain documents, images, media and
    // archives.
    static bool canRunCommands(const QString& fileName);
    static const QSet<QString>& safeExtensions();
};

} // namespace kol

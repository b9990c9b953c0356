#pragma once
// How remote files are opened: one default for every file and rules per kind of file. Kept by the
// application settings as JSON under "fileOpenPolicy".

#include <QByteArray>
#include <QMap>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace kol {

struct FileOpenChoice {
    enum class Kind { builtIn, system, app };
    Kind kind = Kind::builtIn;
    std::optional<QString> appPath; // the chosen program, for app

    friend bool operator==(const FileOpenChoice&, const FileOpenChoice&) = default;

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
};

} // namespace kol

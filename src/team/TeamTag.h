#pragma once
// Tags of the team rows of the sessions sidebar: "team:f:<folder>", "team:d:<folder>:<path>" and
// "team:s:<folder>:<session id>". Folder ids hold no ":"; a subfolder path is taken whole.

#include <QString>
#include <QUuid>
#include <optional>
#include <variant>

namespace kol::TeamTag {

struct Folder {
    QString folder;
    friend bool operator==(const Folder&, const Folder&) = default;
};
struct Subfolder {
    QString folder;
    QString path;
    friend bool operator==(const Subfolder&, const Subfolder&) = default;
};
struct SharedSession {
    QString folder;
    QUuid id;
    friend bool operator==(const SharedSession&, const SharedSession&) = default;
};
using Kind = std::variant<Folder, Subfolder, SharedSession>;

std::optional<Kind> parse(const QString& tag);

} // namespace kol::TeamTag

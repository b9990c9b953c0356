#pragma once
// What a row of the sessions sidebar designates. Every row carries a text tag:
//   a session in the tree     its upper-case UUID text
//   a favourite session       "fav:" + the UUID text
//   a folder                  "folder:" + its "/"-separated path ("" is the top level)
//   the "Mes sessions" title  "root"
//   a team row                anything beginning with "team:" (see team/TeamTag.h)
// Selection, menus, expansion and drag and drop all work on these tags.

#include "model/Session.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <type_traits>
#include <variant>

namespace kol {

struct SidebarTarget {
    struct SessionTarget {
        QUuid id;
        friend bool operator==(const SessionTarget&, const SessionTarget&) = default;
    };
    // Several sessions selected together; only the panel builds it, never a tag.
    struct Selection {
        QList<QUuid> ids;
        friend bool operator==(const Selection&, const Selection&) = default;
    };
    struct Folder {
        QString path;
        friend bool operator==(const Folder&, const Folder&) = default;
    };
    struct Team {
        QString tag;
        friend bool operator==(const Team&, const Team&) = default;
    };
    struct Background {
        friend bool operator==(const Background&, const Background&) = default;
    };
    using Value = std::variant<SessionTarget, Selection, Folder, Team, Background>;

    Value value = Background{};

    SidebarTarget() = default;
    template <typename Alternative>
        requires std::is_constructible_v<Value, Alternative>
    SidebarTarget(Alternative v) : value(std::move(v)) {}
    // Never fails: an absent, empty or unreadable tag is the background.
    static SidebarTarget fromTag(const std::optional<QString>& tag);

    friend bool operator==(const SidebarTarget&, const SidebarTarget&) = default;
};

namespace SidebarSelection {

// The ids of the sessions designated by the selected tags, each once, in the order of `order`;
// tags of other rows and ids without a stored session are left out.
QList<QUuid> sessionIDs(const QSet<QString>& selection, const QList<Session>& order);
// The text dragged with a session row: the whole selection when the row is part of it, else the
// row alone; upper-case UUID texts joined by a line feed.
QString dragPayload(const QUuid& id, const QList<QUuid>& selected);
// The pieces of the dropped texts, split at every newline (CR LF counts as one), empty pieces
// dropped; nothing is trimmed or checked (the store ignores what is not a session id).
QStringList droppedIDs(const QStringList& items);

} // namespace SidebarSelection

namespace SidebarExpansion {

// Expanded folder tags after the folder `from` became `to`: the folder and its subfolders follow.
QSet<QString> moved(const QSet<QString>& expanded, const QString& from, const QString& to);
// Expanded folder tags after the folder `path` was deleted and its content moved up to its parent.
QSet<QString> deleted(const QSet<QString>& expanded, const QString& path);

// The stored form: tags sorted, joined by line feeds; reading drops empty lines.
QSet<QString> read(const QString& raw);
QString write(const QSet<QString>& expanded);

} // namespace SidebarExpansion

} // namespace kol

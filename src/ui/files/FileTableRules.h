#pragma once
// What the remote file table shows and what its clicks, keys, menus and drops mean, as plain
// functions over the pane's model values: the table widget only applies them.

#include "files/SFTPDrag.h"
#include "files/SFTPWire.h"
#include "model/FileOpenPolicy.h"

#include <QColor>
#include <QObject>
#include <QKeyCombination>
#include <QPalette>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

namespace kol {

// One row of the table: the ".." row (its payload is the parent folder) or an entry.
struct SFTPRow {
    struct Parent {
        QString path;
        bool operator==(const Parent&) const = default;
    };
    std::variant<Parent, SFTPEntry> value;

    bool operator==(const SFTPRow&) const = default;
    bool isParent() const { return std::holds_alternative<Parent>(value); }
    const SFTPEntry* entry() const { return std::get_if<SFTPEntry>(&value); }
};

// The callbacks the pane gives the table.
struct SFTPTableActions {
    std::function<void(const SFTPEntry&)> open;
    std::function<void(const SFTPEntry&, const FileOpenChoice&)> openWith;
    std::function<void(const SFTPEntry&)> openWithOther;
    std::function<void()> goUp;
    std::function<void(const std::vector<SFTPEntry>&)> download;
    std::function<void(const SFTPEntry&)> rename;
    std::function<void(const std::vector<SFTPEntry>&)> permissions;
    std::function<void(const std::vector<SFTPEntry>&)> copyPath;
    std::function<void(const std::vector<SFTPEntry>&)> remove;
    std::function<void()> upload;
    std::function<void()> newFolder;
    std::function<void()> newFile;
    // Only for panes whose server makes time-limited links (S3).
    std::function<void(const SFTPEntry&)> presign;
};

namespace FileTableRules {

// No ".." row at "/" or with an empty path; otherwise ".." (leading to the parent folder), then
// the entries in the order given.
std::vector<SFTPRow> rows(const QString& path, const std::vector<SFTPEntry>& entries);

// The size column: empty for folders, links to folders and entries without a size.
QString sizeText(const SFTPEntry& entry);
// Amber for folders and links to folders, teal for other links, else the secondary text colour.
QColor tint(const SFTPEntry& entry, const QPalette& palette);

// Keys of the table.
enum class KeyCommand { none, openSelection, remove, goUp };
// Return, Enter and Ctrl+Down open; Backspace (alone or with Ctrl) and Delete remove; Ctrl+Up goes
// up. Only Shift, Ctrl, Alt and Meta count as modifiers.
KeyCommand keyCommand(QKeyCombination key);

// The context menu, rebuilt at every opening.
enum class MenuCommand {
    none, open, openBuiltIn, openSystem, openOther, download, cut, copy, paste, rename, permissions, copyPath,
    presign, remove, upload, newFolder, newFile, refresh,
};
struct MenuItem {
    MenuCommand command = MenuCommand::none; // none: a separator, or the "Ouvrir avec" submenu
    QString title;
    bool enabled = true;
    std::vector<MenuItem> submenu;
    bool isSeparator() const { return command == MenuCommand::none && submenu.empty(); }
};
struct MenuContext {
    std::vector<SFTPEntry> selection;
    QString protocolName;
    QString path;
    bool canPaste = false;
    bool canPresign = false;
};
std::vector<MenuItem> menu(const MenuContext& context);

// Where a drop goes: onto a folder row (or "..") into that folder, anywhere else into the folder
// shown; `row` is the row to highlight, none for the whole table.
struct DropTarget {
    QString path;
    std::optional<int> row;
    bool operator==(const DropTarget&) const = default;
};
DropTarget dropTarget(const std::vector<SFTPRow>& rows, const QString& path, int row, bool onRow);

enum class DropAction { none, copy, move };
// The action a drag over the table gets. Without our own record, local files are copied
// (uploaded); with it, only entries of this pane and of the folder shown move (or copy with Ctrl)
// into another folder that is not one of them.
DropAction validateDrop(const std::optional<SFTPDrag::Payload>& payload, bool hasLocalFiles, const QUuid& modelID,
                        const QString& path, const DropTarget& target, bool copyModifier);
// What a drop of our own record does: copy when the source cannot move or Ctrl is held.
DropAction dropOperation(bool sourceAllowsMove, bool copyModifier);

} // namespace FileTableRules

} // namespace kol

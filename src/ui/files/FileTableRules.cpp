/*
 * Decides what a remote file table shows and allows, without touching the widget or the server.
 * Rows, size texts and tints are derived from a folder's entries, while keys and the selection are
 * turned into commands for the caller to carry out. For a drop, dropTarget() first resolves the
 * folder under the pointer, and validateDrop() then judges the payload against it. No state is
 * kept, so each answer reflects only the arguments given.
 */
#include "ui/files/FileTableRules.h"

#include "files/BrowserRules.h"
#include "files/SFTPError.h"
#include "files/SFTPPath.h"

#include <limits>

namespace kol::FileTableRules {

std::vector<SFTPRow> rows(const QString& path, const std::vector<SFTPEntry>& entries)
{
    std::vector<SFTPRow> result;
    result.reserve(entries.size() + 1);
    // The parent row comes first and shifts the entries by one: in "/var" entry 0 is row 1, while
    // in "/" or with an empty path it is row 0.
    if (!path.isEmpty() && path != QLatin1String("/"))
        result.push_back({SFTPRow::Parent{SFTPPath::parent(path)}});
    for (const SFTPEntry& entry : entries)
        result.push_back({entry});
    return result;
}

QString sizeText(const SFTPEntry& entry)
{
    // A size the server did not give shows as blank, which keeps it distinct from a real size of
    // zero.
    if (BrowserRules::isFolder(entry) || !entry.attributes.size)
        return {};
    // Capped so that the value still fits a signed 64-bit integer, whatever size the server
    // reports.
    return formatFileSize(std::min<uint64_t>(*entry.attributes.size, uint64_t(std::numeric_limits<int64_t>::max())));
}

QColor tint(const SFTPEntry& entry, const QPalette& palette)
{
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    // Comes first, so an entry without permissions keeps the secondary colour whatever the later
    // tests would say.
    if (!entry.attributes.permissions)
        return secondary;
    // Tested before the link case: a symbolic link that counts as a folder gets the folder colour,
    // and teal is left to the other links.
    if (BrowserRules::isFolder(entry))
        return QColor::fromRgbF(0.95f, 0.75f, 0.3f);
    if (entry.attributes.isSymlink())
        return QColor(0x30, 0xB0, 0xC7); // teal
    return secondary;
}

KeyCommand keyCommand(QKeyCombination key)
{
    // The keypad flag is ignored, so Enter on the keypad opens the selection as Return does.
    const Qt::KeyboardModifiers counted =
        key.keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool none = counted == Qt::NoModifier;
    const bool ctrlOnly = counted == Qt::ControlModifier;
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return none ? KeyCommand::openSelection : KeyCommand::none;
    case Qt::Key_Down:
        return ctrlOnly ? KeyCommand::openSelection : KeyCommand::none;
    case Qt::Key_Backspace:
        // Backspace works with or without Ctrl, whereas Delete below must be pressed alone; Shift,
        // Alt or Meta rules both out.
        return none || ctrlOnly ? KeyCommand::remove : KeyCommand::none;
    case Qt::Key_Delete:
        return none ? KeyCommand::remove : KeyCommand::none;
    case Qt::Key_Up:
        return ctrlOnly ? KeyCommand::goUp : KeyCommand::none;
    default:
        return KeyCommand::none;
    }
}

// Builds the menu in display order. With nothing selected outside S3 it holds paste, a separator,
// upload, new folder, new file and refresh.
std::vector<MenuItem> menu(const MenuContext& c)
{
    const bool any = !c.selection.empty();
    const bool one = c.selection.size() == 1;
    const bool oneFile = one && !BrowserRules::isFolder(c.selection.front());
    const bool s3 = c.protocolName == QLatin1String("S3");
    const bool s3Root = s3 && c.path == QLatin1String("/");
    auto item = [](MenuCommand command, const QString& title, bool enabled = true) {
        return MenuItem{command, title, enabled, {}};
    };
    // A default-built item serves as the separator, in the submenu as well as in the menu itself.
    const MenuItem separator;
    std::vector<MenuItem> items;
    // Commands that need exactly one entry, such as this one and rename, stay visible but disabled
    // for a larger selection, so the menu keeps its shape.
    if (any)
        items.push_back(item(MenuCommand::open, QObject::tr("Ouvrir"), one));
    if (oneFile)
        items.push_back(MenuItem{MenuCommand::none, QObject::tr("Ouvrir avec"), true,
                                 {item(MenuCommand::openBuiltIn, QObject::tr("Éditeur de Kolvenmark")),
                                  item(MenuCommand::openSystem, QObject::tr("Application par défaut du système")),
                                  separator, item(MenuCommand::openOther, QObject::tr("Autre programme…"))}});
    if (any) {
        items.push_back(item(MenuCommand::download, QObject::tr("Télécharger…")));
        items.push_back(separator);
        items.push_back(item(MenuCommand::cut, QObject::tr("Couper")));
        items.push_back(item(MenuCommand::copy, QObject::tr("Copier")));
    }
    items.push_back(item(MenuCommand::paste, QObject::tr("Coller"), c.canPaste));
    if (any) {
        items.push_back(separator);
        items.push_back(item(MenuCommand::rename, QObject::tr("Renommer…"), one));
        // S3 objects have no Unix permissions, so the command is left out instead of being
        // disabled.
        if (!s3)
            items.push_back(item(MenuCommand::permissions, QObject::tr("Droits…")));
        items.push_back(item(MenuCommand::copyPath, s3 ? QObject::tr("Copier l'adresse s3://") : QObject::tr("Copier le chemin")));
    }
    if (c.canPresign && oneFile)
        items.push_back(item(MenuCommand::presign, QObject::tr("Copier un lien présigné…")));
    if (any) {
        items.push_back(separator);
        items.push_back(item(MenuCommand::remove, QObject::tr("Supprimer…")));
    }
    items.push_back(separator);
    items.push_back(item(MenuCommand::upload, QObject::tr("Envoyer des fichiers ici…")));
    // Folders at the S3 root are buckets, and a file cannot exist outside one, so "Nouveau
    // fichier…" is dropped there.
    items.push_back(item(MenuCommand::newFolder, s3Root ? QObject::tr("Nouveau bucket…") : QObject::tr("Nouveau dossier…")));
    if (!s3Root)
        items.push_back(item(MenuCommand::newFile, QObject::tr("Nouveau fichier…")));
    items.push_back(item(MenuCommand::refresh, QObject::tr("Actualiser")));
    return items;
}

DropTarget dropTarget(const std::vector<SFTPRow>& rows, const QString& path, int row, bool onRow)
{
    // Only a drop right on the parent row or a folder goes into it. A drop on a file, between rows
    // or past the last row goes to the current folder, with no row to highlight.
    if (onRow && row >= 0 && size_t(row) < rows.size()) {
        const SFTPRow& target = rows[size_t(row)];
        if (target.isParent())
            return {std::get<SFTPRow::Parent>(target.value).path, row};
        if (BrowserRules::isFolder(*target.entry()))
            return {SFTPPath::join(path, target.entry()->name), row};
    }
    return {path, std::nullopt};
}

DropAction validateDrop(const std::optional<SFTPDrag::Payload>& payload, bool hasLocalFiles, const QUuid& modelID,
                        const QString& path, const DropTarget& target, bool copyModifier)
{
    // Without a payload the drag comes from elsewhere: local files can only be copied in, and
    // anything else is refused.
    if (!payload)
        return hasLocalFiles ? DropAction::copy : DropAction::none;
    // A payload is accepted only from this same model and while it still shows the folder the drag
    // started in; the names are then checked against the resolved target.
    if (payload->modelID != modelID || payload->directory != path
        || !BrowserRules::canTransfer(payload->names, payload->directory, target.path))
        return DropAction::none;
    return copyModifier ? DropAction::copy : DropAction::move;
}

DropAction dropOperation(bool sourceAllowsMove, bool copyModifier)
{
    // Moving is the default; a source that does not allow it, or the copy modifier, turns it into
    // a copy.
    return !sourceAllowsMove || copyModifier ? DropAction::copy : DropAction::move;
}

} // namespace kol::FileTableRules

// What the remote file table shows and what its keys, menus and drops mean: entry icons and
// details, rows and parent folders, the context menu for each kind of selection, the keys, drop
// targets and their validation, and the private drag record.
#include "files/SFTPDrag.h"
#include "platform/SymbolIcons.h"
#include "ui/files/FileTableRules.h"
#include "ui/files/SFTPBrowserView.h"
#include "ui/files/TransfersView.h"

#include <QMimeData>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::FileTableRules;

// GoogleTest finds this printer by argument-dependent lookup. QString lives in the global
// namespace, so the overload has to stand here and not in the unnamed namespace below, where that
// lookup would miss it. With it, a failed comparison shows the text in quotes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Unix mode words in octal: the leading digits give the kind (004 folder, 010 regular file, 012
// symbolic link), the last three the rights. `file` and `exe` differ only in the execute bits,
// which lets a test change that one property.
constexpr uint32_t dir = 0040755, file = 0100644, exe = 0100755, lnk = 0120777;

// Builds an entry with only the fields a case cares about. Leaving out the mode gives an ordinary
// 0644 file, while passing std::nullopt says the permissions are unknown, so the two are not
// interchangeable. Size and time are unknown unless given.
SFTPEntry entry(const QString& name, std::optional<uint32_t> mode = file, bool linkToFolder = false,
                std::optional<uint64_t> size = std::nullopt, std::optional<uint32_t> mtime = std::nullopt)
{
    SFTPEntry e;
    e.name = name;
    e.attributes.permissions = mode;
    e.attributes.size = size;
    e.attributes.mtime = mtime;
    e.linkTargetIsDirectory = linkToFolder;
    return e;
}

// Flattens a menu into strings, so that one list comparison covers order, separators, enabled
// state and submenus. A disabled paste item becomes "Coller (off)", and an item with a submenu
// becomes "title [a, —, b]".
QStringList titles(const std::vector<MenuItem>& items)
{
    QStringList out;
    for (const MenuItem& item : items) {
        QString t = item.isSeparator() ? QStringLiteral("—") : item.title;
        if (!item.enabled)
            t += QStringLiteral(" (off)");
        if (!item.submenu.empty()) {
            QStringList sub;
            // Goes one level down and takes titles only: a disabled item inside a submenu looks
            // the same as an enabled one here, so these tests would not notice the difference.
            for (const MenuItem& s : item.submenu)
                sub << (s.isSeparator() ? QStringLiteral("—") : s.title);
            t += QStringLiteral(" [") + sub.join(QStringLiteral(", ")) + QStringLiteral("]");
        }
        out << t;
    }
    return out;
}

} // namespace

// The cases fix which property wins. The extension is compared without regard to case and comes
// before the execute bit: "deploy.sh" with 0755 gets the code symbol, while "run" with the same
// mode gets the terminal. An unknown mode still allows a match by extension. "json." ends in a
// dot, has an empty extension and falls back to the plain document.
TEST(EntryLook, SymbolTable)
{
    const struct {
        SFTPEntry entry;
        const char* symbol;
    } cases[] = {
        {entry("srv", dir), "folder.fill"},
        {entry("data", lnk, true), "folder.badge.gearshape"},
        {entry("current", lnk, false), "link"},
        {entry("notes.TXT"), "doc.text"},
        {entry("config.json", std::nullopt), "doc.text"},
        {entry("deploy.sh", exe), "chevron.left.forwardslash.chevron.right"},
        {entry("logo.SVG"), "photo"},
        {entry("backup.TAR.GZ"), "archivebox"},
        {entry("manual.pdf"), "doc.richtext"},
        {entry("clip.mkv"), "film"},
        {entry("song.flac"), "music.note"},
        {entry("run", exe), "terminal"},
        {entry("tool.bin", 0100701), "terminal"},
        {entry("run", std::nullopt), "doc"},
        {entry("README"), "doc"},
        {entry(".bashrc", exe), "terminal"},
        {entry("json.", file), "doc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SFTPBrowserView::symbol(c.entry), QString::fromUtf8(c.symbol)) << c.entry.name.toStdString();
}

// The list is kept by hand, so a symbol newly used by the interface is checked only once it is
// added here. It includes the symbols expected by the table in the previous test.
TEST(EntryLook, EveryUsedSymbolIsDrawn)
{
    const char* symbols[] = {
        "folder.fill", "folder.badge.gearshape", "link", "doc.text", "chevron.left.forwardslash.chevron.right",
        "photo", "archivebox", "doc.richtext", "film", "music.note", "terminal", "doc", "arrow.turn.left.up",
        "chevron.left", "chevron.right", "chevron.down", "arrow.up", "house", "arrow.clockwise", "arrow.up.doc",
        "arrow.down.doc", "folder.badge.plus", "doc.badge.plus", "xmark.bin", "ellipsis.circle", "hourglass", "folder",
        "exclamationmark.triangle.fill", "bolt.slash.fill", "folder.badge.questionmark", "xmark", "xmark.circle.fill",
        "checkmark.circle.fill", "slash.circle", "exclamationmark.circle.fill", "doc.on.doc", "arrow.turn.down.left",
        "trash",
    };
    // Proves that an icon exists for the name, not that it looks right. The name is printed
    // because the loop otherwise gives no hint of which one failed.
    for (const char* symbol : symbols)
        EXPECT_FALSE(SymbolIcons::icon(QString::fromUtf8(symbol)).isNull()) << symbol;
}

// Known parts are joined with " · " and unknown ones are dropped along with their separator. The
// exception is an unknown mode when permissions are asked for, which shows "?". Folders and links
// to folders never show a size in these cases, even when the entry has one, but a link to anything
// else does.
TEST(EntryLook, DetailsLeaveOutWhatIsUnknown)
{
    // 2026-12-03 14:05 UTC, shown in local time: only its presence is checked beyond the date.
    const uint32_t time = 1796306700;
    // With size and mode unknown, the result is the time alone. It serves below as the reference
    // for "*", which keeps the test independent of the machine's time zone and date format. The
    // date is weeks away from the turn of the year, so local time cannot change the 2026.
    const QString when = SFTPBrowserView::details(entry("a", std::nullopt, false, std::nullopt, time), false);
    EXPECT_TRUE(when.contains("2026")) << when.toStdString();
    const struct {
        SFTPEntry entry;
        bool permissions;
        // A null pointer asks only for some text, without fixing which.
        const char* expected; // "*" stands for the time
    } cases[] = {
        {entry("a.txt", file, false, 1536), true, "-rw-r--r-- · 2 ko"},
        {entry("a.txt", file, false, 1536), false, "2 ko"},
        {entry("srv", dir, false, 4096), true, "drwxr-xr-x"},
        {entry("data", lnk, true, 9), false, ""},
        {entry("cur", lnk, false, 9), false, "9 octets"},
        {entry("x", std::nullopt), true, "?"},
        {entry("x", std::nullopt), false, ""},
        {entry("srv", dir, false, 4096, time), false, "*"},
        {entry("big", file, false, UINT64_MAX), false, nullptr},
    };
    for (const auto& c : cases) {
        const QString got = SFTPBrowserView::details(c.entry, c.permissions);
        // Null has to be tested first: QString::fromUtf8 turns a null pointer into an empty
        // string, and the last branch would then demand an empty result. The case concerned has
        // the size UINT64_MAX, which would read as -1 if it were converted to a signed 64-bit
        // number.
        if (!c.expected)
            EXPECT_FALSE(got.isEmpty()) << "a size beyond the largest signed value is still shown";
        else if (QString::fromUtf8(c.expected) == "*")
            EXPECT_EQ(got, when) << "a folder shows its time and no size";
        else
            EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.entry.name.toStdString();
    }
}

// A ".." row comes first unless the path is "/" or empty. A trailing slash does not count as a
// level, so "/srv/www/" and "/srv/www" both lead to "/srv". A relative path of one part, such as
// "home", has "." as its parent.
TEST(FileTable, RowsAndParentFolders)
{
    // Deliberately out of alphabetical order, so that any sorting would show up as a failure.
    const std::vector<SFTPEntry> two = {entry("b"), entry("a")};
    const struct {
        const char* path;
        const char* parent; // nullptr: no ".." row
    } cases[] = {
        {"/", nullptr}, {"", nullptr}, {"/srv", "/"}, {"/srv/www/", "/srv"}, {"/srv/www", "/srv"},
        {"home", "."}, {"a/b", "a"},
    };
    for (const auto& c : cases) {
        const std::vector<SFTPRow> rows = FileTableRules::rows(QString::fromUtf8(c.path), two);
        // The ".." row pushes the entries down by one, so the first entry is at index 1 when a
        // parent is expected and at index 0 otherwise.
        const size_t offset = c.parent ? 1 : 0;
        // ASSERT rather than EXPECT, because the lines below index into the rows: with too few of
        // them the test must stop instead of reading past the end.
        ASSERT_EQ(rows.size(), two.size() + offset) << c.path;
        if (c.parent) {
            ASSERT_TRUE(rows.front().isParent()) << c.path;
            EXPECT_EQ(std::get<SFTPRow::Parent>(rows.front().value).path, QString::fromUtf8(c.parent)) << c.path;
        }
        // The model's order is kept: the table never sorts.
        EXPECT_EQ(rows[offset].entry()->name, "b");
        EXPECT_EQ(rows[offset + 1].entry()->name, "a");
    }
}

TEST(FileTable, SizesAndTints)
{
    const QPalette palette;
    // QColor compares its stored components, which are finer than 8 bits per channel. A colour
    // made from the nearest 0–255 values would therefore be unequal to this one, and the tint has
    // to come from the same fractions.
    const QColor amber = QColor::fromRgbF(0.95f, 0.75f, 0.3f);
    EXPECT_EQ(sizeText(entry("srv", dir, false, 4096)), "");
    EXPECT_EQ(sizeText(entry("data", lnk, true, 7)), "");
    // An unknown size gives no text, whereas a known size of zero is spelled out on the next line.
    // Testing the size for zero instead of for presence would mix up the two.
    EXPECT_EQ(sizeText(entry("a")), "");
    EXPECT_EQ(sizeText(entry("a", file, false, 0)), "Zéro octet");
    EXPECT_EQ(sizeText(entry("a", file, false, 1536)), "2 ko");
    EXPECT_EQ(tint(entry("srv", dir), palette), amber);
    EXPECT_EQ(tint(entry("data", lnk, true), palette), amber);
    // A link that does not lead to a folder has a tint of its own. The two checks say only what it
    // is not, leaving the exact colour free.
    EXPECT_NE(tint(entry("cur", lnk), palette), amber);
    EXPECT_NE(tint(entry("cur", lnk), palette), palette.color(QPalette::PlaceholderText));
    // The link flag counts only when the mode is known: with no permissions, the entry is tinted
    // like an ordinary file even though linkTargetIsDirectory is set.
    EXPECT_EQ(tint(entry("x", std::nullopt, true), palette), palette.color(QPalette::PlaceholderText));
    EXPECT_EQ(tint(entry("a.txt"), palette), palette.color(QPalette::PlaceholderText));
}

// Modifiers must match exactly, apart from the keypad flag, which is ignored: Ctrl+Down opens with
// or without it, but Ctrl+Shift+Down does nothing. Backspace removes with or without Ctrl, while
// Delete removes only on its own. Plain Up and Down give no command.
TEST(FileTable, Keys)
{
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        KeyCommand command;
    } cases[] = {
        {Qt::Key_Return, none, KeyCommand::openSelection},
        {Qt::Key_Enter, Qt::KeypadModifier, KeyCommand::openSelection},
        {Qt::Key_Down, Qt::ControlModifier, KeyCommand::openSelection},
        {Qt::Key_Down, Qt::ControlModifier | Qt::KeypadModifier, KeyCommand::openSelection},
        {Qt::Key_Backspace, none, KeyCommand::remove},
        {Qt::Key_Backspace, Qt::ControlModifier, KeyCommand::remove},
        {Qt::Key_Delete, none, KeyCommand::remove},
        {Qt::Key_Up, Qt::ControlModifier, KeyCommand::goUp},
        {Qt::Key_Return, Qt::ShiftModifier, KeyCommand::none},
        {Qt::Key_Backspace, Qt::AltModifier, KeyCommand::none},
        {Qt::Key_Delete, Qt::ControlModifier, KeyCommand::none},
        {Qt::Key_Up, Qt::MetaModifier, KeyCommand::none},
        {Qt::Key_Up, none, KeyCommand::none},
        {Qt::Key_Down, none, KeyCommand::none},
        {Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier, KeyCommand::none},
        {Qt::Key_A, none, KeyCommand::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyCommand(QKeyCombination(c.modifiers, c.key)), c.command)
            << QKeySequence(QKeyCombination(c.modifiers, c.key)).toString().toStdString();
}

TEST(FileTable, ContextMenuForEachSelection)
{
    const QString openWith = "Ouvrir avec [Éditeur de Kolvenmark, Application par défaut du système, —, Autre programme…]";
    // Starts with the separator, since it is appended straight after the paste item, the only one
    // left above it when nothing is selected.
    const QStringList noSelectionTail = {"—", "Envoyer des fichiers ici…", "Nouveau dossier…", "Nouveau fichier…", "Actualiser"};
    const struct {
        const char* name;
        // Filled by position: entries, protocol, path, then two flags. The first flag enables
        // "Coller". The second offers the presigned link, which still appears only for a single
        // file: the S3 link to a folder and the bucket have the flag set and get no such item.
        MenuContext context;
        QStringList expected;
    } cases[] = {
        {"nothing selected", {{}, "SFTP", "/srv", false, false}, QStringList{"Coller (off)"} + noSelectionTail},
        {"one file",
         {{entry("a.txt")}, "SFTP", "/srv", true, false},
         {"Ouvrir", openWith, "Télécharger…", "—", "Couper", "Copier", "Coller", "—", "Renommer…", "Droits…",
          "Copier le chemin", "—", "Supprimer…", "—", "Envoyer des fichiers ici…", "Nouveau dossier…", "Nouveau fichier…",
          "Actualiser"}},
        {"one folder",
         {{entry("www", dir)}, "SFTP", "/srv", false, false},
         {"Ouvrir", "Télécharger…", "—", "Couper", "Copier", "Coller (off)", "—", "Renommer…", "Droits…",
          "Copier le chemin", "—", "Supprimer…", "—", "Envoyer des fichiers ici…", "Nouveau dossier…", "Nouveau fichier…",
          "Actualiser"}},
        {"a link to a folder",
         {{entry("data", lnk, true)}, "S3", "/b", false, true},
         {"Ouvrir", "Télécharger…", "—", "Couper", "Copier", "Coller (off)", "—", "Renommer…", "Copier l'adresse s3://",
          "—", "Supprimer…", "—", "Envoyer des fichiers ici…", "Nouveau dossier…", "Nouveau fichier…", "Actualiser"}},
        {"several",
         {{entry("a.txt"), entry("b.txt")}, "FTP", "/", false, false},
         {"Ouvrir (off)", "Télécharger…", "—", "Couper", "Copier", "Coller (off)", "—", "Renommer… (off)", "Droits…",
          "Copier le chemin", "—", "Supprimer…", "—", "Envoyer des fichiers ici…", "Nouveau dossier…", "Nouveau fichier…",
          "Actualiser"}},
        {"S3 object without permissions",
         {{entry("k.bin", std::nullopt)}, "S3", "/bucket", false, true},
         {"Ouvrir", openWith, "Télécharger…", "—", "Couper", "Copier", "Coller (off)", "—", "Renommer…",
          "Copier l'adresse s3://", "Copier un lien présigné…", "—", "Supprimer…", "—", "Envoyer des fichiers ici…",
          "Nouveau dossier…", "Nouveau fichier…", "Actualiser"}},
        {"S3 bucket list",
         {{entry("bucket", dir)}, "S3", "/", false, true},
         {"Ouvrir", "Télécharger…", "—", "Couper", "Copier", "Coller (off)", "—", "Renommer…", "Copier l'adresse s3://",
          "—", "Supprimer…", "—", "Envoyer des fichiers ici…", "Nouveau bucket…", "Actualiser"}},
        {"S3 bucket list, nothing selected",
         {{}, "S3", "/", true, true},
         {"Coller", "—", "Envoyer des fichiers ici…", "Nouveau bucket…", "Actualiser"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(titles(menu(c.context)), c.expected) << c.name;
    // Nineteen items with everything offered, the separators and the submenu included.
    EXPECT_EQ(menu({{entry("a.txt")}, "SFTP", "/srv", true, true}).size(), 19u);
}

// Only a drop on a row that is a folder, a link to a folder or ".." goes into that row. Everything
// else goes to the folder shown, with no row to highlight.
TEST(FileTable, DropTargets)
{
    // "/srv" has a parent, so row 0 is ".." and the four entries take rows 1 to 4. Row 9 in the
    // cases is past the end and must fall back to the folder shown without being read.
    const std::vector<SFTPRow> rows =
        FileTableRules::rows("/srv", {entry("www", dir), entry("data", lnk, true), entry("a.txt"), entry("x", std::nullopt)});
    const struct {
        int row;
        // True when the pointer is on the row itself, false when it is between rows. Row 1 gives
        // "/srv/www" in the first case and "/srv" in the second.
        bool on;
        DropTarget expected;
    } cases[] = {
        {0, true, {"/", 0}},          // ".." row
        {1, true, {"/srv/www", 1}},   // a folder
        {2, true, {"/srv/data", 2}},  // a link to a folder
        {3, true, {"/srv", std::nullopt}}, // a file: the folder shown
        {4, true, {"/srv", std::nullopt}}, // no permissions: a file
        {1, false, {"/srv", std::nullopt}}, // between rows
        {-1, false, {"/srv", std::nullopt}}, // below the rows
        {9, true, {"/srv", std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dropTarget(rows, "/srv", c.row, c.on), c.expected) << c.row << " " << c.on;
}

// A private payload decides on its own when there is one: the case of another pane also offers
// local files, and is still refused. The payload must come from this pane and from the folder now
// shown, and must not land where it already is or inside itself. Without a payload, local files
// are copied whatever the state of Ctrl.
TEST(FileTable, DropValidation)
{
    const QUuid pane = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    auto payload = [&](QUuid id, const char* folder, QStringList names) {
        return std::optional<SFTPDrag::Payload>(SFTPDrag::Payload{id, QString::fromUtf8(folder), names});
    };
    // Same shape as the results of dropTarget for a listing of "/srv": a folder on row 1, the
    // listing itself, and the ".." row. "A folder onto itself" is refused because "/srv" joined
    // with the dragged name "www" equals this target path.
    const DropTarget intoWww{"/srv/www", 1};
    const DropTarget here{"/srv", std::nullopt};
    const DropTarget up{"/", 0};
    const struct {
        const char* name;
        std::optional<SFTPDrag::Payload> payload;
        bool localFiles;
        DropTarget target;
        bool ctrl;
        DropAction expected;
    } cases[] = {
        {"local files anywhere", std::nullopt, true, here, false, DropAction::copy},
        {"local files on a folder, Ctrl or not", std::nullopt, true, intoWww, true, DropAction::copy},
        {"nothing usable", std::nullopt, false, here, false, DropAction::none},
        {"entries into a folder", payload(pane, "/srv", {"a.txt", "b"}), false, intoWww, false, DropAction::move},
        {"with Ctrl", payload(pane, "/srv", {"a.txt"}), false, intoWww, true, DropAction::copy},
        {"onto ..", payload(pane, "/srv", {"a.txt"}), false, up, false, DropAction::move},
        {"into their own folder", payload(pane, "/srv", {"a.txt"}), false, here, false, DropAction::none},
        {"a folder onto itself", payload(pane, "/srv", {"www"}), false, intoWww, false, DropAction::none},
        {"another pane", payload(other, "/srv", {"a.txt"}), true, intoWww, false, DropAction::none},
        {"a stale folder", payload(pane, "/old", {"a.txt"}), false, intoWww, false, DropAction::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validateDrop(c.payload, c.localFiles, pane, "/srv", c.target, c.ctrl), c.expected) << c.name;
    // The choice between move and copy, without the checks above. A true first argument means
    // move, unless the second, Ctrl, turns it into a copy; a false one gives a copy.
    EXPECT_EQ(dropOperation(true, false), DropAction::move);
    EXPECT_EQ(dropOperation(true, true), DropAction::copy);
    EXPECT_EQ(dropOperation(false, false), DropAction::copy);
}

// The data holds one JSON record per line. The first readable line sets the pane and folder, and
// later lines add their names only if both are the same. A bad line is skipped without spoiling
// the rest, and the result is empty only when no line can be used.
TEST(SFTPDrag, DecodeMergesRowsOfOnePaneAndFolder)
{
    // A fixed value, since the encoded bytes are compared literally below; the other identifier
    // never appears in a literal and can be random.
    const QUuid a = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    const QUuid b = QUuid::createUuid();
    // Encodes one record without a line end, so the cases choose their own separators, among them
    // "\r\n" and a blank line.
    auto line = [](QUuid id, const char* folder, QStringList names) {
        return SFTPDrag::encode({id, QString::fromUtf8(folder), names});
    };
    // Fixes the exact format: keys in alphabetical order, no spaces, "é" as plain UTF-8 rather
    // than an escape, and the identifier in capitals without braces, unlike the default text of a
    // QUuid.
    EXPECT_EQ(line(a, "/srv", {"é.txt"}),
              QByteArray(R"({"directory":"/srv","modelID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","names":["é.txt"]})"));
    const struct {
        const char* name;
        // The oversized case puts a valid record after maxBytes + 1 spaces. JSON allows leading
        // spaces, so the size limit is the reason for the refusal, not the content.
        QByteArray data;
        std::optional<SFTPDrag::Payload> expected;
    } cases[] = {
        {"one row", line(a, "/srv", {"x"}), SFTPDrag::Payload{a, "/srv", {"x"}}},
        {"rows merged in order, duplicates kept",
         line(a, "/srv", {"x"}) + "\n" + line(a, "/srv", {"y"}) + "\n" + line(a, "/srv", {"x"}),
         SFTPDrag::Payload{a, "/srv", {"x", "y", "x"}}},
        {"another pane or folder skipped",
         line(a, "/srv", {"x"}) + "\n" + line(b, "/srv", {"y"}) + "\n" + line(a, "/etc", {"z"}) + "\n" + line(a, "/srv", {"w"}),
         SFTPDrag::Payload{a, "/srv", {"x", "w"}}},
        {"unreadable lines skipped, the first readable leads",
         QByteArray("{oops\n[1,2]\n") + line(b, "/", {"k"}) + "\r\n\n" + line(b, "/", {"l"}),
         SFTPDrag::Payload{b, "/", {"k", "l"}}},
        {"wrong field types", R"({"modelID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","directory":"/","names":[1]})", std::nullopt},
        {"not a UUID", R"({"modelID":"pane","directory":"/","names":["a"]})", std::nullopt},
        {"missing names", R"({"modelID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","directory":"/"})", std::nullopt},
        {"empty", QByteArray(), std::nullopt},
        {"too large", QByteArray(SFTPDrag::maxBytes + 1, ' ') + line(a, "/", {"a"}), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SFTPDrag::decode(c.data), c.expected) << c.name;

    // The overload for mime data gives no payload while the private type is absent, and the merged
    // record once it has been set.
    QMimeData mime;
    EXPECT_EQ(SFTPDrag::decode(&mime), std::nullopt);
    mime.setData(SFTPDrag::type, line(a, "/srv", {"x"}));
    EXPECT_EQ(SFTPDrag::decode(&mime), (SFTPDrag::Payload{a, "/srv", {"x"}}));
}

// The title shows a count from two transfers on; zero and one read the same. The percentage needs
// a known fraction, and either a collapsed panel or more than one transfer. It is cut, not
// rounded: 0.999 gives 99 %, so 100 % does not appear early.
TEST(TransfersHeader, TitleAndPercent)
{
    const struct {
        int active;
        std::optional<double> fraction;
        bool collapsed;
        const char* title;
        const char* percent;
    } cases[] = {
        {0, std::nullopt, false, "Transferts", ""},
        {1, 0.5, false, "Transferts", ""},
        {1, 0.5, true, "Transferts", "· 50 %"},
        {1, std::nullopt, true, "Transferts", ""},
        {2, 0.5, false, "2 transferts", "· 50 %"},
        {2, 0.999, true, "2 transferts", "· 99 %"},
        {3, std::nullopt, false, "3 transferts", ""},
    };
    for (const auto& c : cases) {
        TransferOverview overview;
        overview.active = c.active;
        overview.fraction = c.fraction;
        EXPECT_EQ(TransfersView::title(overview), QString::fromUtf8(c.title)) << c.active;
        EXPECT_EQ(TransfersView::percent(overview, c.collapsed), QString::fromUtf8(c.percent))
            << c.active << " " << c.collapsed;
    }
}

// The message names a single entry and counts several. The informative text is a warning, a blank
// line, then at most five names. One folder, or one link to a folder, is enough to bring in the
// warning about contents. Buckets have their own wording, and their button is plural even for one.
TEST(BrowserActions, DeleteQuestions)
{
    std::vector<SFTPEntry> six;
    for (const char* n : {"a", "b", "c", "d", "e", "f"})
        six.push_back(entry(n));
    // Five and six entries sit on either side of the limit: five are all named with no ellipsis,
    // six give "a, b, c, d, e…".
    const std::vector<SFTPEntry> five(six.begin(), six.begin() + 5);
    const struct {
        const char* name;
        const char* protocol;
        const char* path;
        std::vector<SFTPEntry> entries;
        const char* message;
        const char* informative;
        const char* button;
    } cases[] = {
        {"one file", "SFTP", "/srv", {entry("a.txt")}, "Supprimer « a.txt » du serveur ?",
         "Cette action est définitive.\n\na.txt", "Supprimer"},
        {"a folder among files", "SFTP", "/srv", {entry("a.txt"), entry("www", dir)},
         "Supprimer 2 éléments du serveur ?",
         "Les dossiers sont supprimés avec tout leur contenu. Cette action est définitive.\n\na.txt, www", "Supprimer"},
        {"a link to a folder counts", "FTP", "/", {entry("data", lnk, true)}, "Supprimer « data » du serveur ?",
         "Les dossiers sont supprimés avec tout leur contenu. Cette action est définitive.\n\ndata", "Supprimer"},
        {"five named", "SFTP", "/", five, "Supprimer 5 éléments du serveur ?", "Cette action est définitive.\n\na, b, c, d, e",
         "Supprimer"},
        {"six: five and an ellipsis", "SFTP", "/", six, "Supprimer 6 éléments du serveur ?",
         "Cette action est définitive.\n\na, b, c, d, e…", "Supprimer"},
        {"one bucket", "S3", "/", {entry("logs", dir)}, "Supprimer le bucket « logs » ?",
         "Tous les objets qu'ils contiennent sont supprimés avec eux. Cette action est définitive.\n\nlogs",
         "Supprimer les buckets"},
        {"objects inside a bucket", "S3", "/logs", {entry("a", std::nullopt), entry("b", std::nullopt)},
         "Supprimer 2 éléments du serveur ?", "Cette action est définitive.\n\na, b", "Supprimer"},
    };
    // Protocol and path matter together: S3 at "/" asks about buckets, while S3 at "/logs" uses
    // the same wording as the other protocols.
    for (const auto& c : cases) {
        const auto q = SFTPBrowserView::deleteQuestion(c.protocol, c.path, c.entries);
        EXPECT_EQ(q.message, QString::fromUtf8(c.message)) << c.name;
        EXPECT_EQ(q.informative, QString::fromUtf8(c.informative)) << c.name;
        EXPECT_EQ(q.button, QString::fromUtf8(c.button)) << c.name;
    }
}

// One path per line, with no line end after the last. Names are copied as they are, so the space
// in "b c" is neither quoted nor escaped.
TEST(BrowserActions, CopiedPaths)
{
    const std::vector<SFTPEntry> two = {entry("a"), entry("b c")};
    EXPECT_EQ(SFTPBrowserView::pathsText("SFTP", "/", two), "/a\n/b c");
    // The slash already at the end of the folder is not doubled.
    EXPECT_EQ(SFTPBrowserView::pathsText("SFTP", "/srv/", two), "/srv/a\n/srv/b c");
    // A folder of "." adds nothing, leaving the bare names instead of "./a".
    EXPECT_EQ(SFTPBrowserView::pathsText("FTP", ".", two), "a\nb c");
    EXPECT_EQ(SFTPBrowserView::pathsText("S3", "/bucket/logs", two), "s3://bucket/logs/a\ns3://bucket/logs/b c");
    // At the root the entry is itself the bucket, so its name follows the scheme directly.
    EXPECT_EQ(SFTPBrowserView::pathsText("S3", "/", {entry("bucket", dir)}), "s3://bucket");
}

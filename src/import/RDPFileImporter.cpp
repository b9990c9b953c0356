// The walk over the chosen files, folders and .zip archives.
#include "import/RDPFileImporter.h"

#include "platform/ArchiveLibrary.h"

#include "import/ImportFile.h"
#include "import/ImportText.h"
#include "model/SessionSafety.h"
#include "model/SessionStore.h"
#include "model/SessionTree.h"
#include "platform/Cancelled.h"

#include <QHash>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kol {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("RDPFileImporter", text); }
} // namespace

RDPImportError::RDPImportError(Kind kind, const QString& detail)
    : Error(kind == Kind::tooMany ? tr("Trop de fichiers (plus de 2000). Choisissez un dossier plus petit.")
                                  : tr("Archive illisible : ") + detail),
      kind_(kind), detail_(detail)
{
}

QString RDPImportError::notAZip() { return tr("ce n'est pas une archive .zip valide"); }
QString RDPImportError::tooLarge() { return tr("trop volumineuse (plus de 100 Mo ou 20000 fichiers)"); }
QString RDPImportError::cannotOpen() { return tr("ouverture impossible"); }
QString RDPImportError::nestedZip() { return tr("elle contient d'autres archives .zip (non prises en charge)"); }
QString RDPImportError::tooDeep()
{
    return tr("des dossiers de plus de %1 niveaux").arg(SessionSafety::maxFolderDepth);
}

namespace RDPFileImporter {

namespace {

// What the walk needs of one entry, on disk or in an archive.
struct Item {
    enum class Kind { folder, file, link };
    QString name;
    Kind kind = Kind::file;
};

// A file of an archive, kept only when it is a .rdp file small enough to be read.
struct MemoryFile {
    QByteArray bytes;
    bool readable = false; // false: above the size limit
};

struct MemoryFolder {
    std::map<QString, MemoryFolder> folders;
    std::map<QString, MemoryFile> files;
    QStringList others; // links and files that are neither .rdp nor .zip
};

QString extension(const QString& name) { return QFileInfo(name).suffix().toLower(); }
QString baseName(const QString& name) { return QFileInfo(name).completeBaseName(); }

// Numbers inside names compare by value (2 before 10) and letter case is ignored, as in the
// session list.
void sortNaturally(std::vector<Item>& items)
{
    QStringList names;
    names.reserve(qsizetype(items.size()));
    for (const Item& item : items)
        names << item.name;
    SessionTree::sortPaths(names);
    QHash<QString, qsizetype> rank;
    for (qsizetype i = 0; i < names.size(); ++i)
        rank.insert(names[i], i); // equal names share the rank of the last: the sort below is stable
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return rank.value(a.name) < rank.value(b.name); });
}

void append(std::optional<Session> session, const QString& name, SessionImportResult& result)
{
    if (session)
        result.sessions.append(std::move(*session));
    else
        result.skipped.append(name);
}

void countRdpFile(Scan& scan)
{
    if (++scan.rdpFiles > kMaxFiles)
        throw RDPImportError(RDPImportError::Kind::tooMany);
}

// One .rdp file: counted, then read unless it is too big or unreadable.
void takeRdp(const QString& fileName, const std::optional<QByteArray>& bytes, const QString& folder,
             Scan& scan, SessionImportResult& result)
{
    const QString name = baseName(fileName);
    countRdpFile(scan);
    if (!bytes) {
        result.skipped.append(name);
        return;
    }
    append(parse(*bytes, name, folder, result.warnings), name, result);
}

std::optional<QByteArray> readDiskRdp(const QString& path)
{
    try {
        return ImportFile::readRegular(path, kMaxFileBytes);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// ---- archives

void addArchiveBytes(Scan& scan, qint64 bytes)
{
    if (bytes < 0 || bytes > kMaxArchiveBytes - scan.archiveBytes)
        throw RDPImportError(RDPImportError::Kind::archive, RDPImportError::tooLarge());
    scan.archiveBytes += bytes;
}

struct ArchiveCloser {
    const ArchiveFunctions* functions;
    void operator()(archive* a) const { functions->archive_read_free(a); }
};

// The entry's path as folder names and a last name; none for an absolute path or one that
// climbs out of the archive.
std::optional<QStringList> entryParts(const ArchiveFunctions& a, archive_entry* entry)
{
    QString path;
    if (const char* utf8 = a.archive_entry_pathname_utf8(entry))
        path = QString::fromUtf8(utf8);
    else if (const char* raw = a.archive_entry_pathname(entry))
        path = QString::fromUtf8(raw);
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return std::nullopt;
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (part != QLatin1String("."))
            parts << part;
    }
    return parts;
}

MemoryFolder& folderAt(MemoryFolder& root, const QStringList& parts, qsizetype count)
{
    MemoryFolder* folder = &root;
    for (qsizetype i = 0; i < count; ++i)
        folder = &folder->folders[parts[i]];
    return *folder;
}

// Reads the archive's entries into memory: folder names, and .rdp files of at most the file
// limit. Entry counts and the bytes really read (or the size an entry announces, when bigger)
// go to the import's counters.
MemoryFolder loadArchive(const QString& path, Scan& scan, const std::stop_token& stop)
{
    std::optional<ImportFile::OpenFile> file;
    try {
        file.emplace(ImportFile::openRegular(path));
    } catch (const FileError&) {
        throw;
    } catch (const Error&) {
        throw RDPImportError(RDPImportError::Kind::archive, RDPImportError::notAZip());
    }

    const ArchiveFunctions* library = archiveLibrary();
    if (!library)
        throw RDPImportError(RDPImportError::Kind::archive, tr("la bibliothèque libarchive n'a pas pu être chargée"));
    const ArchiveFunctions& a = *library;
    std::unique_ptr<archive, ArchiveCloser> reader(a.archive_read_new(), ArchiveCloser{library});
    a.archive_read_support_format_zip(reader.get());
    if (a.archive_read_open_fd(reader.get(), file->fd(), 65536) != ARCHIVE_OK)
        throw RDPImportError(RDPImportError::Kind::archive, RDPImportError::notAZip());

    MemoryFolder root;
    std::vector<char> buffer(65536);
    for (;;) {
        Cancelled::check(stop);
        archive_entry* entry = nullptr;
        const int status = a.archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            throw RDPImportError(RDPImportError::Kind::archive, RDPImportError::notAZip());
        if (++scan.archiveFiles > kMaxArchiveEntries)
            throw RDPImportError(RDPImportError::Kind::archive, RDPImportError::tooLarge());
        const qint64 announced = a.archive_entry_size_is_set(entry) ? std::max<qint64>(0, a.archive_entry_size(entry)) : 0;

        const std::optional<QStringList> parts = entryParts(a, entry);
        if (!parts)
            throw RDPImportError(RDPImportError::Kind::archive, RDPImportError::cannotOpen());
        if (parts->isEmpty()) {
            addArchiveBytes(scan, announced);
            continue;
        }
        const mode_t type = a.archive_entry_filetype(entry);
        // No session folder may be deeper; an archive that nests further was not made by hand.
        if (parts->size() - (type == AE_IFDIR ? 0 : 1) > SessionSafety::maxFolderDepth)
            throw RDPImportError(RDPImportError::Kind::archive, RDPImportError::tooDeep());
        const bool isLink = type == AE_IFLNK || a.archive_entry_hardlink(entry) != nullptr;
        if (type == AE_IFDIR && !isLink) {
            folderAt(root, *parts, parts->size());
            addArchiveBytes(scan, announced);
            continue;
        }
        MemoryFolder& folder = folderAt(root, *parts, parts->size() - 1);
        const QString name = parts->last();
        const QString ext = extension(name);
        if (isLink || type != AE_IFREG || (ext != QLatin1String("rdp") && ext != QLatin1String("zip"))) {
            // Never followed nor read: links, devices and files of other kinds.
            folder.others << name;
            addArchiveBytes(scan, announced);
            continue;
        }
        MemoryFile kept;
        qint64 real = 0;
        if (ext == QLatin1String("rdp")) {
            // The real size counts, whatever the entry announces: read at most one byte more
            // than the limit.
            kept.readable = true;
            for (;;) {
                const la_ssize_t got = a.archive_read_data(reader.get(), buffer.data(), buffer.size());
                // Damaged data (a wrong checksum, sizes that do not match) breaks the archive,
                // as it would break unpacking it.
                if (got < 0)
                    throw RDPImportError(RDPImportError::Kind::archive, RDPImportError::cannotOpen());
                if (got == 0)
                    break;
                real += got;
                // An entry holding more than it announces is a lie about its size: whatever
                // else it claims cannot be trusted either.
                if (a.archive_entry_size_is_set(entry) && real > announced)
                    throw RDPImportError(RDPImportError::Kind::archive, RDPImportError::cannotOpen());
                if (real > kMaxFileBytes) {
                    kept.readable = false;
                    kept.bytes.clear();
                    break;
                }
                kept.bytes.append(buffer.data(), got);
            }
        }
        addArchiveBytes(scan, std::max(announced, real));
        folder.files[name] = std::move(kept);
    }
    return root;
}

// ---- the walk

struct Walk {
    SessionImportResult& result;
    Scan& scan;
    const std::stop_token& stop;

    void readArchive(const QString& path, const QString& folder);
    void readDiskFolder(const QString& path, const QString& folder);
    void readMemoryFolder(const MemoryFolder& top, const QString& topFolder);
};

bool isHidden(const QString& name) { return name.startsWith(QLatin1Char('.')); }

void Walk::readDiskFolder(const QString& path, const QString& folder)
{
    Cancelled::check(stop);
    if (!folder.isEmpty())
        result.folders.append(folder);

    std::vector<Item> items;
    {
        const QByteArray native = QFile::encodeName(path);
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.constData()), ::closedir);
        if (!dir)
            throw FileError(errno, path);
        const int dirFd = ::dirfd(dir.get());
        errno = 0;
        while (dirent* entry = ::readdir(dir.get())) {
            const QString name = QFile::decodeName(entry->d_name);
            if (isHidden(name))
                continue;
            struct stat info {};
            Item item{name, Item::Kind::file};
            // An entry whose properties cannot be read is treated as a file.
            if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(info.st_mode))
                    item.kind = Item::Kind::link;
                else if (S_ISDIR(info.st_mode))
                    item.kind = Item::Kind::folder;
            }
            items.push_back(std::move(item));
            errno = 0;
        }
        if (errno != 0)
            throw FileError(errno, path);
    }
    sortNaturally(items);

    for (const Item& item : items) {
        const QString full = path + QLatin1Char('/') + item.name;
        if (item.kind == Item::Kind::link)
            continue;
        if (item.kind == Item::Kind::folder) {
            readDiskFolder(full, folder + QLatin1Char('/') + safeName(item.name));
            continue;
        }
        const QString ext = extension(item.name);
        if (ext == QLatin1String("rdp"))
            takeRdp(item.name, readDiskRdp(full), folder, scan, result);
        else if (ext == QLatin1String("zip"))
            readArchive(full, folder + QLatin1Char('/') + safeName(baseName(item.name)));
    }
}

// Depth first, in the same order as the folders on disk, without recursion: the depth of an
// archive's folders comes from the archive.
void Walk::readMemoryFolder(const MemoryFolder& top, const QString& topFolder)
{
    struct Level {
        const MemoryFolder* source;
        QString folder;
        std::vector<Item> items;
        size_t next = 0;
    };
    std::vector<Level> levels;
    auto enter = [&](const MemoryFolder& source, QString folder) {
        Cancelled::check(stop);
        if (!folder.isEmpty())
            result.folders.append(folder);
        Level level{&source, std::move(folder), {}, 0};
        for (const auto& [name, _] : source.folders)
            if (!isHidden(name))
                level.items.push_back({name, Item::Kind::folder});
        for (const auto& [name, _] : source.files)
            if (!isHidden(name))
                level.items.push_back({name, Item::Kind::file});
        sortNaturally(level.items);
        levels.push_back(std::move(level));
    };
    enter(top, topFolder);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.items.size()) {
            levels.pop_back();
            continue;
        }
        const Item& item = level.items[level.next++];
        if (item.kind == Item::Kind::folder) {
            enter(level.source->folders.at(item.name), level.folder + QLatin1Char('/') + safeName(item.name));
            continue;
        }
        const MemoryFile& file = level.source->files.at(item.name);
        if (extension(item.name) == QLatin1String("zip"))
            throw RDPImportError(RDPImportError::Kind::archive, RDPImportError::nestedZip());
        takeRdp(item.name, file.readable ? std::optional<QByteArray>(file.bytes) : std::nullopt, level.folder, scan, result);
    }
}

void Walk::readArchive(const QString& path, const QString& folder)
{
    Cancelled::check(stop);
    const MemoryFolder root = loadArchive(path, scan, stop);
    readMemoryFolder(root, folder);
}

} // namespace

QString safeName(const QString& name)
{
    QString clean = ImportText::withoutControlCharacters(name);
    clean.replace(QLatin1Char('/'), QLatin1Char('-'));
    clean = Text::trimmedSpacesAndTabs(clean);
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("Import");
    return clean;
}

SessionImportResult read(const QStringList& paths, const QString& rootFolder, std::stop_token stop)
{
    SessionImportResult result;
    Scan scan;
    Walk walk{result, scan, stop};
    for (const QString& path : paths) {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        const QString name = QFileInfo(path).fileName();
        if (S_ISDIR(info.st_mode)) {
            walk.readDiskFolder(path, SessionStore::join(rootFolder, safeName(name)));
            continue;
        }
        const QString ext = extension(name);
        if (ext == QLatin1String("zip"))
            walk.readArchive(path, SessionStore::join(rootFolder, safeName(baseName(name))));
        else if (ext == QLatin1String("rdp"))
            takeRdp(name, readDiskRdp(path), rootFolder, scan, result);
    }
    if (result.sessions.isEmpty() && result.skipped.isEmpty() && result.warnings.isEmpty())
        result.warnings << tr("Aucun fichier .rdp trouvé.");
    return result;
}

} // namespace RDPFileImporter
} // namespace kol

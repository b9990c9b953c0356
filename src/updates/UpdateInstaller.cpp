#include "updates/UpdateInstaller.h"

#include "platform/ArchiveLibrary.h"
#include "platform/Continuation.h"

#include "crypto/Sha256.h"
#include "files/SFTPPath.h"
#include "files/NumberedName.h"
#include "platform/AppInfo.h"
#include "platform/Cancelled.h"
#include "platform/Process.h"
#include "platform/Quarantine.h"
#include "updates/FileDownload.h"
#include "updates/UpdateInstallError.h"
#include "updates/VersionNumber.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <variant>

namespace kol {
namespace {

// A download, one cancelled or replaced that has yet to see its stop, and the look for an
// earlier copy run side by side; none waits for another.
QThreadPool& pool()
{
    static QThreadPool* threads = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(4);
        return created;
    }();
    return *threads;
}

QString tr(const char* source)
{
    return QCoreApplication::translate("UpdateInstaller", source);
}

// --- The archive's listing -------------------------------------------------------------------------

constexpr qint64 releaseFileLimit = 64 * 1024;
// Beyond the files themselves: the journal, links and folder blocks of an unpacking or a switch.
constexpr qint64 unpackMargin = 1 << 20;

const ArchiveFunctions& archiveFunctions()
{
    const ArchiveFunctions* library = archiveLibrary();
    if (!library)
        throw UpdateInstallError::unpack(tr("la bibliothèque libarchive n'a pas pu être chargée"));
    return *library;
}

struct ArchiveReader {
    const ArchiveFunctions& a = archiveFunctions();
    archive* handle = a.archive_read_new();
    ArchiveReader()
    {
        // Zip and tar only, with the usual compressions done in-process (never an outside program).
        a.archive_read_support_format_zip(handle);
        a.archive_read_support_format_tar(handle);
        a.archive_read_support_format_gnutar(handle);
        a.archive_read_support_filter_gzip(handle);
        a.archive_read_support_filter_bzip2(handle);
        a.archive_read_support_filter_xz(handle);
        a.archive_read_support_filter_zstd(handle);
    }
    ~ArchiveReader() { a.archive_read_free(handle); }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    [[noreturn]] void fail() const
    {
        const char* text = a.archive_error_string(handle);
        throw UpdateInstallError::unpack(text ? QString::fromUtf8(text).trimmed().left(200) : tr("archive illisible"));
    }
};

// Shown in a refusal: the member's name as the archive gives it, cut short.
QString quoted(const QString& name)
{
    return QStringLiteral("« ") + (name.size() > 120 ? name.left(120) + QStringLiteral("…") : name) + QStringLiteral(" »");
}

// What the listing has seen so far, so that each member is judged with the ones before it.
struct Listing {
    std::set<QString> names;     // every member, without "./" and trailing slashes
    std::set<QString> links;     // the symbolic links among them
    qint64 total = 0;            // bytes announced by the members
};

// The components of a relative path; `..` and `.` are kept for the caller to judge.
QStringList components(const QString& path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Refuses a member that could write, or make a later member write, outside the release's folder:
// an absolute or ".." path, control characters, a path under a symbolic link, a symbolic link whose
// target leaves the folder (resolved without passing through another link, so that its words are
// where it leads), a hard link, a device, a FIFO or a socket, a size above the limits. `raw` is
// the name as the archive gives it.
void checkMember(const ArchiveFunctions& a, archive_entry* entry, const QString& raw, const QString& name, Listing& listing)
{
    auto refuse = [](const QString& reason) { throw UpdateInstallError::wrongBundle(reason); };
    for (const QChar c : raw)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            refuse(tr("un nom de l'archive contient un caractère de contrôle."));
    if (raw.startsWith(QLatin1Char('/')))
        refuse(tr("l'archive contient un chemin absolu (") + quoted(raw) + tr(")."));
    const QStringList parts = components(name);
    if (parts.contains(QLatin1String("..")))
        refuse(tr("l'archive contient un chemin qui sort de son dossier (") + quoted(raw) + tr(")."));
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (listing.links.count(parts.mid(0, i).join(QLatin1Char('/'))))
            refuse(tr("l'archive écrit à travers un lien symbolique (") + quoted(raw) + tr(")."));
    if (a.archive_entry_hardlink(entry))
        refuse(tr("l'archive contient un lien physique (") + quoted(raw) + tr(")."));
    const auto type = a.archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        refuse(tr("l'archive contient un fichier spécial (") + quoted(raw) + tr(")."));
    if (!listing.names.insert(name).second && type != AE_IFDIR)
        refuse(tr("l'archive contient deux fois ") + quoted(raw) + tr("."));
    if (type == AE_IFLNK) {
        const char* target = a.archive_entry_symlink(entry);
        const QString to = target ? QString::fromLocal8Bit(target) : QString();
        QStringList resolved = parts.mid(0, parts.size() - 1);
        bool inside = !to.isEmpty() && !to.startsWith(QLatin1Char('/'));
        for (const QString& part : components(to)) {
            if (!inside)
                break;
            if (listing.links.count(resolved.join(QLatin1Char('/'))))
                inside = false;
            else if (part == QLatin1String(".."))
                resolved.isEmpty() ? void(inside = false) : resolved.removeLast();
            else if (part != QLatin1String("."))
                resolved << part;
        }
        // The release's folder is the first component: a link may lead anywhere within it, not
        // to it or above it.
        if (!inside || resolved.size() < 2 || resolved.first() != parts.first())
            refuse(tr("l'archive contient un lien qui sort de son dossier (") + quoted(raw) + QStringLiteral(" → ")
                   + quoted(to) + tr(")."));
        listing.links.insert(name);
    }
    if (type == AE_IFREG && a.archive_entry_size_is_set(entry)) {
        const qint64 size = a.archive_entry_size(entry);
        if (size > UpdateInstaller::maximumMemberSize)
            refuse(tr("un fichier de l'archive dépasse la taille permise (") + quoted(raw) + tr(")."));
        listing.total += std::max<qint64>(size, 0);
        if (listing.total > UpdateInstaller::maximumUnpackedSize)
            refuse(tr("l'archive dépasse la taille permise une fois décompressée."));
    }
}

// The name of a member without "./" before it; `raw` gets the name as the archive gives it.
QString memberName(const ArchiveFunctions& a, archive_entry* entry, QString* raw)
{
    const char* utf8 = a.archive_entry_pathname_utf8(entry);
    *raw = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(a.archive_entry_pathname(entry));
    QString name = *raw;
    while (name.startsWith(QLatin1String("./")))
        name.remove(0, 2);
    return name;
}

// Reads the header of each member, refuses it (checkMember) or hands it to `each` with its name
// (no "./" before it, no "/" after it), the name as the archive gives it and whether it is a folder.
template <typename Each>
void forEachMember(ArchiveReader& reader, Each each)
{
    Listing listing;
    const ArchiveFunctions& a = reader.a;
    archive_entry* entry = nullptr;
    for (;;) {
        const int result = a.archive_read_next_header(reader.handle, &entry);
        if (result == ARCHIVE_EOF)
            break;
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
            reader.fail();
        QString raw;
        QString name = memberName(a, entry, &raw);
        const bool directory = a.archive_entry_filetype(entry) == AE_IFDIR || name.endsWith(QLatin1Char('/'));
        while (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        // The folder itself ("./"); "/" is refused as the absolute path it is.
        if ((name.isEmpty() || name == QLatin1String(".")) && !raw.startsWith(QLatin1Char('/')))
            continue;
        checkMember(a, entry, raw, name, listing);
        each(entry, name, raw, directory);
    }
}

// Returns the bytes its regular files announce.
qint64 checkListing(ArchiveReader& reader, const QString& expectedVersion, const QString& expectedIdentifier)
{
    qint64 announced = 0;
    std::set<QString> tops;
    bool topLevelFile = false;
    std::optional<QByteArray> release;
    std::map<QString, mode_t> files;  // regular files under the top folder, by path
    const ArchiveFunctions& a = reader.a;
    forEachMember(reader, [&](archive_entry* entry, const QString& name, const QString&, bool directory) {
        const qsizetype slash = name.indexOf(QLatin1Char('/'));
        const QString top = slash < 0 ? name : name.left(slash);
        // Left by the macOS archiver beside the contents; not part of the release.
        if (top == QLatin1String("__MACOSX"))
            return;
        tops.insert(top);
        if (slash < 0 && !directory)
            topLevelFile = true;
        if (slash < 0 || a.archive_entry_filetype(entry) != AE_IFREG)
            return;
        files.emplace(name, a.archive_entry_mode(entry));
        if (a.archive_entry_size_is_set(entry))
            announced += std::max<qint64>(0, a.archive_entry_size(entry));
        if (name.mid(slash + 1) != QLatin1String(UpdateInstaller::releaseFileName) || release)
            return;
        QByteArray data;
        char buffer[8192];
        for (;;) {
            const la_ssize_t n = a.archive_read_data(reader.handle, buffer, sizeof buffer);
            if (n < 0)
                reader.fail();
            if (n == 0)
                break;
            data.append(buffer, n);
            if (data.size() > releaseFileLimit)
                throw UpdateInstallError::wrongBundle(tr("kolvenmark-release.json illisible."));
        }
        release = data;
    });

    if (tops.size() != 1 || topLevelFile)
        throw UpdateInstallError::wrongBundle(tr("l'archive doit contenir exactement une application."));
    const QString top = *tops.begin();
    nlohmann::json facts;
    try {
        facts = release ? nlohmann::json::parse(release->cbegin(), release->cend()) : nlohmann::json();
    } catch (const nlohmann::json::exception&) {
    }
    if (!facts.is_object())
        throw UpdateInstallError::wrongBundle(tr("kolvenmark-release.json illisible."));
    auto text = [&facts](const char* key) -> std::optional<QString> {
        const auto it = facts.find(key);
        if (it == facts.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    if (text("identifier") != expectedIdentifier)
        throw UpdateInstallError::wrongBundle(tr("ce n'est pas Kolvenmark."));
    // As written: "1.2" is not the "1.2.0" the feed announced.
    if (text("version") != expectedVersion)
        throw UpdateInstallError::wrongBundle(tr("la version de l'archive ne correspond pas à celle annoncée."));
    const auto executable = text("executable");
    const auto file = executable ? files.find(top + QLatin1Char('/') + *executable) : files.end();
    if (!executable || executable->isEmpty() || file == files.end() || (file->second & 0111) == 0)
        throw UpdateInstallError::wrongBundle(tr("exécutable introuvable."));
    return announced;
}

// Writes the members of an archive the listing passed into the current folder of this thread
// (unshared from the process's, see unpack), each checked again as it comes and its bytes counted
// as written, whatever its header announced.
void extractHere(ArchiveReader& reader, qint64 announced)
{
    const ArchiveFunctions& a = reader.a;
    archive* disk = a.archive_write_disk_new();
    struct Closer {
        const ArchiveFunctions& a;
        archive* handle;
        ~Closer() { a.archive_write_free(handle); }
    } closer{a, disk};
    // No owner, no permission bits beyond the umask's (no set-id), never through a link, never "..",
    // never an absolute path, never over a file already there.
    a.archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                               | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    qint64 total = 0;
    auto failed = [&a, &total, announced](archive* handle) -> UpdateInstallError {
        // A full disk is said as such, with the room this archive needs.
        if (const int code = a.archive_errno(handle); code == ENOSPC || code == EDQUOT) {
            struct ::statvfs room {};
            const qint64 available = ::statvfs(".", &room) == 0 ? qint64(room.f_bavail) * qint64(room.f_frsize) : 0;
            return UpdateInstallError::noRoom(QDir::currentPath(), std::max({announced, total, available + 1}), available);
        }
        const char* text = a.archive_error_string(handle);
        return UpdateInstallError::unpack(text ? QString::fromUtf8(text).trimmed().left(200) : tr("archive illisible"));
    };
    std::vector<char> buffer(1 << 16);
    forEachMember(reader, [&](archive_entry* entry, const QString&, const QString& raw, bool) {
        if (a.archive_write_header(disk, entry) != ARCHIVE_OK)
            throw failed(disk);
        qint64 member = 0;
        for (;;) {
            const la_ssize_t n = a.archive_read_data(reader.handle, buffer.data(), buffer.size());
            if (n < 0)
                reader.fail();
            if (n == 0)
                break;
            member += n;
            total += n;
            if (member > UpdateInstaller::maximumMemberSize)
                throw UpdateInstallError::wrongBundle(tr("un fichier de l'archive dépasse la taille permise (") + quoted(raw) + tr(")."));
            if (total > UpdateInstaller::maximumUnpackedSize)
                throw UpdateInstallError::wrongBundle(tr("l'archive dépasse la taille permise une fois décompressée."));
            if (a.archive_write_data(disk, buffer.data(), size_t(n)) != n)
                throw failed(disk);
        }
        if (a.archive_write_finish_entry(disk) != ARCHIVE_OK)
            throw failed(disk);
    });
    if (a.archive_write_close(disk) != ARCHIVE_OK)
        throw failed(disk);
}

// --- Files -------------------------------------------------------------------------------------------

void removeQuietly(const QString& path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

void removeFolderQuietly(const QString& path)
{
    if (!path.isEmpty())
        QDir(path).removeRecursively();
}

// A copy that never replaces: for a destination on another file system.
void copyExclusive(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw FileError(errno, from);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        throw FileError(code, to);
    }
    std::vector<char> buffer(1 << 20);
    int failure = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                failure = w < 0 ? errno : ENOSPC;
                break;
            }
            done += w;
        }
        if (failure)
            break;
    }
    if (!failure && ::fsync(out) != 0)
        failure = errno;
    if (::close(out) != 0 && !failure)
        failure = errno;
    ::close(in);
    if (failure) {
        ::unlink(target.constData());
        throw FileError(failure, to);
    }
}

// --- One install, off the GUI thread ----------------------------------------------------------------

struct Plan {
    UpdateRelease release;
    QUrl archiveURL;
    qint64 maximumSize = 0;
    FileDownload::Pace pace;
    QString staging;
    QString destination;
    QString identifier;
    std::shared_ptr<ServiceSession> session;
    QString root;         // the installation to replace; empty: the Downloads folder instead
    QString notReplaced;  // then, why
};

// Index 0: the path in Downloads; 1: the failure; 2: cancelled; 3: the release unpacked in staging.
struct Staged {
    QString folder;
};
using Outcome = std::variant<QString, QString, std::monostate, Staged>;

// The replace step. Constant text: everything it acts on comes as arguments, quoted wherever used.
// Each version lives whole in a folder of its own, lib/kolvenmark/versions/<version>, and the
// installation's bin/kolvenmark leads to the one that starts through the link lib/kolvenmark/current:
// the switch from one version to the next is the rename(2) of a link over that link, once the new
// folder is complete, synced and has run once, so at every instant one complete version starts.
// A copy installed flat by the README's tar command (bin/kolvenmark a file, its modules in
// lib/kolvenmark) moves to this layout at its first update, the switch then being the rename of
// the link over bin/kolvenmark. A journal, .mise-a-jour beside the versions, says what is under
// way; "--recover <installation>" (run by the next start) finishes a step cut short after its
// switch or undoes one cut short before it, and prints what it did. The step holds a lock on
// lib/kolvenmark while it runs, so that a recovery never acts beside a step still at work.
// KOLVENMARK_REPLACE_PAUSE=<n> stops the step (SIGSTOP) at its point n, for tests that kill it there.
constexpr char replaceScriptText[] = R"SH(#!/bin/sh
pause() {
  if [ "${KOLVENMARK_REPLACE_PAUSE-}" = "$1" ]; then kill -STOP $$; fi
  return 0
}
layout() {
  lib="$root/lib/kolvenmark"; versions="$lib/versions"; journal="$lib/.mise-a-jour"
  launcher="../lib/kolvenmark/current/bin/kolvenmark"; kept=""
}
field() { sed -n "s/^$1=//p" "$journal" | head -n 1; }
switched() {
  [ -n "$to" ] && [ "$(readlink "$lib/current" 2>/dev/null)" = "versions/$to" ] &&
    [ "$(readlink "$root/bin/kolvenmark" 2>/dev/null)" = "$launcher" ]
}
# Before the switch: the new version's folder and links go, the old version stays as it was.
undo() {
  rm -f "$lib/.current-new" "$root/bin/.kolvenmark-new"
  if [ -n "$to" ]; then
    if [ -z "$from" ] && [ "$(readlink "$lib/current" 2>/dev/null)" = "versions/$to" ]; then rm -f "$lib/current"; fi
    [ "$(readlink "$lib/current" 2>/dev/null)" = "versions/$to" ] || rm -rf "$versions/$to"
  fi
  rmdir "$versions" 2>/dev/null
  [ -z "$staging" ] || rm -rf "$staging"
  sync -f "$lib" 2>/dev/null
  rm -f "$journal" "$journal.part"
}
# Makes the installation's name $1 a link to $2, through a hidden name and one rename.
link() {
  tmp="$(dirname "$root/$1")/.$(basename "$1").nouveau"
  rm -f "$tmp"
  [ "$(readlink "$root/$1" 2>/dev/null)" = "$2" ] && return 0
  mkdir -p "$(dirname "$root/$1")" && ln -s "$2" "$tmp" && mv -T "$tmp" "$root/$1"
}
# After the switch: the other names of the installation lead to the new version, the desktop entry
# is the new one unless the user changed it, what the flat layout kept outside the version folders
# and every other version go. Each part can be done again.
finish() {
  fresh="$versions/$to"
  (cd "$fresh" && find . ! -type d ! -path ./kolvenmark-release.json) | while IFS= read -r entry; do
    rel="${entry#./}"
    case "$rel" in
      bin/kolvenmark|share/applications/kolvenmark.desktop) ;;
      lib/kolvenmark/*|share/kolvenmark/*) [ -n "$from" ] || rm -f "$root/$rel" ;;
      */*) link "$rel" "$(dirname "$rel" | sed 's|[^/][^/]*|..|g')/lib/kolvenmark/current/$rel" ;;
    esac
  done
  [ -d "$root/share/kolvenmark" ] && find "$root/share/kolvenmark" -depth -type d -empty -delete 2>/dev/null
  desk=share/applications/kolvenmark.desktop
  if [ -f "$fresh/$desk" ] && ! cmp -s "$fresh/$desk" "$root/$desk"; then
    if [ ! -e "$root/$desk" ] || { [ -n "$from" ] && cmp -s "$root/$desk" "$versions/$from/$desk"; }; then
      tmp="$root/share/applications/.kolvenmark.desktop.nouveau"
      mkdir -p "$root/share/applications" && cp "$fresh/$desk" "$tmp" && mv -T "$tmp" "$root/$desk"
    else
      kept="$root/$desk"
    fi
  fi
  pause 6
  for old in "$versions"/* "$versions"/.[!.]*; do
    if [ -e "$old" ] || [ -L "$old" ]; then [ "$old" = "$fresh" ] || rm -rf "$old"; fi
  done
  rm -f "$lib/.current-new" "$root/bin/.kolvenmark-new"
  pause 7
  [ -z "$staging" ] || rm -rf "$staging"
  sync -f "$lib" 2>/dev/null
  rm -f "$journal" "$journal.part"
}
if [ "${1-}" = --recover ]; then
  root="$2"; layout
  rm -f "$journal.part"
  [ -f "$journal" ] || exit 0
  exec 9<"$lib"
  flock -n 9 || { echo running; exit 0; }
  from=$(field from); to=$(field to); staging=$(field staging)
  if switched; then finish; echo "finished $to"; else undo; echo "undone $from"; fi
  [ -z "$kept" ] || echo "kept $kept"
  exit 0
fi
pid="$1"; new="$2"; root="$3"; staging="$4"; program="$5"; page="$6"; to="$7"
layout
ended() {
  kill -0 "$pid" 2>/dev/null || return 0
  state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -c1)
  [ "$state" = Z ]
}
waited=0
until ended; do
  waited=$((waited + 1))
  if [ "$waited" -gt 240 ]; then rm -rf "$staging"; exit 1; fi
  sleep 0.5
done
from=""
if [ "$(readlink "$root/bin/kolvenmark" 2>/dev/null)" = "$launcher" ]; then
  from=$(readlink "$lib/current" 2>/dev/null); from="${from#versions/}"
fi
error="$staging/erreur"
said() { head -c 300 "$error" 2>/dev/null | tr '\n' ' '; }
# The old version, untouched, starts again and tells why: "<what>:<detail>".
fail() {
  undo
  KOLVENMARK_UPDATE_FAILED="$page" KOLVENMARK_UPDATE_REASON="$1" "$root/$program" </dev/null >/dev/null 2>&1 9<&- &
  exit 1
}
mkdir -p "$versions" 2>"$error" || fail "folder:$(said)"
# Another step at work on this installation keeps its journal and its files.
exec 9<"$lib"
if ! flock -n 9; then
  rm -rf "$staging"
  KOLVENMARK_UPDATE_FAILED="$page" KOLVENMARK_UPDATE_REASON="busy:" "$root/$program" </dev/null >/dev/null 2>&1 9<&- &
  exit 1
fi
printf 'from=%s\nto=%s\nstaging=%s\n' "$from" "$to" "$staging" >"$journal.part" 2>"$error" &&
  mv -T "$journal.part" "$journal" 2>"$error" || fail "folder:$(said)"
pause 1
rm -rf "$versions/$to"
mv -T "$new" "$versions/$to" 2>"$error" || fail "folder:$(said)"
sync -f "$versions/$to" 2>/dev/null
pause 2
out=$(cd / && timeout 60 "$versions/$to/bin/kolvenmark" --self-check </dev/null 2>"$error" 9<&-)
code=$?
if [ "$code" = 0 ]; then
  case "$out" in *" $to"*) ;; *) printf '%s' "$out" >"$error"; code=version ;; esac
fi
[ "$code" = 0 ] || fail "start:$code:$(said)"
pause 3
rm -f "$lib/.current-new"
ln -s "versions/$to" "$lib/.current-new" 2>"$error" || fail "folder:$(said)"
if [ -z "$from" ]; then
  mv -T "$lib/.current-new" "$lib/current" 2>"$error" || fail "folder:$(said)"
  rm -f "$root/bin/.kolvenmark-new"
  ln -s "$launcher" "$root/bin/.kolvenmark-new" 2>"$error" || fail "folder:$(said)"
fi
sync -f "$lib" 2>/dev/null
pause 4
if [ -z "$from" ]; then
  mv -T "$root/bin/.kolvenmark-new" "$root/bin/kolvenmark" 2>"$error" || fail "folder:$(said)"
else
  mv -T "$lib/.current-new" "$lib/current" 2>"$error" || fail "folder:$(said)"
fi
sync -f "$lib" 2>/dev/null
pause 5
finish
KOLVENMARK_UPDATE_KEPT="$kept" "$root/$program" </dev/null >/dev/null 2>&1 9<&- &
)SH";

// What the archive puts in an installation besides the program: a copy without them was not
// installed from a release archive.
const char* const installedFiles[] = {"bin/kolvenmark-askpass", "share/kolvenmark/Licenses/THIRD-PARTY-NOTICES.txt"};
// The folders the replace step writes in.
const char* const writtenFolders[] = {"bin", "lib", "lib/kolvenmark", "share", "share/applications"};

bool writable(const QString& folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

bool sameArchive(const UpdateRelease& a, const UpdateRelease& b)
{
    return a.version == b.version && a.archiveURL == b.archiveURL
        && a.archiveSHA256.value_or(QString()).compare(b.archiveSHA256.value_or(QString()), Qt::CaseInsensitive) == 0;
}

} // namespace

UpdateInstaller::UpdateInstaller(Config config, QObject* parent) : QObject(parent), config_(std::move(config))
{
    if (!config_.session)
        config_.session = std::make_shared<ServiceSession>();
    if (config_.currentVersion.isEmpty())
        config_.currentVersion = AppInfo::version();
    if (config_.workFolder.isEmpty())
        config_.workFolder = FileDownload::defaultFolder();
    if (config_.destination.isEmpty())
        config_.destination = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (config_.executable.isEmpty())
        config_.executable = QCoreApplication::applicationFilePath();
}

UpdateInstaller::~UpdateInstaller()
{
    // A download still under way ends at once; its files are removed by the pool thread. A
    // release unpacked but never installed goes with us; one being installed is the replace step's.
    stop_.request_stop();
    if (phase_.kind != Phase::Kind::installing)
        removeFolderQuietly(staging_);
}

void UpdateInstaller::setPhase(Phase phase)
{
    if (phase_ == phase)
        return;
    phase_ = std::move(phase);
    Q_EMIT changed();
}

bool UpdateInstaller::isInstalling(const UpdateRelease& release) const
{
    return phase_.busy() && running_ && sameArchive(*running_, release);
}

void UpdateInstaller::cancel()
{
    if (phase_.kind == Phase::Kind::staged) {
        removeFolderQuietly(staging_);
        staging_.clear();
        running_.reset();
        setPhase(Phase{});
        return;
    }
    if (!phase_.busy())
        return;
    stop_.request_stop();
    ++generation_;
    running_.reset();
    setPhase(Phase{});
}

QFuture<void> UpdateInstaller::install(const UpdateRelease& release)
{
    if (isInstalling(release))
        return runningFuture_;
    // Another release takes the place of the one under way.
    cancel();
    if (!release.isInstallable() || !release.archiveURL || !release.archiveSHA256) {
        setPhase(Phase::failed(UpdateInstallError::notInstallable(tr("cette version n'a pas d'archive de mise à jour.")).message()));
        return QtFuture::makeReadyFuture();
    }
    const auto offered = VersionNumber::parse(release.version);
    const auto running = VersionNumber::parse(config_.currentVersion);
    if (!offered || !running || !(*running < *offered)) {
        setPhase(Phase::failed(UpdateInstallError::notNewer().message()));
        return QtFuture::makeReadyFuture();
    }
    Plan plan;
    plan.release = release;
    plan.archiveURL = QUrl(*release.archiveURL, QUrl::StrictMode);
    plan.destination = config_.destination;
    plan.maximumSize = config_.maximumSize;
    plan.identifier = config_.identifier;
    plan.session = config_.session;
    plan.pace = config_.pace;
    // Where this copy cannot replace itself, the verified archive goes to Downloads, with why.
    try {
        plan.root = checkReplaceable(config_.executable);
    } catch (const UpdateInstallError& error) {
        plan.notReplaced = error.reason();
    }
    try {
        QDir().mkpath(config_.workFolder);
        QFile::setPermissions(config_.workFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        plan.staging = makeStagingDirectory(config_.workFolder);
    } catch (const Error& error) {
        setPhase(Phase::failed(error.message()));
        return QtFuture::makeReadyFuture();
    }
    stop_ = std::stop_source();
    const quint64 generation = ++generation_;
    running_ = release;
    setPhase(Phase::downloading(0));

    // Progress comes from the network thread for every chunk; the GUI gets the latest fraction
    // once per turn of its loop, not one event per chunk.
    QPointer<UpdateInstaller> self(this);
    auto latest = std::make_shared<std::atomic<double>>(0.0);
    auto posted = std::make_shared<std::atomic<bool>>(false);
    auto progress = [self, latest, posted, generation](double fraction) {
        latest->store(fraction);
        if (posted->exchange(true))
            return;
        QMetaObject::invokeMethod(self, [self, latest, posted, generation] {
            posted->store(false);
            if (!self || self->generation_ != generation || self->phase_.kind != Phase::Kind::downloading)
                return;
            // A bar shows no finer step than a thousandth.
            const double fraction = latest->load();
            if (int(fraction * 1000) != int(self->phase_.fraction * 1000))
                self->setPhase(Phase::downloading(fraction));
        }, Qt::QueuedConnection);
    };
    auto announce = [self, generation](Phase phase) {
        QMetaObject::invokeMethod(self, [self, phase, generation] {
            if (self && self->generation_ == generation)
                self->setPhase(phase);
        }, Qt::QueuedConnection);
    };

    const std::stop_token stop = stop_.get_token();
    QFuture<Outcome> work = QtConcurrent::run(&pool(), [plan, progress, announce, stop]() -> Outcome {
               QString downloaded;
               try {
                   if (plan.archiveURL.scheme() != QLatin1String("https") || !isHttpsText(*plan.release.archiveURL))
                       throw UpdateInstallError::download(tr("adresse non sécurisée"));
                   FileDownload download(plan.maximumSize, progress, plan.staging);
                   download.setPace(plan.pace);
                   const FileDownload::Result result = download.run(plan.archiveURL, *plan.session, stop);
                   downloaded = result.path;
                   struct ::stat info {};
                   const bool sized = ::stat(QFile::encodeName(downloaded).constData(), &info) == 0;
                   const bool sizeValid = sized && info.st_size >= 1 && info.st_size <= plan.maximumSize;
                   if (result.status != 200 || !sizeValid)
                       throw UpdateInstallError::download(result.status == 200 ? tr("taille inattendue")
                                                                               : tr("réponse inattendue"));
                   announce(Phase{Phase::Kind::verifying, 0, {}, {}});
                   if (sha256(downloaded).compare(*plan.release.archiveSHA256, Qt::CaseInsensitive) != 0)
                       throw UpdateInstallError::checksum();
                   Cancelled::check(stop);
                   if (!plan.root.isEmpty()) {
                       const QString folder = unpack(downloaded, plan.staging, plan.release.version, plan.identifier);
                       Cancelled::check(stop);
                       return Outcome(std::in_place_index<3>, Staged{folder});
                   }
                   checkArchive(downloaded, plan.release.version, plan.identifier);
                   Cancelled::check(stop);
                   announce(Phase{Phase::Kind::installing, 0, {}, {}});
                   const QString placed = moveInto(downloaded, plan.destination, fileName(plan.archiveURL));
                   Quarantine::mark(placed, plan.archiveURL);
                   removeFolderQuietly(plan.staging);
                   return Outcome(std::in_place_index<0>, placed);
               } catch (const Cancelled&) {
                   removeQuietly(downloaded);
                   removeFolderQuietly(plan.staging);
                   return Outcome(std::in_place_index<2>);
               } catch (const Error& error) {
                   // Whatever failed, nothing of this download stays behind.
                   removeQuietly(downloaded);
                   removeFolderQuietly(plan.staging);
                   return Outcome(std::in_place_index<1>, error.message());
               } catch (const std::exception& error) {
                   removeQuietly(downloaded);
                   removeFolderQuietly(plan.staging);
                   return Outcome(std::in_place_index<1>, QString::fromUtf8(error.what()));
               }
           });
    const QString notReplaced = plan.notReplaced;
    const QString staging = plan.staging;
    runningFuture_ = continueOn(this, work, [this, generation, notReplaced, staging](const Outcome& outcome) {
        // A download cancelled or replaced meanwhile has nothing more to say; what it unpacked goes.
        if (generation != generation_) {
            if (outcome.index() == 3)
                removeFolderQuietly(staging);
            return;
        }
        if (outcome.index() == 3) {
            staging_ = staging;
            setPhase(Phase::staged(std::get<3>(outcome).folder));
            return;
        }
        running_.reset();
        if (outcome.index() == 0)
            setPhase(Phase::ready(std::get<0>(outcome), notReplaced));
        else if (outcome.index() == 1)
            setPhase(Phase::failed(std::get<1>(outcome)));
        else
            setPhase(Phase{});
    });
    return runningFuture_;
}

QFuture<std::optional<QString>> UpdateInstaller::downloadedCopy(const UpdateRelease& release) const
{
    if (!release.isInstallable())
        return QtFuture::makeReadyFuture(std::optional<QString>());
    const QString folder = config_.destination;
    const QString name = fileName(QUrl(*release.archiveURL, QUrl::StrictMode));
    const QString digest = *release.archiveSHA256;
    // Up to 400 MB read for each candidate: never on the GUI thread.
    return QtConcurrent::run(&pool(), [folder, name, digest]() -> std::optional<QString> {
        QStringList candidates;
        for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot))
            if (isCopyName(entry, name))
                candidates << entry;
        // The plain name first, then the copies by their number.
        std::sort(candidates.begin(), candidates.end(), [&name](const QString& a, const QString& b) {
            if ((a == name) != (b == name))
                return a == name;
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const QString& entry : candidates) {
            const QString path = folder + QLatin1Char('/') + entry;
            try {
                if (sha256(path).compare(digest, Qt::CaseInsensitive) == 0)
                    return path;
            } catch (const Error&) {
                // Unreadable: not a copy anyone could install.
            }
        }
        return std::nullopt;
    });
}

QString UpdateInstaller::makeStagingDirectory(const QString& parent)
{
    const QString path = parent + QStringLiteral("/kolvenmark-update-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0)
        throw FileError(errno, path);
    return path;
}

QString UpdateInstaller::sha256(const QString& path)
{
    Sha256 digest;
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(errno, path);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            throw FileError(code, path);
        }
        if (n == 0)
            break;
        digest.add(QByteArrayView(buffer.data(), qsizetype(n)));
    }
    ::close(fd);
    return digest.hex();
}

void UpdateInstaller::checkArchive(const QString& path, const QString& expectedVersion, const QString& expectedIdentifier)
{
    ArchiveReader reader;
    if (reader.a.archive_read_open_filename(reader.handle, QFile::encodeName(path).constData(), 1 << 16) != ARCHIVE_OK)
        reader.fail();
    checkListing(reader, expectedVersion, expectedIdentifier);
}

void UpdateInstaller::checkArchive(const QByteArray& data, const QString& expectedVersion, const QString& expectedIdentifier)
{
    ArchiveReader reader;
    if (reader.a.archive_read_open_memory(reader.handle, data.constData(), size_t(data.size())) != ARCHIVE_OK)
        reader.fail();
    checkListing(reader, expectedVersion, expectedIdentifier);
}

QString UpdateInstaller::fileName(const QUrl& url)
{
    QString name = SFTPPath::localName(url.fileName(QUrl::FullyDecoded));
    // A name beginning with a dot would hide the file in the Downloads folder.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty() || name == QLatin1String("_"))
        name = QStringLiteral("kolvenmark-mise-a-jour");
    return name;
}

QString UpdateInstaller::moveInto(const QString& file, const QString& folder, const QString& name)
{
    if (!QDir().mkpath(folder))
        throw FileError(EACCES, folder);
    QSet<QString> taken;
    const QStringList present = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : present)
        taken.insert(entry);
    const QByteArray source = QFile::encodeName(file);
    for (int attempt = 0; attempt < 10'000; ++attempt) {
        const QString candidate = taken.contains(name) ? NumberedName::firstFree(name, taken) : name;
        const QString target = folder + QLatin1Char('/') + candidate;
        const QByteArray encoded = QFile::encodeName(target);
        // A hard link fails rather than replace; the source goes once the new name holds the file.
        if (::link(source.constData(), encoded.constData()) == 0) {
            ::unlink(source.constData());
            return target;
        }
        const int code = errno;
        if (code == EEXIST) {
            taken.insert(candidate);
            continue;
        }
        if (code != EXDEV && code != EPERM && code != EOPNOTSUPP && code != EMLINK)
            throw FileError(code, target);
        try {
            copyExclusive(file, target);
        } catch (const FileError& error) {
            if (error.code() == EEXIST) {
                taken.insert(candidate);
                continue;
            }
            throw;
        }
        ::unlink(source.constData());
        return target;
    }
    throw FileError(EEXIST, folder + QLatin1Char('/') + name);
}

bool UpdateInstaller::isCopyName(const QString& entry, const QString& name)
{
    if (entry == name)
        return true;
    static const QRegularExpression number(QStringLiteral(" \\([0-9]+\\)"));
    for (auto match = number.globalMatch(entry); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        if (QString(entry).remove(found.capturedStart(), found.capturedLength()) == name)
            return true;
    }
    return false;
}

QString UpdateInstaller::installationRoot(const QString& executable, QString* versionFolder)
{
    const QString path = QFileInfo(executable).canonicalFilePath();
    if (path.isEmpty())
        return {};
    QDir bin = QFileInfo(path).dir();
    if (bin.dirName() != QLatin1String("bin"))
        return {};
    QDir up = bin;
    if (!up.cdUp())
        return {};
    // A version of the versioned layout: <root>/lib/kolvenmark/versions/<version>/bin/kolvenmark.
    QDir versions = up;
    if (versions.cdUp() && versions.dirName() == QLatin1String("versions")) {
        QDir lib = versions;
        if (lib.cdUp() && lib.dirName() == QLatin1String("kolvenmark") && lib.cdUp() && lib.dirName() == QLatin1String("lib")
            && lib.cdUp()) {
            if (versionFolder)
                *versionFolder = up.path();
            return lib.path();
        }
    }
    if (versionFolder)
        *versionFolder = up.path();
    return up.path();
}

QString UpdateInstaller::checkReplaceable(const QString& executable)
{
    auto refuse = [](const QString& reason) { throw UpdateInstallError::notInstallable(reason); };
    QString folder;
    const QString root = installationRoot(executable, &folder);
    if (root.isEmpty())
        refuse(tr("elle ne tourne pas depuis le dossier bin d'une installation de Kolvenmark."));
    if (QFile::exists(root + QStringLiteral("/CMakeCache.txt")) || QFile::exists(folder + QStringLiteral("/bin/CMakeCache.txt")))
        refuse(tr("elle tourne depuis un dossier de compilation (« ") + QDir::toNativeSeparators(root) + tr(" »)."));
    const QString home = QDir(QDir::homePath()).canonicalPath();
    if (home.isEmpty() || !(root == home || root.startsWith(home + QLatin1Char('/'))))
        refuse(tr("elle est installée hors de votre dossier personnel, dans « ") + QDir::toNativeSeparators(root) + tr(" »."));
    // In the versioned layout, only the version the installation starts replaces itself.
    if (folder != root) {
        const QString started = QFileInfo(root + QStringLiteral("/bin/kolvenmark")).canonicalFilePath();
        if (started != QFileInfo(executable).canonicalFilePath())
            refuse(tr("elle n'est plus la version que démarre « ") + QDir::toNativeSeparators(root + QStringLiteral("/bin/kolvenmark"))
                   + tr(" »."));
    }
    for (const char* file : installedFiles)
        if (!QFileInfo(folder + QLatin1Char('/') + QLatin1String(file)).isFile())
            refuse(tr("elle n'a pas été installée depuis une archive de Kolvenmark (« ") + QLatin1String(file)
                   + tr(" » manque)."));
    for (const char* written : writtenFolders) {
        const QString full = root + QLatin1Char('/') + QLatin1String(written);
        if (QFileInfo(full).isDir() && !writable(full))
            refuse(tr("vous n'avez pas le droit d'écrire dans « ") + QDir::toNativeSeparators(full) + tr(" »."));
    }
    return root;
}

QString UpdateInstaller::unpack(const QString& archivePath, const QString& staging, const QString& expectedVersion,
                                const QString& expectedIdentifier)
{
    qint64 announced = 0;
    {
        ArchiveReader reader;
        if (reader.a.archive_read_open_filename(reader.handle, QFile::encodeName(archivePath).constData(), 1 << 16) != ARCHIVE_OK)
            reader.fail();
        announced = checkListing(reader, expectedVersion, expectedIdentifier);
    }
    // Room for the files and their blocks, before anything is written; the folder named is the
    // one the user knows, where the staging folders are made.
    checkRoom(QFileInfo(staging).path(), announced + announced / 20 + unpackMargin);
    const QString folder = staging + QStringLiteral("/new");
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw FileError(errno, folder);
    // libarchive writes relative to the current folder: this thread gets a current folder (and a
    // umask) of its own, so that no other thread of the program sees the change.
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            if (::unshare(CLONE_FS) != 0)
                throw FileError(errno, folder);
            ::umask(022);
            if (::chdir(QFile::encodeName(folder).constData()) != 0)
                throw FileError(errno, folder);
            ArchiveReader reader;
            if (reader.a.archive_read_open_filename(reader.handle, QFile::encodeName(archivePath).constData(), 1 << 16)
                != ARCHIVE_OK)
                reader.fail();
            extractHere(reader, announced);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    const QStringList tops = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    QStringList release;
    for (const QString& top : tops)
        if (top != QLatin1String("__MACOSX"))
            release << top;
    if (release.size() != 1)
        throw UpdateInstallError::wrongBundle(tr("l'archive doit contenir exactement une application."));
    QDir(folder + QStringLiteral("/__MACOSX")).removeRecursively();
    return folder + QLatin1Char('/') + release.first();
}

QByteArray UpdateInstaller::replacementScript()
{
    return QByteArray(replaceScriptText);
}

QString UpdateInstaller::failureTitle()
{
    return tr("La mise à jour n’a pas pu être installée");
}

QString UpdateInstaller::failureMessage(const QString& downloadPage, const QString& reason)
{
    QString page = downloadPage;
    page.remove(QRegularExpression(QStringLiteral("^https?://")));
    const QString why = failureReason(reason);
    return tr("Kolvenmark reste dans sa version actuelle.") + (why.isEmpty() ? QString() : QLatin1Char(' ') + why)
           + tr(" Vous pouvez installer la nouvelle version depuis ") + page + QLatin1Char('.');
}

QString UpdateInstaller::failureReason(const QString& reason)
{
    const qsizetype colon = reason.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {};
    const QString kind = reason.left(colon);
    QString detail = reason.mid(colon + 1).trimmed();
    if (kind == QLatin1String("start")) {
        // "<exit status>:<what it wrote on its error output>"
        const qsizetype second = detail.indexOf(QLatin1Char(':'));
        const QString code = second < 0 ? detail : detail.left(second);
        const QString said = second < 0 ? QString() : detail.mid(second + 1).trimmed().left(300);
        if (code == QLatin1String("version"))
            return tr("La nouvelle version n'a pas donné son numéro quand elle a été essayée") +
                   (said.isEmpty() ? QString() : tr(" (elle a répondu « ") + said + tr(" »)")) + QLatin1Char('.');
        if (code == QLatin1String("124"))
            return tr("La nouvelle version n'a pas répondu dans la minute quand elle a été essayée.");
        return tr("La nouvelle version n'a pas démarré quand elle a été essayée (code ") + code
               + (said.isEmpty() ? QString() : QStringLiteral(" : ") + said) + QStringLiteral(").");
    }
    if (kind == QLatin1String("folder"))
        return tr("La nouvelle version n'a pas pu être mise en place") +
               (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail.left(300) + QLatin1Char(')')) + QLatin1Char('.');
    if (kind == QLatin1String("busy"))
        return tr("Une autre mise à jour de cette installation était en cours.");
    return {};
}

QString UpdateInstaller::keptEntryMessage(const QString& path)
{
    return tr("Votre lanceur « ") + QDir::toNativeSeparators(path)
           + tr(" », que vous aviez modifié, a été gardé tel quel ; celui de la nouvelle version est dans le dossier de "
                "celle-ci, share/applications/kolvenmark.desktop.");
}

QString UpdateInstaller::interruptedTitle()
{
    return tr("La mise à jour précédente a été interrompue");
}

std::optional<QString> UpdateInstaller::recoverInterrupted(const QString& executable)
{
    const QString root = installationRoot(executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable);
    if (root.isEmpty())
        return std::nullopt;
    const QString journal = root + QStringLiteral("/lib/kolvenmark/.mise-a-jour");
    if (!QFileInfo::exists(journal) && !QFileInfo::exists(journal + QStringLiteral(".part")))
        return std::nullopt;
    ProcessRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", replaceScriptText, "kolvenmark-replace", "--recover", QFile::encodeName(root).toStdString()};
    request.timeoutMs = 120'000;
    request.stdoutCap = 64 * 1024;
    request.stderrCap = 64 * 1024;
    const ProcessResult result = runProcess(request);
    QString finished;
    QString undone;
    QString kept;
    bool done = false;
    for (const QString& line : QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("finished "))) {
            finished = line.mid(9);
            done = true;
        } else if (line.startsWith(QLatin1String("undone"))) {
            undone = line.mid(7);
            done = true;
        } else if (line.startsWith(QLatin1String("kept "))) {
            kept = line.mid(5);
        }
    }
    if (!done)
        return std::nullopt;
    QString text = interruptedTitle() + tr(" (l'ordinateur s'est arrêté, ou l'étape qui remplace les fichiers a été arrêtée). ");
    if (!finished.isEmpty())
        text += tr("Elle avait déjà changé de version : elle a été terminée, Kolvenmark est maintenant en version ") + finished
                + QLatin1Char('.');
    else
        text += tr("Elle n'avait pas encore changé de version : elle a été annulée, Kolvenmark est resté dans sa version actuelle, "
                   "intacte. Vous pouvez la relancer depuis Aide › Rechercher les mises à jour…");
    if (!kept.isEmpty())
        text += QLatin1Char(' ') + keptEntryMessage(kept);
    return text;
}

void UpdateInstaller::checkRoom(const QString& folder, qint64 needed)
{
    // The nearest folder that exists: the one being made lies on its file system.
    QString existing = folder;
    struct ::statvfs room {};
    while (::statvfs(QFile::encodeName(existing).constData(), &room) != 0) {
        const QString up = QFileInfo(existing).path();
        if (up == existing)
            return;
        existing = up;
    }
    const qint64 available = qint64(room.f_bavail) * qint64(room.f_frsize);
    if (available < needed)
        throw UpdateInstallError::noRoom(existing, needed, available);
}

QString UpdateInstaller::otherCopies(const QString& root, qint64 self)
{
    const QString flat = QFileInfo(root + QStringLiteral("/bin/kolvenmark")).canonicalFilePath();
    const QString versions = root + QStringLiteral("/lib/kolvenmark/versions/");
    const QString installed = root + QStringLiteral("/bin/kolvenmark");
    QStringList found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == self || pid == qint64(::getpid()))
            continue;
        QString exe = QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe"));
        if (exe.isEmpty())
            continue;
        // A program file replaced under it: the kernel names it "(deleted)".
        exe.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
        const bool ours = exe == flat || exe == installed
                          || (exe.startsWith(versions) && exe.endsWith(QStringLiteral("/bin/kolvenmark")));
        if (!ours)
            continue;
        QFile environ(QStringLiteral("/proc/") + entry + QStringLiteral("/environ"));
        QString display;
        if (environ.open(QIODevice::ReadOnly))
            for (const QByteArray& variable : environ.readAll().split('\0'))
                if (variable.startsWith("DISPLAY=") || (display.isEmpty() && variable.startsWith("WAYLAND_DISPLAY=")))
                    display = QString::fromLocal8Bit(variable.mid(variable.indexOf('=') + 1));
        found << (tr("processus ") + entry + (display.isEmpty() ? QString() : tr(", écran ") + display));
    }
    if (found.isEmpty())
        return {};
    if (found.size() == 1)
        return tr("Une autre copie de Kolvenmark tourne depuis cette installation (") + found.first()
               + tr(") : quittez-la, puis cliquez de nouveau sur « Installer et redémarrer ».");
    return tr("D'autres copies de Kolvenmark tournent depuis cette installation (") + found.join(QStringLiteral(" ; "))
           + tr(") : quittez-les, puis cliquez de nouveau sur « Installer et redémarrer ».");
}

bool UpdateInstaller::replacesItself() const
{
    try {
        checkReplaceable(config_.executable);
        return true;
    } catch (const Error&) {
        return false;
    }
}

namespace {

// The bytes of the files under `folder`, links counted as nothing.
qint64 folderSize(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

dev_t deviceOf(const QString& path)
{
    struct ::stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : dev_t(-1);
}

} // namespace

void UpdateInstaller::restart(const std::function<void()>& quit)
{
    if (phase_.kind != Phase::Kind::staged || staging_.isEmpty())
        return;
    const QString staging = staging_;
    const QString folder = phase_.text;
    // What cannot go on drops the staged release and says why.
    const auto abandon = [&](const QString& reason) {
        removeFolderQuietly(staging);
        staging_.clear();
        running_.reset();
        setPhase(Phase::failed(reason));
    };
    QString root;
    try {
        root = checkReplaceable(config_.executable);
    } catch (const Error& error) {
        abandon(error.message());
        return;
    }
    // What keeps the install from starting now leaves the release staged, ready for another try.
    const qint64 self = config_.pid ? config_.pid : qint64(::getpid());
    if (const QString others = otherCopies(root, self); !others.isEmpty()) {
        setPhase(Phase::staged(folder, others));
        return;
    }
    try {
        // The new version's folder is renamed into the installation when both are on one file
        // system, copied there when not.
        const QString versions = root + QStringLiteral("/lib/kolvenmark");
        const QString target = QFileInfo(versions).isDir() ? versions : root;
        const bool copied = deviceOf(target) != deviceOf(staging);
        checkRoom(target, (copied ? folderSize(folder) + folderSize(folder) / 20 : 0) + unpackMargin);
    } catch (const UpdateInstallError& error) {
        setPhase(Phase::staged(folder, error.message()));
        return;
    }
    try {
        const QString script = staging + QStringLiteral("/replace.sh");
        {
            // A step started before and ended with a cancelled quit left its script.
            const QByteArray encoded = QFile::encodeName(script);
            ::unlink(encoded.constData());
            const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
            if (fd < 0)
                throw FileError(errno, script);
            const QByteArray text = replacementScript();
            const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
            const int code = errno;
            ::close(fd);
            if (!written)
                throw FileError(code, script);
        }
        const QString page = config_.downloadPage.isEmpty() && running_ ? running_->url : config_.downloadPage;
        const QString version = running_ ? running_->version : QString();
        // Outlives us: a session of its own, the null device for its input and outputs, no other
        // descriptor of ours.
        SpawnOptions step;
        step.program = "/bin/sh";
        step.arguments = {QFile::encodeName(script).toStdString(),
                          std::to_string(self),
                          QFile::encodeName(folder).toStdString(),
                          QFile::encodeName(root).toStdString(),
                          QFile::encodeName(staging).toStdString(),
                          "bin/kolvenmark",
                          page.toStdString(),
                          version.toStdString()};
        step.newSession = true;
        step.nullStdio = true;
        try {
            step_ = spawnProcess(step).pid;
        } catch (const std::system_error& error) {
            throw FileError(error.code().value(), QStringLiteral("/bin/sh"));
        }
    } catch (const Error& error) {
        abandon(error.message());
        return;
    }
    // The staging folder is the replace step's now, unless the quit does not happen.
    stagedFolder_ = folder;
    setPhase(Phase{Phase::Kind::installing, 0, {}, {}});
    if (quit)
        quit();
}

void UpdateInstaller::quitCancelled()
{
    if (phase_.kind != Phase::Kind::installing || step_ <= 0 || staging_.isEmpty())
        return;
    // Still waiting for us to end: it has touched nothing yet.
    ::kill(-step_, SIGKILL);
    waitProcess(step_, 5000);
    step_ = -1;
    setPhase(Phase::staged(stagedFolder_, tr("L'installation a été annulée : Kolvenmark ne s'est pas fermé. La nouvelle version reste "
                                             "prête ; cliquez sur « Installer et redémarrer » quand vous voudrez.")));
}

QFuture<void> UpdateInstaller::removeStaleDownloads(const QDateTime& before, const QString& folder)
{
    const QString root = folder.isEmpty() ? FileDownload::defaultFolder() : folder;
    return QtConcurrent::run(&pool(), [root, before] {
        const QFileInfoList entries = QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            const bool staging = name.startsWith(QLatin1String("kolvenmark-update-")) && entry.isDir() && !entry.isSymLink();
            const bool download = name.startsWith(QLatin1String(FileDownload::filePrefix)) && !entry.isDir();
            if ((!staging && !download) || entry.lastModified() >= before)
                continue;
            if (staging)
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    });
}

} // namespace kol

/*
 * Converts the bookmark sections of an INI-like text into sessions and folders. read decodes the
 * file and hands the text to parse, which walks the lines once, keeping the current section and
 * folder as state. Each remaining "name=value" line goes through Entry::from, which cuts the value
 * into groups and columns, and then Entry::session, which picks columns according to the session
 * type. Lines that give no session are listed by name in the result's skipped entries, and doubts
 * about keys or serial ports are added to its warnings.
 */
#include "import/MobaXtermImporter.h"

#include "import/ImportFile.h"
#include "import/ImportText.h"
#include "model/SessionStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <sys/stat.h>

namespace kol::MobaXtermImporter {


namespace {

QString tr(const char* text) { return QCoreApplication::translate("MobaXtermImporter", text); }

// The file stores a position in this table, so the order is part of the format: inserting or
// sorting entries would change the resolution of imported sessions.
const char* const kResolutions[] = {
    "Fit to terminal", "Fit to screen", "640x480", "800x600", "1024x768", "1152x864", "1280x720",
    "1280x968", "1280x1024", "1400x1050", "1600x1200", "1920x1080", "1276x936", "1916x988",
    "1920x1200", "1280x800", "1360x768", "1366x768", "1440x900", "1536x864", "1600x900",
    "1680x1050", "2048x1152", "2560x1080", "2560x1440", "3440x1440", "3840x2160",
};
constexpr qint64 kResolutionCount = sizeof kResolutions / sizeof kResolutions[0];

// Also indexed by the stored number, which is why 230400 stays last, at index 10, out of numeric
// order.
const qint64 kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 460800, 921600, 230400};
constexpr qint64 kSpeedCount = sizeof kSpeeds / sizeof kSpeeds[0];

// Takes the header without its brackets, in any case: "Bookmarks" and "Bookmarks_2" match,
// "Bookmarks2" does not.
bool isBookmarkSection(const QString& header)
{
    const QString name = header.toLower();
    return name == QLatin1String("bookmarks") || name.startsWith(QLatin1String("bookmarks_"));
}

} // namespace

// A number without a case here gives none, and the entry ends up among the skipped names.
std::optional<SessionType> typeFor(qint64 number)
{
    switch (number) {
    case 0: return SessionType::ssh;
    case 1: return SessionType::telnet;
    case 4: return SessionType::rdp;
    case 5: return SessionType::vnc;
    case 6: return SessionType::ftp;
    case 7: return SessionType::sftp;
    case 8: return SessionType::serial;
    case 10: return SessionType::shell;
    case 11: return SessionType::browser;
    case 12: return SessionType::mosh;
    default: return std::nullopt;
    }
}

// Must run after a value has been split: "a__DIEZE__b" becomes "a#b", whose "#" would otherwise be
// taken for a group separator.
QString unescape(QString text)
{
    if (!text.contains(QLatin1String("__")))
        return text;
    text.replace(QLatin1String("__PIPE__"), QLatin1String("|"));
    text.replace(QLatin1String("__DIEZE__"), QLatin1String("#"));
    text.replace(QLatin1String("__PTVIRG__"), QLatin1String(";"));
    text.replace(QLatin1String("__DBLQUO__"), QLatin1String("\""));
    text.replace(QLatin1String("__QUOTE__"), QLatin1String("'"));
    return text;
}

// "#109#0%host%22%bob" has three groups, the first one empty; the third has the columns "0",
// "host", "22" and "bob". Fewer than three groups is refused because the session's type and
// settings are read from group 3.
std::optional<Entry> Entry::from(const QString& value)
{
    const QStringList parts = value.split(QLatin1Char('#'));
    if (parts.size() < 3)
        return std::nullopt;
    Entry entry;
    entry.groups.reserve(parts.size());
    for (const QString& part : parts) {
        QStringList columns = part.split(QLatin1Char('%'));
        for (QString& column : columns)
            column = unescape(std::move(column));
        entry.groups.append(std::move(columns));
    }
    return entry;
}

// Both numbers count from 1: field(3, 2) reads groups[2][1]. A group or column that is absent
// reads as an empty string, so short lines need no special handling by the callers.
QString Entry::field(int group, int column) const
{
    if (group < 1 || column < 1 || group > groups.size())
        return {};
    const QStringList& columns = groups[group - 1];
    if (column > columns.size())
        return {};
    return columns[column - 1];
}

std::optional<qint64> Entry::integer(int group, int column) const
{
    return ImportText::integer(field(group, column));
}

// The arguments are columns of group 3. Host "gw", port 2222 and login "bob" give "bob@gw:2222";
// port 22 or an unreadable one is left out, and without a host the result is empty whatever the
// other columns hold.
QString Entry::gateway(int server, int port, int login) const
{
    const QString host = Text::trimmedSpacesAndTabs(field(3, server));
    if (host.isEmpty())
        return {};
    QString text = host;
    const QString user = field(3, login);
    if (!user.isEmpty())
        text = user + QLatin1Char('@') + host;
    const auto number = integer(3, port);
    if (number && *number != 22)
        text += QLatin1Char(':') + QString::number(*number);
    return text;
}

// Returns none when the type number is unreadable or unknown, before any warning is added.
// Otherwise each case reads its own columns, as the same column means different things from one
// type to another.
std::optional<Session> Entry::session(const QString& name, const QString& folder, bool agentForwardingDefault,
                                      const QString& sshDirectory, QStringList& warnings) const
{
    const auto number = integer(3, 1);
    const auto type = number ? typeFor(*number) : std::nullopt;
    if (!type)
        return std::nullopt;

    Session s;
    s.name = name;
    s.type = *type;
    s.folder = folder;
    // Stays in force for types whose case sets no port, such as browser, and for a serial entry
    // without a usable speed.
    s.port = defaultPort(*type);
    s.ssh.agentForwarding = agentForwardingDefault;

    auto text = [&](int column) { return field(3, column); };
    auto port = [&](int column, qint64 fallback) { return integer(3, column).value_or(fallback); };
    // On is written "-1"; any other text, or an absent column, is off.
    auto isOn = [&](int column) { return text(column) == QLatin1String("-1"); };

    switch (*type) {
    case SessionType::ssh:
        s.host = text(2);
        s.port = port(3, 22);
        s.username = text(4);
        // Only an explicit "0" turns this off, so an absent column leaves X11 forwarding on,
        // unlike the isOn settings.
        s.ssh.x11Forwarding = text(6) != QLatin1String("0");
        s.ssh.compression = isOn(7);
        s.ssh.remoteCommand = text(8);
        s.ssh.jumpHost = gateway(9, 10, 11);
        s.ssh.privateKeyPath = privateKey(text(15), sshDirectory, name, warnings);
        // Any value other than these two, an absent column included, keeps the caller's default.
        if (text(35) == QLatin1String("-1"))
            s.ssh.agentForwarding = true;
        else if (text(35) == QLatin1String("0"))
            s.ssh.agentForwarding = false;
        break;
    case SessionType::telnet:
        s.host = text(2);
        s.port = port(3, 23);
        s.username = text(4);
        break;
    case SessionType::rdp: {
        s.host = text(2);
        s.port = port(3, 3389);
        s.username = text(4);
        s.rdp.adminConsole = isOn(5);
        s.rdp.redirectDrives = isOn(7);
        s.rdp.redirectPrinters = isOn(8);
        // Index 1, "Fit to screen", gives "fitWindow" with full screen; index 4 gives "1024x768"
        // in a window. An absent or out-of-range index leaves both settings at their defaults.
        if (const auto index = integer(3, 11); index && *index >= 0 && *index < kResolutionCount) {
            const QString entry = QString::fromLatin1(kResolutions[*index]);
            s.rdp.resolution.rawValue = entry.startsWith(QLatin1String("Fit")) ? QStringLiteral("fitWindow") : entry;
            s.rdp.fullScreen = *index == 1;
        }
        const auto audio = integer(3, 17);
        // An empty optional equals neither number, so an absent column means no audio.
        s.rdp.audio = audio == 1 ? RDPAudio::local : audio == 2 ? RDPAudio::remote : RDPAudio::none;
        s.rdp.redirectClipboard = text(20) != QLatin1String("0");
        s.ssh.jumpHost = gateway(14, 15, 16);
        break;
    }
    case SessionType::vnc:
        s.host = text(2);
        s.port = port(3, 5900);
        s.ssh.jumpHost = gateway(6, 7, 8);
        break;
    case SessionType::ftp:
        s.host = text(2);
        s.port = port(3, 21);
        s.username = text(4);
        break;
    case SessionType::sftp:
        s.host = text(2);
        s.port = port(3, 22);
        s.username = text(4);
        s.ssh.privateKeyPath = privateKey(text(10), sshDirectory, name, warnings);
        break;
    case SessionType::serial: {
        // For a serial session the host holds the device and the port holds the speed.
        s.host = text(9);
        // A small number is an index and a larger one the speed itself: 3 gives 9600, while 19200
        // is beyond the table and is kept.
        if (const auto speed = integer(3, 3); speed && *speed >= 0)
            s.port = *speed < kSpeedCount ? kSpeeds[*speed] : *speed;
        if (s.host.toUpper().startsWith(QLatin1String("COM"))) {
            warnings << name + tr(" : port série Windows « ") + s.host + tr(" » à remplacer par /dev/ttyS… ou /dev/ttyUSB…");
            // A Windows port name is no device here and would have the whole entry refused: the
            // session comes in without a device, to be chosen in the editor.
            s.host.clear();
        }
        break;
    }
    case SessionType::browser:
        s.host = text(2);
        break;
    case SessionType::mosh:
        s.host = text(2);
        // The user comes before the port here, the reverse of the other network types.
        s.username = text(3);
        s.port = port(4, 22);
        s.ssh.privateKeyPath = privateKey(text(9), sshDirectory, name, warnings);
        break;
    // Only the name, folder and notes are taken for a shell; typeFor yields no s3.
    case SessionType::shell:
    case SessionType::s3:
        break;
    }

    // "-1" counts as no notes, like an empty field.
    const QString notes = Text::trimmedSpacesAndTabs(field(6, 1));
    if (!notes.isEmpty() && notes != QLatin1String("-1"))
        s.notes = notes;
    return s;
}

QString defaultSSHDirectory() { return QDir::homePath() + QStringLiteral("/.ssh"); }

// Keeps only the last part of the stored path: "C:\Keys\id_rsa" becomes "id_rsa", returned as
// "~/.ssh/id_rsa" if that file exists. Otherwise the result is empty and a warning names the
// session. `sshDirectory` changes only where the file is looked for, not the path returned.
QString privateKey(const QString& value, const QString& sshDirectory, const QString& session, QStringList& warnings)
{
    const QString trimmed = Text::trimmedSpacesAndTabs(value);
    if (trimmed.isEmpty())
        return {};
    QString fileName = trimmed;
    const QStringList parts = QString(trimmed).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A value of "/" alone has no parts; it stays as it is and is refused by the test for "/"
    // below.
    if (!parts.isEmpty())
        fileName = parts.last();
    // Only a plain file name directly in the folder: "." and ".." would name folders, and a
    // directory or device of that name is no key.
    const QString directory = sshDirectory.isEmpty() ? defaultSSHDirectory() : sshDirectory;
    bool found = false;
    if (fileName != QLatin1String(".") && fileName != QLatin1String("..") && !fileName.contains(QLatin1Char('/'))) {
        struct stat info {};
        const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + fileName);
        // stat follows links, so a link to a regular file is accepted as a key.
        found = ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
    }
    if (found)
        return QStringLiteral("~/.ssh/") + fileName;
    warnings << session + tr(" : clé « ") + fileName + tr(" » absente de ~/.ssh (l'agent SSH sera utilisé)");
    return {};
}

SessionImportResult read(const QString& path, bool agentForwardingDefault, const QString& rootFolder)
{
    const QString text = ImportText::decodeLegacyText(ImportFile::readText(path));
    return parse(text, agentForwardingDefault, rootFolder);
}

SessionImportResult parse(const QString& text, bool agentForwardingDefault, const QString& rootFolder,
                          const QString& sshDirectory)
{
    SessionImportResult result;
    bool inBookmarks = false;
    QString folder = rootFolder;
    // A byte-order mark left by a Windows editor would hide the first section header.
    const QStringList lines = ImportText::lines(ImportText::withoutByteOrderMark(text));
    for (const QString& raw : lines) {
        const QString line = Text::trimmedSpacesAndTabs(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inBookmarks = isBookmarkSection(line.mid(1, line.size() - 2));
            // Without this reset, a section lacking a SubRep line would put its sessions in the
            // previous section's folder.
            folder = rootFolder;
            continue;
        }
        if (!inBookmarks)
            continue;
        // Cut at the first "=", so the value may contain others.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1);
        // Applies to the entries after it in the section: "SubRep=Prod\Web" files them under
        // Prod/Web below the root folder. The folder is recorded here, so one without sessions is
        // imported too.
        if (key == QLatin1String("SubRep")) {
            const QString path = unescape(SessionStore::normalize(QString(value).replace(QLatin1Char('\\'), QLatin1Char('/'))));
            folder = SessionStore::join(rootFolder, path);
            if (!folder.isEmpty())
                result.folders << folder;
            continue;
        }
        if (key == QLatin1String("ImgNum"))
            continue;
        const QString name = unescape(key);
        const std::optional<Entry> entry = Entry::from(value);
        std::optional<Session> session;
        if (entry)
            session = entry->session(name, folder, agentForwardingDefault, sshDirectory, result.warnings);
        // A value with too few groups and an unsupported type both arrive here without a session,
        // and are reported the same way.
        if (session)
            result.sessions << std::move(*session);
        else
            result.skipped << name;
    }
    return result;
}

} // namespace kol::MobaXtermImporter

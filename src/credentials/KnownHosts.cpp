/*
 * Checks whether a server's host key really differs from the one in known_hosts, and takes the old
 * entry out on request. confirmChange connects once more with authentication switched off, reads
 * the warning from that run, sorts the files ssh consults into editable and refused ones, and
 * gathers the old fingerprint and the affected files. removeOldKey takes that result and rewrites
 * those files. ssh-keygen finds the candidate lines, because it can match hashed names; the code
 * then reads the file itself and sets aside lines that match only by pattern. No state is kept
 * between calls, so each removal checks and searches the files again.
 */
#include "credentials/KnownHosts.h"

#include "model/AppPaths.h"
#include "model/Session.h"
#include "model/SplitArguments.h"
#include "model/TerminalOutputText.h"
#include "platform/Error.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::KnownHosts {

namespace {

const QString ssh = QStringLiteral("/usr/bin/ssh");
const QString sshKeygen = QStringLiteral("/usr/bin/ssh-keygen");

// A known_hosts file larger than this is not read: ssh-keygen would take minutes over it anyway.
constexpr qint64 maxFileSize = 64 << 20;

// The name of an option value ("Name=value" or "Name value", as ssh reads both), lower case, and
// its value; nothing when there is no value.
std::optional<std::pair<QString, QString>> optionParts(QString value)
{
    // Without dropping this "=", the cut below would land at 0 and the name would come out empty.
    if (value.startsWith(QLatin1Char('=')))
        value.remove(0, 1);
    qsizetype cut = -1;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'=' || c == u' ' || c == u'\t') {
            cut = i;
            break;
        }
    }
    if (cut < 0)
        return std::nullopt;
    // The rest still begins with the separator. For "Port = 2222" the cut is 4 and the rest is " =
    // 2222"; the loops step over blank, "=" and blank, i ends at 3 and "2222" is left.
    QString rest = value.mid(cut);
    // "Name = value", "Name value", "Name=value": white space around one "=" is part of the separator.
    qsizetype i = 0;
    while (i < rest.size() && (rest.at(i) == u' ' || rest.at(i) == u'\t'))
        ++i;
    // One "=" at most is skipped, so a value that itself begins with "=" keeps it.
    if (i < rest.size() && rest.at(i) == u'=') {
        ++i;
        while (i < rest.size() && (rest.at(i) == u' ' || rest.at(i) == u'\t'))
            ++i;
    }
    return std::pair{value.left(cut).toLower(), rest.mid(i)};
}

// The option values ("-o value" or "-ovalue") of split extra arguments, in order.
QStringList optionValues(const QStringList& words)
{
    QStringList values;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        if (word == QLatin1String("-o")) {
            // A final "-o" with no word after it gives no value.
            if (i + 1 < words.size())
                values << words.at(i + 1);
        } else if (word.startsWith(QLatin1String("-o")) && word.size() > 2) {
            values << word.mid(2);
        }
        // The word after "-o" is read again as a word of its own: it matches nothing there.
    }
    return values;
}

// The absolute paths of a space-separated file list, "~" standing for the home folder.
QStringList splitPaths(const QString& value)
{
    QStringList paths;
    for (QString piece : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        piece = piece.trimmed();
        if (piece.startsWith(QLatin1Char('~')))
            piece = QDir::homePath() + piece.mid(1);
        // Relative paths, "none" and names that begin with a % token are dropped, and so is
        // /dev/null, the usual way to say "no file". The result can therefore be empty even when
        // the value is not.
        if (piece.startsWith(QLatin1Char('/')) && piece != QLatin1String("/dev/null"))
            paths << piece;
    }
    return paths;
}

// The real path: links resolved, "." and ".." gone. Empty when nothing is there.
QString resolved(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

bool parseDecimal(const QString& text, int* value)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (ok && !text.isEmpty() && !text.at(0).isSpace() && !text.back().isSpace())
        *value = v;
    return ok;
}

// Either the whole content or an error: bytes is empty whenever error is set. An empty file gives
// empty bytes with error 0, so callers must test error, not bytes.
struct FileBytes {
    QByteArray bytes;
    int error = 0; // errno when unreadable
};

FileBytes readFile(const QString& path)
{
    FileBytes out;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is not a failure, so it is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.error = errno;
            break;
        }
        if (n == 0)
            break;
        out.bytes.append(buffer, n);
        // Tested after the append, so memory use passes the limit by one buffer at most, and a
        // file of exactly the limit is still accepted.
        if (out.bytes.size() > maxFileSize) {
            out.error = EFBIG;
            break;
        }
    }
    ::close(fd);
    // A partial read is thrown away, because remove() writes back what it read and a cut content
    // would lose the remaining lines.
    if (out.error)
        out.bytes.clear();
    return out;
}

QString tr(const char* text) { return QCoreApplication::translate("KnownHosts", text); }

// Compares whole names, brackets and port included: "[Host]:2222" matches "[host]:2222" but not
// "host". Case is ignored because entryName lowers the host while the file may hold capitals.
bool namesMatch(const QByteArray& name, const QString& entry)
{
    return QString::fromUtf8(name).compare(entry, Qt::CaseInsensitive) == 0;
}

// The index just past the host names: 3 for "a,b ssh-ed25519 K", and the full length when the line
// has no blank.
qsizetype hostFieldEnd(const QByteArray& line)
{
    for (qsizetype i = 0; i < line.size(); ++i)
        if (line.at(i) == ' ' || line.at(i) == '\t')
            return i;
    return line.size();
}

} // namespace

// ---- the confirming check

const QSet<QString>& verificationOptions()
{
    // Options that decide which server is reached, by what route, and which key it is compared
    // with. The check must share them with the session or it would test something else. Names are
    // in lower case because optionParts lowers what it is compared with.
    static const QSet<QString> names{
        QStringLiteral("userknownhostsfile"), QStringLiteral("globalknownhostsfile"),
        QStringLiteral("hostkeyalias"),       QStringLiteral("proxycommand"),
        QStringLiteral("proxyjump"),          QStringLiteral("hostkeyalgorithms"),
        QStringLiteral("port"),
    };
    return names;
}

QStringList verificationArguments(const Session& session)
{
    QStringList arguments{QStringLiteral("-N"), QStringLiteral("-T"), QStringLiteral("-a"), QStringLiteral("-x")};
    // ssh keeps the first value it meets for an option, so these come before anything taken from
    // the session and win over it and over the configuration file. BatchMode prevents prompts,
    // StrictHostKeyChecking=yes keeps a new key from being added, and ControlPath=none prevents
    // reuse of an open shared connection, which would skip the key exchange.
    static const char* const fixed[] = {
        "BatchMode=yes",
        "StrictHostKeyChecking=yes",
        "ConnectTimeout=10",
        "LogLevel=ERROR",
        "PreferredAuthentications=none",
        "PubkeyAuthentication=no",
        "PasswordAuthentication=no",
        "KbdInteractiveAuthentication=no",
        "GSSAPIAuthentication=no",
        "HostbasedAuthentication=no",
        "IdentitiesOnly=yes",
        "IdentityAgent=none",
        "ControlMaster=no",
        "ControlPath=none",
        "PermitLocalCommand=no",
        "RemoteCommand=none",
        "ClearAllForwardings=yes",
    };
    for (const char* option : fixed)
        arguments << QStringLiteral("-o") << QString::fromLatin1(option);
    // Port 22 is not passed, which leaves a Port from the configuration or from a kept "-o" in
    // force. Any other port is given first and so overrides them.
    if (session.port != 22 && session.port >= 1)
        arguments << QStringLiteral("-p") << QString::number(session.port);
    if (!session.ssh.jumpHost.isEmpty())
        arguments << QStringLiteral("-J") << session.ssh.jumpHost;

    // Just -F and the options named in verificationOptions are carried over. From "-o Port=2222 -L
    // 8080:db:80", the port option stays and the forwarding is dropped.
    const QStringList words = splitArguments(session.ssh.extraArguments);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        std::optional<QString> value;
        if (word == QLatin1String("-F") && i + 1 < words.size())
            arguments << QStringLiteral("-F") << words.at(i + 1);
        else if (word == QLatin1String("-o") && i + 1 < words.size())
            value = words.at(i + 1);
        else if (word.startsWith(QLatin1String("-o")) && word.size() > 2)
            value = word.mid(2);
        if (!value)
            continue;
        const auto parts = optionParts(*value);
        if (parts && verificationOptions().contains(parts->first))
            arguments << QStringLiteral("-o") << *value;
    }
    // "--" ends the options, so a host that begins with a dash is still read as a host.
    arguments << QStringLiteral("--") << session.host;
    return arguments;
}

Verification interpret(int exitCode, const QString& output)
{
    // ssh uses 255 for its own failures, a refused host key among them, so a warning is looked for
    // under that status alone. This test comes before the "Permission denied" one, so a recognised
    // warning takes precedence.
    if (exitCode == 255) {
        if (const std::optional<HostKeyWarning> warning = HostKeyOutput::parse(output))
            return Verification::changed(*warning);
    }
    if (exitCode == 0)
        return Verification::unchanged();
    // The server asks for authentication after the host key has been accepted. As every method is
    // switched off, "Permission denied" is the normal outcome for an unchanged key. A timeout, an
    // unknown name or a refused connection proves nothing either way and is inconclusive.
    const QString cleaned = TerminalOutputText::withoutEscapes(output.left(HostKeyOutput::maxParsedLength));
    if (exitCode == 255 && cleaned.contains(QLatin1String("Permission denied")))
        return Verification::unchanged();
    return Verification::inconclusive();
}

SSHKeyStore::RunResult runLimited(const QString& program, const QStringList& arguments, double seconds)
{
    ProcessRequest request;
    request.program = QFile::encodeName(program).toStdString();
    for (const QString& argument : arguments)
        request.arguments.push_back(argument.toStdString());
    // A check that promises to send no credential must not be able to ask for one: the hop that
    // -J starts gets none of our -o options, so it is left with no terminal and no askpass.
    std::vector<std::string> environment;
    // An inherited setting is left out first, so that the variable appears once, with our value.
    for (const std::string& entry : currentEnvironment())
        if (!entry.starts_with("SSH_ASKPASS_REQUIRE="))
            environment.push_back(entry);
    environment.push_back("SSH_ASKPASS_REQUIRE=never");
    request.environment = std::move(environment);
    request.newSession = true;
    // ssh prints its host key warning on standard error, so both streams are collected as one
    // text.
    request.mergeStderr = true;
    request.stdoutCap = SSHKeyStore::maxOutput;
    // Seconds become whole milliseconds, 1.5 giving 1500; a negative limit counts as 0.
    request.timeoutMs = int(std::lround(std::max(0.0, seconds) * 1000));
    request.killGraceMs = 1000;

    const ProcessResult result = runProcess(request);
    // -1 is no exit code of a program that ran, so interpret() reads a failed start as
    // inconclusive.
    if (result.end == ProcessResult::End::FailedToStart)
        return {-1, FileError(result.startError, program).message()};
    const int status = result.end == ProcessResult::End::Exited ? result.exitCode : result.statusCode();
    return {status, QString::fromUtf8(result.out)};
}

Verification verify(const Session& session)
{
    const SSHKeyStore::RunResult run = runLimited(ssh, verificationArguments(session), verificationSeconds);
    return interpret(run.status, run.output);
}

// ---- names

QString entryName(const QString& host, qint64 port)
{
    // The form ssh writes in known_hosts: the bare host for port 22, otherwise brackets and port.
    // "Example.org" with 2222 gives "[example.org]:2222". A port below 1 is treated like 22.
    if (port == 22 || port < 1)
        return host.toLower();
    return QLatin1Char('[') + host.toLower() + QStringLiteral("]:") + QString::number(port);
}

QList<JumpHost> jumpHosts(const QString& spec)
{
    QList<JumpHost> hosts;
    for (QString piece : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        piece = piece.trimmed();
        // The last "@" is the separator, since a user name may contain one itself.
        const qsizetype at = piece.lastIndexOf(QLatin1Char('@'));
        if (at >= 0)
            piece = piece.mid(at + 1);
        JumpHost jump;
        const qsizetype close = piece.indexOf(QLatin1Char(']'));
        // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:2222" has its
        // "]" at 4, so the host is "::1" and the port text "2222".
        if (piece.startsWith(QLatin1Char('[')) && close >= 0) {
            jump.host = piece.mid(1, close - 1);
            const QString after = piece.mid(close + 1);
            if (after.startsWith(QLatin1Char(':')))
                parseDecimal(after.mid(1), &jump.port);
        } else if (piece.count(QLatin1Char(':')) == 1) {
            const qsizetype colon = piece.indexOf(QLatin1Char(':'));
            jump.host = piece.left(colon);
            parseDecimal(piece.mid(colon + 1), &jump.port);
        } else {
            // No colon, or several as in the bare address fe80::1: the whole piece is the host,
            // and the port keeps its initial value.
            jump.host = piece;
        }
        if (!jump.host.isEmpty())
            hosts << jump;
    }
    return hosts;
}

// ---- the files

QStringList files(const Session& session)
{
    QStringList candidates;
    // Files named in the session's extra arguments come first; ssh is asked only when there are
    // none.
    if (const std::optional<QStringList> overrides = overriddenFiles(session.ssh.extraArguments)) {
        candidates = *overrides;
    } else {
        // -G prints the settings ssh would use for this host, without connecting. If it fails, the
        // candidates stay empty and the usual file in the home folder is taken.
        const SSHKeyStore::RunResult run = SSHKeyStore::run(
            ssh, {QStringLiteral("-G"), QStringLiteral("-p"), QString::number(session.port), QStringLiteral("--"),
                  session.host});
        if (run.status == 0)
            candidates = parseKnownHostsFiles(run.output);
    }
    if (candidates.isEmpty())
        candidates << QDir::homePath() + QStringLiteral("/.ssh/known_hosts");

    QStringList existing;
    for (const QString& path : std::as_const(candidates)) {
        struct stat st {};
        // lstat looks at the link itself, so a dangling link stays in the list; isEditable later
        // refuses it. A path listed twice is kept once, at its first place.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !existing.contains(path))
            existing << path;
    }
    return existing;
}

std::optional<QStringList> overriddenFiles(const QString& extraArguments)
{
    std::optional<QStringList> result;
    for (const QString& value : optionValues(splitArguments(extraArguments))) {
        const auto parts = optionParts(value);
        if (parts && parts->first == QLatin1String("userknownhostsfile"))
            result = splitPaths(parts->second);
    }
    if (result && result->isEmpty())
        return std::nullopt;
    return result;
}

QStringList parseKnownHostsFiles(const QString& sshG)
{
    // The blank at the end is part of the key, so a longer option name cannot match.
    // "userknownhostsfile /a /b" gives both paths, and the first matching line ends the search.
    static const QLatin1String key("userknownhostsfile ");
    for (const QString& line : sshG.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(key, Qt::CaseInsensitive))
            return splitPaths(line.mid(key.size()));
    }
    return {};
}

Split classify(const QStringList& files, const QString& directory)
{
    Split split;
    for (const QString& file : files)
        (isEditable(file, directory) ? split.editable : split.refused) << file;
    return split;
}

bool isEditable(const QString& file, const QString& directory)
{
    // Both sides are resolved before they are compared, so a link inside the folder that leads
    // outside it is refused.
    const QString path = resolved(file);
    QString folder = resolved(directory);
    if (folder.isEmpty())
        folder = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    // The added slash stops a sibling with the same beginning: "/home/a/.sshold/x" is not inside
    // "/home/a/.ssh".
    if (path.isEmpty() || folder.isEmpty() || !path.startsWith(folder + QLatin1Char('/')))
        return false;
    if (path.startsWith(QLatin1String("/etc/")))
        return false;
    struct stat st {};
    // Only a regular file qualifies; a directory, pipe or device does not.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- the lines

ExactLines exactLines(const QString& entry, const QString& file)
{
    const SSHKeyStore::RunResult run =
        SSHKeyStore::run(sshKeygen, {QStringLiteral("-F"), entry, QStringLiteral("-f"), file});
    // ssh-keygen -F also ends with a nonzero status when it finds nothing, so "not found" and
    // "failed" both give an empty result here.
    if (run.status != 0)
        return {};
    const QString path = resolved(file);
    if (path.isEmpty())
        return {};
    const FileBytes content = readFile(path);
    if (content.error)
        return {};

    const QList<int> reported = parseFoundLines(run.output);
    const QSet<int> found(reported.cbegin(), reported.cend());
    const QList<QByteArray> pieces = content.bytes.split('\n');
    ExactLines out;
    // Reported numbers start at 1 and the pieces at 0. The upper bound matters because the file is
    // read after ssh-keygen has finished and may have become shorter meanwhile.
    for (const int line : found) {
        if (line >= 1 && line <= pieces.size() && namesEntry(pieces.at(line - 1), entry))
            out.lines.insert(line);
    }
    out.hasOtherLines = out.lines.size() < found.size();
    return out;
}

QList<int> parseFoundLines(const QString& output)
{
    static const QLatin1String marker("found: line ");
    QList<int> numbers;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("# Host ")))
            continue;
        const qsizetype at = line.indexOf(marker);
        if (at < 0)
            continue;
        int number = 0;
        if (parseDecimal(line.mid(at + marker.size()).trimmed(), &number))
            numbers << number;
    }
    return numbers;
}

bool namesEntry(const QByteArray& line, const QString& entry)
{
    // Blank lines, comments and marker lines such as "@cert-authority" or "@revoked" never count
    // as naming a server, so the removal leaves them alone.
    if (line.isEmpty() || line.startsWith('#') || line.startsWith('@'))
        return false;
    // A hashed name cannot be compared here, so every hashed line is accepted. Callers must
    // therefore pass only lines that ssh-keygen reported for this entry; used on a whole file,
    // this would match other servers too.
    if (line.startsWith('|'))
        return true;
    const QList<QByteArray> names = line.left(hostFieldEnd(line)).split(',');
    for (const QByteArray& name : names)
        if (!name.isEmpty() && namesMatch(name, entry))
            return true;
    return false;
}

std::optional<QString> storedFingerprint(const QString& entry, const std::optional<QString>& keyType,
                                         const QStringList& files)
{
    QList<FoundKey> keys;
    for (const QString& file : files) {
        const ExactLines exact = exactLines(entry, file);
        const SSHKeyStore::RunResult run = SSHKeyStore::run(
            sshKeygen, {QStringLiteral("-l"), QStringLiteral("-F"), entry, QStringLiteral("-f"), file});
        if (run.status != 0)
            continue;
        // ssh-keygen lists keys from pattern lines as well; the line number keeps those out, so
        // the fingerprint shown belongs to a line that removal would touch.
        for (const FoundKey& key : parseFindWithLines(run.output))
            if (exact.lines.contains(key.line))
                keys << key;
    }
    if (keys.isEmpty())
        return std::nullopt;
    // A server may have one key per type. The one of the type in the warning is preferred; if none
    // has that type, the first key found stands in.
    if (keyType) {
        for (const FoundKey& key : std::as_const(keys))
            if (key.type.compare(*keyType, Qt::CaseInsensitive) == 0)
                return key.fingerprint;
    }
    return keys.first().fingerprint;
}

QList<FoundKey> parseFindWithLines(const QString& output)
{
    QList<FoundKey> keys;
    int current = 0;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('#'))) {
            current = parseFoundLines(line).value(0, 0);
            continue;
        }
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (!fields.at(i).startsWith(QLatin1String("SHA256:")))
                continue;
            if (i > 0 && current > 0)
                keys << FoundKey{current, fields.at(i - 1), fields.at(i)};
            break;
        }
    }
    return keys;
}

// ---- the removal

Removal remove(const QString& entry, const QStringList& files, const QString& directory)
{
    Removal result;
    for (const QString& file : files) {
        // Tested again at the moment of writing, since the list was built earlier and a file may
        // have been replaced by a link since. The first failure ends the loop; files already
        // rewritten stay so and remain counted.
        if (!isEditable(file, directory)) {
            result.error = tr("Kolvenmark ne modifie pas ce fichier, hors de ~/.ssh : ") + file;
            return result;
        }
        // From here on the real path is used, so a linked known_hosts stays a link while its
        // target and the copy beside that target are written.
        const QString path = resolved(file);
        const ExactLines exact = exactLines(entry, path);
        if (exact.lines.isEmpty())
            continue;
        const FileBytes old = readFile(path);
        if (old.error) {
            result.error = FileError(old.error, path).message();
            return result;
        }
        // The file is read again after the search, so rewrite() tests each candidate line once
        // more against these very bytes.
        const Rewritten next = rewrite(old.bytes, entry, exact.lines);
        if (next.removed + next.trimmed < 1)
            continue;

        struct stat st {};
        // The copy and the new file both take the old permissions, or 0600 when they cannot be
        // read.
        const mode_t mode = ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0600;
        try {
            // The copy first: a failure never leaves a rewritten file without it.
            AppPaths::write(old.bytes, path + QStringLiteral(".old"), mode);
            AppPaths::write(next.content, path, mode);
        } catch (const Error& e) {
            result.error = e.message();
            return result;
        }
        // Counts rewritten files, not lines.
        ++result.removed;
    }
    return result;
}

// Drops the entry from the candidate lines and leaves every other line byte for byte. With the
// entry "b", "a,b,c ssh-ed25519 K" becomes "a,c ssh-ed25519 K" and counts as trimmed, while "b
// ssh-ed25519 K" goes entirely and counts as removed.
Rewritten rewrite(const QByteArray& content, const QString& entry, const QSet<int>& candidateLines)
{
    Rewritten out;
    QList<QByteArray> kept;
    const QList<QByteArray> pieces = content.split('\n');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QByteArray& piece = pieces.at(i);
        if (!candidateLines.contains(int(i + 1)) || !namesEntry(piece, entry)) {
            kept << piece;
            continue;
        }
        // A hashed line holds a single name, so there is nothing else on it to keep.
        if (piece.startsWith('|')) {
            ++out.removed;
            continue;
        }
        const qsizetype end = hostFieldEnd(piece);
        QList<QByteArray> others;
        for (const QByteArray& name : piece.left(end).split(','))
            if (!name.isEmpty() && !namesMatch(name, entry))
                others << name;
        if (others.isEmpty()) {
            ++out.removed;
            continue;
        }
        kept << others.join(',') + piece.mid(end);
        ++out.trimmed;
    }
    // Splitting and joining on the same character preserves the end of the file: a final newline
    // gives an empty last piece, which is kept and joined back.
    out.content = kept.join('\n');
    return out;
}

// ---- the whole sequence

QString userDirectory() { return QDir::homePath() + QStringLiteral("/.ssh"); }

// Blocks while ssh connects, up to its time limit. No value means either that the key is unchanged
// or that the check could not tell, so callers must not read it as proof of an unchanged key.
std::optional<HostKeyChange> confirmChange(const Session& session, const QString& directory)
{
    const Verification verification = verify(session);
    if (verification.kind != Verification::Kind::changed)
        return std::nullopt;
    // The warning of our own run, not the one seen in the terminal, is used from here on.
    HostKeyChange change = HostKeyChange::make(verification.warning, session);
    const Split split = classify(files(session), directory);
    if (change.entryName) {
        change.oldFingerprint = storedFingerprint(*change.entryName, change.keyType, split.editable);
        for (const QString& file : split.editable) {
            // Only files with a line naming the entry go into change.files, the list removeOldKey
            // works from. A file with nothing but pattern lines just sets the flag.
            const ExactLines exact = exactLines(*change.entryName, file);
            if (!exact.lines.isEmpty())
                change.files << file;
            if (exact.hasOtherLines)
                change.hasWildcardLines = true;
        }
    }
    change.refusedFiles = split.refused;
    return change;
}

// Returns the message to show on failure, and no value on success. It relies on change.files as
// confirmChange filled it; refused files are not in that list and are not touched.
std::optional<QString> removeOldKey(const HostKeyChange& change, const QString& directory)
{
    if (!change.entryName)
        return tr("Kolvenmark ne sait pas quel serveur retirer.");
    const Removal removal = remove(*change.entryName, change.files, directory);
    // A failure on a later file is shown even when an earlier file was rewritten: ssh would
    // still find the old key there and refuse again.
    if (removal.error)
        return removal.error;
    if (removal.removed < 1)
        return tr("Aucune ancienne clé de ce serveur n'a été trouvée dans vos fichiers known_hosts.");
    return std::nullopt;
}

} // namespace kol::KnownHosts

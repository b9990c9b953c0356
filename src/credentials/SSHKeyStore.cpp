/*
 * Lists the key pairs of one directory and the keys held by the ssh agent, and creates, installs
 * and trashes keys. Facts about a key come from running ssh-keygen and ssh-add through run() and
 * parsing what they print. refresh() does that work on a private thread pool and hands the result
 * back to the object, which marks the keys the agent holds and emits changed(). Work that needs
 * the user at a terminal is not run here: it is returned as a zsh command line for a tab, built
 * from quoted words and closed by keepingStatus().
 */
#include "credentials/SSHKeyStore.h"

#include "launch/SessionLauncher.h"
#include "model/SessionSafety.h"
#include "model/Text.h"
#include "platform/Continuation.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <cstring>

namespace kol {

namespace {

// Absolute paths keep the programs run from here independent of PATH; the command lines built for
// a tab use the bare names and so follow the shell's PATH.
const QString keygen = QStringLiteral("/usr/bin/ssh-keygen");
const QString sshAdd = QStringLiteral("/usr/bin/ssh-add");

QString tr(const char* text) { return QCoreApplication::translate("SSHKeyStore", text); }

QString q(const QString& text) { return SessionLauncher::shellQuoted(text); }

// The key work waits on programs: it runs on a pool of its own, one child at a time.
QThreadPool& keyPool()
{
    // Built at the first key task and never deleted, so a task still waiting on a program at exit
    // does not find its pool destroyed.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

// For a private key ssh-keygen may answer from the ".pub" beside it, so a result here does not
// prove that the private file itself can be read; scan() asks hasPassphrase() for that.
std::optional<FingerprintLine> describe(const QString& path)
{
    const SSHKeyStore::RunResult r =
        SSHKeyStore::run(keygen, {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"), path});
    if (r.status != 0)
        return std::nullopt;
    return SSHKeyStore::parseFingerprintLine(r.output);
}

// Whether the private part needs a passphrase; nothing when ssh-keygen refuses the file itself
// (its fingerprint may still have come from the ".pub" beside it).
std::optional<bool> hasPassphrase(const QString& path)
{
    // The empty passphrase given with -P avoids a prompt: success means the key opens without one.
    // Only the "incorrect passphrase" message proves that it is protected; every other failure
    // leaves the question open.
    const SSHKeyStore::RunResult r =
        SSHKeyStore::run(keygen, {QStringLiteral("-y"), QStringLiteral("-P"), QString(), QStringLiteral("-f"), path});
    if (r.status == 0)
        return false;
    if (r.output.contains(QLatin1String("incorrect passphrase")))
        return true;
    return std::nullopt;
}

// QFileInfo::exists() follows links and says no for a dangling one. The link test makes such a
// name count as taken, so no key is written through it and trash() can still move it.
bool exists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

} // namespace

// ---------------------------------------------------------------- records and types

QString SSHKeyInfo::fileName() const { return QFileInfo(path).fileName(); }

// Depends on the type as ssh-keygen prints it, for example "ED25519-SK" or "ECDSA-SK".
bool SSHKeyInfo::isSecurityKey() const { return type.toUpper().endsWith(QLatin1String("-SK")); }

const QList<EnumRow<KeyGenerationType>>& enumRows(KeyGenerationType)
{
    static const QList<EnumRow<KeyGenerationType>> rows = {
        {KeyGenerationType::ed25519, "ed25519"},
        {KeyGenerationType::rsa4096, "rsa4096"},
        {KeyGenerationType::ecdsa, "ecdsa"},
        {KeyGenerationType::securityKey, "securityKey"},
        {KeyGenerationType::securityKeyEcdsa, "securityKeyEcdsa"},
    };
    return rows;
}

namespace KeyGeneration {

QString label(KeyGenerationType type)
{
    // Both security key formats share one label because offered() proposes only the first; the
    // ECDSA one is reached from inside the script of securityKeyCommand().
    switch (type) {
    case KeyGenerationType::ed25519: return tr("Ed25519 (recommandé)");
    case KeyGenerationType::rsa4096: return tr("RSA 4096 bits (compatibilité)");
    case KeyGenerationType::ecdsa: return tr("ECDSA 521 bits");
    case KeyGenerationType::securityKey:
    case KeyGenerationType::securityKeyEcdsa: return tr("Clé de sécurité physique (YubiKey…)");
    }
    return {};
}

bool isSecurityKey(KeyGenerationType type)
{
    return type == KeyGenerationType::securityKey || type == KeyGenerationType::securityKeyEcdsa;
}

QStringList arguments(KeyGenerationType type)
{
    // Ed25519 takes no -b since its size is fixed. 521 is the real size of the largest NIST curve,
    // not a slip for 512. 4096 is above the 3072 bits from which SSHKeyAudit rates RSA as good.
    switch (type) {
    case KeyGenerationType::ed25519: return {QStringLiteral("-t"), QStringLiteral("ed25519")};
    case KeyGenerationType::rsa4096: return {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("4096")};
    case KeyGenerationType::ecdsa: return {QStringLiteral("-t"), QStringLiteral("ecdsa"), QStringLiteral("-b"), QStringLiteral("521")};
    case KeyGenerationType::securityKey: return {QStringLiteral("-t"), QStringLiteral("ed25519-sk")};
    case KeyGenerationType::securityKeyEcdsa: return {QStringLiteral("-t"), QStringLiteral("ecdsa-sk")};
    }
    return {};
}

QList<KeyGenerationType> offered(const std::optional<QString>& securityKeyModule)
{
    // Only the presence of a module counts here, not its value. Without one, the choice that needs
    // a physical key is not offered.
    QList<KeyGenerationType> out = {KeyGenerationType::ed25519, KeyGenerationType::rsa4096, KeyGenerationType::ecdsa};
    if (securityKeyModule)
        out.append(KeyGenerationType::securityKey);
    return out;
}

QString defaultFileName(KeyGenerationType type)
{
    // These are the names OpenSSH tries by itself, so a key saved under its default name works
    // without an IdentityFile setting.
    switch (type) {
    case KeyGenerationType::ed25519: return QStringLiteral("id_ed25519");
    case KeyGenerationType::rsa4096: return QStringLiteral("id_rsa");
    case KeyGenerationType::ecdsa: return QStringLiteral("id_ecdsa");
    case KeyGenerationType::securityKey: return QStringLiteral("id_ed25519_sk");
    case KeyGenerationType::securityKeyEcdsa: return QStringLiteral("id_ecdsa_sk");
    }
    return {};
}

} // namespace KeyGeneration

KeyError KeyError::exists(const QString& path)
{
    return KeyError(Kind::exists, path, tr("Le fichier ") + path + tr(" existe déjà : Kolvenmark n'écrase jamais une clé."));
}

// The program's output serves both as the detail and as the message shown, so the caller trims it
// first.
KeyError KeyError::failed(const QString& output) { return KeyError(Kind::failed, output, output); }

KeyError KeyError::invalidName()
{
    return KeyError(Kind::invalidName, {}, tr("Le nom du fichier est vide ou contient « / »."));
}

// ---------------------------------------------------------------- pure helpers

const QStringList& SSHKeyStore::ignored()
{
    // Names that belong to ssh itself in its directory. scan() skips them before opening anything;
    // its own prefix test also covers other known_hosts variants.
    static const QStringList names = {QStringLiteral("config"),          QStringLiteral("known_hosts"),
                                      QStringLiteral("known_hosts.old"), QStringLiteral("authorized_keys"),
                                      QStringLiteral("authorized_keys2"), QStringLiteral("environment"),
                                      QStringLiteral("rc")};
    return names;
}

std::optional<FingerprintLine> SSHKeyStore::parseFingerprintLine(const QString& raw)
{
    // Expects "256 SHA256:abc me@host (ED25519)": a size, a fingerprint, a free comment, and the
    // type in the last parentheses. Anything else gives nothing, so an error text from ssh-keygen
    // is not taken for a key.
    const QString line = Text::trimmedWhitespaceAndNewlines(raw);
    // The last parenthesis is the one that holds the type: in "3072 SHA256:abc work (old) (RSA)"
    // the type is RSA and the comment stays "work (old)".
    const qsizetype open = line.lastIndexOf(QLatin1Char('('));
    if (open < 0 || !line.endsWith(QLatin1Char(')')) || open == line.size() - 1)
        return std::nullopt;
    FingerprintLine out;
    out.type = line.mid(open + 1, line.size() - open - 2);
    const QString head = line.left(open);
    // At most three pieces on single spaces; the third keeps its inner spaces.
    QStringList pieces;
    qsizetype at = 0;
    // Only the size and the fingerprint are cut out. When the loop ends, `at` is just past the
    // fingerprint, and the rest of the head becomes the comment, which may be empty.
    while (at < head.size() && pieces.size() < 2) {
        while (at < head.size() && head[at] == QLatin1Char(' '))
            ++at;
        if (at >= head.size())
            break;
        qsizetype end = head.indexOf(QLatin1Char(' '), at);
        if (end < 0)
            end = head.size();
        pieces.append(head.mid(at, end - at));
        at = end;
    }
    if (pieces.size() < 2)
        return std::nullopt;
    bool ok = false;
    // toLongLong() accepts a leading sign, which ssh-keygen never prints for a size, so "+256" and
    // "-256" are turned down separately.
    out.bits = pieces[0].toLongLong(&ok, 10);
    if (!ok || pieces[0].startsWith(QLatin1Char('+')) || pieces[0].startsWith(QLatin1Char('-')))
        return std::nullopt;
    if (!pieces[1].startsWith(QLatin1String("SHA256:")) && !pieces[1].startsWith(QLatin1String("MD5:")))
        return std::nullopt;
    out.fingerprint = pieces[1];
    out.comment = Text::trimmedWhitespace(head.mid(at));
    return out;
}

bool SSHKeyStore::looksLikePrivateKey(const QByteArray& head)
{
    // The marker must be at the very first byte. 64 bytes are enough: "-----BEGIN OPENSSH PRIVATE
    // KEY-----" takes 35, and the RSA, EC and ENCRYPTED forms fit as well.
    const QString text = QString::fromUtf8(head.left(64));
    return text.startsWith(QLatin1String("-----BEGIN ")) && text.contains(QLatin1String("PRIVATE KEY"));
}

bool SSHKeyStore::looksLikePrivateKeyFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the header is read, so the key material of a large or unrelated file is not loaded to
    // classify it.
    return looksLikePrivateKey(file.read(64));
}

bool SSHKeyStore::isPublicKeyLine(const QString& text)
{
    // A line break would turn one key into several lines wherever the text is pasted, so it is
    // refused even at the end; callers trim first. Exactly 16384 characters still pass.
    if (text.size() > 16384 || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        return false;
    // The type must be the first field, so an authorized_keys line that starts with options is
    // refused. A comment after the second field is accepted without being looked at.
    const QStringList fields = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 2)
        return false;
    const QString& type = fields[0];
    static const QStringList prefixes = {QStringLiteral("ssh-"), QStringLiteral("ecdsa-"), QStringLiteral("sk-")};
    if (!std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return type.startsWith(p); }))
        return false;
    for (QChar c : type)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('@') && c != QLatin1Char('.'))
            return false;
    const QByteArray base64 = fields[1].toLatin1();
    if (fields[1].size() != base64.size())
        return false;
    // Decoding stops at the first invalid character instead of skipping it, and at least four
    // bytes must come out because the length below reads that many.
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < 4)
        return false;
    // The key blob begins with its own type name, length first.
    const QByteArray& blob = decoded.decoded;
    // The length is big-endian: for "ssh-ed25519" the blob starts with 0, 0, 0, 11 and then those
    // 11 letters. The uchar casts keep a byte above 127 from being sign-extended.
    const quint32 length = (quint32(uchar(blob[0])) << 24) | (quint32(uchar(blob[1])) << 16)
        | (quint32(uchar(blob[2])) << 8) | quint32(uchar(blob[3]));
    // The length is compared with the type's size first, so a huge value from the blob never
    // reaches the size test or mid(). A line whose visible type differs from the one inside its
    // blob is refused.
    return length == quint32(type.size()) && blob.size() >= 4 + qsizetype(length) && blob.mid(4, length) == type.toLatin1();
}

// ---------------------------------------------------------------- running programs

SSHKeyStore::RunResult SSHKeyStore::run(const QString& program, const QStringList& arguments,
                                        const std::optional<QMap<QString, QString>>& environment,
                                        const std::optional<QString>& input)
{
    ProcessRequest request;
    request.program = program.toStdString();
    for (const QString& a : arguments)
        request.arguments.push_back(a.toStdString());
    if (environment)
        request.environment = environmentEntries(*environment);
    if (input)
        request.stdinData = input->toStdString();
    // ssh-keygen writes its errors to stderr; hasPassphrase() looks for one of them in the output,
    // and KeyError::failed() shows them to the user.
    request.mergeStderr = true;
    request.stdoutCap = 4 * 1024 * 1024;
    // A stuck agent or a program that wants a terminal must not hold the list for good.
    request.timeoutMs = runTimeoutMs;
    // A new session has no controlling terminal, so a program that wants to ask for a passphrase
    // cannot take over the terminal the application was started from.
    request.newSession = true;
    const ProcessResult r = runProcess(request);
    RunResult out;
    out.output = QString::fromUtf8(r.out.data(), qsizetype(r.out.size()));
    // Callers test only for a status of 0. A program that did not start or ran out of time gets
    // -1, and its output is replaced by a sentence that can be shown; what it printed before the
    // time limit is dropped.
    switch (r.end) {
    case ProcessResult::End::Exited:
        out.status = r.exitCode;
        break;
    case ProcessResult::End::FailedToStart:
        out.status = -1;
        out.output = tr("Impossible de lancer ") + program + QStringLiteral(" : ") + QString::fromLocal8Bit(std::strerror(r.startError));
        break;
    case ProcessResult::End::TimedOut:
        out.status = -1;
        out.output = tr("Délai dépassé : ") + program + tr(" ne répond pas.");
        break;
    default:
        out.status = r.statusCode();
        break;
    }
    return out;
}

// ---------------------------------------------------------------- scan and agent

QList<SSHKeyInfo> SSHKeyStore::scan(const QString& directory)
{
    QDir dir(directory);
    if (!dir.exists())
        return {};
    // Entries are read unsorted and then sorted by name, which gives the two passes below the same
    // stable order.
    QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end());
    QSet<QString> accounted;
    QList<SSHKeyInfo> privateKeys;
    for (const QString& name : std::as_const(names)) {
        // These tests use the name alone and come first, so a skipped entry costs neither a file
        // read nor a child process.
        if (name.startsWith(QLatin1Char('.')) || ignored().contains(name) || name.startsWith(QLatin1String("known_hosts"))
            || name.endsWith(QLatin1String(".pub")) || name.endsWith(QLatin1String(".bak")))
            continue;
        const QString path = dir.filePath(name);
        // QFileInfo follows links: a dangling link fails exists() and a link to a folder counts as
        // a folder. The header test comes last and keeps ssh-keygen from being run on unrelated
        // files.
        const QFileInfo info(path);
        if (!info.exists() || info.isDir() || !looksLikePrivateKeyFile(path))
            continue;
        const std::optional<FingerprintLine> line = describe(path);
        if (!line)
            continue;
        const std::optional<bool> passphrase = hasPassphrase(path);
        if (!passphrase)
            continue; // a file ssh-keygen refuses: its ".pub" shows as a public-only entry
        SSHKeyInfo key;
        key.path = path;
        key.hasPrivate = true;
        if (QFileInfo::exists(path + QStringLiteral(".pub")))
            key.publicPath = path + QStringLiteral(".pub");
        key.type = line->type;
        key.bits = line->bits;
        key.fingerprint = line->fingerprint;
        key.comment = line->comment;
        key.hasPassphrase = passphrase;
        // Recorded only once the private key is accepted. With id_rsa and id_rsa.pub the pair
        // gives one entry; if id_rsa was refused, the second pass still lists id_rsa.pub.
        accounted.insert(path + QStringLiteral(".pub"));
        privateKeys.append(key);
    }
    QList<SSHKeyInfo> publicKeys;
    for (const QString& name : std::as_const(names)) {
        const QString path = dir.filePath(name);
        if (!name.endsWith(QLatin1String(".pub")) || accounted.contains(path) || QFileInfo(path).isDir())
            continue;
        const std::optional<FingerprintLine> line = describe(path);
        if (!line)
            continue;
        SSHKeyInfo key;
        // For a public-only entry both paths name the ".pub" file and hasPrivate is left unset,
        // which trash() relies on to move the file once.
        key.path = path;
        key.publicPath = path;
        key.type = line->type;
        key.bits = line->bits;
        key.fingerprint = line->fingerprint;
        key.comment = line->comment;
        publicKeys.append(key);
    }
    return privateKeys + publicKeys;
}

QList<AgentKey> SSHKeyStore::readAgent(const std::optional<QString>& socket,
                                       const std::function<std::optional<QString>()>& agentFromConfig)
{
    // The child gets a full copy of the current environment with one variable changed. An explicit
    // socket wins over the agent named in the ssh configuration, which wins over the inherited
    // SSH_AUTH_SOCK.
    QMap<QString, QString> environment = currentEnvironmentMap();
    if (socket) {
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), *socket);
    } else {
        const std::optional<QString> configured = agentFromConfig ? agentFromConfig() : SessionLauncher::agentFromSSHConfig();
        if (configured)
            environment.insert(QStringLiteral("SSH_AUTH_SOCK"), *configured);
    }
    const RunResult listed = run(sshAdd, {QStringLiteral("-L")}, environment);
    // ssh-add -L also fails when the agent holds no key, so an empty agent and an unreachable one
    // both give an empty list.
    if (listed.status != 0)
        return {};
    QList<AgentKey> keys;
    for (const QString& line : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1Char(' ')))
            continue;
        // ssh-add -L prints whole public keys without their size, so each line goes to ssh-keygen
        // on its standard input ("-f -"). SHA-256 is named here as in describe(), which makes the
        // fingerprints comparable. A line it cannot describe is left out and the others stay.
        const RunResult described = run(keygen, {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                                                 QStringLiteral("-f"), QStringLiteral("-")},
                                        std::nullopt, line + QLatin1Char('\n'));
        if (described.status != 0)
            continue;
        const std::optional<FingerprintLine> parsed = parseFingerprintLine(described.output);
        if (!parsed)
            continue;
        keys.append({line, parsed->type, parsed->bits, parsed->fingerprint, parsed->comment});
    }
    return keys;
}

// ---------------------------------------------------------------- the store

SSHKeyStore::SSHKeyStore(const QString& directory, QObject* parent)
    : QObject(parent), directory_(directory.isEmpty() ? QDir::home().filePath(QStringLiteral(".ssh")) : directory)
{
}

void SSHKeyStore::setLastError(const QString& error)
{
    // An unchanged message emits nothing, so setting the same error again does not make listeners
    // redraw.
    if (lastError_ == error)
        return;
    lastError_ = error;
    Q_EMIT changed();
}

void SSHKeyStore::refresh(const std::optional<QString>& agentSocket)
{
    // Each call takes the next number. If refresh 4 ends while 5 is running, 4 is dropped and
    // loading_ stays true until 5 publishes; if 4 ends after 5, the newer lists stay in place.
    const quint64 number = ++generation_;
    loading_ = true;
    Q_EMIT changed();
    struct Outcome {
        QList<SSHKeyInfo> keys;
        QList<AgentKey> agent;
    };
    // The worker gets a copy of the directory and calls only static functions, so it never touches
    // the object's members from its thread.
    const QString directory = directory_;
    const auto scanned = QtConcurrent::run(&keyPool(), [directory, agentSocket] {
        Outcome o;
        o.keys = scan(directory);
        o.agent = readAgent(agentSocket);
        return o;
    });
    continueOn(this, scanned, [this, number](Outcome outcome) {
        // An older refresh that ends after a newer one started could bring back a key the user
        // has just moved to the Trash: only the newest publishes.
        if (number != generation_)
            return;
        // The agent does not know file paths, so a key file and an agent key are matched by
        // fingerprint. Two copies of one key are therefore both marked as held.
        QSet<QString> held;
        for (const AgentKey& k : std::as_const(outcome.agent))
            held.insert(k.fingerprint);
        for (SSHKeyInfo& k : outcome.keys)
            k.inAgent = held.contains(k.fingerprint);
        keys_ = std::move(outcome.keys);
        agentKeys_ = std::move(outcome.agent);
        loading_ = false;
        Q_EMIT changed();
    });
}

std::optional<QString> SSHKeyStore::publicKeyTextNow(const SSHKeyInfo& key)
{
    // A ".pub" file that opens decides the answer alone: if its text is not one public key the
    // result is nothing, and the private key is not tried. Only a missing or unreadable file leads
    // to the second way.
    if (key.publicPath) {
        QFile file(*key.publicPath);
        if (file.open(QIODevice::ReadOnly)) {
            // Reads one byte more than isPublicKeyLine() allows: an ASCII line of 20000 characters
            // arrives as 16385 and is refused, instead of passing as a cut-off key.
            const QString text = Text::trimmedWhitespaceAndNewlines(QString::fromUtf8(file.read(16385)));
            // Only something that reads as one public key is shown or copied.
            return isPublicKeyLine(text) ? std::optional<QString>(text) : std::nullopt;
        }
    }
    // The comparison lets both "no passphrase" and "unknown" through. A protected key is left out
    // because ssh-keygen -y would ask for its passphrase.
    if (key.hasPrivate && key.hasPassphrase != true) {
        const RunResult r = run(keygen, {QStringLiteral("-y"), QStringLiteral("-f"), key.path});
        if (r.status == 0) {
            const QString text = Text::trimmedWhitespaceAndNewlines(r.output);
            if (isPublicKeyLine(text))
                return text;
        }
    }
    return std::nullopt;
}

void SSHKeyStore::publicKeyText(const SSHKeyInfo& key, QObject* receiver, std::function<void(std::optional<QString>)> done) const
{
    // The key is captured by value, so the list it came from may be replaced by a refresh while
    // the worker runs.
    continueOn(receiver, QtConcurrent::run(&keyPool(), [key] { return publicKeyTextNow(key); }),
               [done = std::move(done)](std::optional<QString> text) { done(std::move(text)); });
}

void SSHKeyStore::trash(const SSHKeyInfo& key)
{
    // The private file goes first. A failure throws at once: what was moved before stays in the
    // trash, and the remaining file is left where it is. A file that has already gone is skipped
    // without an error.
    QStringList files = {key.path};
    if (key.hasPrivate && key.publicPath)
        files.append(*key.publicPath);
    for (const QString& file : std::as_const(files)) {
        if (!exists(file))
            continue;
        if (!(trashMover ? trashMover(file) : QFile::moveToTrash(file)))
            throw Error(tr("Impossible de mettre « ") + QFileInfo(file).fileName() + tr(" » à la corbeille."));
    }
}

// ---------------------------------------------------------------- creating and installing keys

QString SSHKeyStore::pressAnyKey()
{
    // zsh syntax: -k reads one key, -s hides it, and the text after "?" is the prompt. Another
    // shell would not read these options the same way.
    return QStringLiteral("read -sk ") + q(QStringLiteral("?") + tr("Terminé. Appuyez sur une touche."));
}

namespace {

// The end of a script: the tool's own status outlives the wait for a key (and `cleanup`), so that
// its tab tells a failed run from one that did its work.
QString keepingStatus(const QString& script, const QString& cleanup = {})
{
    // The status is saved before anything else can overwrite $?. If ssh-copy-id ends with 1 and
    // the cleanup succeeds, the script still exits with 1. The cleanup runs after a failure too.
    return script + QStringLiteral("; kol_status=$?; ") + (cleanup.isEmpty() ? QString() : cleanup + QStringLiteral("; "))
           + QStringLiteral("echo; ") + SSHKeyStore::pressAnyKey() + QStringLiteral("; exit $kol_status");
}

} // namespace

QString SSHKeyStore::path(const QString& fileName) const
{
    // A leading dot is refused because scan() skips hidden names, and ".pub" because it would be
    // taken for a public half. The returned path uses the trimmed name.
    const QString name = Text::trimmedWhitespace(fileName);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1String(".pub")))
        throw KeyError::invalidName();
    const QString path = QDir(directory_).filePath(name);
    if (exists(path))
        throw KeyError::exists(path);
    // ssh-keygen writes both halves, so a lone ".pub" left from another key also blocks the name.
    if (exists(path + QStringLiteral(".pub")))
        throw KeyError::exists(path + QStringLiteral(".pub"));
    return path;
}

QString SSHKeyStore::generationCommand(KeyGenerationType type, const QString& fileName, const QString& comment) const
{
    const QString keyPath = path(fileName);
    // Not quiet: ssh-keygen's own lines (where the key was saved, its fingerprint) are the only
    // word the user gets in the tab that the key now exists.
    QStringList arguments = KeyGeneration::arguments(type);
    arguments << QStringLiteral("-f") << keyPath << QStringLiteral("-C") << comment;
    QStringList quoted;
    for (const QString& a : std::as_const(arguments))
        quoted.append(q(a));
    // `&&` keeps ssh-keygen from running when the directory cannot be made. With -p, the mode 700
    // applies only to a directory created now; an existing one keeps its own.
    return keepingStatus(QStringLiteral("mkdir -p -m 700 ") + q(directory_) + QStringLiteral(" && ssh-keygen ")
                         + quoted.join(QLatin1Char(' ')));
}

std::optional<SSHKeyInfo> SSHKeyStore::generateUnprotected(KeyGenerationType type, const QString& fileName,
                                                           const QString& comment) const
{
    // Throws before anything is created when the name is refused or taken. This call blocks until
    // ssh-keygen ends, which is why the background variant exists.
    const QString keyPath = path(fileName);
    QDir().mkpath(directory_);
    // Unlike the mkdir of the terminal commands, this also narrows an existing directory to its
    // owner.
    QFile::setPermissions(directory_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QStringList arguments = KeyGeneration::arguments(type);
    // The empty value after -N answers the passphrase question in advance; without it ssh-keygen
    // would prompt, and there is nobody to reply.
    arguments << QStringLiteral("-q") << QStringLiteral("-f") << keyPath << QStringLiteral("-C") << comment
              << QStringLiteral("-N") << QString();
    const RunResult r = run(keygen, arguments);
    if (r.status != 0)
        throw KeyError::failed(Text::trimmedWhitespaceAndNewlines(r.output));
    // scan() builds its paths from the same directory with the same filePath(), so plain text
    // equality finds the new key. Nothing is returned when the scan does not list it, though
    // ssh-keygen succeeded.
    for (const SSHKeyInfo& key : scan(directory_))
        if (key.path == keyPath)
            return key;
    return std::nullopt;
}

void SSHKeyStore::generateUnprotectedInBackground(KeyGenerationType type, const QString& fileName, const QString& comment,
                                                  QObject* receiver,
                                                  std::function<void(std::optional<SSHKeyInfo>, QString)> done) const
{
    struct Outcome {
        std::optional<SSHKeyInfo> key;
        QString error;
    };
    const QString directory = directory_;
    // The worker builds its own store from the copied directory, so this object may be destroyed
    // meanwhile. An Error is caught here and travels as text: `done` gets either a key or a
    // message, or neither when the scan did not list the new key.
    const auto generated = QtConcurrent::run(&keyPool(), [directory, type, fileName, comment] {
        Outcome o;
        try {
            o.key = SSHKeyStore(directory).generateUnprotected(type, fileName, comment);
        } catch (const Error& e) {
            o.error = e.message();
        }
        return o;
    });
    continueOn(receiver, generated, [done = std::move(done)](const Outcome& o) { done(o.key, o.error); });
}

QString SSHKeyStore::applicationName(const QString& keyPath)
{
    // Each refused character becomes one underscore: "work key@2" gives "work_key_2". Accented
    // letters are kept, since isLetterOrNumber() is not limited to ASCII.
    QString name = QFileInfo(keyPath).fileName();
    for (QChar& c : name)
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('_') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    return name;
}

QString SSHKeyStore::securityKeyCommand(const QString& fileName, const QString& comment, bool resident,
                                        bool verifyRequired, const QString& provider) const
{
    // Checked once for both formats: the ECDSA attempt reuses the same path, under the name the
    // user chose.
    const QString keyPath = path(fileName);
    // Both attempts share this builder so that they differ only in the key type. A resident key is
    // stored on the device under its application name, and the file name in it tells several such
    // keys apart.
    auto build = [&](KeyGenerationType type) {
        QStringList arguments = KeyGeneration::arguments(type);
        arguments << QStringLiteral("-w") << provider << QStringLiteral("-f") << keyPath << QStringLiteral("-C") << comment
                  << QStringLiteral("-N") << QString();
        if (resident)
            arguments << QStringLiteral("-O") << QStringLiteral("resident") << QStringLiteral("-O")
                      << QStringLiteral("application=ssh:") + applicationName(keyPath);
        if (verifyRequired)
            arguments << QStringLiteral("-O") << QStringLiteral("verify-required");
        QStringList quoted;
        for (const QString& a : std::as_const(arguments))
            quoted.append(q(a));
        return QStringLiteral("ssh-keygen ") + quoted.join(QLatin1Char(' '));
    };
    // Declining the second format leaves no key: the script then ends as failed.
    return keepingStatus(QStringLiteral("mkdir -p -m 700 ") + q(directory_) + QStringLiteral(" && echo ")
        + q(tr("Branchez votre clé de sécurité, puis touchez-la quand elle clignote (saisissez son code PIN s'il est demandé)."))
        + QStringLiteral("; if ! ") + build(KeyGenerationType::securityKey) + QStringLiteral("; then echo; echo ")
        + q(tr("La clé n'a pas été créée.")) + QStringLiteral("; read -k 1 ")
        + q(QStringLiteral("answer?") + tr("Essayer avec le format ECDSA, compatible avec les clés plus anciennes ? (o/N) "))
        + QStringLiteral("; echo; if [[ $answer == [oOyY] ]]; then ") + build(KeyGenerationType::securityKeyEcdsa)
        + QStringLiteral("; else false; fi; fi"));
}

QString SSHKeyStore::deployCommand(const QString& publicKeyPath, const QString& host, qint64 port, const QString& user,
                                   bool removeAfter)
{
    // The check comes before any word is built. A refusal still returns a runnable script, which
    // shows the reason, waits for a key and exits with 1. An empty user is allowed and leaves the
    // choice to ssh.
    if (!SessionSafety::isSafeToken(host) || (!user.isEmpty() && !SessionSafety::isSafeUser(user)))
        return QStringLiteral("echo ") + q(tr("Adresse ou utilisateur invalide : déploiement annulé.")) + QStringLiteral("; read -sk ")
            + q(QStringLiteral("?") + tr("Appuyez sur une touche.")) + QStringLiteral("; exit 1");
    // With port 22 no -p is passed either, so a Port set for this host in the ssh configuration
    // still applies; 2222 gives "-p 2222".
    QStringList words = {QStringLiteral("ssh-copy-id"), QStringLiteral("-i"), q(publicKeyPath)};
    // ssh-copy-id refuses a port of 0: only a real other port is named.
    if (port != 22 && port >= 1)
        words << QStringLiteral("-p") << QString::number(port);
    words << q(user.isEmpty() ? host : user + QLatin1Char('@') + host);
    // With removeAfter the public key file is deleted whether or not the copy worked, so it must
    // be set only for a file that may be lost.
    return keepingStatus(words.join(QLatin1Char(' ')), removeAfter ? QStringLiteral("rm -f ") + q(publicKeyPath) : QString());
}

QString SSHKeyStore::addToAgentCommand(const QString& privateKeyPath)
{
    // ssh-add runs in the tab so that it can ask for the passphrase there; run() gives its
    // programs no terminal to ask on.
    return keepingStatus(QStringLiteral("ssh-add ") + q(privateKeyPath));
}

} // namespace kol

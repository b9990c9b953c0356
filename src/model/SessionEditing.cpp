/*
 * Holds the editor's logic on a working copy of one session, and lists the serial devices it can
 * offer. Controls change the public copy directly or through the methods here; problem() and
 * save() both work on toSave(), so what is checked is what gets stored. save() itself checks
 * nothing, so callers ask problem() and changedUnderneath() beforehand. The snapshot taken at
 * construction is what changedUnderneath() compares with the store.
 */
#include "model/SessionEditing.h"

#include "model/SessionSafety.h"
#include "model/SessionStore.h"
#include "model/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>

namespace kol {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("SessionEditor", text); }

} // namespace

std::optional<CredentialChoice> CredentialChoices::credential(const std::optional<QUuid>& id) const
{
    if (!id)
        return std::nullopt;
    // The list is asked for again on each call, through the virtual credentials(), so a provider's
    // changes show at once. The first match wins.
    for (const CredentialChoice& c : credentials())
        if (c.id == *id)
            return c;
    return std::nullopt;
}

// Members are initialised in the order the class declares them, so session is filled from s before
// opened_ copies it. Declaring opened_ ahead of session would make it copy an object that does not
// exist yet.
SessionEditing::SessionEditing(Session s, bool isNew) : session(std::move(s)), isNew_(isNew), opened_(session) {}

void SessionEditing::changeType(SessionType type)
{
    // The comparison needs the old type, so it comes before the assignment below. A port typed by
    // hand, such as 2222 for ssh, differs from the default and survives the change.
    if (session.port == defaultPort(session.type))
        session.port = defaultPort(type);
    session.type = type;
}

std::optional<SessionEditing::Problem> SessionEditing::problem() const
{
    // The trimming is for this test alone: a host of blanks counts as missing, but toSave() keeps
    // the host as typed. An empty host is caught here first so that the message can name the field
    // as the editor labels it for the type.
    if (session.type != SessionType::shell && Text::trimmedSpacesAndTabs(session.host).isEmpty()) {
        const QString field = session.type == SessionType::browser  ? tr("Adresse")
                              : session.type == SessionType::serial ? tr("Port série")
                              : session.type == SessionType::s3     ? tr("Point d'accès")
                                                                    : tr("Hôte");
        return Problem{field, tr("« %1 » est à remplir pour enregistrer la session.").arg(field)};
    }
    try {
        // Validation reports a refusal by throwing. Only SessionSafetyError becomes a Problem; any
        // other exception passes through to the caller.
        SessionSafety::validate(toSave());
    } catch (const SessionSafetyError& error) {
        return Problem{error.field(), error.message()};
    }
    return std::nullopt;
}

Session SessionEditing::toSave() const
{
    // Works on a copy, so the folder text being edited does not change under the user while
    // problem() runs.
    Session s = session;
    s.folder = SessionStore::normalize(s.folder);
    return s;
}

bool SessionEditing::save(SessionStore& store) const { return store.upsert(toSave()); }

bool SessionEditing::changedUnderneath(const SessionStore& store) const
{
    // A new session is not expected in the store, so its absence there is no sign of a change.
    if (isNew_)
        return false;
    // The stored session is compared with the snapshot, not with the edited copy, so the user's
    // own edits do not count. Equality covers every field, so even a new lastUsed is reported. No
    // method here renews the snapshot: after an edited copy is saved, this returns true for that
    // very save.
    const std::optional<Session> stored = store.session(opened_.id);
    return !stored || !(*stored == opened_);
}

void SessionEditing::applyPreset(const S3Preset& preset)
{
    // A preset with an empty host clears the field, and problem() then reports it as missing until
    // an address is typed. The bucket and the access key stay as they were.
    session.host = preset.host;
    session.s3.region = preset.region;
    session.s3.secure = preset.secure;
    session.s3.addressing = preset.addressing;
    session.port = preset.port;
}

void SessionEditing::setS3Secure(bool secure)
{
    session.s3.secure = secure;
    // Only the two standard ports follow the switch: 443 becomes 80 when HTTPS goes off, while
    // 9000 is taken as a deliberate choice and kept.
    if (session.port == 443 || session.port == 80)
        session.port = secure ? 443 : 80;
}

void SessionEditing::setAntiIdle(bool on)
{
    if (on)
        session.rdp.antiIdle = true;
    else
        session.rdp.antiIdle.reset();
}

void SessionEditing::addSharedFolders(const QStringList& chosen)
{
    for (const QString& path : chosen) {
        // The check runs against the growing list, so a folder chosen twice in one go is added
        // once. Paths are compared as text: "/a" and "/a/" count as two folders.
        if (path == QLatin1String("/") || session.rdp.sharedFolders.contains(path))
            continue;
        session.rdp.sharedFolders.append(path);
    }
}

void SessionEditing::removeSharedFolder(const QString& path) { session.rdp.sharedFolders.removeAll(path); }

const QList<S3Preset>& SessionEditing::s3Presets()
{
    // Rows are filled by position, in the field order of S3Preset: name, host, region, secure,
    // port, addressing. The names are translated once, on the first call, so a translator
    // installed later does not change them.
    static const QList<S3Preset> presets = {
        {tr("Amazon S3"), QStringLiteral("s3.amazonaws.com"), QStringLiteral("us-east-1"), true, 443,
         S3Addressing::automatic},
        {tr("MinIO ou NAS sur le réseau local"), QString(), QStringLiteral("us-east-1"), false, 9000,
         S3Addressing::path},
        {tr("Cloudflare R2 (remplacer ID_DU_COMPTE)"), QStringLiteral("ID_DU_COMPTE.r2.cloudflarestorage.com"),
         QStringLiteral("auto"), true, 443, S3Addressing::path},
        {tr("Backblaze B2"), QStringLiteral("s3.eu-central-003.backblazeb2.com"), QStringLiteral("eu-central-003"),
         true, 443, S3Addressing::path},
        {tr("Wasabi"), QStringLiteral("s3.eu-central-1.wasabisys.com"), QStringLiteral("eu-central-1"), true, 443,
         S3Addressing::path},
        {tr("DigitalOcean Spaces"), QStringLiteral("fra1.digitaloceanspaces.com"), QStringLiteral("fra1"), true, 443,
         S3Addressing::virtualHosted},
        {tr("Scaleway Object Storage"), QStringLiteral("s3.fr-par.scw.cloud"), QStringLiteral("fr-par"), true, 443,
         S3Addressing::path},
        {tr("OVHcloud Object Storage"), QStringLiteral("s3.gra.io.cloud.ovh.net"), QStringLiteral("gra"), true, 443,
         S3Addressing::path},
    };
    return presets;
}

const QList<qint64>& SessionEditing::serialSpeeds()
{
    static const QList<qint64> speeds = {9600, 19200, 38400, 57600, 115200, 230400};
    return speeds;
}

EditorOptionBlock SessionEditing::options(SessionType type)
{
    switch (type) {
    case SessionType::ssh:
    case SessionType::sftp:
    case SessionType::mosh:
        return EditorOptionBlock::ssh;
    case SessionType::rdp:
        return EditorOptionBlock::rdp;
    case SessionType::vnc:
        return EditorOptionBlock::vncGateway;
    case SessionType::ftp:
        return EditorOptionBlock::ftp;
    // A type not listed above shows no option block, and a newly added type lands here without a
    // compiler warning.
    default:
        return EditorOptionBlock::none;
    }
}

bool SessionEditing::hasStartupMacro(SessionType type)
{
    return type == SessionType::ssh || type == SessionType::telnet || type == SessionType::mosh
        || type == SessionType::shell || type == SessionType::serial;
}

QString SessionEditing::userPrompt(SessionType type, const std::optional<CredentialChoice>& credential)
{
    // A chosen credential decides alone: if its user name is empty, the placeholder is empty too
    // and the hints by type are not used.
    if (credential)
        return credential->username;
    switch (type) {
    case SessionType::rdp:
    case SessionType::vnc:
        return tr("demandé à la connexion");
    case SessionType::s3:
        return tr("vide = accès anonyme");
    case SessionType::ftp:
        return tr("vide = anonyme");
    default:
        return tr("vide = selon ~/.ssh/config");
    }
}

QString SessionEditing::credentialLabel(SessionType type)
{
    return type == SessionType::s3 ? tr("Clé secrète") : tr("Mot de passe");
}

QString SessionEditing::keepAliveLabel(qint64 seconds)
{
    return seconds == 0 ? tr("Keepalive : désactivé") : tr("Keepalive : %1 s").arg(seconds);
}

QString SessionEditing::macroDelayLabel(double seconds)
{
    if (seconds == 0)
        return tr("Lancer tout de suite");
    // The %g format drops needless zeros: 2.0 reads "2" and 2.5 reads "2.5".
    return tr("Attendre %1 s avant de la lancer").arg(QString::asprintf("%g", seconds));
}

QString SessionEditing::homeRelative(const QString& path, const QString& home)
{
    // The closing slash makes the match stop at a folder boundary: home "/home/al" turns
    // "/home/al/.ssh/k" into "~/.ssh/k" but leaves "/home/alice/k" alone. The home folder itself,
    // without a slash, is unchanged too.
    const QString prefix = home.endsWith(QLatin1Char('/')) ? home : home + QLatin1Char('/');
    // An empty home gives the prefix "/", which would match every absolute path, hence the
    // separate test.
    if (home.isEmpty() || !path.startsWith(prefix))
        return path;
    return QStringLiteral("~/") + path.mid(prefix.size());
}

namespace SerialPorts {

namespace {

QStringList entriesStarting(const QString& folder, const QString& prefix)
{
    // QDir::System is needed because Qt otherwise leaves device files out of the listing. With an
    // empty prefix every name passes the filter below, so "." and ".." have to be excluded here.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeIf([&](const QString& n) { return !n.startsWith(prefix); });
    std::sort(names.begin(), names.end());
    for (QString& n : names)
        n = folder + QLatin1Char('/') + n;
    return names;
}

} // namespace

QStringList available(const QString& folder)
{
    return entriesStarting(folder, QStringLiteral("cu.")) + entriesStarting(folder, QStringLiteral("tty."));
}

QStringList detected(const QString& devFolder)
{
    QStringList found;
    const QStringList names = QDir(devFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString prefix : {QStringLiteral("ttyS"), QStringLiteral("ttyUSB"), QStringLiteral("ttyACM")}) {
        // The prefix counts only with a number after it (ttyS0, not ttySAC0 or ttyS), in number order.
        QList<std::pair<qint64, QString>> numbered;
        for (const QString& name : names) {
            // "ttySAC0" does start with "ttyS", but the rest, "AC0", is not all digits, so it is
            // passed over.
            if (!name.startsWith(prefix) || !Text::isAsciiDigits(QStringView(name).mid(prefix.size())))
                continue;
            if (const auto number = Text::parseDecimal(name.mid(prefix.size())))
                numbered.append({*number, name});
        }
        // Pairs sort by number first, which puts ttyS2 before ttyS10; sorting the names as text
        // would reverse them. Equal numbers fall back to the name.
        std::sort(numbered.begin(), numbered.end());
        for (const auto& entry : numbered)
            found.append(devFolder + QLatin1Char('/') + entry.second);
    }
    // The empty prefix takes every entry of the folder. Nothing removes duplicates, so a device
    // can be listed both by its number and by its stable name.
    found += entriesStarting(devFolder + QStringLiteral("/serial/by-id"), QString());
    found += available(devFolder);
    return found;
}

} // namespace SerialPorts

} // namespace kol

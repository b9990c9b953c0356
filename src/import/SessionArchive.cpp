/*
 * Converts sessions to a JSON archive and back, and works out which archived sessions an existing
 * list lacks. make() replaces credential references with the user names behind them, then sorts;
 * encode() prints what toJson() builds. readFile() only limits the size before handing the bytes
 * to read(), which judges the header first and then decodes the rest or throws. newSessions()
 * applies credentials to the existing sessions in the same way as make(), so both sides are
 * compared in the form an export has.
 */
#include "import/SessionArchive.h"

#include "import/ImportFile.h"
#include "model/Json.h"
#include "platform/AppInfo.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <algorithm>
#include <numeric>

namespace kol {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("SessionArchive", text); }

// Plain code point order after canonical composition (UTF-8 bytes compare in code point order).
QByteArray plainKey(const QString& text) { return text.normalized(QString::NormalizationForm_C).toUtf8(); }

// The order depends on no locale: "Z" comes before "a", and "é" after "z". Keys are built once per
// string because the sort compares each of them repeatedly.
QStringList sortedPlain(const QStringList& list)
{
    QList<std::pair<QByteArray, QString>> keyed;
    keyed.reserve(list.size());
    for (const QString& s : list)
        keyed.append({plainKey(s), s});
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    out.reserve(keyed.size());
    for (const auto& k : keyed)
        out << k.second;
    return out;
}

// The user name a session connects with: its credential's when the credential exists.
void applyCredential(Session& session, const CredentialLookup& credential, bool withDomain)
{
    // An empty lookup function, like an id that finds nothing below, leaves the session with the
    // user name it already has.
    if (!session.credentialID || !credential)
        return;
    const std::optional<ArchiveCredential> found = credential(*session.credentialID);
    if (!found)
        return;
    session.username = found->username;
    // The session's own RDP domain survives when the credential has none.
    if (withDomain && session.type == SessionType::rdp && !found->domain.isEmpty())
        session.rdp.domain = found->domain;
}

// The six fields that make two sessions the same entry, as one unambiguous text.
QString identityKey(const Session& s)
{
    QString key;
    // Each part is preceded by its length so that neighbours cannot run together. User "ab" in
    // folder "c" gives "2:ab1:c" and user "a" in folder "bc" gives "1:a2:bc"; without the lengths
    // both would read "abc". The comparison is exact, including case.
    for (const QString& part : {s.name, toString(s.type), s.host, QString::number(s.port), s.username, s.folder}) {
        key += QString::number(part.size());
        key += QLatin1Char(':');
        key += part;
    }
    return key;
}

// The result refers into the object passed in, so that object must outlive it.
const json::Json& requiredMember(const json::Json& object, const char* key)
{
    const json::Json* value = json::member(object, key);
    if (!value)
        throw DecodeError(tr("La clé « %1 » manque dans le fichier.").arg(QString::fromLatin1(key)));
    return *value;
}

} // namespace

// describe() is static and takes its inputs as arguments because it runs for the base class,
// before kind_ and version_ are set.
ArchiveError::ArchiveError(Kind kind, qint64 version)
    : Error(describe(kind, version)), kind_(kind), version_(version)
{
}

QString ArchiveError::describe(Kind kind, qint64 version)
{
    switch (kind) {
    case Kind::tooLarge:
        return tr("Ce fichier est trop volumineux pour être un export de sessions.");
    case Kind::notAnArchive:
        return tr("Ce fichier n'est pas un export de sessions Kolvenmark.");
    case Kind::newerVersion:
        return tr("Ce fichier vient d'une version plus récente de Kolvenmark (format %1). Mettez l'application à jour pour l'ouvrir.")
            .arg(version);
    }
    return {};
}

QString SessionArchive::appText()
{
    return QStringLiteral("Kolvenmark ") + AppInfo::version() + QLatin1Char(' ') + AppInfo::stage();
}

QDateTime SessionArchive::nowForArchive()
{
    // Fractions of a second are dropped: 12:00:00.750 becomes 12:00:00.
    const QDateTime now = Clock::shared().now().toUTC();
    return QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
}

SessionArchive SessionArchive::make(const QList<Session>& sessions, const QStringList& folders,
                                    const CredentialLookup& credential, const QString& home)
{
    const QString homeFolder = home.isEmpty() ? QDir::homePath() : home;
    // The trailing slash keeps a sibling folder from matching: with home "/home/al", the path
    // "/home/alba/key" is left alone.
    const QString homePrefix = homeFolder + QLatin1Char('/');

    QList<Session> prepared;
    prepared.reserve(sessions.size());
    // Each session is a copy, so the caller's list stays unchanged. The credential has to be
    // applied before its id is cleared, since the id is what the lookup needs.
    for (Session s : sessions) {
        applyCredential(s, credential, true);
        s.credentialID.reset();
        s.lastUsed.reset();
        // Cutting at the length of the folder, not of the prefix, keeps the slash:
        // "/home/al/.ssh/id" becomes "~/.ssh/id".
        if (s.ssh.privateKeyPath.startsWith(homePrefix))
            s.ssh.privateKeyPath = QLatin1Char('~') + s.ssh.privateKeyPath.mid(homeFolder.size());
        prepared.append(std::move(s));
    }

    // Keys computed once: sorting compares them many times.
    std::vector<std::pair<QByteArray, QByteArray>> keys;
    keys.reserve(size_t(prepared.size()));
    for (const Session& s : prepared)
        keys.emplace_back(plainKey(s.folder), plainKey(s.displayName().toLower()));
    // Positions are sorted instead of sessions, so keys[i] keeps matching prepared[i] throughout.
    // The stable sort leaves sessions with equal folder and name in the order they were given.
    std::vector<qsizetype> order(size_t(prepared.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return keys[size_t(a)] < keys[size_t(b)]; });

    SessionArchive archive;
    archive.sessions.reserve(prepared.size());
    for (qsizetype i : order)
        archive.sessions.append(prepared[i]);

    // The set merges the folders passed in with those the sessions use, each once. Its iteration
    // order is arbitrary, hence the sort afterwards.
    QSet<QString> folderSet(folders.begin(), folders.end());
    for (const Session& s : archive.sessions)
        if (!s.folder.isEmpty())
            folderSet.insert(s.folder);
    archive.folders = sortedPlain(QStringList(folderSet.begin(), folderSet.end()));
    return archive;
}

SessionArchive SessionArchive::read(const QByteArray& bytes)
{
    if (bytes.size() > kMaxBytes)
        throw ArchiveError(ArchiveError::Kind::tooLarge);

    // With the last argument false, malformed JSON gives a discarded value instead of an
    // exception, and is then reported as not being an archive.
    const json::Json root = json::Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        throw ArchiveError(ArchiveError::Kind::notAnArchive);

    // The header: a format text and an optional whole version decide before anything else.
    const json::Json* format = json::member(root, "format");
    const json::Json* version = json::member(root, "version");
    if (!format || !format->is_string())
        throw ArchiveError(ArchiveError::Kind::notAnArchive);
    std::optional<qint64> versionNumber;
    // A version that is present but not a whole number means this is no archive. A missing one
    // passes the header check and fails later as a missing key.
    if (version) {
        versionNumber = json::exactInt64(*version);
        if (!versionNumber)
            throw ArchiveError(ArchiveError::Kind::notAnArchive);
    }
    const std::string& formatText = format->get_ref<const std::string&>();
    if (formatText != kFormat && formatText != kEarlierFormat)
        throw ArchiveError(ArchiveError::Kind::notAnArchive);
    // Checked before any session is decoded, so a newer layout leads to the advice to update and
    // not to a decoding error.
    if (versionNumber && *versionNumber >= 2)
        throw ArchiveError(ArchiveError::Kind::newerVersion, *versionNumber);

    // The whole document: every key is required.
    SessionArchive archive;
    // The text found in the file is kept, so an archive read with the earlier format name is also
    // written back with it.
    archive.format = json::toQString(formatText);
    // Must come before the dereference below: once the key is known to exist, the header check has
    // already filled versionNumber.
    requiredMember(root, "version");
    archive.version = *versionNumber;
    const json::Json& exportedAt = requiredMember(root, "exportedAt");
    if (!exportedAt.is_string())
        json::failMember("exportedAt");
    const auto date = json::parseDate(json::toQString(exportedAt.get<std::string>()));
    if (!date)
        json::failMember("exportedAt");
    archive.exportedAt = *date;
    const json::Json& app = requiredMember(root, "app");
    if (!app.is_string())
        json::failMember("app");
    archive.app = json::toQString(app.get<std::string>());
    requiredMember(root, "folders");
    archive.folders = *json::readStringList(root, "folders");
    const json::Json& sessions = requiredMember(root, "sessions");
    if (!sessions.is_array())
        json::failMember("sessions");
    // An exception from one session leaves read() at once, so a partly filled archive is never
    // returned.
    archive.sessions.reserve(qsizetype(sessions.size()));
    for (const json::Json& s : sessions)
        archive.sessions.append(Session::fromJson(s));
    return archive;
}

SessionArchive SessionArchive::readFile(const QString& path)
{
    // No bytes back is reported as a file over the limit. read() repeats the size test for callers
    // that already hold the bytes.
    const std::optional<QByteArray> bytes = ImportFile::readRegular(path, kMaxBytes);
    if (!bytes)
        throw ArchiveError(ArchiveError::Kind::tooLarge);
    return read(*bytes);
}

nlohmann::json SessionArchive::toJson() const
{
    json::Json sessionList = json::Json::array();
    for (const Session& s : sessions)
        sessionList.push_back(s.toJson());
    json::Json root = json::Json::object();
    root["app"] = json::text(app);
    root["exportedAt"] = json::date(exportedAt);
    root["folders"] = json::stringList(folders);
    root["format"] = json::text(format);
    root["sessions"] = std::move(sessionList);
    root["version"] = version;
    return root;
}

QByteArray SessionArchive::encode() const
{
    return QByteArray::fromStdString(toJson().dump(2));
}

SessionArchive::NewSessions SessionArchive::newSessions(const QList<Session>& existing,
                                                        const CredentialLookup& credential) const
{
    // Holds the existing sessions and, as the loop goes on, the archived ones accepted so far.
    // With B existing, an archive of A, A, B adds one session and skips two.
    QSet<QString> seen;
    seen.reserve(existing.size() + sessions.size());
    for (Session s : existing) {
        // The domain is left out because identityKey() does not look at it.
        applyCredential(s, credential, false);
        seen.insert(identityKey(s));
    }
    NewSessions result;
    for (const Session& archived : sessions) {
        QString key = identityKey(archived);
        if (seen.contains(key)) {
            ++result.skipped;
            continue;
        }
        seen.insert(std::move(key));
        Session added = archived;
        // A new id keeps the addition apart from a stored session that may carry the archived one.
        // Clearing the credential id keeps it from pointing at a local credential the user did not
        // choose.
        added.id = QUuid::createUuid();
        added.credentialID.reset();
        result.add.append(std::move(added));
    }
    return result;
}

} // namespace kol

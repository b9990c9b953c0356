/*
 * Turns the update feed and the stored required update from JSON into values and back, and words
 * the failures of a check. Both decoders share one release reader, whose complaints travel up as
 * exceptions: the feed's decoder turns them into one invalidFeed error, the stored update's into
 * an absent value. The writers use the member names the readers look for, so a name changed on one
 * side must change on the other.
 */
#include "updates/UpdateFeed.h"

#include "model/Errors.h"
#include "model/Json.h"
#include "platform/ServiceConfig.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace kol {

// The constructor calls this once, so the sentence keeps the language in force when the error was
// made. The detail shows only for network, busy and staleFeed; the other kinds ignore it.
QString UpdateError::text(Kind kind, const QString& detail)
{
    switch (kind) {
    case Kind::network: {
        // A sentence given as the detail ("La requête a expiré.") loses its full stop inside the brackets.
        QString inside = detail.trimmed();
        if (inside.endsWith(QLatin1Char('.')))
            inside.chop(1);
        return QCoreApplication::translate("UpdateError", "Impossible de joindre le serveur de mises à jour (%1).").arg(inside);
    }
    case Kind::notConfigured:
        return QCoreApplication::translate("UpdateError", "Le serveur de mises à jour n'est pas encore configuré.");
    case Kind::noService:
        return ServiceConfig::noServiceText();
    case Kind::busy:
        return QCoreApplication::translate("UpdateError", "Le serveur de mises à jour est occupé : réessayez %1.").arg(detail);
    case Kind::invalidFeed:
        return QCoreApplication::translate("UpdateError", "Le fichier de mises à jour reçu n'est pas lisible.");
    case Kind::staleFeed:
        return QCoreApplication::translate("UpdateError",
                                           "Le fichier de mises à jour reçu est plus ancien qu'un fichier déjà reçu (%1) : "
                                           "il n'a pas été cru, car un serveur en retard ou modifié pourrait cacher une "
                                           "mise à jour.")
            .arg(detail);
    }
    return {};
}

// Tries the text as a count of seconds, then as a date; both give a moment and a wait, whose
// length picks the wording.
std::optional<QString> UpdateError::retryWhen(const QByteArray& retryAfter, const QDateTime& now)
{
    auto tr = [](const char* source) { return QCoreApplication::translate("UpdateError", source); };
    const QByteArray text = retryAfter.trimmed();
    bool number = false;
    qint64 seconds = text.toLongLong(&number);
    QDateTime at;
    // A negative number, or one too large for 64 bits, goes on to the date branch, does not read
    // as a date there and gives nothing.
    if (number && seconds >= 0) {
        at = now.addSecs(seconds);
    } else {
        // An HTTP date ("Mon, 02 Mar 2026 09:10:00 GMT"): its zone, always GMT, written as an offset.
        QString date = QString::fromLatin1(text);
        if (date.endsWith(QLatin1String(" GMT")))
            date = date.chopped(4) + QStringLiteral(" +0000");
        at = QDateTime::fromString(date, Qt::RFC2822Date);
        if (!at.isValid())
            return std::nullopt;
        // A moment already past counts as no wait, which reads "dans une seconde" below.
        seconds = std::max<qint64>(0, now.secsTo(at));
    }
    if (seconds < 60)
        return seconds <= 1 ? tr("dans une seconde") : tr("dans %1 secondes").arg(seconds);
    if (seconds < 3600) {
        // Rounded up, so that nobody is told to come back too early: 61 s gives (61 + 59) / 60 = 2
        // minutes, while 60 s stays one.
        const qint64 minutes = (seconds + 59) / 60;
        return minutes == 1 ? tr("dans une minute") : tr("dans %1 minutes").arg(minutes);
    }
    // From an hour up a clock time is given. Both days are compared in local time, since one
    // moment can fall on different dates in UTC and here.
    const QDateTime local = at.toLocalTime();
    const QString hour = QStringLiteral("%1 h %2").arg(local.time().hour()).arg(local.time().minute(), 2, 10, QLatin1Char('0'));
    return local.date() == now.toLocalTime().date() ? tr("après ") + hour
                                                      : tr("après le ") + local.date().toString(QStringLiteral("dd/MM")) + tr(" à ") + hour;
}

bool isHttpsText(const QString& url)
{
    return url.startsWith(QLatin1String("https:"));
}

namespace {

using json::Json;

QString required(const Json& object, const char* key)
{
    const auto value = json::readString(object, key);
    if (!value)
        throw DecodeError(QStringLiteral("membre manquant : %1").arg(QLatin1String(key)));
    return *value;
}

// A URL member must be text that forms a URL.
std::optional<QString> readURL(const Json& object, const char* key)
{
    // An absent member is passed on as absent, and the caller decides whether it may be. The
    // scheme is not judged: an "http:" archive URL passes here, and isInstallable turns it down
    // later.
    const auto value = json::readString(object, key);
    if (value && (value->isEmpty() || !QUrl(*value, QUrl::StrictMode).isValid()))
        json::failMember(key);
    return value;
}

} // namespace

bool UpdateRelease::isInstallable() const
{
    // The whole text: "$" alone would let a final line break through.
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{64}")));
    // Each optional is tested before it is read. A release that fails here is still a valid part
    // of the feed; it just has no archive to install.
    return archiveURL && isHttpsText(*archiveURL) && archiveSHA256 && hex.match(*archiveSHA256).hasMatch();
}

// Version, date and page are compulsory; the rest may be absent. The form of the digests is not
// checked here: an archive digest of 63 digits decodes, and isInstallable then refuses it.
UpdateRelease UpdateRelease::fromJson(const Json& object)
{
    json::requireObject(object, "release");
    UpdateRelease release;
    release.version = required(object, "version");
    const auto published = json::readDate(object, "publishedAt");
    if (!published)
        throw DecodeError(QStringLiteral("membre manquant : publishedAt"));
    release.publishedAt = *published;
    const auto url = readURL(object, "url");
    if (!url)
        throw DecodeError(QStringLiteral("membre manquant : url"));
    release.url = *url;
    release.sha256 = json::readString(object, "sha256");
    release.notes = json::readString(object, "notes");
    release.archiveURL = readURL(object, "archiveURL");
    release.archiveSHA256 = json::readString(object, "archiveSHA256");
    return release;
}

Json UpdateRelease::toJson() const
{
    Json object = Json::object();
    object["version"] = json::text(version);
    object["publishedAt"] = json::date(publishedAt);
    object["url"] = json::text(url);
    if (sha256)
        object["sha256"] = json::text(*sha256);
    if (notes)
        object["notes"] = json::text(*notes);
    if (archiveURL)
        object["archiveURL"] = json::text(*archiveURL);
    if (archiveSHA256)
        object["archiveSHA256"] = json::text(*archiveSHA256);
    return object;
}

UpdateFeed UpdateFeed::decode(const QByteArray& body)
{
    if (body.size() > maximumSize)
        throw UpdateError(UpdateError::Kind::invalidFeed);
    try {
        const Json root = Json::parse(body.begin(), body.end());
        json::requireObject(root, "feed");
        const Json* releases = json::member(root, "releases");
        // An empty array is a valid feed with no releases; a missing member or another type is
        // not.
        if (!releases || !releases->is_array())
            throw DecodeError(QStringLiteral("releases"));
        UpdateFeed feed;
        for (const Json& release : *releases)
            feed.releases.push_back(UpdateRelease::fromJson(release));
        feed.obsoleteUpTo = json::readString(root, "obsoleteUpTo");
        return feed;
    } catch (const UpdateError&) {
        throw;
    } catch (const std::exception&) {
        // The decoder's own reason is of no use to anyone reading the update prompt.
        throw UpdateError(UpdateError::Kind::invalidFeed);
    }
}

Json UpdateFeed::toJson() const
{
    // Starts as an array, not a default value: with no releases the latter would stay null, which
    // decode refuses.
    Json list = Json::array();
    for (const UpdateRelease& release : releases)
        list.push_back(release.toJson());
    Json object = Json::object();
    object["releases"] = list;
    if (obsoleteUpTo)
        object["obsoleteUpTo"] = json::text(*obsoleteUpTo);
    return object;
}

QByteArray RequiredUpdate::encode() const
{
    Json object = Json::object();
    object["obsoleteUpTo"] = json::text(obsoleteUpTo);
    object["release"] = release.toJson();
    return QByteArray::fromStdString(object.dump(2));
}

// Empty bytes, broken JSON and a missing member all give the same absence, so a caller can't tell
// a damaged record from none.
std::optional<RequiredUpdate> RequiredUpdate::decode(const QByteArray& data)
{
    try {
        const Json root = Json::parse(data.begin(), data.end());
        json::requireObject(root, "requiredUpdate");
        const Json* release = json::member(root, "release");
        if (!release)
            return std::nullopt;
        RequiredUpdate update;
        update.obsoleteUpTo = required(root, "obsoleteUpTo");
        update.release = UpdateRelease::fromJson(*release);
        return update;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace kol

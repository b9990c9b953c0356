/*
 * Fetches the signed update feed, refuses one that fails verification or is older than what was
 * already accepted, and derives from it the state to show and any required update. check() sends
 * the request from a pool thread, then returns to this object's thread, where accept() or fail()
 * changes the members and settings. The settings carry the highest version seen, the obsolete
 * floor and the requirement across launches, so each accepted feed is judged together with what
 * earlier ones said.
 */
#include "updates/UpdateChecker.h"

#include "model/Json.h"
#include "platform/AppInfo.h"
#include "platform/Cancelled.h"
#include "platform/Continuation.h"
#include "platform/ServiceConfig.h"
#include "platform/SettingsStore.h"
#include "updates/FeedSignature.h"
#include "updates/ServiceClient.h"
#include "updates/VersionNumber.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <variant>

namespace kol {
namespace {

QThreadPool& pool()
{
    // A separate pool, so that a request blocked on the network takes no thread from the global
    // one. It is never deleted, as its destructor would wait for a running request.
    static QThreadPool* threads = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(2);
        return created;
    }();
    return *threads;
}

QString unexpectedReply()
{
    return QCoreApplication::translate("UpdateChecker", "réponse inattendue");
}

// The request and every check a reply must pass, off the GUI thread.
std::variant<UpdateFeed, UpdateError> fetch(const std::shared_ptr<ServiceSession>& session, const QUrl& url,
                                            const std::optional<QByteArray>& key)
{
    ServiceReply reply;
    try {
        ServiceRequest request;
        request.url = url;
        // The body is read in full up to the size a feed may have; one byte more is enough to refuse it.
        reply = session->send(request, UpdateFeed::maximumSize);
    } catch (const ServiceNetworkError& failure) {
        return UpdateError::network(failure.message());
    } catch (const Cancelled&) {
        // Returned as a value because the continuation in check() reads a variant, not an
        // exception.
        return UpdateError::network(unexpectedReply());
    }
    // A busy server that says when to come back is told as such.
    if (reply.status == 503 || reply.status == 429)
        if (const auto after = reply.header("Retry-After"))
            if (const auto when = UpdateError::retryWhen(*after, QDateTime::currentDateTimeUtc()))
                return UpdateError::busy(*when);
    // A 503 or 429 without a usable Retry-After also ends here.
    if (reply.status != 200)
        return UpdateError::network(unexpectedReply());
    // The signature covers the bytes exactly as received, before anything reads them.
    if (!FeedSignature::verify(reply.header(FeedSignature::headerName), reply.body, key) || reply.exceeded)
        return UpdateError(UpdateError::Kind::invalidFeed);
    // Parsing comes only after verification, so decode() never sees bytes that failed it.
    try {
        return UpdateFeed::decode(reply.body);
    } catch (const UpdateError& error) {
        return error;
    }
}

} // namespace

UpdateChecker::Config UpdateChecker::buildConfig()
{
    return {ServiceConfig::configuredAPIBaseURL(), ServiceConfig::feedPublicKey(), AppInfo::version(), {}};
}

UpdateChecker::UpdateChecker(SettingsStore& defaults, Clock& clock, Config config, QObject* parent)
    : QObject(parent), defaults_(defaults), clock_(clock), config_(std::move(config))
{
    if (const auto text = defaults_.storedString(QString::fromLatin1(lastCheckKey)))
        lastCheck_ = json::parseDate(*text);
    // The feed is asked for with the rules of every request to the service (https only, TLS 1.2,
    // https-only redirects, nothing cached), not with the platform's defaults.
    session_ = ServiceClient::makeSession(config_.session);
    // With the version check, so that a requirement already met by the running version is not
    // brought back at launch.
    required_ = storedRequirement(true);
}

UpdateChecker::~UpdateChecker() = default;

// Reads back the requirement that accept() stored. With `checkVersion` it holds only while the
// running version is at or below its floor: a floor of 2.0 holds for 1.9 and 2.0 and is dropped
// for 2.1, or when either version cannot be parsed. Nothing is removed from the settings here;
// accept() does that.
std::optional<RequiredUpdate> UpdateChecker::storedRequirement(bool checkVersion) const
{
    const auto text = defaults_.storedString(QString::fromLatin1(requiredKey));
    if (!text)
        return std::nullopt;
    auto stored = RequiredUpdate::decode(text->toUtf8());
    if (!stored || !checkVersion)
        return stored;
    const auto floor = VersionNumber::parse(stored->obsoleteUpTo);
    const auto running = VersionNumber::parse(config_.version);
    if (!floor || !running || *floor < *running)
        return std::nullopt;
    return stored;
}

void UpdateChecker::setState(State state)
{
    // Replaced before the signal, so that slots read the new state. Whatever else they may read,
    // such as required_, has to be set before this call.
    state_ = std::move(state);
    Q_EMIT changed();
}

void UpdateChecker::fail(const UpdateError& error)
{
    setState({State::Kind::failed, {}, error.message()});
}

// Runs one check; the future ends once the outcome has been applied. Without a usable address the
// failure is set, and changed() emitted, before this returns a future that is already finished.
QFuture<void> UpdateChecker::check()
{
    const std::optional<QUrl> url = config_.baseURL
        ? std::optional<QUrl>(ServiceConfig::appending(*config_.baseURL, QStringLiteral("api/v1/updates")))
        : std::nullopt;
    // A build without a service says so; an address that is not https is a wrong setting.
    if (!url) {
        fail(UpdateError(UpdateError::Kind::noService));
        return QtFuture::makeReadyFuture();
    }
    if (url->scheme() != QLatin1String("https")) {
        fail(UpdateError(UpdateError::Kind::notConfigured));
        return QtFuture::makeReadyFuture();
    }
    setState({State::Kind::checking, {}, {}});
    // The task gets copies and never touches this object; its shared pointer keeps the session
    // alive even if the checker is destroyed during the request.
    auto session = session_;
    const auto key = config_.feedKey;
    const auto fetched = QtConcurrent::run(&pool(), [session, url = *url, key] { return fetch(session, url, key); });
    return continueOn(this, fetched, [this](const std::variant<UpdateFeed, UpdateError>& outcome) {
        if (const auto* error = std::get_if<UpdateError>(&outcome))
            fail(*error);
        else
            accept(std::get<UpdateFeed>(outcome));
    });
}

// A valid signature does not tell how old a feed is, so the feed must also list a release at or
// above the highest version accepted before. With 2.3 stored, a feed ending at 2.2 or an empty one
// is refused, while one listing only 2.4 passes. When nothing is stored, or the stored text cannot
// be parsed, no feed counts as stale.
std::optional<UpdateError> UpdateChecker::staleness(const UpdateFeed& feed) const
{
    if (const auto known = defaults_.storedString(QString::fromLatin1(highestVersionKey))) {
        if (const auto highest = VersionNumber::parse(*known)) {
            // A newer feed may leave old releases out, never the newest one it had.
            const bool listed = std::any_of(feed.releases.begin(), feed.releases.end(), [&](const UpdateRelease& release) {
                const auto version = VersionNumber::parse(release.version);
                return version && *version >= *highest;
            });
            if (!listed)
                return UpdateError::staleFeed(
                    QCoreApplication::translate("UpdateChecker", "la version %1 n'y figure plus").arg(*known));
        }
    }
    return std::nullopt;
}

// Raises the stored version to the newest release that parses. The search starts from the stored
// value, so it is never lowered: 2.3 stays when the feed is given with 2.1 alone. A stored text
// that cannot be parsed is replaced by the first release that can.
void UpdateChecker::rememberNewest(const UpdateFeed& feed)
{
    std::optional<QString> highestText = defaults_.storedString(QString::fromLatin1(highestVersionKey));
    std::optional<VersionNumber> highest = highestText ? VersionNumber::parse(*highestText) : std::nullopt;
    for (const UpdateRelease& release : feed.releases) {
        const auto version = VersionNumber::parse(release.version);
        if (version && (!highest || *highest < *version)) {
            // The number and its text change together: one is compared, the other is stored.
            highest = version;
            highestText = release.version;
        }
    }
    if (highest && highestText)
        defaults_.setValue(QString::fromLatin1(highestVersionKey), *highestText);
}

void UpdateChecker::accept(const UpdateFeed& feed)
{
    // Tested before anything is written, so a stale feed leaves lastCheck_, required_ and the
    // settings as they were.
    if (const std::optional<UpdateError> stale = staleness(feed)) {
        fail(*stale);
        return;
    }
    rememberNewest(feed);
    const QDateTime now = clock_.now();
    lastCheck_ = now;
    defaults_.setValue(QString::fromLatin1(lastCheckKey), json::dateText(now));

    // The old requirement and floor are read before the writes below replace them. The version
    // check is left out because it is made further down, where the record is needed.
    const auto storedRequired = storedRequirement(false);
    const auto storedFloor = defaults_.storedString(QString::fromLatin1(floorKey));
    const auto limit = UpdateRules::higherLimit(storedFloor, feed.obsoleteUpTo);
    // A copy carries the combined limit for the requirement, while the outcome at the end is
    // computed from the feed as received.
    UpdateFeed judged = feed;
    judged.obsoleteUpTo = limit;
    std::optional<RequiredUpdate> required = UpdateRules::requirement(judged, config_.version);

    // A feed that no longer lists a newer https release cannot clear a requirement that the
    // remembered, higher floor still imposes.
    const auto remembered = storedFloor ? VersionNumber::parse(*storedFloor) : std::nullopt;
    const auto feedFloor = feed.obsoleteUpTo ? VersionNumber::parse(*feed.obsoleteUpTo) : std::nullopt;
    // True when the stored floor is above the feed's, or the feed has none: 2.0 stored against 1.8
    // rules. When both are 2.0 it does not, and the absence of a requirement then stands.
    const bool storedFloorRules = remembered && (!feedFloor || *feedFloor < *remembered);
    if (!required && storedFloorRules) {
        const auto floor = storedRequired ? VersionNumber::parse(storedRequired->obsoleteUpTo) : std::nullopt;
        const auto running = VersionNumber::parse(config_.version);
        // The old requirement returns only for a version at or below its own floor: with a floor
        // of 2.0, 1.9 keeps it and 2.1 does not. A version that cannot be parsed lets it go.
        if (floor && running && *running <= *floor)
            required = storedRequired;
    }

    required_ = required;
    if (limit)
        defaults_.setValue(QString::fromLatin1(floorKey), *limit);
    // The stored copy follows required_ both ways; without the removal, the next launch could load
    // a requirement this check has lifted.
    if (required_)
        defaults_.setValue(QString::fromLatin1(requiredKey), QString::fromUtf8(required_->encode()));
    else
        defaults_.remove(QString::fromLatin1(requiredKey));
    defaults_.sync();
    // Last, because it emits changed(): by then required_, lastCheck_ and the settings all hold
    // the results of this check.
    setState({State::Kind::result, UpdateRules::outcome(feed, config_.version, now), {}});
}

} // namespace kol

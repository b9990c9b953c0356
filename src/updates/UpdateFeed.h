#pragma once
// The signed update feed's values: the releases the maker publishes, the obsolete floor, and the
// stored form of a required update. Decoding is all or nothing: one release with a missing or
// wrongly typed member, a date in another form or an unusable URL makes the whole feed unreadable.
// URLs are kept as the text received, so that the "https" tests look at exactly what was signed.

#include "platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace kol {

// The failures of an update check, with the sentences the update prompts show.
class UpdateError : public Error {
public:
    enum class Kind { network, notConfigured, noService, invalidFeed, staleFeed, busy };
    static UpdateError network(const QString& detail) { return UpdateError(Kind::network, detail); }
    // The server said it is busy (503 or 429 with Retry-After); the detail says when to try
    // again ("dans 2 minutes", "après 14 h 05").
    static UpdateError busy(const QString& when) { return UpdateError(Kind::busy, when); }
    // When a reply's Retry-After (seconds, or an HTTP date) says to come back, from `now`, in
    // words; nothing when it says nothing readable.
    static std::optional<QString> retryWhen(const QByteArray& retryAfter, const QDateTime& now);
    // A verified feed older than one already believed; the detail says what it lacks.
    static UpdateError staleFeed(const QString& detail) { return UpdateError(Kind::staleFeed, detail); }
    explicit UpdateError(Kind kind) : UpdateError(kind, {}) {}

    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }
    bool operator==(const UpdateError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

    static QString text(Kind kind, const QString& detail = {});

private:
    UpdateError(Kind kind, const QString& detail) : Error(text(kind, detail)), kind_(kind), detail_(detail) {}
    Kind kind_;
    QString detail_;
};

struct UpdateRelease {
    QString version;
    QDateTime publishedAt;  // UTC
    QString url;            // the release's page
    std::optional<QString> sha256;
    std::optional<QString> notes;
    std::optional<QString> archiveURL;
    std::optional<QString> archiveSHA256;

    // An archive the application may install itself: an https archive URL and a SHA-256 of
    // exactly 64 hexadecimal digits.
    bool isInstallable() const;

    bool operator==(const UpdateRelease&) const = default;
    static UpdateRelease fromJson(const nlohmann::json& json);  // throws DecodeError
    nlohmann::json toJson() const;
};

struct UpdateFeed {
    static constexpr qsizetype maximumSize = 256'000;

    std::vector<UpdateRelease> releases;
    std::optional<QString> obsoleteUpTo;

    bool operator==(const UpdateFeed&) const = default;
    // Refuses a body over maximumSize before reading it; any failure is UpdateError invalidFeed.
    static UpdateFeed decode(const QByteArray& body);
    nlohmann::json toJson() const;
};

struct RequiredUpdate {
    QString obsoleteUpTo;  // the floor in force when it was decided, as written
    UpdateRelease release;

    bool operator==(const RequiredUpdate&) const = default;
    // Pretty-printed, keys sorted, dates without fractions, absent members left out.
    QByteArray encode() const;
    // Absent when the bytes are not a stored required update.
    static std::optional<RequiredUpdate> decode(const QByteArray& data);
};

// True when the text begins exactly with "https:" (the scheme as written, case included).
bool isHttpsText(const QString& url);

} // namespace kol

#pragma once
// The pure decisions taken on a verified feed: which release to offer, whether the running
// version has become obsolete, and which of two obsolete floors is the higher. A candidate is a
// release whose version is greater than the running one and whose page is https; nothing else is
// ever offered or required.

#include "updates/UpdateFeed.h"

#include <QDateTime>
#include <optional>

namespace kol::UpdateRules {

struct Outcome {
    std::optional<UpdateRelease> available;  // absent: up to date
    bool operator==(const Outcome&) const = default;
};

// The greatest published candidate (equal versions keep their feed order); up to date when the
// running version cannot be read or nothing is published yet.
Outcome outcome(const UpdateFeed& feed, const QString& current, const QDateTime& now);

// Required when the running version is at or below the feed's floor and a candidate exists,
// published or not: the greatest, the first listed among equals.
std::optional<RequiredUpdate> requirement(const UpdateFeed& feed, const QString& current);

// The higher of the two that are versions, as the string given (the first at equal versions).
std::optional<QString> higherLimit(const std::optional<QString>& first, const std::optional<QString>& second);

} // namespace kol::UpdateRules

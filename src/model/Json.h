#pragma once
// The bridge between nlohmann::json and the Qt value types of the records, with the reading rules
// every stored file shares: a missing key and a JSON null read alike (absent); a present value of
// the wrong JSON type is a DecodeError naming the key. Identifiers are written as upper-case UUID
// text, dates as ISO-8601 in UTC with whole seconds and "Z". Integers stay 64-bit exact; an integer
// field takes a JSON integer, or a number with no fractional part that fits, never 2.5.

#include "model/Errors.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>

namespace kol::json {

using Json = nlohmann::json;

// Text conversions (UTF-8 both ways).
Json text(const QString& value);
QString toQString(const std::string& utf8);

// Identifiers: canonical text is 36 characters, upper-case hexadecimal, groups 8-4-4-4-12.
QString uuidText(const QUuid& id);
// Exactly the 8-4-4-4-12 form, hexadecimal digits in either case; no braces, no spaces.
std::optional<QUuid> parseUuid(const QString& text);

// Dates: "2024-03-01T08:15:00Z". Writing drops fractions of a second.
QString dateText(const QDateTime& date);
// Accepts "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an offset "+HH:MM" / "-HH:MM"; returns UTC.
// A moment whose UTC date falls outside the years 0001 to 9999 is refused, so that every date read
// can be written and read back.
std::optional<QDateTime> parseDate(const QString& text);

Json uuid(const QUuid& id);
Json date(const QDateTime& date);
Json stringList(const QStringList& list);

// Number kinds.
bool isInteger(const Json& value);          // written as an integer
bool isNumber(const Json& value);           // any number
std::optional<qint64> exactInt64(const Json& value);  // integer or integral float that fits

// Throws unless `value` is an object; `what` names it in the message.
void requireObject(const Json& value, const char* what);

// Readers of one member of an object. Missing or null gives std::nullopt (or nullptr);
// a value of the wrong type throws DecodeError.
const Json* member(const Json& object, const char* key);
std::optional<QString> readString(const Json& object, const char* key);
std::optional<bool> readBool(const Json& object, const char* key);
std::optional<qint64> readInt64(const Json& object, const char* key);
std::optional<quint32> readUInt32(const Json& object, const char* key);
std::optional<double> readDouble(const Json& object, const char* key);
std::optional<QUuid> readUuid(const Json& object, const char* key);
std::optional<QDateTime> readDate(const Json& object, const char* key);
std::optional<QStringList> readStringList(const Json& object, const char* key);
const Json* readObject(const Json& object, const char* key);

// The text member `key` of a body that is one JSON object (a service's {"error": "code"}); absent
// when the body is not an object or the member is missing or not text. Never throws.
std::optional<QString> stringMemberOf(const QByteArray& body, const char* key);

// The error for a member that holds the wrong kind of value.
[[noreturn]] void failMember(const char* key);

} // namespace kol::json

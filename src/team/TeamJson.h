#pragma once
// Strict reading and writing of the JSON bodies of team files. Reading: a required key must be
// present with its JSON type, an optional one may be missing or null, unknown keys are ignored; any
// other shape throws DecodeError. Writing: compact, keys sorted, "/" unescaped, absent optionals
// left out (never null).

#include "crypto/JSONValue.h"
#include "model/Errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

namespace kol::TeamJson {

// The object of a whole body; DecodeError when the bytes are no JSON object.
JSONValue parseObject(QByteArrayView utf8);
const JSONValue::Object& object(const JSONValue& value);

QString string(const JSONValue& object, const char* key);
std::optional<QString> optionalString(const JSONValue& object, const char* key);
qint64 integer(const JSONValue& object, const char* key);
std::optional<qint64> optionalInteger(const JSONValue& object, const char* key);
bool boolean(const JSONValue& object, const char* key);
std::optional<bool> optionalBoolean(const JSONValue& object, const char* key);
QStringList strings(const JSONValue& object, const char* key);
std::optional<QStringList> optionalStrings(const JSONValue& object, const char* key);
// The member as it is (null when missing).
const JSONValue* member(const JSONValue& object, const char* key);

JSONValue fromStrings(const QStringList& list);
// The body's bytes through the one team encoder.
QByteArray encode(const JSONValue& value);

} // namespace kol::TeamJson

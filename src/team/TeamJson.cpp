/*
 * Reads typed members out of parsed JSON objects and turns lists and values back into JSON. A body
 * enters through parseObject(), and its members are then read by key. Each required reader calls
 * its optional counterpart, which looks the key up through present(), so type checks live in the
 * optional readers and the required ones add only the test for absence. Failures leave as
 * DecodeError carrying the key, or "JSON" when the value is not an object.
 */
#include "team/TeamJson.h"

namespace kol::TeamJson {

namespace {

// Never returns, which is why the readers can dereference their value straight after the check
// that calls it.
[[noreturn]] void fail(const char* key) { throw DecodeError(QString::fromLatin1(key)); }

// Null and missing read alike: both are an absent optional.
const JSONValue* present(const JSONValue& object, const char* key)
{
    const JSONValue* value = object.member(key);
    return value && !value->isNull() ? value : nullptr;
}

} // namespace

JSONValue parseObject(QByteArrayView utf8)
{
    // The length is passed along because a QByteArrayView need not end in a zero byte.
    JSONValue value = JSONValue::parse(std::string_view(utf8.data(), size_t(utf8.size())));
    if (!value.object())
        throw DecodeError(QStringLiteral("JSON"));
    return value;
}

// Returns a reference and not a copy, so the value passed in must outlive its use.
const JSONValue::Object& object(const JSONValue& value)
{
    if (!value.object())
        throw DecodeError(QStringLiteral("JSON"));
    return *value.object();
}

// Does no type check, and a member holding null also comes back as a null pointer.
const JSONValue* member(const JSONValue& object, const char* key) { return present(object, key); }

std::optional<QString> optionalString(const JSONValue& object, const char* key)
{
    const JSONValue* value = present(object, key);
    if (!value)
        return std::nullopt;
    // A wrong type is an error, not an absence: {"name": 5} throws with "name", while {"name":
    // null} gives nothing.
    if (!value->string())
        fail(key);
    return QString::fromStdString(*value->string());
}

QString string(const JSONValue& object, const char* key)
{
    std::optional<QString> value = optionalString(object, key);
    if (!value)
        fail(key);
    return *value;
}

std::optional<qint64> optionalInteger(const JSONValue& object, const char* key)
{
    const JSONValue* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->integer())
        fail(key);
    return *value->integer();
}

qint64 integer(const JSONValue& object, const char* key)
{
    std::optional<qint64> value = optionalInteger(object, key);
    if (!value)
        fail(key);
    return *value;
}

std::optional<bool> optionalBoolean(const JSONValue& object, const char* key)
{
    const JSONValue* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->boolean())
        fail(key);
    return *value->boolean();
}

bool boolean(const JSONValue& object, const char* key)
{
    std::optional<bool> value = optionalBoolean(object, key);
    if (!value)
        fail(key);
    return *value;
}

std::optional<QStringList> optionalStrings(const JSONValue& object, const char* key)
{
    const JSONValue* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->array())
        fail(key);
    QStringList list;
    for (const JSONValue& entry : *value->array()) {
        // A single entry that is no string, null included, rejects the whole list. An empty array
        // is valid and gives an empty list, distinct from an absent one.
        if (!entry.string())
            fail(key);
        list.append(QString::fromStdString(*entry.string()));
    }
    return list;
}

QStringList strings(const JSONValue& object, const char* key)
{
    std::optional<QStringList> value = optionalStrings(object, key);
    if (!value)
        fail(key);
    return *value;
}

JSONValue fromStrings(const QStringList& list)
{
    // An empty list becomes an empty array, which strings() reads back as an empty list.
    JSONValue::Array array;
    array.reserve(size_t(list.size()));
    for (const QString& entry : list)
        array.emplace_back(entry);
    return JSONValue(std::move(array));
}

QByteArray encode(const JSONValue& value) { return QByteArray::fromStdString(value.text()); }

} // namespace kol::TeamJson

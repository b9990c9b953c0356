#include "model/Json.h"

#include "model/Text.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace kol::json {

Json text(const QString& value) { return Json(value.toStdString()); }

QString toQString(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> parseUuid(const QString& text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != QLatin1Char('-') : Text::hexDigitValue(text[i].unicode()) < 0)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

QString dateText(const QDateTime& date)
{
    if (!date.isValid())
        return QStringLiteral("Z");
    // Plain arithmetic rather than QDateTime::toString: the quit work also runs from exit() when
    // the display is lost, after Qt's calendar registry has gone, where toString gives "".
    using namespace std::chrono;
    const sys_seconds instant = floor<seconds>(sys_time<milliseconds>{milliseconds{date.toMSecsSinceEpoch()}});
    const sys_days day = floor<days>(instant);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{instant - day};
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                                     unsigned(ymd.month()), unsigned(ymd.day()), int(time.hours().count()),
                                     int(time.minutes().count()), int(time.seconds().count()));
    return QString::fromLatin1(text, length);
}

static int digits(const QString& text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t u = text[i].unicode();
        if (u < '0' || u > '9')
            return -1;
        value = value * 10 + (u - '0');
    }
    return value;
}

std::optional<QDateTime> parseDate(const QString& text)
{
    // 2024-03-01T08:15:00 then Z (20 characters) or +HH:MM (25 characters).
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    if (text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-') || text[10] != QLatin1Char('T')
        || text[13] != QLatin1Char(':') || text[16] != QLatin1Char(':'))
        return std::nullopt;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != QLatin1Char('Z'))
            return std::nullopt;
    } else {
        const QChar sign = text[19];
        if ((sign != QLatin1Char('+') && sign != QLatin1Char('-')) || text[22] != QLatin1Char(':'))
            return std::nullopt;
        const int oh = digits(text, 20, 2), om = digits(text, 23, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (sign == QLatin1Char('-') ? -1 : 1);
    }
    const QDate d(year, month, day);
    const QTime t(hour, minute, second);
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    const QDateTime utc = QDateTime(d, t, Qt::UTC).addSecs(-offsetSeconds);
    // An offset can carry the first or last moments of the range into year 0 or 10000, which
    // dateText could write but this reader could not read back.
    if (utc.date().year() < 1 || utc.date().year() > 9999)
        return std::nullopt;
    return utc;
}

Json uuid(const QUuid& id) { return text(uuidText(id)); }
Json date(const QDateTime& value) { return text(dateText(value)); }

Json stringList(const QStringList& list)
{
    Json array = Json::array();
    for (const QString& s : list)
        array.push_back(s.toStdString());
    return array;
}

bool isInteger(const Json& value) { return value.is_number_integer(); }
bool isNumber(const Json& value) { return value.is_number(); }

std::optional<qint64> exactInt64(const Json& value)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is the first double above the range; -2^63 is inside it.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0
            || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

[[noreturn]] void failMember(const char* key)
{
    throw DecodeError(QCoreApplication::translate("Json", "Donnée illisible : la valeur de « %1 » "
                                                          "n'a pas le type attendu.")
                          .arg(QString::fromUtf8(key)));
}

void requireObject(const Json& value, const char* what)
{
    if (!value.is_object())
        failMember(what);
}

const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<QString> readString(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        failMember(key);
    return toQString(v->get_ref<const std::string&>());
}

std::optional<bool> readBool(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        failMember(key);
    return v->get<bool>();
}

std::optional<qint64> readInt64(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v)
        return std::nullopt;
    const auto n = exactInt64(*v);
    if (!n)
        failMember(key);
    return n;
}

std::optional<quint32> readUInt32(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v)
        return std::nullopt;
    const auto n = exactInt64(*v);
    if (!n || *n < 0 || *n > static_cast<qint64>(std::numeric_limits<quint32>::max()))
        failMember(key);
    return static_cast<quint32>(*n);
}

std::optional<double> readDouble(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        failMember(key);
    return v->get<double>();
}

std::optional<QUuid> readUuid(const Json& object, const char* key)
{
    const auto text = readString(object, key);
    if (!text)
        return std::nullopt;
    const auto id = parseUuid(*text);
    if (!id)
        failMember(key);
    return id;
}

std::optional<QDateTime> readDate(const Json& object, const char* key)
{
    const auto text = readString(object, key);
    if (!text)
        return std::nullopt;
    const auto date = parseDate(*text);
    if (!date)
        failMember(key);
    return date;
}

std::optional<QStringList> readStringList(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_array())
        failMember(key);
    QStringList list;
    list.reserve(static_cast<qsizetype>(v->size()));
    for (const Json& item : *v) {
        if (!item.is_string())
            failMember(key);
        list.append(toQString(item.get_ref<const std::string&>()));
    }
    return list;
}

const Json* readObject(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (v && !v->is_object())
        failMember(key);
    return v;
}

std::optional<QString> stringMemberOf(const QByteArray& body, const char* key)
{
    const Json json = Json::parse(body.begin(), body.end(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string())
        return std::nullopt;
    return toQString(found->get<std::string>());
}

} // namespace kol::json

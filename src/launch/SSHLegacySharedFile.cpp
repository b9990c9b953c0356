/*
 * Converts a remembered server entry to its record in the shared JSON file and back. Host::from()
 * puts the names of the shared table in one flat list and the MAC names in another, and leaves the
 * rest out; entry() uses the same table to return each name to its kind. Times are whole seconds
 * in the entry and UTC text in the record, with date() and seconds() converting between them.
 */
#include "launch/SSHLegacySharedFile.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace kol::SSHLegacySharedFile {

namespace {

QStringList stringList(const nlohmann::json& json)
{
    QStringList list;
    for (const auto& item : json.get<std::vector<std::string>>())
        list.append(QString::fromStdString(item));
    return list;
}

nlohmann::json jsonArray(const QStringList& list)
{
    nlohmann::json array = nlohmann::json::array();
    for (const QString& item : list)
        array.push_back(item.toStdString());
    return array;
}

} // namespace

// The flat list does not record a kind, so this table is what restores it, and each name must
// appear here only once. Its order is also the order in which names are written.
const std::vector<std::pair<QString, SSHLegacyKind>>& sharedAlgorithms()
{
    static const std::vector<std::pair<QString, SSHLegacyKind>> table = {
        {QStringLiteral("diffie-hellman-group14-sha1"), SSHLegacyKind::kex},
        {QStringLiteral("diffie-hellman-group-exchange-sha1"), SSHLegacyKind::kex},
        {QStringLiteral("diffie-hellman-group1-sha1"), SSHLegacyKind::kex},
        {QStringLiteral("aes256-cbc"), SSHLegacyKind::ciphers},
        {QStringLiteral("aes192-cbc"), SSHLegacyKind::ciphers},
        {QStringLiteral("aes128-cbc"), SSHLegacyKind::ciphers},
        {QStringLiteral("3des-cbc"), SSHLegacyKind::ciphers},
        {QStringLiteral("ssh-rsa"), SSHLegacyKind::hostKeys},
    };
    return table;
}

std::optional<Host> Host::from(const SSHLegacyEntry& entry)
{
    Host host;
    // Walking the table instead of the entry fixes the order: ciphers held as 3des-cbc, aes256-cbc
    // come out as aes256-cbc, 3des-cbc.
    for (const auto& [name, kind] : sharedAlgorithms()) {
        if (entry.list(kind).contains(name))
            host.algorithms.append(name);
    }
    const QStringList macs = entry.list(SSHLegacyKind::macs);
    if (!macs.isEmpty())
        host.sshExeOnly = macs;
    if (host.algorithms.isEmpty() && !host.sshExeOnly)
        return std::nullopt;
    // An unknown first date takes the last update instead of being written as 1970.
    host.since = date(entry.since != 0 ? entry.since : entry.updated);
    host.lastUsed = date(entry.updated);
    return host;
}

SSHLegacyEntry Host::entry() const
{
    SSHLegacyEntry entry;
    // The map is touched only when a name is found, so kinds without names get no empty list.
    // Names outside the table are dropped.
    for (const auto& [name, kind] : sharedAlgorithms()) {
        if (algorithms.contains(name))
            entry.names[kind].append(name);
    }
    if (sshExeOnly && !sshExeOnly->isEmpty())
        entry.names[SSHLegacyKind::macs] = *sshExeOnly;
    entry.updated = seconds(lastUsed);
    entry.since = seconds(since);
    return entry;
}

nlohmann::json Host::toJson() const
{
    nlohmann::json json = nlohmann::json::object();
    json["algorithms"] = jsonArray(algorithms);
    json["lastUsed"] = lastUsed.toStdString();
    json["since"] = since.toStdString();
    if (sshExeOnly && !sshExeOnly->isEmpty())
        json["sshExeOnly"] = jsonArray(*sshExeOnly);
    return json;
}

Host Host::fromJson(const nlohmann::json& json)
{
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "host is not an object", &json);
    Host host;
    // A member that is missing or null keeps its default, here and below; one of the wrong type
    // throws.
    if (const auto it = json.find("algorithms"); it != json.end() && !it->is_null())
        host.algorithms = stringList(*it);
    if (const auto it = json.find("sshExeOnly"); it != json.end() && !it->is_null())
        host.sshExeOnly = stringList(*it);
    if (const auto it = json.find("lastUsed"); it != json.end() && !it->is_null())
        host.lastUsed = QString::fromStdString(it->get<std::string>());
    if (const auto it = json.find("since"); it != json.end() && !it->is_null())
        host.since = QString::fromStdString(it->get<std::string>());
    return host;
}

QString Host::date(int64_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(std::max<int64_t>(seconds, 0), QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

int64_t Host::seconds(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt]([0-9]{2}):([0-9]{2}):([0-9]{2})(?:([Zz])|([+-])([0-9]{2}):([0-9]{2}))$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return 0;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks only digits and layout: "2023-02-30T10:00:00Z" matches it and is turned
    // away here.
    if (!day.isValid() || !time.isValid())
        return 0;
    int offset = 0;
    if (m.capturedStart(8) >= 0) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return 0;
        // The sign belongs to the zone: "+02:00" gives 7200 and "-02:00" gives -7200.
        offset = (hours * 3600 + minutes * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    // The fields are read as if they were UTC, then the offset is taken off:
    // "1970-01-01T03:00:00+02:00" gives 10800 - 7200 = 3600.
    return QDateTime(day, time, QTimeZone::utc()).toSecsSinceEpoch() - offset;
}

} // namespace kol::SSHLegacySharedFile

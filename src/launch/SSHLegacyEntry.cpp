/*
 * Keeps the algorithm names one server needs, grouped by kind, and converts them to ssh arguments
 * and to and from JSON. allNames(), options() and toJson() read through list() in the order of
 * allSSHLegacyKinds, so a kind missing from the map and one with an empty list give the same
 * result.
 */
#include "launch/SSHLegacyEntry.h"

#include "launch/LaunchText.h"

namespace kol {

QStringList SSHLegacyEntry::list(SSHLegacyKind kind) const
{
    const auto found = names.find(kind);
    return found == names.end() ? QStringList() : found->second;
}

bool SSHLegacyEntry::isEmpty() const
{
    for (const auto& [kind, list] : names) {
        if (!list.isEmpty())
            return false;
    }
    return true;
}

QStringList SSHLegacyEntry::allNames() const
{
    QStringList all;
    for (SSHLegacyKind kind : allSSHLegacyKinds)
        all += list(kind);
    return uniqued(all);
}

QStringList SSHLegacyEntry::options() const
{
    QStringList result;
    for (SSHLegacyKind kind : allSSHLegacyKinds) {
        const QStringList names = list(kind);
        // An option is two separate arguments: the ciphers aes128-cbc and 3des-cbc become "-o" and
        // "Ciphers=+aes128-cbc,3des-cbc". An empty kind must be skipped, or ssh would get a list
        // without names.
        if (names.isEmpty())
            continue;
        // "=+" adds to ssh's own defaults instead of replacing them.
        result << QStringLiteral("-o") << toString(kind) + QStringLiteral("=+") + names.join(QLatin1Char(','));
        if (kind == SSHLegacyKind::hostKeys && names.contains(QStringLiteral("ssh-rsa")))
            result << QStringLiteral("-o") << QStringLiteral("PubkeyAcceptedAlgorithms=+ssh-rsa");
    }
    return result;
}

nlohmann::json SSHLegacyEntry::toJson() const
{
    nlohmann::json json = nlohmann::json::object();
    for (SSHLegacyKind kind : allSSHLegacyKinds) {
        const QStringList names = list(kind);
        if (names.isEmpty())
            continue;
        nlohmann::json array = nlohmann::json::array();
        for (const QString& name : names)
            array.push_back(name.toStdString());
        json[toString(kind).toStdString()] = array;
    }
    // This form has no place for since, so an entry read back from it has 0 there, meaning
    // unknown.
    json["updated"] = updated;
    return json;
}

SSHLegacyEntry SSHLegacyEntry::fromJson(const nlohmann::json& json)
{
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "entry is not an object", &json);
    SSHLegacyEntry entry;
    for (SSHLegacyKind kind : allSSHLegacyKinds) {
        const auto found = json.find(toString(kind).toStdString());
        if (found == json.end() || found->is_null())
            continue;
        QStringList names;
        // get() throws when the value is not an array or an element is not a string, so one wrong
        // element rejects the whole entry.
        for (const auto& name : found->get<std::vector<std::string>>())
            names.append(QString::fromStdString(name));
        entry.names[kind] = names;
    }
    const auto updated = json.find("updated");
    if (updated != json.end() && !updated->is_null()) {
        // Tested explicitly because get<int64_t>() would quietly convert a fraction such as 1.5 to
        // 1.
        if (!updated->is_number_integer())
            throw nlohmann::json::type_error::create(302, "updated is not an integer", &json);
        entry.updated = updated->get<int64_t>();
    }
    return entry;
}

} // namespace kol

#include "team/TeamFolderLocal.h"

#include "model/AppPaths.h"
#include "model/Json.h"

#include <QFile>

namespace kol {

namespace {

using json::Json;

template <typename T>
T required(const std::optional<T>& value, const char* key)
{
    if (!value)
        json::failMember(key);
    return *value;
}

const Json& requiredMember(const Json& object, const char* key)
{
    const Json* value = json::member(object, key);
    if (!value)
        json::failMember(key);
    return *value;
}

} // namespace

TeamPasswordToChange TeamPasswordToChange::fromJson(const Json& value)
{
    json::requireObject(value, "toChange");
    TeamPasswordToChange entry;
    entry.credentialID = required(json::readString(value, "credentialID"), "credentialID");
    entry.credentialName = required(json::readString(value, "credentialName"), "credentialName");
    entry.memberName = required(json::readString(value, "memberName"), "memberName");
    entry.date = required(json::readInt64(value, "date"), "date");
    return entry;
}

Json TeamPasswordToChange::toJson() const
{
    return Json{{"credentialID", json::text(credentialID)},
                {"credentialName", json::text(credentialName)},
                {"memberName", json::text(memberName)},
                {"date", date}};
}

TeamFolderLocal TeamFolderLocal::fromJson(const Json& value)
{
    json::requireObject(value, "team-state");
    TeamFolderLocal local;
    local.ownerSigningKey = json::readString(value, "ownerSigningKey");
    local.minVersion = required(json::readInt64(value, "minVersion"), "minVersion");
    const Json& seen = requiredMember(value, "journalSeen");
    json::requireObject(seen, "journalSeen");
    for (const auto& [author, count] : seen.items()) {
        const std::optional<qint64> n = json::exactInt64(count);
        if (!n)
            json::failMember("journalSeen");
        local.journalSeen.insert(json::toQString(author), *n);
    }
    const Json& toChange = requiredMember(value, "toChange");
    if (!toChange.is_array())
        json::failMember("toChange");
    for (const Json& entry : toChange)
        local.toChange.append(TeamPasswordToChange::fromJson(entry));
    local.restoredAtVersion = json::readInt64(value, "restoredAtVersion");
    return local;
}

Json TeamFolderLocal::toJson() const
{
    Json seen = Json::object();
    for (auto it = journalSeen.cbegin(); it != journalSeen.cend(); ++it)
        seen[it.key().toStdString()] = it.value();
    Json passwords = Json::array();
    for (const TeamPasswordToChange& entry : toChange)
        passwords.push_back(entry.toJson());
    Json object{{"minVersion", minVersion}, {"journalSeen", std::move(seen)}, {"toChange", std::move(passwords)}};
    if (ownerSigningKey)
        object["ownerSigningKey"] = json::text(*ownerSigningKey);
    if (restoredAtVersion)
        object["restoredAtVersion"] = *restoredAtVersion;
    return object;
}

namespace TeamStateFile {

QString path()
{
    return AppPaths::applicationData() + QStringLiteral("/team-state.json");
}

TeamFolderLocals decode(const QByteArray& bytes)
{
    const Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded())
        json::failMember("team-state");
    json::requireObject(document, "team-state");
    TeamFolderLocals locals;
    for (const auto& [folder, entry] : document.items())
        locals.insert(json::toQString(folder), TeamFolderLocal::fromJson(entry));
    return locals;
}

QByteArray encode(const TeamFolderLocals& locals)
{
    Json document = Json::object();
    for (auto it = locals.cbegin(); it != locals.cend(); ++it)
        document[it.key().toStdString()] = it.value().toJson();
    // Texts that are not valid UTF-8 cannot come from a QString; replace rather than throw anyway.
    const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

Loaded load(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, true};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {{}, true};
    try {
        return {decode(bytes), false};
    } catch (const DecodeError&) {
        return {{}, true};
    }
}

void save(const TeamFolderLocals& locals, bool setAsideFirst, const QString& path)
{
    const QByteArray bytes = encode(locals);
    if (setAsideFirst)
        AppPaths::setAside(path, QStringLiteral("illisible"));
    AppPaths::write(bytes, path);
}

} // namespace TeamStateFile

} // namespace kol

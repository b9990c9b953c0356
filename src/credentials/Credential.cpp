/*
 * Creates a login, words it for display and converts it to and from JSON. The id ties these
 * together: make() draws it at random, account() turns it into the vault key, and fromJson() makes
 * one up when the record has none.
 */
#include "credentials/Credential.h"

#include "model/Json.h"

namespace kol {

Credential Credential::make()
{
    Credential c;
    c.id = QUuid::createUuid();
    return c;
}

QString Credential::label() const
{
    if (name.isEmpty())
        return username;
    if (username.isEmpty())
        return name;
    return name + QStringLiteral(" - ") + username;
}

QString Credential::account() const { return json::uuidText(id); }

Credential Credential::fromJson(const nlohmann::json& value, bool* idGenerated)
{
    json::requireObject(value, "identifiant");
    Credential c;
    const std::optional<QUuid> id = json::readUuid(value, "id");
    c.id = id ? *id : QUuid::createUuid();
    // A record without an id gets a different one at each reading until it is written back, and
    // its vault account changes with it. The flag lets the caller notice this.
    if (idGenerated)
        *idGenerated = !id;
    c.name = json::readString(value, "name").value_or(QString());
    c.username = json::readString(value, "username").value_or(QString());
    c.domain = json::readString(value, "domain").value_or(QString());
    c.notes = json::readString(value, "notes").value_or(QString());
    return c;
}

nlohmann::json Credential::toJson() const
{
    return nlohmann::json{{"id", json::uuid(id)},
                          {"name", json::text(name)},
                          {"username", json::text(username)},
                          {"domain", json::text(domain)},
                          {"notes", json::text(notes)}};
}

} // namespace kol

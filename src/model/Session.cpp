/*
 * Converts a saved connection to and from JSON, derives the texts and symbol that represent it,
 * and hashes it. Reading starts from a default Session and overwrites what the object provides,
 * while writing leaves absent optionals out, so an absent value stays absent through a round trip.
 * A new field has to be added to fromJson, toJson and qHash by hand; equality picks it up by
 * itself.
 */
#include "model/Session.h"

#include "model/Hashing.h"
#include "model/Json.h"
#include "model/Text.h"

#include <QCoreApplication>
#include <algorithm>

namespace kol {

using namespace kol::json;

Session Session::fromJson(const Json& object)
{
    requireObject(object, "session");
    Session s;
    // Without an id the random one made by the member initialiser stays, so reading the same
    // object twice gives two different sessions.
    if (const auto id = readUuid(object, "id"))
        s.id = *id;
    s.name = readString(object, "name").value_or(QString());
    if (const auto raw = readString(object, "type")) {
        const auto type = kol::fromString<SessionType>(*raw);
        if (!type)
            failMember("type");
        s.type = *type;
    }
    s.folder = readString(object, "folder").value_or(QString());
    s.host = readString(object, "host").value_or(QString());
    // The type must be decoded before this line, since a missing port takes the default of s.type;
    // read earlier, it would get the default port of ssh whatever the type.
    s.port = readInt64(object, "port").value_or(defaultPort(s.type));
    s.username = readString(object, "username").value_or(QString());
    if (const Json* ssh = readObject(object, "ssh"))
        s.ssh = SSHOptions::fromJson(*ssh);
    if (const Json* rdp = readObject(object, "rdp"))
        s.rdp = RDPOptions::fromJson(*rdp);
    if (const Json* terminal = readObject(object, "terminal"))
        s.terminal = TerminalOptions::fromJson(*terminal);
    s.notes = readString(object, "notes").value_or(QString());
    s.lastUsed = readDate(object, "lastUsed");
    s.credentialID = readUuid(object, "credentialID");
    s.startupMacroID = readUuid(object, "startupMacroID");
    // An out-of-range delay is pulled to the nearest bound instead of being refused: 500 reads as
    // 120 and -3 as 0.
    s.startupMacroDelay = std::clamp(readDouble(object, "startupMacroDelay").value_or(2.0), 0.0, 120.0);
    s.ftpSecure = readBool(object, "ftpSecure").value_or(false);
    if (const Json* s3 = readObject(object, "s3"))
        s.s3 = S3Options::fromJson(*s3);
    // The name is kept even when the catalogue does not have it, so writing the session back does
    // not lose it; symbol() makes the check.
    s.icon = readString(object, "icon");
    // The tint is decoration: whatever cannot be read as one of the nine tints reads as none.
    if (const Json* tint = member(object, "iconTint"); tint && tint->is_string())
        s.iconTint = kol::fromString<SessionTint>(toQString(tint->get_ref<const std::string&>()));
    return s;
}

Json Session::toJson() const
{
    Json o = Json{
        {"id", json::uuid(id)},
        {"name", json::text(name)},
        {"type", json::text(toString(type))},
        {"folder", json::text(folder)},
        {"host", json::text(host)},
        {"port", port},
        {"username", json::text(username)},
        {"ssh", ssh.toJson()},
        {"rdp", rdp.toJson()},
        {"terminal", terminal.toJson()},
        {"notes", json::text(notes)},
        {"ftpSecure", ftpSecure},
        {"s3", s3.toJson()},
        {"startupMacroDelay", startupMacroDelay},
    };
    if (lastUsed)
        o["lastUsed"] = json::date(*lastUsed);
    if (credentialID)
        o["credentialID"] = json::uuid(*credentialID);
    if (startupMacroID)
        o["startupMacroID"] = json::uuid(*startupMacroID);
    if (icon)
        o["icon"] = json::text(*icon);
    if (iconTint)
        o["iconTint"] = json::text(toString(*iconTint));
    return o;
}

QString Session::displayName() const
{
    if (!name.isEmpty())
        return name;
    if (host.isEmpty())
        return label(type);
    // An S3 user name is an access key identifier, so it is left out and the host stands alone.
    // Another type with user "root" and host "nas" gives "root@nas".
    if (type != SessionType::s3 && !username.isEmpty())
        return username + QLatin1Char('@') + host;
    return host;
}

QString Session::tabTitle() const
{
    // Unlike displayName, a name made only of white space counts as no name here, and outer white
    // space is removed from the title.
    const QString trimmed = Text::trimmedWhitespaceAndNewlines(name);
    if (!trimmed.isEmpty())
        return trimmed;
    if (type == SessionType::s3)
        return host;
    // Tested before the host, so a local shell gets this title even when a host is stored in it.
    if (type == SessionType::shell)
        return QCoreApplication::translate("Session", "Terminal local");
    // With an empty name as well, displayName ends at the label of the type.
    if (host.isEmpty())
        return displayName();
    if (!username.isEmpty())
        return username + QLatin1Char('@') + host;
    return host;
}

QString Session::symbol() const
{
    if (icon && SessionIcon::contains(*icon))
        return *icon;
    return kol::symbol(type);
}

size_t qHash(const Session& s, size_t seed)
{
    // The result of the first call seeds the second, so the final hash depends on both groups of
    // fields.
    seed = hashing::fields(seed, s.id, s.name, s.type, s.folder, s.host, s.port, s.username, s.ssh, s.rdp, s.terminal);
    return hashing::fields(seed, s.notes, s.lastUsed, s.credentialID, s.ftpSecure, s.s3, s.startupMacroID,
                           s.startupMacroDelay, s.icon, s.iconTint);
}

} // namespace kol

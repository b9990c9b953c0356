/*
 * Converts the two option groups of a session to and from JSON and hashes them. They treat absence
 * differently: the ssh options replace a missing key with its default and write every key, while
 * the terminal options leave a missing field unset and omit it when written.
 */
#include "model/SessionOptions.h"

#include "model/Hashing.h"
#include "model/Json.h"

namespace kol {

using namespace kol::json;

SSHOptions SSHOptions::fromJson(const Json& object)
{
    requireObject(object, "ssh");
    SSHOptions o;
    // The fallback is the value o was just built with, so the defaults stay in the struct's member
    // initialisers alone.
    o.agentForwarding = readBool(object, "agentForwarding").value_or(o.agentForwarding);
    o.x11Forwarding = readBool(object, "x11Forwarding").value_or(o.x11Forwarding);
    o.compression = readBool(object, "compression").value_or(o.compression);
    o.privateKeyPath = readString(object, "privateKeyPath").value_or(QString());
    o.jumpHost = readString(object, "jumpHost").value_or(QString());
    o.remoteCommand = readString(object, "remoteCommand").value_or(QString());
    // Only an absent value becomes 60; a stored 0 or negative number is kept.
    o.keepAliveSeconds = readInt64(object, "keepAliveSeconds").value_or(o.keepAliveSeconds);
    o.extraArguments = readString(object, "extraArguments").value_or(QString());
    return o;
}

Json SSHOptions::toJson() const
{
    return Json{
        {"agentForwarding", agentForwarding},
        {"x11Forwarding", x11Forwarding},
        {"compression", compression},
        {"privateKeyPath", text(privateKeyPath)},
        {"jumpHost", text(jumpHost)},
        {"remoteCommand", text(remoteCommand)},
        {"keepAliveSeconds", keepAliveSeconds},
        {"extraArguments", text(extraArguments)},
    };
}

TerminalOptions TerminalOptions::fromJson(const Json& object)
{
    requireObject(object, "terminal");
    TerminalOptions o;
    o.fontName = readString(object, "fontName");
    o.fontSize = readDouble(object, "fontSize");
    if (const auto raw = readString(object, "theme")) {
        o.theme = kol::fromString<TerminalTheme>(*raw);
        // An absent theme skips this block, so an unset theme here means the text was present but
        // unknown.
        if (!o.theme)
            failMember("theme");
    }
    return o;
}

Json TerminalOptions::toJson() const
{
    // A default-constructed Json is null; starting from an object gives {} when no field is set.
    Json object = Json::object();
    if (fontName)
        object["fontName"] = json::text(*fontName);
    if (fontSize)
        object["fontSize"] = *fontSize;
    if (theme)
        object["theme"] = json::text(toString(*theme));
    return object;
}

size_t qHash(const SSHOptions& o, size_t seed)
{
    // Covers the same fields as operator==, so equal options hash alike.
    return hashing::fields(seed, o.agentForwarding, o.x11Forwarding, o.compression, o.privateKeyPath, o.jumpHost,
                           o.remoteCommand, o.keepAliveSeconds, o.extraArguments);
}

size_t qHash(const TerminalOptions& o, size_t seed) { return hashing::fields(seed, o.fontName, o.fontSize, o.theme); }

} // namespace kol

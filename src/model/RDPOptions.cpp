/*
 * Holds the settings of a remote-desktop session in their stored form and works out what a
 * connection needs from them. fromJson() starts from the struct's defaults and overwrites only the
 * keys it finds; toJson() writes the same keys, so a field must appear in both to survive a save.
 * The audio and gateway-mode tables supply the stored names as well as the labels.
 * effectiveSharedFolders() and gatewayEndpoint() derive their results on each call and leave the
 * stored text as it was.
 */
#include "model/RDPOptions.h"

#include "model/Hashing.h"
#include "model/Json.h"
#include "model/Text.h"
#include "platform/PlatformDirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kol {

using namespace kol::json;

const QList<RDPResolution>& RDPResolution::allCases()
{
    static const QList<RDPResolution> cases = [] {
        QList<RDPResolution> list;
        for (const char* raw : {"fitWindow", "800x600", "1024x768", "1280x720", "1280x800", "1280x1024",
                                "1366x768", "1440x900", "1600x900", "1600x1200", "1680x1050", "1920x1080",
                                "1920x1200", "2560x1080", "2560x1440", "3440x1440", "3840x2160"})
            list.append(RDPResolution{QString::fromLatin1(raw)});
        return list;
    }();
    return cases;
}

std::optional<std::pair<qint64, qint64>> RDPResolution::size() const
{
    // Pieces that are empty or not numbers are dropped before the count: "1920x1080" leaves 1920
    // and 1080, while "fitWindow" has no "x" and leaves none.
    QList<qint64> numbers;
    for (const QString& piece : rawValue.split(QLatin1Char('x'), Qt::SkipEmptyParts)) {
        if (const auto n = Text::parseDecimal(piece))
            numbers.append(*n);
    }
    if (numbers.size() != 2)
        return std::nullopt;
    return std::make_pair(numbers[0], numbers[1]);
}

QString RDPResolution::label() const
{
    const auto s = size();
    // Any text without a size gets this label, not only "fitWindow".
    if (!s)
        return QCoreApplication::translate("RDPResolution", "Adapter à la fenêtre");
    return QStringLiteral("%1 \u00D7 %2").arg(s->first).arg(s->second);
}

namespace {

struct AudioInfo {
    RDPAudio value;
    const char* raw;
    const char* label;
};
// label() indexes this table with the enumerator, so the rows must keep the order of RDPAudio.
// QT_TRANSLATE_NOOP only marks the text for extraction; the translation itself happens in label().
constexpr AudioInfo kAudio[] = {
    {RDPAudio::local, "local", QT_TRANSLATE_NOOP("RDPAudio", "Jouer sur cet ordinateur")},
    {RDPAudio::remote, "remote", QT_TRANSLATE_NOOP("RDPAudio", "Jouer sur le serveur")},
    {RDPAudio::none, "none", QT_TRANSLATE_NOOP("RDPAudio", "Pas de son")},
};

struct GatewayModeInfo {
    RDPGatewayMode value;
    const char* raw;
    const char* label;
};
constexpr GatewayModeInfo kGatewayModes[] = {
    {RDPGatewayMode::always, "always", QT_TRANSLATE_NOOP("RDPGatewayMode", "Toujours")},
    {RDPGatewayMode::exceptLocal, "exceptLocal",
     QT_TRANSLATE_NOOP("RDPGatewayMode", "Sauf pour les adresses du réseau local")},
};

} // namespace

const QList<EnumRow<RDPAudio>>& enumRows(RDPAudio)
{
    static const QList<EnumRow<RDPAudio>> rows = enumRowsOf(kAudio, &AudioInfo::value, &AudioInfo::raw);
    return rows;
}

QString label(RDPAudio audio)
{
    return QCoreApplication::translate("RDPAudio", kAudio[static_cast<int>(audio)].label);
}

const QList<EnumRow<RDPGatewayMode>>& enumRows(RDPGatewayMode)
{
    static const QList<EnumRow<RDPGatewayMode>> rows =
        enumRowsOf(kGatewayModes, &GatewayModeInfo::value, &GatewayModeInfo::raw);
    return rows;
}

QString label(RDPGatewayMode mode)
{
    return QCoreApplication::translate("RDPGatewayMode", kGatewayModes[static_cast<int>(mode)].label);
}

RDPOptions RDPOptions::fromJson(const Json& object)
{
    requireObject(object, "rdp");
    RDPOptions o;
    // Both helpers leave the field untouched when the key is absent, which is what keeps the
    // struct's default.
    auto flag = [&](const char* key, bool& field) {
        if (const auto v = readBool(object, key))
            field = *v;
    };
    auto text = [&](const char* key, QString& field) {
        if (const auto v = readString(object, key))
            field = *v;
    };
    flag("commandAsControl", o.commandAsControl);
    flag("useNLA", o.useNLA);
    // Assigned without a test, because an absent key and an empty optional mean the same thing
    // here.
    o.keyboardLayout = readUInt32(object, "keyboardLayout");
    text("domain", o.domain);
    text("gateway", o.gateway);
    if (const auto raw = readString(object, "resolution")) {
        // Earlier versions wrote the fixed sizes as "r1920x1080".
        const qsizetype first = Text::firstCharacterLength(*raw);
        // "r1920x1080" loses its first character, while "fitWindow" and "1920x1080" are taken as
        // they are. With the "r" left in, size() would find only one number.
        o.resolution.rawValue = raw->left(first) == QLatin1String("r") ? raw->mid(first) : *raw;
    }
    flag("fullScreen", o.fullScreen);
    flag("multiMonitor", o.multiMonitor);
    flag("redirectClipboard", o.redirectClipboard);
    flag("redirectDrives", o.redirectDrives);
    flag("redirectPrinters", o.redirectPrinters);
    if (const auto raw = readString(object, "audio")) {
        // An unknown name is an error and does not fall back to the default. failMember() must not
        // return, since the optional is dereferenced right after it.
        const auto audio = kol::fromString<RDPAudio>(*raw);
        if (!audio)
            failMember("audio");
        o.audio = *audio;
    }
    flag("adminConsole", o.adminConsole);
    flag("autoReconnect", o.autoReconnect);
    flag("allowLegacySecurity", o.allowLegacySecurity);
    flag("restrictedAdmin", o.restrictedAdmin);
    flag("entraID", o.entraID);
    flag("redirectSmartCards", o.redirectSmartCards);
    if (const auto raw = readString(object, "gatewayMode")) {
        const auto mode = kol::fromString<RDPGatewayMode>(*raw);
        if (!mode)
            failMember("gatewayMode");
        o.gatewayMode = *mode;
    }
    flag("gatewaySeparateCredentials", o.gatewaySeparateCredentials);
    text("gatewayUser", o.gatewayUser);
    text("gatewayDomain", o.gatewayDomain);
    text("startProgram", o.startProgram);
    text("startDirectory", o.startDirectory);
    text("loadBalanceInfo", o.loadBalanceInfo);
    text("hyperVMachineID", o.hyperVMachineID);
    if (const auto folders = readStringList(object, "sharedFolders"))
        o.sharedFolders = *folders;
    flag("retina", o.retina);
    flag("smoothGraphics", o.smoothGraphics);
    // A stored false reads as absent: only true switches the keep-alive on.
    if (readBool(object, "antiIdle").value_or(false))
        o.antiIdle = true;
    return o;
}

Json RDPOptions::toJson() const
{
    // Values equal to the defaults are written too, so a saved record keeps its meaning if a
    // default changes later.
    Json o = Json{
        {"commandAsControl", commandAsControl},
        {"useNLA", useNLA},
        {"domain", json::text(domain)},
        {"gateway", json::text(gateway)},
        {"resolution", json::text(resolution.rawValue)},
        {"fullScreen", fullScreen},
        {"multiMonitor", multiMonitor},
        {"redirectClipboard", redirectClipboard},
        {"redirectDrives", redirectDrives},
        {"redirectPrinters", redirectPrinters},
        {"audio", json::text(toString(audio))},
        {"adminConsole", adminConsole},
        {"autoReconnect", autoReconnect},
        {"allowLegacySecurity", allowLegacySecurity},
        {"restrictedAdmin", restrictedAdmin},
        {"entraID", entraID},
        {"redirectSmartCards", redirectSmartCards},
        {"gatewayMode", json::text(toString(gatewayMode))},
        {"gatewaySeparateCredentials", gatewaySeparateCredentials},
        {"gatewayUser", json::text(gatewayUser)},
        {"gatewayDomain", json::text(gatewayDomain)},
        {"startProgram", json::text(startProgram)},
        {"startDirectory", json::text(startDirectory)},
        {"loadBalanceInfo", json::text(loadBalanceInfo)},
        {"hyperVMachineID", json::text(hyperVMachineID)},
        {"sharedFolders", json::stringList(sharedFolders)},
        {"retina", retina},
        {"smoothGraphics", smoothGraphics},
    };
    if (keyboardLayout)
        o["keyboardLayout"] = *keyboardLayout;
    if (antiIdle)
        o["antiIdle"] = *antiIdle;
    return o;
}

// Turns the shared-folder entries into local URLs, in their order, with the Downloads folder
// standing in when the list is empty. That choice is made before the folders are checked, so a
// list whose entries have all vanished gives an empty result, not Downloads.
QList<QUrl> RDPOptions::effectiveSharedFolders() const
{
    if (!redirectDrives)
        return {};
    QStringList paths;
    for (const QString& entry : sharedFolders) {
        // "~" is expanded first, or it would be taken for an ordinary relative name. Other
        // relative entries resolve against the current directory of the process.
        paths.append(QFileInfo(PlatformDirs::expandHome(entry)).absoluteFilePath());
    }
    if (paths.isEmpty()) {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (!downloads.isEmpty())
            paths.append(downloads);
    }
    QList<QUrl> urls;
    for (const QString& path : paths) {
        // Cleaning comes before the comparison so that a spelling such as "/tmp/.." is recognised
        // as the root and skipped. Missing paths and plain files are left out without an error.
        const QString clean = QDir::cleanPath(path);
        if (clean == QLatin1String("/") || !QFileInfo(clean).isDir())
            continue;
        urls.append(QUrl::fromLocalFile(clean));
    }
    return urls;
}

bool RDPOptions::usesEnterpriseOptions() const
{
    // A gateway made of blanks does not count, in line with gatewayEndpoint(), which trims the
    // same way. The other texts count as soon as they hold a character, even a space.
    // startDirectory and the gateway credentials do not count by themselves.
    return !Text::trimmedWhitespace(gateway).isEmpty() || entraID || restrictedAdmin || allowLegacySecurity
        || !startProgram.isEmpty() || !loadBalanceInfo.isEmpty() || !hyperVMachineID.isEmpty();
}

std::optional<std::pair<QString, int>> RDPOptions::gatewayEndpoint() const
{
    const QString trimmed = Text::trimmedWhitespace(gateway);
    if (trimmed.isEmpty())
        return std::nullopt;
    // The last colon separates the port: "gw:8443" gives ("gw", 8443).
    const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::make_pair(trimmed, 443);
    const auto port = Text::parseDecimal(trimmed.mid(colon + 1));
    // A suffix that is not a port from 1 to 65535 stays in the host: "gw:0" gives ("gw:0", 443).
    if (!port || *port < 1 || *port > 65535)
        return std::make_pair(trimmed, 443);
    // A bracketed address is taken whole.
    if (trimmed.startsWith(QLatin1Char('[')))
        return std::make_pair(trimmed, 443);
    return std::make_pair(trimmed.left(colon), static_cast<int>(*port));
}

size_t qHash(const RDPResolution& resolution, size_t seed) { return hashing::fields(seed, resolution.rawValue); }

size_t qHash(const RDPOptions& o, size_t seed)
{
    // Equal options must give equal hashes, so only fields that operator== compares belong here.
    // The result of this call seeds the next one, which makes the hash depend on both groups.
    seed = hashing::fields(seed, o.commandAsControl, o.useNLA, o.keyboardLayout, o.domain, o.gateway, o.resolution,
                           o.fullScreen, o.multiMonitor, o.redirectClipboard, o.redirectDrives, o.redirectPrinters,
                           o.audio, o.adminConsole, o.autoReconnect, o.allowLegacySecurity, o.restrictedAdmin);
    return hashing::fields(seed, o.entraID, o.redirectSmartCards, o.gatewayMode, o.gatewaySeparateCredentials,
                           o.gatewayUser, o.gatewayDomain, o.startProgram, o.startDirectory, o.loadBalanceInfo,
                           o.hyperVMachineID, o.sharedFolders, o.retina, o.smoothGraphics, o.antiIdle);
}

} // namespace kol

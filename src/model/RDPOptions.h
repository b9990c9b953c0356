#pragma once
// The settings of a remote-desktop session.

#include "model/Errors.h"
#include "model/EnumText.h"

#include <QStringList>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace kol {

// Any text is a resolution; "fitWindow" follows the size of the tab.
struct RDPResolution {
    QString rawValue = QStringLiteral("fitWindow");

    friend bool operator==(const RDPResolution&, const RDPResolution&) = default;

    static const QList<RDPResolution>& allCases();
    // (width, height) when the text holds exactly two numbers separated by "x".
    std::optional<std::pair<qint64, qint64>> size() const;
    QString label() const;
};
size_t qHash(const RDPResolution& resolution, size_t seed = 0);

enum class RDPAudio { local, remote, none };
// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<RDPAudio>>& enumRows(RDPAudio);
QString label(RDPAudio audio);

enum class RDPGatewayMode { always, exceptLocal };
// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<RDPGatewayMode>>& enumRows(RDPGatewayMode);
QString label(RDPGatewayMode mode);

struct RDPOptions {
    bool commandAsControl = true;
    bool useNLA = true;
    std::optional<quint32> keyboardLayout;  // absent: the layout of the desktop session
    QString domain;
    QString gateway;                        // "host" or "host:port"; empty: no gateway
    RDPResolution resolution;
    bool fullScreen = false;
    bool multiMonitor = false;
    bool redirectClipboard = true;
    bool redirectDrives = false;
    bool redirectPrinters = false;
    RDPAudio audio = RDPAudio::local;
    bool adminConsole = false;
    bool autoReconnect = true;
    bool allowLegacySecurity = false;
    bool restrictedAdmin = false;
    bool entraID = false;
    bool redirectSmartCards = false;
    RDPGatewayMode gatewayMode = RDPGatewayMode::always;
    bool gatewaySeparateCredentials = false;
    QString gatewayUser;
    QString gatewayDomain;
    QString startProgram;
    QString startDirectory;
    QString loadBalanceInfo;
    QString hyperVMachineID;
    QStringList sharedFolders;              // "~" stands for the home folder
    bool retina = false;
    bool smoothGraphics = true;
    std::optional<bool> antiIdle;           // only true is kept

    friend bool operator==(const RDPOptions&, const RDPOptions&) = default;

    static RDPOptions fromJson(const nlohmann::json& object);
    // All keys but "keyboardLayout" and "antiIdle", which are written only when present.
    nlohmann::json toJson() const;

    bool keepsActive() const { return antiIdle.value_or(false); }
    // The existing folders to share as drives (reads the file system).
    QList<QUrl> effectiveSharedFolders() const;
    bool usesEnterpriseOptions() const;
    // The gateway host and port (443 unless a valid port follows the last ":").
    std::optional<std::pair<QString, int>> gatewayEndpoint() const;
};
size_t qHash(const RDPOptions& options, size_t seed = 0);

} // namespace kol

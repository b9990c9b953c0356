#pragma once
// The user's preferences. One instance, created at start over the settings file; every setting is
// read once at creation, and writing one stores it at once and announces the change.

#include "model/EditorOptions.h"
#include "model/EnumText.h"
#include "model/FileOpenPolicy.h"
#include "model/ShortcutMap.h"
#include "model/TerminalTheme.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

namespace kol {

class SettingsStore;

// Which SSH agent every connection uses.
enum class AgentSocketChoice { system, bitwarden, custom };
// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<AgentSocketChoice>>& enumRows(AgentSocketChoice);
QString label(AgentSocketChoice choice);

// Appearance of the whole application.
enum class InterfaceAppearance { system, light, dark };
// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<InterfaceAppearance>>& enumRows(InterfaceAppearance);
QString label(InterfaceAppearance appearance);

class AppSettings : public QObject {
    Q_OBJECT
public:
    // `settingsFile` empty: the account's settings file. Upgrades old values once, registers the
    // defaults and reads every setting.
    explicit AppSettings(const QString& settingsFile = {}, QObject* parent = nullptr);
    ~AppSettings() override;

    SettingsStore& defaults() const { return *store_; }

    bool defaultAgentForwarding() const { return defaultAgentForwarding_; }
    AgentSocketChoice agentSocket() const { return agentSocket_; }
    QString customAgentSocketPath() const { return customAgentSocketPath_; }
    QString defaultUsername() const { return defaultUsername_; }
    QString fontName() const { return fontName_; }
    double fontSize() const { return fontSize_; }
    TerminalTheme theme() const { return theme_; }
    bool confirmOnCloseTab() const { return confirmOnCloseTab_; }
    bool autoOpenSFTP() const { return autoOpenSFTP_; }
    bool followShellDirectory() const { return followShellDirectory_; }
    bool monitoringByDefault() const { return monitoringByDefault_; }
    QStringList favoriteSessionIDs() const { return favoriteSessionIDs_; }
    bool autocompleteEnabled() const { return autocompleteEnabled_; }
    bool highlightKeywords() const { return highlightKeywords_; }
    QStringList pinnedTools() const { return pinnedTools_; }
    bool rememberCommands() const { return rememberCommands_; }
    bool liquidGlass() const { return liquidGlass_; }
    InterfaceAppearance interfaceAppearance() const { return interfaceAppearance_; }
    bool autoCheckUpdates() const { return autoCheckUpdates_; }
    bool restoreTabs() const { return restoreTabs_; }
    bool autoReconnect() const { return autoReconnect_; }
    qint64 autoReconnectAttempts() const { return autoReconnectAttempts_; }
    EditorOptions editor() const { return editor_; }
    ShortcutMap shortcuts() const { return shortcuts_; }
    FileOpenPolicy fileOpen() const { return fileOpen_; }

    void setDefaultAgentForwarding(bool value);
    void setAgentSocket(AgentSocketChoice value);
    void setCustomAgentSocketPath(const QString& value);
    void setDefaultUsername(const QString& value);
    void setFontName(const QString& value);
    void setFontSize(double value);
    void setTheme(TerminalTheme value);
    void setConfirmOnCloseTab(bool value);
    void setAutoOpenSFTP(bool value);
    void setFollowShellDirectory(bool value);
    void setMonitoringByDefault(bool value);
    void setFavoriteSessionIDs(const QStringList& value);
    void setAutocompleteEnabled(bool value);
    void setHighlightKeywords(bool value);
    void setPinnedTools(const QStringList& value);
    void setRememberCommands(bool value);
    void setLiquidGlass(bool value);
    void setInterfaceAppearance(InterfaceAppearance value); // also applied to the running application
    void setAutoCheckUpdates(bool value);
    void setRestoreTabs(bool value);
    void setAutoReconnect(bool value);
    void setAutoReconnectAttempts(qint64 value); // stored as given; reads below 2 give 1
    void setEditor(const EditorOptions& value);
    void setShortcuts(const ShortcutMap& value);
    void setFileOpen(const FileOpenPolicy& value);

    // The agent socket the choice designates: none for system; for bitwarden the first of its
    // places that exists (~/.bitwarden-ssh-agent.sock, then the Flatpak and Snap data folders),
    // else the first; for custom the path with a leading "~" expanded, none when empty.
    std::optional<QString> agentSocketPath() const;
    // The places where the Bitwarden desktop application puts its agent socket, in order.
    static QStringList bitwardenSocketCandidates();

    // Gives the running application the palette of an appearance (system: the platform's own).
    static void applyAppearance(InterfaceAppearance appearance);

Q_SIGNALS:
    void changed();

private:
    template <typename T>
    void store(T& field, const T& value, const char* key, const QVariant& stored);

    std::unique_ptr<SettingsStore> store_;
    bool defaultAgentForwarding_ = false;
    AgentSocketChoice agentSocket_ = AgentSocketChoice::system;
    QString customAgentSocketPath_;
    QString defaultUsername_;
    QString fontName_;
    double fontSize_ = 13;
    TerminalTheme theme_ = TerminalTheme::kolvenmark;
    bool confirmOnCloseTab_ = true;
    bool autoOpenSFTP_ = true;
    bool followShellDirectory_ = false;
    bool monitoringByDefault_ = true;
    QStringList favoriteSessionIDs_;
    bool autocompleteEnabled_ = true;
    bool highlightKeywords_ = false;
    QStringList pinnedTools_;
    bool rememberCommands_ = true;
    bool liquidGlass_ = false;
    InterfaceAppearance interfaceAppearance_ = InterfaceAppearance::system;
    bool autoCheckUpdates_ = true;
    bool restoreTabs_ = false;
    bool autoReconnect_ = true;
    qint64 autoReconnectAttempts_ = 5;
    EditorOptions editor_;
    ShortcutMap shortcuts_;
    FileOpenPolicy fileOpen_;
};

} // namespace kol

/*
 * Loads the user's settings into fields at start and writes each change back as it is made. The
 * constructor runs a one-time upgrade, registers the defaults, then fills the fields, in that
 * order, so the fields see the upgraded values. After that the setters go through store(), which
 * updates the field, then the settings store, then tells the listeners. Enumerations are kept as
 * short texts and structured settings as JSON bytes, and the constructor must read the same keys
 * and forms that the setters write. The appearance also drives the application palette, and the
 * agent choice becomes a socket path on request.
 */
#include "model/AppSettings.h"

#include "platform/PlatformDirs.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>

namespace kol {

// ---- enumerations

namespace {

// One row per enumerator: `raw` is the text kept in the settings file, so changing it makes files
// already written unreadable for that choice; `label` is the untranslated source text, translated
// at each call of label().
template <typename E>
struct Choice {
    E value;
    const char* raw;
    const char* label;
};

// label() uses the enumerator's number as an index into this table, so the rows must stand in the
// order of the enumerators, counted from 0 without gaps. A row out of place would show the wrong
// label while saving and loading still worked.
constexpr Choice<AgentSocketChoice> kAgentSockets[] = {
    {AgentSocketChoice::system, "system", QT_TRANSLATE_NOOP("AgentSocketChoice", "Agent du système (recommandé)")},
    {AgentSocketChoice::bitwarden, "bitwarden", QT_TRANSLATE_NOOP("AgentSocketChoice", "Agent SSH Bitwarden")},
    {AgentSocketChoice::custom, "custom", QT_TRANSLATE_NOOP("AgentSocketChoice", "Socket personnalisé")},
};

constexpr Choice<InterfaceAppearance> kAppearances[] = {
    {InterfaceAppearance::system, "system", QT_TRANSLATE_NOOP("InterfaceAppearance", "Suivre le système")},
    {InterfaceAppearance::light, "light", QT_TRANSLATE_NOOP("InterfaceAppearance", "Clair")},
    {InterfaceAppearance::dark, "dark", QT_TRANSLATE_NOOP("InterfaceAppearance", "Sombre")},
};

} // namespace

// The unnamed argument only selects the overload; its value is not used. The list is built at the
// first call and lives until the program ends, so the reference stays valid.
const QList<EnumRow<AgentSocketChoice>>& enumRows(AgentSocketChoice)
{
    static const QList<EnumRow<AgentSocketChoice>> rows =
        enumRowsOf(kAgentSockets, &Choice<AgentSocketChoice>::value, &Choice<AgentSocketChoice>::raw);
    return rows;
}

QString label(AgentSocketChoice choice)
{
    // The context given here must be the one named in QT_TRANSLATE_NOOP in the table, or the
    // translation is not found and the French source text is shown.
    return QCoreApplication::translate("AgentSocketChoice", kAgentSockets[static_cast<int>(choice)].label);
}

const QList<EnumRow<InterfaceAppearance>>& enumRows(InterfaceAppearance)
{
    static const QList<EnumRow<InterfaceAppearance>> rows =
        enumRowsOf(kAppearances, &Choice<InterfaceAppearance>::value, &Choice<InterfaceAppearance>::raw);
    return rows;
}

QString label(InterfaceAppearance appearance)
{
    return QCoreApplication::translate("InterfaceAppearance", kAppearances[static_cast<int>(appearance)].label);
}

// ---- settings

namespace {

// Key of the number that tells whether the constructor's one-time upgrade has been done. A file
// without it counts as revision 0.
const QString kRevision = QStringLiteral("macDefaultsRevision");

// Structured settings are stored as JSON bytes; text is accepted too.
std::optional<QByteArray> storedBytes(const SettingsStore& store, const QString& key)
{
    const QVariant v = store.storedValue(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    if (v.typeId() == QMetaType::QString)
        return v.toString().toUtf8();
    // A value of another type is treated as absent, and the constructor then starts from a
    // default-built object.
    return std::nullopt;
}

QVariant bytesValue(const QByteArray& bytes) { return QVariant(bytes); }

} // namespace

// The fields are filled directly rather than through the setters, so loading neither syncs the
// file once per setting nor emits changed().
AppSettings::AppSettings(const QString& settingsFile, QObject* parent)
    : QObject(parent), store_(std::make_unique<SettingsStore>(settingsFile))
{
    SettingsStore& s = *store_;

    // One-time upgrade of the values that earlier versions stored with other defaults.
    const qint64 revision = s.storedInt(kRevision).value_or(0);
    // Written only when it changes: a value set, even to what the file holds, has the file written
    // again (a new copy, flushed to the disk) before the window shows, at every start.
    if (revision < 1) {
        // These two replace whatever the file holds, but only once: revision 0 is upgraded and
        // becomes 1, so the next start skips this block and a choice the user makes later is kept.
        s.setValue(QStringLiteral("followShellDirectory"), false);
        s.setValue(QStringLiteral("autoReconnect"), true);
        s.setValue(kRevision, 1);
    }

    // The boolValue() calls below pass no fallback of their own, so a new setting read that way
    // needs its row here. The font name, font size and number of attempts repeat their default
    // where they are read: change both places together.
    s.registerDefaults({
        {QStringLiteral("defaultAgentForwarding"), false},
        {QStringLiteral("agentSocket"), QStringLiteral("system")},
        {QStringLiteral("fontName"), defaultFontName},
        {QStringLiteral("fontSize"), 13.0},
        {QStringLiteral("theme"), QStringLiteral("kolvenmark")},
        {QStringLiteral("confirmOnCloseTab"), true},
        {QStringLiteral("autoOpenSFTP"), true},
        {QStringLiteral("followShellDirectory"), false},
        {QStringLiteral("monitoringByDefault"), true},
        {QStringLiteral("autocompleteEnabled"), true},
        {QStringLiteral("rememberCommands"), true},
        {QStringLiteral("highlightKeywords"), false},
        {QStringLiteral("restoreTabs"), false},
        {QStringLiteral("autoCheckUpdates"), true},
        {QStringLiteral("autoReconnect"), true},
        {QStringLiteral("autoReconnectAttempts"), 5},
    });

    defaultAgentForwarding_ = s.boolValue(QStringLiteral("defaultAgentForwarding"));
    // A text that matches no choice, as a file edited by hand may hold, falls back to the system
    // agent instead of failing the load. The theme and the appearance are handled the same way.
    agentSocket_ = fromString<AgentSocketChoice>(s.stringValue(QStringLiteral("agentSocket")))
                       .value_or(AgentSocketChoice::system);
    customAgentSocketPath_ = s.storedString(QStringLiteral("customAgentSocketPath")).value_or(QString());
    defaultUsername_ = s.storedString(QStringLiteral("defaultUsername")).value_or(QString());
    fontName_ = s.stringValue(QStringLiteral("fontName"), defaultFontName);
    fontSize_ = s.doubleValue(QStringLiteral("fontSize"), 13.0);
    theme_ = fromString<TerminalTheme>(s.stringValue(QStringLiteral("theme"))).value_or(TerminalTheme::kolvenmark);
    confirmOnCloseTab_ = s.boolValue(QStringLiteral("confirmOnCloseTab"));
    autoOpenSFTP_ = s.boolValue(QStringLiteral("autoOpenSFTP"));
    followShellDirectory_ = s.boolValue(QStringLiteral("followShellDirectory"));
    monitoringByDefault_ = s.boolValue(QStringLiteral("monitoringByDefault"));
    favoriteSessionIDs_ = s.storedStringList(QStringLiteral("favoriteSessionIDs")).value_or(QStringList());
    autocompleteEnabled_ = s.boolValue(QStringLiteral("autocompleteEnabled"));
    highlightKeywords_ = s.boolValue(QStringLiteral("highlightKeywords"));
    pinnedTools_ = s.storedStringList(QStringLiteral("pinnedTools")).value_or(QStringList());
    rememberCommands_ = s.boolValue(QStringLiteral("rememberCommands"));
    // Has no row among the registered defaults: the false given here is its default.
    liquidGlass_ = s.storedBool(QStringLiteral("liquidGlass")).value_or(false);
    // Only remembered here. The palette does not change until applyAppearance() is called with
    // this value.
    interfaceAppearance_ = fromString<InterfaceAppearance>(s.storedString(QStringLiteral("interfaceAppearance")).value_or(QString()))
                               .value_or(InterfaceAppearance::system);
    autoCheckUpdates_ = s.boolValue(QStringLiteral("autoCheckUpdates"));
    restoreTabs_ = s.boolValue(QStringLiteral("restoreTabs"));
    autoReconnect_ = s.boolValue(QStringLiteral("autoReconnect"));
    // At least one attempt, whatever is stored.
    const qint64 attempts = s.intValue(QStringLiteral("autoReconnectAttempts"), 5);
    // 0 and -3 both become 1, while 2 and 5 stay as they are.
    autoReconnectAttempts_ = attempts < 2 ? 1 : attempts;

    const auto editorBytes = storedBytes(s, QStringLiteral("editorOptions"));
    // Two failures end in the same place: no stored bytes, or bytes that fromJsonBytes() turns
    // down, both give default options. The shortcuts and the file policy below follow the same
    // pattern.
    editor_ = (editorBytes ? EditorOptions::fromJsonBytes(*editorBytes) : std::nullopt).value_or(EditorOptions{});
    const auto shortcutBytes = storedBytes(s, QStringLiteral("shortcuts"));
    shortcuts_ = (shortcutBytes ? ShortcutMap::fromJsonBytes(*shortcutBytes) : std::nullopt).value_or(ShortcutMap{});
    const auto policyBytes = storedBytes(s, QStringLiteral("fileOpenPolicy"));
    fileOpen_ = (policyBytes ? FileOpenPolicy::fromJsonBytes(*policyBytes) : std::nullopt).value_or(FileOpenPolicy{});

    // The upgrade's values (all of a first start's file) are written beside the window being built.
    if (revision < 1)
        s.syncAside();
}

AppSettings::~AppSettings()
{
    // store() syncs after each change; this last call is for values put in the store by another
    // way, as the constructor's upgrade does.
    store_->sync();
}

// `stored` is apart from `value` because the file may need another form, such as text for an
// enumeration. The signal comes last, so a slot called directly by it reads the new value from the
// field. Equal values are not filtered out: setting the same value again still syncs and emits,
// which matters to a slot of changed() that calls a setter.
template <typename T>
void AppSettings::store(T& field, const T& value, const char* key, const QVariant& stored)
{
    field = value;
    store_->setValue(QString::fromLatin1(key), stored);
    store_->sync();
    Q_EMIT changed();
}

// The key in each setter must be spelled exactly as the constructor reads it. The compiler cannot
// check this, and a mismatch would save a value that the next start does not find.
void AppSettings::setDefaultAgentForwarding(bool v) { store(defaultAgentForwarding_, v, "defaultAgentForwarding", v); }
void AppSettings::setAgentSocket(AgentSocketChoice v) { store(agentSocket_, v, "agentSocket", toString(v)); }
void AppSettings::setCustomAgentSocketPath(const QString& v) { store(customAgentSocketPath_, v, "customAgentSocketPath", v); }
void AppSettings::setDefaultUsername(const QString& v) { store(defaultUsername_, v, "defaultUsername", v); }
void AppSettings::setFontName(const QString& v) { store(fontName_, v, "fontName", v); }
void AppSettings::setFontSize(double v) { store(fontSize_, v, "fontSize", v); }
void AppSettings::setTheme(TerminalTheme v) { store(theme_, v, "theme", toString(v)); }
void AppSettings::setConfirmOnCloseTab(bool v) { store(confirmOnCloseTab_, v, "confirmOnCloseTab", v); }
void AppSettings::setAutoOpenSFTP(bool v) { store(autoOpenSFTP_, v, "autoOpenSFTP", v); }
void AppSettings::setFollowShellDirectory(bool v) { store(followShellDirectory_, v, "followShellDirectory", v); }
void AppSettings::setMonitoringByDefault(bool v) { store(monitoringByDefault_, v, "monitoringByDefault", v); }
void AppSettings::setFavoriteSessionIDs(const QStringList& v) { store(favoriteSessionIDs_, v, "favoriteSessionIDs", v); }
void AppSettings::setAutocompleteEnabled(bool v) { store(autocompleteEnabled_, v, "autocompleteEnabled", v); }
void AppSettings::setHighlightKeywords(bool v) { store(highlightKeywords_, v, "highlightKeywords", v); }
void AppSettings::setPinnedTools(const QStringList& v) { store(pinnedTools_, v, "pinnedTools", v); }
void AppSettings::setRememberCommands(bool v) { store(rememberCommands_, v, "rememberCommands", v); }
void AppSettings::setLiquidGlass(bool v) { store(liquidGlass_, v, "liquidGlass", v); }
void AppSettings::setInterfaceAppearance(InterfaceAppearance v)
{
    // The look first: what redraws itself when the settings change (the editor preview, the
    // segments) reads the palette then, and must find the new one.
    applyAppearance(v);
    store(interfaceAppearance_, v, "interfaceAppearance", toString(v));
}
void AppSettings::setAutoCheckUpdates(bool v) { store(autoCheckUpdates_, v, "autoCheckUpdates", v); }
void AppSettings::setRestoreTabs(bool v) { store(restoreTabs_, v, "restoreTabs", v); }
void AppSettings::setAutoReconnect(bool v) { store(autoReconnect_, v, "autoReconnect", v); }
void AppSettings::setAutoReconnectAttempts(qint64 v) { store(autoReconnectAttempts_, v, "autoReconnectAttempts", v); }
// The keys of these structured settings differ from some setter names: "editorOptions" for the
// editor and "fileOpenPolicy" for file opening.
void AppSettings::setEditor(const EditorOptions& v) { store(editor_, v, "editorOptions", bytesValue(v.toJsonBytes())); }
void AppSettings::setShortcuts(const ShortcutMap& v) { store(shortcuts_, v, "shortcuts", bytesValue(v.toJsonBytes())); }
void AppSettings::setFileOpen(const FileOpenPolicy& v) { store(fileOpen_, v, "fileOpenPolicy", bytesValue(v.toJsonBytes())); }

// The order is the order of preference, and the list must not become empty, since
// agentSocketPath() takes its first entry without a test. For a home of /home/u the last entry is
// /home/u/snap/bitwarden/current/.bitwarden-ssh-agent.sock.
QStringList AppSettings::bitwardenSocketCandidates()
{
    const QString home = QDir::homePath();
    const QString socket = QStringLiteral("/.bitwarden-ssh-agent.sock");
    return {
        home + socket,
        home + QStringLiteral("/.var/app/com.bitwarden.desktop/data") + socket, // Flatpak
        home + QStringLiteral("/snap/bitwarden/current") + socket,              // Snap
    };
}

// Nothing is returned for the system agent and also for a custom choice whose path is empty, so a
// caller cannot tell these two apart. A custom path is returned without checking that it exists.
std::optional<QString> AppSettings::agentSocketPath() const
{
    switch (agentSocket_) {
    case AgentSocketChoice::system:
        return std::nullopt;
    case AgentSocketChoice::bitwarden: {
        const QStringList candidates = bitwardenSocketCandidates();
        // Looked up again at each call, so a socket that appears while the program runs is found
        // the next time.
        for (const QString& c : candidates)
            if (QFileInfo::exists(c))
                return c;
        // With no socket present the usual place is still named, so the result stays different
        // from the system choice, which returns nothing.
        return candidates.first();
    }
    case AgentSocketChoice::custom: {
        const QString path = PlatformDirs::expandHome(customAgentSocketPath_);
        if (path.isEmpty())
            return std::nullopt;
        return path;
    }
    }
    // Reached only if the field holds a number outside the enumeration, as each case above
    // returns.
    return std::nullopt;
}

void AppSettings::applyAppearance(InterfaceAppearance appearance)
{
    // The palette belongs to a GUI application. With no application object, or one that is a plain
    // QCoreApplication, the cast gives null and the call does nothing, so settings can also be
    // changed without a GUI.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    switch (appearance) {
    case InterfaceAppearance::system:
        // A default-built palette sets no role, so the colours come from the platform theme again
        // and an earlier light or dark choice is undone.
        QGuiApplication::setPalette(QPalette());
        return;
    case InterfaceAppearance::light: {
        // This constructor works out the other roles from the one colour given, the window
        // background included; the lines below replace those that need a fixed colour.
        QPalette p(QColor(0xEF, 0xEF, 0xEF));
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        p.setColor(QPalette::WindowText, Qt::black);
        p.setColor(QPalette::ButtonText, Qt::black);
        p.setColor(QPalette::Highlight, QColor(0x30, 0x8C, 0xC6));
        p.setColor(QPalette::HighlightedText, Qt::white);
        QGuiApplication::setPalette(p);
        return;
    }
    case InterfaceAppearance::dark: {
        QPalette p(QColor(0x35, 0x35, 0x35));
        p.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
        p.setColor(QPalette::WindowText, Qt::white);
        p.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
        p.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
        p.setColor(QPalette::Text, Qt::white);
        p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
        p.setColor(QPalette::ButtonText, Qt::white);
        p.setColor(QPalette::ToolTipBase, QColor(0x2A, 0x2A, 0x2A));
        p.setColor(QPalette::ToolTipText, Qt::white);
        p.setColor(QPalette::PlaceholderText, QColor(0x9A, 0x9A, 0x9A));
        p.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Link, QColor(0x4A, 0xA3, 0xF0));
        // setColor() without a group writes the active, inactive and disabled colours together.
        // These three must therefore come after the general ones above, which would otherwise turn
        // disabled text white again.
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
        QGuiApplication::setPalette(p);
        return;
    }
    }
}

} // namespace kol

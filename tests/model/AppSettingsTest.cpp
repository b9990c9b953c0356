/*
 * Checks how settings get from an INI file into typed values and back, along with the JSON forms
 * of EditorOptions and FileOpenPolicy. A typical test prepares a file of its own through
 * SettingsFile, opens AppSettings on it, then compares the typed getters with the raw stored
 * values. Constructing AppSettings can itself write, because a missing or old revision resets two
 * settings, so several tests look at the file right after construction. Appearance acts on the
 * whole application and the Bitwarden socket paths lie in the home folder, so tests that touch
 * these put them back before they end.
 */
#include "model/AppSettings.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace kol;

namespace {

// Each instance owns a fresh temporary folder, so no stored value passes from one case to the
// next. The folder goes away with the instance, which therefore has to outlive the AppSettings
// opened on its path.
struct SettingsFile {
    QTemporaryDir dir;
    QString path() const { return dir.path() + "/Kolvenmark.conf"; }
    // Writes values the way an earlier run (or a damaged file) left them.
    void put(const QVariantMap& values) const
    {
        QSettings s(path(), QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it)
            s.setValue(it.key(), it.value());
        // Puts the values on the disk before the test goes on to open or stat the file.
        s.sync();
    }
    // QSettings objects of one process that name the same file see each other's changes at once,
    // so this can return a value that has not reached the disk yet. FirstLaunchValuesReachTheDisk
    // reads the file itself for that reason.
    QVariant stored(const QString& key) const
    {
        QSettings s(path(), QSettings::IniFormat);
        return s.value(key);
    }
};

} // namespace

TEST(AppSettings, FirstLaunch)
{
    SettingsFile file;
    AppSettings s(file.path());
    EXPECT_EQ(file.stored("macDefaultsRevision").toInt(), 1);
    // Compared as text because a missing key gives an empty string, whereas toBool would turn it
    // into false and hide that nothing was stored.
    EXPECT_EQ(file.stored("followShellDirectory").toString(), "false");
    EXPECT_EQ(file.stored("autoReconnect").toString(), "true");
    QSettings raw(file.path(), QSettings::IniFormat);
    EXPECT_EQ(raw.allKeys().size(), 3) << "creation writes nothing else";

    // Forwarding the agent lets the server's root use the user's keys: asked for per session only.
    EXPECT_FALSE(s.defaultAgentForwarding());
    EXPECT_EQ(s.agentSocket(), AgentSocketChoice::system);
    EXPECT_EQ(s.customAgentSocketPath(), "");
    EXPECT_EQ(s.defaultUsername(), "");
    // A family every Linux desktop here has, for the terminals and the editor alike.
    EXPECT_EQ(s.fontName(), "DejaVu Sans Mono");
    EXPECT_EQ(s.editor().fontName, "DejaVu Sans Mono");
    EXPECT_EQ(s.fontSize(), 13.0);
    EXPECT_EQ(s.theme(), TerminalTheme::kolvenmark);
    EXPECT_TRUE(s.confirmOnCloseTab());
    EXPECT_TRUE(s.autoOpenSFTP());
    EXPECT_FALSE(s.followShellDirectory());
    EXPECT_TRUE(s.monitoringByDefault());
    EXPECT_TRUE(s.favoriteSessionIDs().isEmpty());
    EXPECT_TRUE(s.autocompleteEnabled());
    EXPECT_FALSE(s.highlightKeywords());
    EXPECT_TRUE(s.pinnedTools().isEmpty());
    EXPECT_TRUE(s.rememberCommands());
    EXPECT_FALSE(s.liquidGlass());
    EXPECT_EQ(s.interfaceAppearance(), InterfaceAppearance::system);
    EXPECT_TRUE(s.autoCheckUpdates());
    EXPECT_FALSE(s.restoreTabs());
    EXPECT_TRUE(s.autoReconnect());
    EXPECT_EQ(s.autoReconnectAttempts(), 5);
    EXPECT_EQ(s.editor(), EditorOptions{});
    EXPECT_EQ(s.shortcuts(), ShortcutMap{});
    EXPECT_EQ(s.fileOpen(), FileOpenPolicy{});
    // With the system choice there is no path to override, which is different from an empty path.
    EXPECT_EQ(s.agentSocketPath(), std::nullopt);
}

TEST(AppSettings, RevisionUpgrade)
{
    // follow and reconnect are the values expected after the start, and revisionAfter is what the
    // file must then hold.
    struct Case {
        const char* name;
        QVariantMap stored;
        bool follow, reconnect;
        int revisionAfter;
    };
    // Below revision 1 both settings are forced to false and true and the revision becomes 1: in
    // the first case a stored true and false come out reversed. From revision 1 on the stored
    // values count, and 3 is not lowered to 1. In the third case autoReconnect is not stored, so
    // its true is the plain default. "x" converts to 0 and so takes the reset path.
    const Case cases[] = {
        {"no revision: reset once", {{"followShellDirectory", true}, {"autoReconnect", false}}, false, true, 1},
        {"revision 1: kept", {{"macDefaultsRevision", 1}, {"followShellDirectory", true}, {"autoReconnect", false}}, true, false, 1},
        {"higher revision stays", {{"macDefaultsRevision", 3}, {"followShellDirectory", true}}, true, true, 3},
        {"unreadable revision counts as 0", {{"macDefaultsRevision", "x"}, {"autoReconnect", false}}, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile file;
        file.put(c.stored);
        AppSettings s(file.path());
        EXPECT_EQ(s.followShellDirectory(), c.follow);
        EXPECT_EQ(s.autoReconnect(), c.reconnect);
        EXPECT_EQ(file.stored("macDefaultsRevision").toInt(), c.revisionAfter);
    }
}

// The first start's values, written beside the caller, are in the file on the disk by the time the
// settings end.
TEST(AppSettings, FirstLaunchValuesReachTheDisk)
{
    SettingsFile file;
    { AppSettings s(file.path()); }
    // Read as a plain file, because another QSettings could answer from memory shared within the
    // process.
    QFile written(file.path());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    for (const char* line : {"macDefaultsRevision=1", "followShellDirectory=false", "autoReconnect=true"})
        EXPECT_TRUE(text.contains(line)) << line << " in " << text.constData();
}

// A start that changes nothing leaves the file as it is: not written again (QSettings writes a new
// file and renames it over the old one, flushed to the disk).
TEST(AppSettings, StartWithCurrentRevisionDoesNotRewriteTheFile)
{
    SettingsFile file;
    // The current revision is stored beforehand, otherwise the start would have its reset to
    // write.
    file.put({{"macDefaultsRevision", 1}, {"fontSize", 15.0}});
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(file.path()).constData(), &before), 0);
    {
        AppSettings s(file.path());
        EXPECT_EQ(s.fontSize(), 15.0);
    }
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(file.path()).constData(), &after), 0);
    // Replacing the file by a rename would give it another inode; the times below also catch a
    // rewrite in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Stored values that are out of range or of the wrong kind read as the table says.
TEST(AppSettings, StoredValuesReadWithTheirFallbacks)
{
    // read wraps its getter's result in a QVariant, so one table can hold numbers, booleans, lists
    // and enums, the last compared by their stored names.
    struct Case {
        const char* key;
        QVariant stored;
        std::function<QVariant(const AppSettings&)> read;
        QVariant expected;
    };
    auto attempts = [](const AppSettings& s) { return QVariant(s.autoReconnectAttempts()); };
    auto agent = [](const AppSettings& s) { return toString(s.agentSocket()); };
    auto theme = [](const AppSettings& s) { return toString(s.theme()); };
    auto appearance = [](const AppSettings& s) { return toString(s.interfaceAppearance()); };
    // Too small a number of attempts is raised to 1, but text that is no number gives the default
    // 5 instead. Names are matched with their case, so "Bitwarden" and "Dark" fall back to
    // "system". An unreadable boolean takes the default of its own setting: "maybe" gives true for
    // confirmOnCloseTab, while "yes" gives false for liquidGlass. The theme name "classique" is
    // still understood and reads as the one stored as "moba".
    const Case cases[] = {
        {"autoReconnectAttempts", 0, attempts, 1},
        {"autoReconnectAttempts", -2, attempts, 1},
        {"autoReconnectAttempts", 1, attempts, 1},
        {"autoReconnectAttempts", 2, attempts, 2},
        {"autoReconnectAttempts", 20, attempts, 20},
        {"autoReconnectAttempts", "many", attempts, 5},
        {"agentSocket", "Bitwarden", agent, "system"},
        {"agentSocket", "bitwarden", agent, "bitwarden"},
        {"theme", "sepia", theme, "kolvenmark"},
        {"theme", "classique", theme, "moba"},
        {"theme", "nord", theme, "nord"},
        {"interfaceAppearance", "Dark", appearance, "system"},
        {"interfaceAppearance", "dark", appearance, "dark"},
        {"fontSize", "big", [](const AppSettings& s) { return QVariant(s.fontSize()); }, 13.0},
        {"fontSize", 15.5, [](const AppSettings& s) { return QVariant(s.fontSize()); }, 15.5},
        {"confirmOnCloseTab", "maybe", [](const AppSettings& s) { return QVariant(s.confirmOnCloseTab()); }, true},
        {"confirmOnCloseTab", false, [](const AppSettings& s) { return QVariant(s.confirmOnCloseTab()); }, false},
        {"liquidGlass", "yes", [](const AppSettings& s) { return QVariant(s.liquidGlass()); }, false},
        {"liquidGlass", true, [](const AppSettings& s) { return QVariant(s.liquidGlass()); }, true},
        {"pinnedTools", QStringList{"scanner"}, [](const AppSettings& s) { return QVariant(s.pinnedTools()); }, QStringList{"scanner"}},
        // A choice stored by an earlier version stays the user's, whatever the default became.
        {"defaultAgentForwarding", true, [](const AppSettings& s) { return QVariant(s.defaultAgentForwarding()); }, true},
        {"fontName", "Menlo", [](const AppSettings& s) { return QVariant(s.fontName()); }, "Menlo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString());
        SettingsFile file;
        // No revision is stored, so the first-start reset runs here too. It touches
        // followShellDirectory and autoReconnect only, and neither is in the table.
        file.put({{c.key, c.stored}});
        AppSettings s(file.path());
        EXPECT_EQ(c.read(s), c.expected);
    }
}

TEST(AppSettings, WritesAreStoredAtOnceAndReadBack)
{
    SettingsFile file;
    ShortcutMap shortcuts;
    ASSERT_EQ(shortcuts.assign(KeyCombo::make("j", true), ShortcutAction::save).kind, ShortcutMap::Outcome::assigned);
    EditorOptions editor;
    editor.theme = EditorTheme::dracula;
    editor.tabWidth = 2;
    FileOpenPolicy policy;
    policy.hasChosen = true;
    policy.rules.insert("ext:log", FileOpenChoice{FileOpenChoice::Kind::app, QString("/usr/bin/less")});
    int changes = 0;
    {
        AppSettings s(file.path());
        QObject::connect(&s, &AppSettings::changed, [&] { ++changes; });
        s.setDefaultAgentForwarding(false);
        s.setAgentSocket(AgentSocketChoice::custom);
        s.setCustomAgentSocketPath("~/agent.sock");
        s.setDefaultUsername("admin");
        s.setFontName("DejaVu Sans Mono");
        s.setFontSize(11.5);
        s.setTheme(TerminalTheme::classic);
        s.setFavoriteSessionIDs({"A"});
        s.setPinnedTools({});
        s.setInterfaceAppearance(InterfaceAppearance::light);
        s.setAutoReconnectAttempts(0);
        s.setEditor(editor);
        s.setShortcuts(shortcuts);
        s.setFileOpen(policy);
        EXPECT_EQ(s.autoReconnectAttempts(), 0) << "the bound applies when reading";
        // Stored before the setter returns, not at destruction.
        EXPECT_EQ(file.stored("defaultUsername").toString(), "admin");
        // The stored name of a theme need not match its enumerator: classic is written as "moba".
        // Renaming the enumerator must leave this text alone, or files already written would fall
        // back to the default theme.
        EXPECT_EQ(file.stored("theme").toString(), "moba");
        EXPECT_EQ(file.stored("autoReconnectAttempts").toInt(), 0);
    }
    // One signal for each of the 14 setter calls. Some of them, such as the font name and the
    // empty list of pinned tools, set what is already the default and are counted all the same.
    EXPECT_EQ(changes, 14);
    AppSettings s(file.path());
    EXPECT_FALSE(s.defaultAgentForwarding());
    EXPECT_EQ(s.agentSocket(), AgentSocketChoice::custom);
    EXPECT_EQ(s.defaultUsername(), "admin");
    EXPECT_EQ(s.fontName(), "DejaVu Sans Mono");
    EXPECT_EQ(s.fontSize(), 11.5);
    EXPECT_EQ(s.theme(), TerminalTheme::classic);
    EXPECT_EQ(s.favoriteSessionIDs(), QStringList{"A"});
    EXPECT_EQ(s.pinnedTools(), QStringList{});
    EXPECT_EQ(s.interfaceAppearance(), InterfaceAppearance::light);
    // The 0 stored above passes through the lower bound now that a new object reads it from the
    // file.
    EXPECT_EQ(s.autoReconnectAttempts(), 1);
    EXPECT_EQ(s.editor(), editor);
    EXPECT_EQ(s.shortcuts(), shortcuts);
    EXPECT_EQ(s.fileOpen(), policy);
    // The light appearance set above applies to the whole application and would otherwise last
    // into later tests of the same process.
    AppSettings::applyAppearance(InterfaceAppearance::system);
}

TEST(AppSettings, UnreadableStructuredValuesGiveDefaultsAndStayUntilWritten)
{
    SettingsFile file;
    // The first value is no JSON at all, and the last is valid JSON but an array instead of an
    // object.
    file.put({{"editorOptions", QByteArray("not json")},
              {"shortcuts", QByteArray(R"({"overrides":{}})")},
              {"fileOpenPolicy", QByteArray("[1]")}});
    {
        AppSettings s(file.path());
        EXPECT_EQ(s.editor(), EditorOptions{});
        EXPECT_EQ(s.shortcuts(), ShortcutMap{});
        EXPECT_EQ(s.fileOpen(), FileOpenPolicy{});
        // Reading the defaults must not write them back, or merely opening the settings would
        // destroy what the user had stored.
        EXPECT_EQ(file.stored("editorOptions").toByteArray(), "not json");
        EditorOptions changed;
        changed.wordWrap = true;
        s.setEditor(changed);
    }
    AppSettings s(file.path());
    EXPECT_TRUE(s.editor().wordWrap);
    // Saving the editor options replaces their own key only; the shortcuts, never set here, keep
    // their old bytes.
    EXPECT_EQ(file.stored("shortcuts").toByteArray(), R"({"overrides":{}})");
}

TEST(AppSettings, AgentSocketPath)
{
    const QString home = QDir::homePath();
    const QStringList places = AppSettings::bitwardenSocketCandidates();
    // The order matters: the first of these that exists wins, as the cases below show.
    ASSERT_EQ(places, (QStringList{home + "/.bitwarden-ssh-agent.sock",
                                   home + "/.var/app/com.bitwarden.desktop/data/.bitwarden-ssh-agent.sock",
                                   home + "/snap/bitwarden/current/.bitwarden-ssh-agent.sock"}));
    // expected is an index into places as well, so {1} with 1 means that the second path exists
    // and is the one returned.
    struct Case {
        const char* name;
        QList<int> present; // indexes into places
        int expected;
    };
    // With none present the answer is still a path, the first one, although no file is there. With
    // 0 and 1 both present the earlier one is chosen.
    const Case cases[] = {
        {"none present: the home one", {}, 0},
        {"only Flatpak", {1}, 1},
        {"only Snap", {2}, 2},
        {"home and Flatpak: home first", {0, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i : c.present) {
            QDir().mkpath(QFileInfo(places[i]).path());
            // An ordinary empty file is enough, since the choice depends on the path existing and
            // nothing connects to it.
            QFile f(places[i]);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        SettingsFile file;
        AppSettings s(file.path());
        s.setAgentSocket(AgentSocketChoice::bitwarden);
        EXPECT_EQ(s.agentSocketPath(), places[c.expected]);
        // Cleared after each case, as a file left at index 0 would win in the next one.
        for (const QString& p : places)
            QFile::remove(p);
    }

    SettingsFile file;
    AppSettings s(file.path());
    s.setAgentSocket(AgentSocketChoice::custom);
    // "~/" becomes the current home and "~root/" the home of that user, an absolute path stays as
    // it is, and an empty one counts as no path at all.
    for (auto [given, expected] : {std::pair<QString, std::optional<QString>>{"~/agent.sock", home + "/agent.sock"},
                                   {"/run/agent.sock", QString("/run/agent.sock")},
                                   {"~root/agent.sock", QString("/root/agent.sock")},
                                   {"", std::nullopt}}) {
        s.setCustomAgentSocketPath(given);
        EXPECT_EQ(s.agentSocketPath(), expected) << given.toStdString();
    }
}

TEST(AppSettings, AppearanceReachesTheApplication)
{
    SettingsFile file;
    AppSettings s(file.path());
    s.setInterfaceAppearance(InterfaceAppearance::dark);
    // Lightness runs from 0 to 255, so the two limits leave a wide gap between a dark and a light
    // window colour without tying the test to exact shades.
    EXPECT_LT(QGuiApplication::palette().color(QPalette::Window).lightness(), 100);
    s.setInterfaceAppearance(InterfaceAppearance::light);
    EXPECT_GT(QGuiApplication::palette().color(QPalette::Window).lightness(), 200);
    s.setInterfaceAppearance(InterfaceAppearance::system);
    // "Sombre" is the label shown to the user, not the stored name, and the two must not be mixed
    // up when parsing.
    EXPECT_EQ(fromString<InterfaceAppearance>("Sombre"), std::nullopt);
    EXPECT_EQ(label(InterfaceAppearance::dark), "Sombre");
    EXPECT_EQ(label(AgentSocketChoice::system), "Agent du système (recommandé)");
}

TEST(EditorOptions, ReadKeyByKey)
{
    // expect receives default options and changes the fields the JSON should have altered; an
    // empty body means that the input must leave the defaults as they are.
    struct Case {
        const char* json;
        std::function<void(EditorOptions&)> expect; // what differs from the defaults
    };
    // A key that cannot be used costs only itself: with the unknown theme "sepia" the font "Hack"
    // is still taken. The number 8.0 is accepted as a tab width of 8 but the string "8" is not,
    // and null counts as absent.
    const Case cases[] = {
        {"{}", [](EditorOptions&) {}},
        {R"({"theme":"sepia","fontName":"Hack"})", [](EditorOptions& o) { o.fontName = "Hack"; }},
        {R"({"theme":"solarizedDark"})", [](EditorOptions& o) { o.theme = EditorTheme::solarizedDark; }},
        {R"({"tabWidth":"8"})", [](EditorOptions&) {}},
        {R"({"tabWidth":8.0})", [](EditorOptions& o) { o.tabWidth = 8; }},
        {R"({"fontSize":14})", [](EditorOptions& o) { o.fontSize = 14; }},
        {R"({"wordWrap":null,"lineNumbers":null})", [](EditorOptions&) {}},
        {R"({"wordWrap":true,"lineNumbers":false,"insertSpaces":"no"})", [](EditorOptions& o) { o.wordWrap = true; o.lineNumbers = false; }},
    };
    for (const Case& c : cases) {
        EditorOptions expected;
        c.expect(expected);
        EXPECT_EQ(EditorOptions::fromJsonBytes(c.json), expected) << c.json;
    }
    // Valid JSON that is not an object gives no options at all, unlike {}, which gives the
    // defaults.
    EXPECT_EQ(EditorOptions::fromJsonBytes("[]"), std::nullopt);
    EditorOptions o;
    o.theme = EditorTheme::monokai;
    o.fontSize = 12.5;
    EXPECT_EQ(EditorOptions::fromJsonBytes(o.toJsonBytes()), o);
    // The defaults are written out in full, so a new field changes this count.
    EXPECT_EQ(nlohmann::json::parse(EditorOptions{}.toJsonBytes().toStdString()).size(), 12u);
    EXPECT_EQ(nlohmann::json::parse(EditorOptions{}.toJsonBytes().toStdString())["theme"], "auto");
}

TEST(FileOpenPolicy, ReadFieldByField)
{
    using K = FileOpenChoice::Kind;
    // Expected results, where rules is the number of rules that survive the reading.
    struct Case {
        const char* json;
        K defaultKind;
        bool hasChosen;
        int rules;
    };
    // Without a stored hasChosen it is derived: having rules, or askOnFirstOpen being false, makes
    // it true, while a default choice alone does not. A stored hasChosen wins, as in the fifth
    // case, where it stays false despite one rule. An unknown default kind falls back to builtIn.
    // One unreadable rule discards the whole set: "ext:md" has no kind, so "ext:txt" is lost with
    // it and hasChosen comes out false.
    const Case cases[] = {
        {"{}", K::builtIn, false, 0},
        {R"({"rules":{"ext:txt":{"kind":"system"}}})", K::builtIn, true, 1},
        {R"({"askOnFirstOpen":false})", K::builtIn, true, 0},
        {R"({"askOnFirstOpen":true})", K::builtIn, false, 0},
        {R"({"hasChosen":false,"rules":{"ext:txt":{"kind":"system"}}})", K::builtIn, false, 1},
        {R"({"defaultChoice":{"kind":"teleport"},"hasChosen":true})", K::builtIn, true, 0},
        {R"({"defaultChoice":{"kind":"system"}})", K::system, false, 0},
        {R"({"rules":{"ext:txt":{"kind":"system"},"ext:md":{}}})", K::builtIn, false, 0},
        {R"({"rules":{"ext:sh":{"kind":"app","appPath":7}}})", K::builtIn, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::optional<FileOpenPolicy> p = FileOpenPolicy::fromJsonBytes(c.json);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->defaultChoice.kind, c.defaultKind);
        EXPECT_EQ(p->hasChosen, c.hasChosen);
        EXPECT_EQ(p->rules.size(), c.rules);
    }
    EXPECT_EQ(FileOpenPolicy::fromJsonBytes("7"), std::nullopt);

    FileOpenPolicy policy;
    policy.defaultChoice = {K::app, QString("/usr/bin/gedit")};
    policy.rules.insert("name:makefile", {K::system, std::nullopt});
    const auto json = nlohmann::json::parse(policy.toJsonBytes().toStdString());
    // askOnFirstOpen is understood when reading but no longer written; hasChosen carries that
    // information.
    EXPECT_FALSE(json.contains("askOnFirstOpen"));
    // An absent path leaves its key out instead of writing null.
    EXPECT_FALSE(json["rules"]["name:makefile"].contains("appPath"));
    EXPECT_EQ(FileOpenPolicy::fromJsonBytes(policy.toJsonBytes()), policy);
}

namespace {

// lstat does not follow links, so a symbolic link put in place of the folder or file would show
// its own mode and not that of its target.
unsigned modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Restores the process umask when the test ends.
struct Umask {
    // umask returns the previous mask as it sets the new one, so a single call both saves and
    // replaces it.
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

} // namespace

// The settings name servers, users and socket paths: the folder and the file are the account's
// alone whatever the umask, when they are made and after every change, also when an earlier run
// left them open.
TEST(AppSettings, TheSettingsFolderAndFileArePrivate)
{
    // Under 022 new files come out as 0644 and new folders as 0755, so the 0600 and 0700 expected
    // below cannot be the work of the umask. Declared first, it is also restored last.
    const Umask open(022);
    QTemporaryDir root;
    struct Case {
        const char* name;
        bool existedOpen; // made beforehand with 0755 and 0644
    };
    for (const Case c : {Case{"made here", false}, Case{"left open by an earlier run", true}}) {
        SCOPED_TRACE(c.name);
        const QString folder = root.path() + (c.existedOpen ? "/open/Kolvenmark" : "/new/Kolvenmark");
        const QString file = folder + "/Kolvenmark.conf";
        if (c.existedOpen) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            QSettings before(file, QSettings::IniFormat);
            before.setValue("fontSize", 12);
            before.sync();
            // Confirms the starting point: had the file been private already, the second case
            // would prove nothing.
            ASSERT_EQ(modeOf(file), 0644u);
        }
        {
            AppSettings settings(file);
            EXPECT_EQ(modeOf(folder), 0700u);
            // A new file is first written beside the caller; a sync waits for that write.
            settings.defaults().sync();
            EXPECT_EQ(modeOf(file), 0600u);
            // QSettings can replace the file when it saves, and a new file starts with a mode of
            // its own, so the mode has to hold after each change and not only at creation.
            settings.setFontSize(15);
            settings.setDefaultUsername("admin");
            EXPECT_EQ(modeOf(folder), 0700u) << "after a change";
            EXPECT_EQ(modeOf(file), 0600u) << "after a change";
        }
        // Checked again outside the block because ending the settings can write once more.
        EXPECT_EQ(modeOf(file), 0600u) << "after the last write";
        // A fresh object reads 15, also where the earlier run had stored 12, so the changes were
        // kept and not just the modes.
        EXPECT_EQ(AppSettings(file).fontSize(), 15);
    }
}

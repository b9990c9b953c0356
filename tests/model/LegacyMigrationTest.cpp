/*
 * Checks how LegacyMigration takes over the data folder and the preferences of two earlier
 * products. The tests lay files out under a temporary root, open a SettingsStore on the current
 * settings file, pass both roots and the store to LegacyMigration::run, then compare files and
 * stored values. Data and preferences are guarded separately: an existing current folder stops the
 * first, a stored true flag the second. Earlier files have to be in place before run is called,
 * and they must still be there afterwards.
 */
#include "model/LegacyMigration.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;

namespace {

// Creates missing parent folders and replaces earlier contents, because WriteOnly truncates. A
// failed ASSERT_TRUE leaves only this helper; the calling test goes on.
void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The marker keeps a missing file apart from an empty one. Two missing files still compare as
// equal.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Adds to an existing file: keys already there and not named in values stay.
void putSettings(const QString& path, const QVariantMap& values)
{
    QDir().mkpath(QFileInfo(path).path());
    QSettings s(path, QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        s.setValue(it.key(), it.value());
    s.sync();
    // QSettings writes no file when no key was set, so the empty one is made by hand.
    if (values.isEmpty())
        put(path, ""); // a domain that exists without a key
}

// Owns the temporary tree, which is deleted with it, so stores opened on these paths are declared
// after it. The paths are only worked out here; the helpers or the migration create the folders.
struct Folders {
    QTemporaryDir root;
    QString data() const { return root.path() + "/data"; }
    QString config() const { return root.path() + "/config"; }
    QString current() const { return data() + "/Kolvenmark"; }
    QString settingsFile() const { return config() + "/Kolvenmark/Kolvenmark.conf"; }
};

} // namespace

TEST(LegacyMigration, Constants)
{
    // The order is part of the contract: the earlier name listed first wins when both folders
    // qualify.
    EXPECT_EQ(LegacyMigration::oldSupportNames(), (QStringList{"Ostrandine", "Morvane"}));
    EXPECT_EQ(LegacyMigration::oldDefaultsDomains(), (QStringList{"com.halberwick.ostrandine", "com.halberwick.morvane"}));
    EXPECT_EQ(LegacyMigration::oldKeychainServices(), (QStringList{"Ostrandine Identifiants", "Morvane Identifiants"}));
    EXPECT_EQ(LegacyMigration::oldRDPKeychainServices(), QStringList{"Ostrandine RDP"});
    // The last part of the domain, capitalised, names both folder and file.
    EXPECT_EQ(LegacyMigration::oldSettingsFile("com.halberwick.morvane", "/c"), "/c/Morvane/Morvane.conf");
}

// Which earlier data folder becomes the current one.
TEST(LegacyMigration, DataFolder)
{
    // The flags choose which files exist before the run; copiedFrom is the folder whose contents
    // must turn up in the current one.
    struct Case {
        const char* name;
        bool ostrandineSessions, ostrandineOther, morvaneSessions, currentExists;
        const char* copiedFrom; // nullptr: nothing copied
    };
    const Case cases[] = {
        {"first earlier product", true, true, false, false, "Ostrandine"},
        {"both earlier folders: the first name wins", true, false, true, false, "Ostrandine"},
        {"a folder without sessions.json is skipped", false, true, true, false, "Morvane"},
        {"only a folder without sessions.json", false, true, false, false, nullptr},
        {"current folder exists, even empty", true, false, true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        if (c.ostrandineSessions)
            put(f.data() + "/Ostrandine/sessions.json", "ostrandine sessions");
        // Lies in a subfolder, so the copy has to be recursive, and does not by itself make the
        // folder count as a source.
        if (c.ostrandineOther)
            put(f.data() + "/Ostrandine/sub/notes.txt", "ostrandine notes");
        if (c.morvaneSessions)
            put(f.data() + "/Morvane/sessions.json", "morvane sessions");
        if (c.currentExists)
            QDir().mkpath(f.current());
        SettingsStore settings(f.settingsFile());
        LegacyMigration::run(f.data(), f.config(), settings);

        if (!c.copiedFrom) {
            // isEmpty is also true for a folder that does not exist, so this covers both the row
            // without a usable source and the row whose current folder was created empty.
            EXPECT_TRUE(QDir(f.current()).isEmpty()) << "nothing may be copied";
            continue;
        }
        const QString from = f.data() + "/" + c.copiedFrom;
        EXPECT_EQ(readAll(f.current() + "/sessions.json"), readAll(from + "/sessions.json"));
        if (c.ostrandineOther && QString(c.copiedFrom) == "Ostrandine") {
            EXPECT_EQ(readAll(f.current() + "/sub/notes.txt"), "ostrandine notes");
        }
        // Also keeps the comparison above honest: if both files were missing, the two markers
        // would match.
        EXPECT_TRUE(QFile::exists(from + "/sessions.json")) << "the earlier folder stays";
        struct stat st {};
        // Has to stop here on failure, since st would hold only zeros.
        ASSERT_EQ(::stat(QFile::encodeName(f.current()).constData(), &st), 0);
        // The mask removes the file type: a directory's 040700 becomes 0700, access for the owner
        // alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// Both sides are edited between two runs, so a second copy in either direction of data or
// preferences would show.
TEST(LegacyMigration, RunningAgainChangesNothing)
{
    Folders f;
    put(f.data() + "/Ostrandine/sessions.json", "v1");
    putSettings(f.config() + "/Ostrandine/Ostrandine.conf", {{"fontName", "Monaco"}});
    {
        // The block ends the first store before the second opens the same file, so the second
        // starts from what is on disk.
        SettingsStore settings(f.settingsFile());
        LegacyMigration::run(f.data(), f.config(), settings);
    }
    put(f.current() + "/sessions.json", "changed since");
    putSettings(f.config() + "/Ostrandine/Ostrandine.conf", {{"fontName", "Courier"}, {"theme", "nord"}});
    SettingsStore settings(f.settingsFile());
    LegacyMigration::run(f.data(), f.config(), settings);
    EXPECT_EQ(readAll(f.current() + "/sessions.json"), "changed since");
    EXPECT_EQ(settings.storedString("fontName"), "Monaco");
    // This is the telling check. An existing fontName would be kept even by a repeated copy, but
    // theme is new and would have been added.
    EXPECT_FALSE(settings.contains("theme"));
}

// Which earlier preferences are taken over, and when the flag is set.
TEST(LegacyMigration, Preferences)
{
    // For the earlier domains nullopt means no file and an empty map means an empty file. In
    // flagAfter nullopt means the flag is not stored at all, which differs from false.
    struct Case {
        const char* name;
        std::optional<QVariantMap> ostrandine, morvane;
        QVariantMap current;
        std::optional<bool> flagAfter;
        QVariantMap expected; // stored values afterwards (besides the flag)
        QStringList absent;
    };
    // In the first row fontName exists on both sides and stays Menlo, while fontSize is missing
    // from the current values and arrives as 15: the copy fills gaps and overwrites nothing.
    const Case cases[] = {
        {"first earlier domain copied, current value kept",
         QVariantMap{{"fontName", "Monaco"}, {"fontSize", "15"}}, std::nullopt,
         QVariantMap{{"fontName", "Menlo"}}, true,
         QVariantMap{{"fontName", "Menlo"}, {"fontSize", "15"}}, {}},
        {"an empty earlier domain still sets the flag and later ones are skipped",
         QVariantMap{}, QVariantMap{{"theme", "nord"}}, {}, true, {}, {"theme"}},
        {"only the second domain exists", std::nullopt, QVariantMap{{"theme", "nord"}}, {}, true,
         QVariantMap{{"theme", "nord"}}, {}},
        {"a flag set to false does not stop the copy", QVariantMap{{"theme", "nord"}}, std::nullopt,
         QVariantMap{{"migratedFromMorvane", false}}, true, QVariantMap{{"theme", "nord"}}, {}},
        {"a flag set to true stops it", QVariantMap{{"theme", "nord"}}, std::nullopt,
         QVariantMap{{"migratedFromMorvane", true}}, true, {}, {"theme"}},
        {"no earlier domain: no flag", std::nullopt, std::nullopt, {}, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        if (c.ostrandine)
            putSettings(f.config() + "/Ostrandine/Ostrandine.conf", *c.ostrandine);
        if (c.morvane)
            putSettings(f.config() + "/Morvane/Morvane.conf", *c.morvane);
        // Written in every case, so an empty map gives an empty current file, not a missing one.
        putSettings(f.settingsFile(), c.current);
        SettingsStore settings(f.settingsFile());
        LegacyMigration::run(f.data(), f.config(), settings);

        EXPECT_EQ(settings.storedBool("migratedFromMorvane"), c.flagAfter);
        // Compared as text, so the variant type that comes back from the file does not matter.
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(settings.storedValue(it.key()).toString(), it.value().toString()) << it.key().toStdString();
        for (const QString& key : c.absent)
            EXPECT_FALSE(settings.contains(key)) << key.toStdString();
        // The earlier files stay as they were.
        if (c.ostrandine) {
            // For the empty domain this also requires an empty map, not the answer for a missing
            // file.
            EXPECT_EQ(LegacyMigration::readOldDomain("com.halberwick.ostrandine", f.config()), c.ostrandine);
        }
        // What was written reaches the file.
        SettingsStore reread(f.settingsFile());
        EXPECT_EQ(reread.storedBool("migratedFromMorvane"), c.flagAfter);
    }
}

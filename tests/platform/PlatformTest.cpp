#include "platform/Clock.h"
#include "platform/MonospacedFonts.h"
#include "platform/PlatformDirs.h"
#include "platform/Quarantine.h"
#include "platform/SettingsStore.h"
#include "platform/SymbolIcons.h"

#include <QDir>
#include <QFontDatabase>
#include <QSet>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;

TEST(PlatformDirs, FollowTheXdgFolders)
{
    EXPECT_EQ(PlatformDirs::applicationData(), qEnvironmentVariable("XDG_DATA_HOME") + "/Kolvenmark");
    EXPECT_EQ(PlatformDirs::caches(), qEnvironmentVariable("XDG_CACHE_HOME") + "/Kolvenmark");
    EXPECT_EQ(PlatformDirs::settingsFile(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/Kolvenmark/Kolvenmark.conf");
    // Finding the data folder creates nothing.
    EXPECT_FALSE(QDir(PlatformDirs::applicationData()).exists());
}

TEST(PlatformDirs, RuntimeFolderIsPrivate)
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(PlatformDirs::runtimeFolder(), QString::fromLocal8Bit(saved));

    // A runtime folder others can enter is not used: a private folder is made instead.
    QTemporaryDir open;
    ::chmod(QFile::encodeName(open.path()).constData(), 0755);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(open.path()));
    const QString made = PlatformDirs::runtimeFolder();
    qputenv("XDG_RUNTIME_DIR", saved);
    ASSERT_FALSE(made.isEmpty());
    EXPECT_NE(made, open.path());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SettingsStore, DefaultsStoredValuesAndTypedReads)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("s.conf");
    {
        SettingsStore s(file);
        s.registerDefaults({{"fontSize", 13}, {"bell", true}, {"theme", QStringLiteral("Sombre")}});
        EXPECT_EQ(s.intValue("fontSize"), 13);
        EXPECT_FALSE(s.contains("fontSize"));
        s.setValue("fontSize", 16);
        s.setValue("bell", false);
        s.setValue("ratio", 0.5);
        s.setValue("hosts", QStringList{"a"});
        s.setValue("broken", QStringLiteral("abc"));
        s.sync();
    }
    SettingsStore s(file); // read back from the file, where everything is text
    s.registerDefaults({{"broken", 7}, {"bell", true}});
    EXPECT_EQ(s.intValue("fontSize"), 16);
    EXPECT_EQ(s.storedBool("bell"), false);
    EXPECT_DOUBLE_EQ(s.doubleValue("ratio"), 0.5);
    EXPECT_EQ(s.stringListValue("hosts"), QStringList{"a"});
    // A stored value of the wrong type is refused and the registered default used.
    EXPECT_EQ(s.storedInt("broken"), std::nullopt);
    EXPECT_EQ(s.intValue("broken"), 7);
    EXPECT_EQ(s.storedBool("fontSize"), std::nullopt);
    s.remove("bell");
    EXPECT_TRUE(s.boolValue("bell"));
}

TEST(SettingsStore, IntegerParsingRefusesFractions)
{
    EXPECT_EQ(SettingsStore::toInt(QVariant(2.0)), 2);
    EXPECT_EQ(SettingsStore::toInt(QVariant(2.5)), std::nullopt);
    EXPECT_EQ(SettingsStore::toInt(QVariant(QStringLiteral("12"))), 12);
    EXPECT_EQ(SettingsStore::toInt(QVariant(QStringLiteral("1.5"))), std::nullopt);
    EXPECT_EQ(SettingsStore::toBool(QVariant(QStringLiteral("yes"))), std::nullopt);
}

TEST(Clock, ManualClockMovesOnlyWhenTold)
{
    ManualClock clock;
    const QDateTime start = clock.now();
    clock.advance(1500);
    EXPECT_EQ(start.msecsTo(clock.now()), 1500);
    EXPECT_EQ(clock.monotonicMs(), 1500);
    Clock::setShared(&clock);
    EXPECT_EQ(Clock::shared().now(), clock.now());
    Clock::setShared(nullptr);
    EXPECT_NE(&Clock::shared(), static_cast<Clock*>(&clock));
}

TEST(Quarantine, MarksTheOriginWithoutCredentials)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("téléchargé.bin");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    Quarantine::mark(file, QUrl("sftp://alice:secret@example.org/x.bin"));
    const QString origin = Quarantine::origin(file);
    if (origin.isEmpty())
        GTEST_SKIP() << "this file system keeps no user extended attributes";
    EXPECT_EQ(origin, "sftp://example.org/x.bin");
    // No file: nothing happens, nothing is reported.
    Quarantine::mark(dir.filePath("absent"), QUrl("https://example.org/"));
    EXPECT_TRUE(Quarantine::origin(dir.filePath("absent")).isEmpty());
}

TEST(SymbolIcons, UnknownSymbolHasNoIcon)
{
    EXPECT_TRUE(SymbolIcons::themeName("no.such.symbol").isEmpty());
    EXPECT_TRUE(SymbolIcons::icon("no.such.symbol").isNull());
}

// One reading of a leading "~" for every caller, as ssh reads it.
TEST(PlatformDirs, ExpandHome)
{
    const QString home = QStringLiteral("/home/u");
    const struct {
        const char* path;
        QString expected;
    } cases[] = {
        {"~", home},
        {"~/", home + "/"},
        {"~/.ssh/id_ed25519", home + "/.ssh/id_ed25519"},
        {"~root", QStringLiteral("/root")},
        {"~root/.ssh/key", QStringLiteral("/root/.ssh/key")},
        {"~no-such-account-here/key", QStringLiteral("~no-such-account-here/key")},
        {"/abs/~/x", QStringLiteral("/abs/~/x")},
        {"rel/~", QStringLiteral("rel/~")},
        {"", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformDirs::expandHome(QString::fromUtf8(c.path), home), c.expected) << c.path;
    EXPECT_EQ(PlatformDirs::expandHome(QStringLiteral("~/k")), QDir::homePath() + "/k") << "the account's home by default";
}

TEST(MonospacedFonts, FixedPitchFamiliesAndFallbacksOnceAndSorted)
{
    const QStringList installed{"Sans", "Zeta Mono", "DejaVu Sans Mono", "Alpha Code", "Noto Sans Mono"};
    const QSet<QString> fixed{"Zeta Mono", "DejaVu Sans Mono", "Alpha Code"};
    const QStringList names = MonospacedFonts::select(
        installed, [&](const QString& f) { return fixed.contains(f); }, [&](const QString& f) { return installed.contains(f); });
    // Liberation Mono is not installed here; DejaVu is listed once though it is both.
    EXPECT_EQ(names, (QStringList{"Alpha Code", "DejaVu Sans Mono", "Noto Sans Mono", "Zeta Mono"}));
    for (const QString& name : MonospacedFonts::names())
        EXPECT_TRUE(QFontDatabase::families().contains(name)) << name.toStdString();
}

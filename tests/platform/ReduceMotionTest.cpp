// The desktop's reduce-motion setting, read through the real gsettings program (keyfile backend
// in the test's own configuration folder) and from KDE's kdeglobals.
#include "platform/Process.h"
#include "platform/ReduceMotion.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// gsettings of this test: the keyfile backend writes below XDG_CONFIG_HOME (the test's folder).
class GsettingsKeyfile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qputenv("GSETTINGS_BACKEND", "keyfile");
        // No portal: the reading falls through to gsettings, as on a desktop without one.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void SetUp() override
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/gsettings")))
            GTEST_SKIP() << "gsettings is not installed (libglib2.0-bin)";
        QFile::remove(kdeglobals());
    }
    void TearDown() override { QFile::remove(kdeglobals()); }

    static void setAnimations(const char* value)
    {
        ProcessRequest r;
        r.program = "/usr/bin/gsettings";
        r.arguments = {"set", "org.gnome.desktop.interface", "enable-animations", value};
        r.timeoutMs = 20000;
        const ProcessResult p = runProcess(r);
        ASSERT_TRUE(p.succeeded()) << p.err;
    }
    static QString kdeglobals()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kdeglobals");
    }
    static void writeKdeglobals(const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(kdeglobals()).path());
        QFile file(kdeglobals());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
};

} // namespace

TEST_F(GsettingsKeyfile, GnomeSwitchDecidesBothWays)
{
    setAnimations("false");
    EXPECT_EQ(ReduceMotion::gnomeAnimationsFromGsettings(), std::optional<bool>(false));
    EXPECT_TRUE(ReduceMotion::read());
    // The keyfile really holds the choice (not a default answered by another backend).
    QFile keyfile(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                  + QStringLiteral("/glib-2.0/settings/keyfile"));
    ASSERT_TRUE(keyfile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(keyfile.readAll().contains("enable-animations=false"));

    setAnimations("true");
    EXPECT_EQ(ReduceMotion::gnomeAnimationsFromGsettings(), std::optional<bool>(true));
    EXPECT_FALSE(ReduceMotion::read());
}

// Read ahead (the program and the files on a thread, the portal, absent here, on another) the
// answer is the one read() finds by itself, and a later read() asks again.
TEST_F(GsettingsKeyfile, AnswerReadAheadIsTheDesktops)
{
    setAnimations("false");
    ReduceMotion::readAhead();
    EXPECT_TRUE(ReduceMotion::read());
    setAnimations("true");
    EXPECT_FALSE(ReduceMotion::read());

    writeKdeglobals("[KDE]\nAnimationDurationFactor=0\n");
    ReduceMotion::readAhead();
    EXPECT_TRUE(ReduceMotion::read());
}

TEST_F(GsettingsKeyfile, KdeInstantAnimationsReduceMotionWhenGnomeSaysNothingAgainst)
{
    setAnimations("true");
    writeKdeglobals("[General]\nAnimationDurationFactor=1\n[KDE]\nAnimationDurationFactor=0\n");
    EXPECT_TRUE(ReduceMotion::read());
    writeKdeglobals("[KDE]\nAnimationDurationFactor=0.5\n");
    EXPECT_FALSE(ReduceMotion::read());
}

TEST(ReduceMotion, MissingGsettingsAnswersNothing)
{
    EXPECT_EQ(ReduceMotion::gnomeAnimationsFromGsettings(QStringLiteral("/nonexistent/gsettings")), std::nullopt);
    // A program that fails (as gsettings does for an unknown schema) answers nothing either.
    EXPECT_EQ(ReduceMotion::gnomeAnimationsFromGsettings(QStringLiteral("/bin/false")), std::nullopt);
}

TEST(ReduceMotion, GsettingsOutput)
{
    const struct {
        const char* output;
        std::optional<bool> value;
    } cases[] = {
        {"true\n", true}, {"false\n", false}, {"  false  ", false}, {"", std::nullopt},
        {"'false'\n", std::nullopt}, {"No such schema “org.gnome.desktop.interface”\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReduceMotion::parseGsettingsBoolean(QString::fromUtf8(c.output)), c.value) << c.output;
}

TEST(ReduceMotion, KdeglobalsFactor)
{
    const struct {
        const char* text;
        std::optional<bool> off;
    } cases[] = {
        {"[KDE]\nAnimationDurationFactor=0\n", true},
        {"[KDE]\nAnimationDurationFactor = 0.0\n", true},
        {"[KDE]\nAnimationDurationFactor=0.25\n", false},
        {"[KDE]\nAnimationDurationFactor=0\nAnimationDurationFactor=1\n", false}, // the last line wins
        {"[General]\nAnimationDurationFactor=0\n", std::nullopt},                 // another group
        {"[KDE]\nAnimationDurationFactor=lent\n", false},
        {"[KDE]\nSingleClick=false\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReduceMotion::kdeAnimationsOff(QString::fromUtf8(c.text)), c.off) << c.text;
}

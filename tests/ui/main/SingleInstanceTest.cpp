// One instance per user: the message, the hand-over, and items kept until the state is ready.
#include "support/Wait.h"
#include "app/AppState.h"
#include "app/SingleInstance.h"
#include "platform/Process.h"
#include "support/Screenshot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;
using kol::test::waitUntil;

namespace {


} // namespace

TEST(SingleInstance, MessageRoundTripAndLimits)
{
    const QStringList items{"/home/a/b.kolvenmark", "kolvenmark://rejoindre/ABCD1234", QString::fromUtf8("é \"x\"")};
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(items)), std::optional<QStringList>(items));
    EXPECT_FALSE(SingleInstance::decode("pas du json").has_value());
    EXPECT_FALSE(SingleInstance::decode("[1, 2]").has_value());
    EXPECT_FALSE(SingleInstance::decode(QByteArray(SingleInstance::maxMessage + 1, ' ')).has_value());
    EXPECT_EQ(SingleInstance::absolute({"x.kolvenmark", "/abs/y.kolvenmark", "kolvenmark://rejoindre/C",
                                        "file:///tmp/z.kolvenmark"},
                                       "/home/u"),
              (QStringList{"/home/u/x.kolvenmark", "/abs/y.kolvenmark", "kolvenmark://rejoindre/C", "/tmp/z.kolvenmark"}));
}

TEST(SingleInstance, ASecondStartHandsOverAndEarlyItemsWait)
{
    QTemporaryDir dir;
    const QString name = dir.path() + "/instance.sock";
    SingleInstance first(name);
    ASSERT_TRUE(first.listen());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u); // only the user

    // The second start talks from another thread while this one runs its event loop.
    auto sent = std::async(std::launch::async, [name] {
        SingleInstance second(name);
        return second.sendToRunning({"/tmp/a.kolvenmark", "kolvenmark://rejoindre/WXYZ"});
    });
    ASSERT_TRUE(waitUntil([&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(sent.get());
    // Nothing is handled before the state is ready; then everything, in order.
    QStringList handled;
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_TRUE(handled.isEmpty());
    first.setHandler([&handled](const QString& item) { handled << item; });
    ASSERT_TRUE(waitUntil([&] { return handled.size() == 2; }));
    EXPECT_EQ(handled, (QStringList{"/tmp/a.kolvenmark", "kolvenmark://rejoindre/WXYZ"}));
}

TEST(SingleInstance, NobodyListeningMeansThisStartGoesOn)
{
    QTemporaryDir dir;
    SingleInstance alone(dir.path() + "/none.sock");
    EXPECT_FALSE(alone.sendToRunning({"x"}, 500));
    // A socket file left by an instance that died is taken over.
    {
        SingleInstance dead(dir.path() + "/stale.sock");
        ASSERT_TRUE(dead.listen());
    }
    QFile stale(dir.path() + "/stale.sock");
    stale.open(QIODevice::WriteOnly);
    stale.close();
    SingleInstance next(dir.path() + "/stale.sock");
    EXPECT_TRUE(next.listen());
}

TEST(AppStateItems, JoinLinksAndArchives)
{
    struct Case {
        const char* url;
        const char* code; // nullptr: not a join link
    };
    const Case cases[] = {
        {"kolvenmark://rejoindre/ABCD1234", "ABCD-1234"}, {"KOLVENMARK://Rejoindre/abcd-1234", "ABCD-1234"},
        {"kolvenmark://rejoindre/ab-12", nullptr},
        {"kolvenmark://rejoindre/a/b", nullptr},         {"kolvenmark://user@rejoindre/A", nullptr},
        {"kolvenmark://rejoindre:80/A", nullptr},        {"https://rejoindre/A", nullptr},
        {"kolvenmark://rejoindre/", nullptr},            {"kolvenmark://rejoindre/a%20b", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<QString> code = AppState::joinCode(QUrl(QString::fromUtf8(c.url)));
        if (!c.code)
            EXPECT_FALSE(code.has_value()) << c.url;
        else
            EXPECT_EQ(code, std::optional<QString>(QString::fromUtf8(c.code))) << c.url;
    }
}

// The real program: a second start with an archive path reaches the first and ends at once.
TEST(SingleInstanceE2E, SecondProgramHandsItsArchiveToTheFirst)
{
    QTemporaryDir dir;
    const std::string binary = (test::buildDir() + "/bin/kolvenmark").toStdString();
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(binary)));
    std::vector<std::string> environment = currentEnvironment();
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("KOLVENMARK_INSTANCE_SOCKET=" + (dir.path() + "/k.sock").toStdString());
    environment.push_back("KOLVENMARK_ITEM_LOG=" + (dir.path() + "/items.log").toStdString());

    ProcessRequest first;
    first.program = binary;
    first.environment = environment;
    first.environment->push_back("KOLVENMARK_QUIT_AFTER_MS=6000");
    first.timeoutMs = 60000;
    auto running = std::async(std::launch::async, [first] { return runProcess(first); });
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(dir.path() + "/k.sock"); }));

    ProcessRequest second;
    second.program = binary;
    second.arguments = {"exporte.kolvenmark"};
    second.workingDirectory = dir.path().toStdString();
    second.environment = environment;
    second.timeoutMs = 20000;
    const ProcessResult handed = runProcess(second);
    EXPECT_EQ(handed.exitCode, 0) << handed.err;

    ASSERT_TRUE(waitUntil([&] {
        QFile log(dir.path() + "/items.log");
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("exporte.kolvenmark");
    }));
    QFile log(dir.path() + "/items.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().trimmed(), (dir.path() + "/exporte.kolvenmark").toUtf8());
    EXPECT_EQ(running.get().exitCode, 0);
}

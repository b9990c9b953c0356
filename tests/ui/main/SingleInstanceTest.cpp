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
#include <QDir>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

// A socket bound at `path` by hand: listening (a running instance) or closed at once, its file
// left behind (an instance that died).
int handMadeSocket(const QString& path, bool listening)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || (listening && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    if (listening)
        return fd;
    ::close(fd);
    return 0;
}

// Sends `items` from another thread while this one runs its event loop, then a last item, and
// returns what the running instance handled once that last item came. (A message far too large
// may fail to send: the running instance stops reading it.)
QStringList handOver(SingleInstance& running, const QStringList& items)
{
    QStringList handled;
    running.setHandler([&handled](const QString& item) { handled << item; });
    const QString name = running.serverName();
    auto sent = std::async(std::launch::async, [name, items] {
        SingleInstance later(name);
        later.sendToRunning(items);
        return later.sendToRunning({"fin"});
    });
    EXPECT_TRUE(waitUntil([&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(sent.get());
    EXPECT_TRUE(waitUntil([&] { return handled.contains("fin"); }));
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    running.setHandler({});
    handled.removeAll("fin");
    return handled;
}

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

// Every later start is told to the running one, with or without files and links: a start with
// nothing to hand over still brings the window to the front.
TEST(SingleInstance, EveryLaterStartIsTold)
{
    QTemporaryDir dir;
    const QString name = dir.path() + "/instance.sock";
    SingleInstance first(name);
    ASSERT_TRUE(first.listen());
    QStringList handled;
    int told = 0;
    first.setHandler([&handled](const QString& item) { handled << item; });
    first.setOnLaterStart([&] { ++told; });
    const QList<QStringList> starts{{}, {QStringLiteral("/tmp/b.kolvenmark")}};
    for (const QStringList& items : starts) {
        auto sent = std::async(std::launch::async, [name, items] { return SingleInstance(name).sendToRunning(items); });
        ASSERT_TRUE(waitUntil([&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
        EXPECT_TRUE(sent.get());
    }
    ASSERT_TRUE(waitUntil([&] { return told == 2; }));
    EXPECT_EQ(handled, QStringList{QStringLiteral("/tmp/b.kolvenmark")});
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

// What is already at the socket's path decides: a socket nobody answers on, or a plain file, is
// replaced; a socket that answers is a running instance's and stays. A path too long for a local
// socket address fails at once.
TEST(SingleInstance, ListenReplacesOnlyWhatNobodyAnswersOn)
{
    enum class Before { nothing, deadSocket, plainFile, runningSocket };
    struct Case {
        const char* what;
        Before before;
        int pathLength; // 0: a short one
        bool listens;
    };
    const Case cases[] = {
        {"nothing", Before::nothing, 0, true},
        {"a socket left by a dead instance", Before::deadSocket, 0, true},
        {"a plain file", Before::plainFile, 0, true},
        {"a running instance's socket", Before::runningSocket, 0, false},
        {"the longest path", Before::nothing, 106, true},
        {"a path one byte too long", Before::nothing, 107, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString folder = dir.path();
        const QString path = c.pathLength == 0
            ? folder + "/k.sock"
            : folder + "/" + QString(c.pathLength - static_cast<int>(QFile::encodeName(folder).size()) - 1, 'a');
        int running = -1;
        if (c.before == Before::deadSocket) {
            ASSERT_EQ(handMadeSocket(path, false), 0);
        }
        if (c.before == Before::runningSocket) {
            ASSERT_GE(running = handMadeSocket(path, true), 0);
        }
        if (c.before == Before::plainFile) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        struct stat before {};
        ::stat(QFile::encodeName(path).constData(), &before);

        {
            SingleInstance instance(path);
            EXPECT_EQ(instance.listen(), c.listens);
            struct stat after {};
            const bool exists = ::stat(QFile::encodeName(path).constData(), &after) == 0;
            if (c.listens) {
                ASSERT_TRUE(exists);
                EXPECT_TRUE(S_ISSOCK(after.st_mode));
                EXPECT_EQ(after.st_mode & 0077, 0u);
                // Nothing made on the way is left beside it.
                EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                          QStringList{QFileInfo(path).fileName()});
                EXPECT_EQ(handOver(instance, {"/tmp/a.kolvenmark"}), QStringList{"/tmp/a.kolvenmark"});
            } else if (c.before == Before::runningSocket) {
                ASSERT_TRUE(exists);
                EXPECT_EQ(after.st_ino, before.st_ino);
            } else {
                EXPECT_FALSE(exists);
                EXPECT_FALSE(instance.sendToRunning({"x"}, 500));
            }
        }
        // An instance that listened takes its socket away when it ends; another's stays.
        EXPECT_EQ(QFileInfo::exists(path), c.before == Before::runningSocket);
        if (running >= 0)
            ::close(running);
    }
}

// The running instance reads a message as it comes, in pieces, and keeps it only whole, valid and
// within the limit.
TEST(SingleInstance, MessagesAreKeptWholeAndWithinTheLimit)
{
    struct Case {
        const char* what;
        qint64 size; // of the message on the wire
        bool kept;
    };
    const Case cases[] = {
        {"a message of the largest size", SingleInstance::maxMessage, true},
        {"a message one byte too large", SingleInstance::maxMessage + 1, false},
        {"a message far too large", 16 * SingleInstance::maxMessage, false},
    };
    QTemporaryDir dir;
    SingleInstance running(dir.path() + "/k.sock");
    ASSERT_TRUE(running.listen());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ["xxx…"]: four bytes around the text.
        const QString item(static_cast<qsizetype>(c.size - 4), 'x');
        ASSERT_EQ(SingleInstance::encode({item}).size(), c.size);
        const QStringList handled = handOver(running, {item});
        EXPECT_EQ(handled, c.kept ? QStringList{item} : QStringList{});
    }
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

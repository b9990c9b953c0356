// The askpass server over its real socket, with questions asked from child processes of this
// test (which stands for the tunnel's ssh) and from this process itself (a same-user stranger).
#include "tunnels/TunnelAskPassServer.h"

#include "model/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kol;
using namespace std::chrono_literals;

namespace {

// The user and host here match the ones newSession() gives the policy, so this text counts as a
// login prompt, while a text such as "Verification code:" is refused.
const QString kQuestion = QStringLiteral("koltest@web.exemple.fr's password:");

std::shared_ptr<TunnelAskPassSession> newSession()
{
    return std::make_shared<TunnelAskPassSession>(
        TunnelAskPassPolicy(QStringLiteral("koltest"), QStringLiteral("web.exemple.fr"), std::nullopt));
}

// The returned function keeps the pointer, not a copy of the text, so the argument must outlive
// the server; the string literals passed in this file do.
TunnelAskPassServer::PasswordFunction fixed(const char* password)
{
    return [password]() -> std::optional<SecretText> { return SecretText(QString::fromUtf8(password)); };
}

// Returns a connected descriptor that the caller must close, or -1 once the failed one is closed
// here.
int connectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // At most one byte less than sun_path is copied, so the zeros from the initialisation always
    // leave a terminator; a longer path is cut, not refused.
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until end of file or an error, so it returns once the other end has closed and blocks
// until then.
std::string readAll(int fd)
{
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

// A question asked by a child of this process: connects, sends, half-closes (or not), reads the
// reply and hands it back through a pipe.
struct ChildQuestion {
    pid_t pid = -1;
    // Read end of the pipe, owned by this object until reply() closes it.
    int pipe = -1;

    static ChildQuestion ask(const QString& socketPath, const std::string& prompt, bool halfClose = true,
                             int pauseBeforeReadMs = 0)
    {
        // Converted before the fork: the child of a threaded process may inherit a locked
        // allocator, so it must not build strings itself.
        const std::string path = socketPath.toStdString();
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only system calls here: the parent has threads.
            ::close(fds[0]);
            const int fd = connectTo(path);
            // The exit codes tell the failures apart in the status that reply() prints: 2 for no
            // connection, 3 for a broken pipe to the parent.
            if (fd < 0)
                ::_exit(2);
            size_t sent = 0;
            while (sent < prompt.size()) {
                // A failed send ends the loop and not the child, since the server may have
                // answered "N" and closed already and that reply is still to be read. MSG_NOSIGNAL
                // makes a closed peer an error instead of a fatal SIGPIPE.
                const ssize_t n = ::send(fd, prompt.data() + sent, prompt.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            // The half-close marks the end of the question while leaving the reply direction open;
            // without it the server must fall back on its receive timeout.
            if (halfClose)
                ::shutdown(fd, SHUT_WR);
            // Reading late lets the socket buffer fill, which forces the server into partial
            // writes.
            if (pauseBeforeReadMs)
                ::usleep(pauseBeforeReadMs * 1000);
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                // A pipe may take fewer bytes than offered, and a long reply blocks here until the
                // parent drains it in reply().
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(fds[1], buffer + done, n - done);
                    if (w <= 0)
                        ::_exit(3);
                    done += w;
                }
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        // The parent's write end is closed by now, so the child's exit closes the last one and
        // reply() sees end of file instead of waiting for ever.
        return {pid, fds[0]};
    }

    // Call it once per question: it blocks until the child is done, closes the pipe and reaps the
    // process.
    std::string reply()
    {
        // The pipe is drained before waitpid(): a child with more to say than the pipe holds would
        // otherwise block in write and never exit.
        const std::string out = readAll(pipe);
        ::close(pipe);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        return out;
    }
};

std::string ask(const QString& socketPath, const std::string& prompt, bool halfClose = true)
{
    return ChildQuestion::ask(socketPath, prompt, halfClose).reply();
}

// Runs a server for one test and stops it on leaving the scope. The session is kept beside it so
// that a test can look at what the policy recorded.
struct Server {
    std::shared_ptr<TunnelAskPassSession> session = newSession();
    std::shared_ptr<TunnelAskPassServer> server;

    // The session is already set when this body runs, because members are initialised first;
    // start() needs it.
    explicit Server(TunnelAskPassServer::PasswordFunction password = fixed("s3cret"),
                    TunnelAskPassServer::Options options = {})
    {
        server = TunnelAskPassServer::start(session, std::move(password), options);
    }
    ~Server() { server->stop(); }
    QString path() const { return server->socketPath(); }
    TunnelAskPassPolicy policy() const { return session->snapshot().policy; }
};

} // namespace

TEST(TunnelAskPassServer, PrivateFolderAndSocket)
{
    Server s;
    const QFileInfo folder(s.server->directory());
    // The folder name ends in eight upper-case hexadecimal digits, 15 characters in all, which
    // SocketPathLimit counts on.
    EXPECT_TRUE(folder.fileName().contains(QRegularExpression(QStringLiteral("^kol-ap-[0-9A-F]{8}$"))));
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    struct stat info {};
    ASSERT_EQ(::stat(s.path().toUtf8().constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask drops the file type bits, leaving 0600: read and write for the owner, nothing for
    // group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TunnelAskPassServer, AnswersTheFirstLoginPromptOfAChildOfSsh)
{
    Server s;
    // This process plays ssh: the children forked by ask() have it as their parent, which is what
    // the server checks.
    s.server->setSSHPID(::getpid());
    // A reply is "P" followed directly by the password, or a lone "N".
    EXPECT_EQ(ask(s.path(), kQuestion.toStdString()), "Ps3cret");
    const auto snap = s.session->snapshot();
    EXPECT_TRUE(snap.policy.passwordSent);
    EXPECT_TRUE(snap.sentAtMs.has_value());
    EXPECT_FALSE(snap.asking);
    // The same question again means the password was refused.
    EXPECT_EQ(ask(s.path(), kQuestion.toStdString()), "N");
    EXPECT_TRUE(s.policy().passwordRejected);
    // Another question is refused and remembered.
    EXPECT_EQ(ask(s.path(), "Verification code:"), "N");
    EXPECT_EQ(s.policy().refused, QStringLiteral("Verification code:"));
}

TEST(TunnelAskPassServer, StrangersOfTheSameUserGetNoAndThePolicyIsNotAsked)
{
    Server s;
    // Set before connecting, so that the refusal comes from the parent check and not from the wait
    // for an unknown process id.
    s.server->setSSHPID(::getpid());
    // This process is of the same user, but its parent is not the tunnel's ssh. The server tells
    // so from the connection alone, before reading: its "N" and its close may come before the
    // question is sent, and the send then finds the connection gone.
    const int fd = connectTo(s.path().toStdString());
    ASSERT_GE(fd, 0);
    const std::string q = kQuestion.toStdString();
    const ssize_t sent = ::send(fd, q.data(), q.size(), MSG_NOSIGNAL);
    if (sent < 0)
        EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << std::strerror(errno);
    else
        EXPECT_EQ(sent, static_cast<ssize_t>(q.size()));
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(readAll(fd), "N");
    ::close(fd);
    // No prompt counted and no refused text recorded: the question never reached the policy.
    EXPECT_EQ(s.policy().passwordPrompts, 0);
    EXPECT_FALSE(s.policy().refused.has_value());
}

TEST(TunnelAskPassServer, WaitsForSshsProcessIdThenGivesUp)
{
    {
        Server s;
        ChildQuestion early = ChildQuestion::ask(s.path(), kQuestion.toStdString());
        // Well inside the roughly 2 s that the server waits, so the question asked before the
        // process id was known still gets its answer.
        std::this_thread::sleep_for(500ms);
        s.server->setSSHPID(::getpid());
        EXPECT_EQ(early.reply(), "Ps3cret");
    }
    {
        Server s;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(s.path(), kQuestion.toStdString()), "N");
        // About 2 s of waiting (20 × 100 ms) before giving up; never a time limit of the test.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
        // Giving up happens before the policy is consulted, so the session has counted nothing.
        EXPECT_EQ(s.policy().passwordPrompts, 0);
    }
}

TEST(TunnelAskPassServer, PromptSizeLimit)
{
    Server s;
    s.server->setSSHPID(::getpid());
    // 4096 bytes is the longest question accepted: "N" comes from the policy here, but from the
    // size check for the 4097 bytes below. The reply is the same, so the recorded refusal is what
    // tells them apart.
    EXPECT_EQ(ask(s.path(), std::string(4096, 'q')), "N");
    EXPECT_EQ(s.policy().refused.value_or(QString()).size(), 4096);  // it reached the policy

    // A new server with its own session, so that the refusal recorded above cannot be mistaken for
    // one of this question.
    Server t;
    t.server->setSSHPID(::getpid());
    EXPECT_EQ(ask(t.path(), std::string(4097, 'q')), "N");
    EXPECT_FALSE(t.policy().refused.has_value());
    // An empty question is a question too.
    EXPECT_EQ(ask(t.path(), ""), "N");
    // An optional without a value would compare unequal, so this also shows that the empty
    // question was recorded.
    EXPECT_EQ(t.policy().refused, QString());
    // Bytes that are not UTF-8 reach the policy with replacement characters.
    Server u;
    u.server->setSSHPID(::getpid());
    EXPECT_EQ(ask(u.path(), "code \xff\xfe:"), "N");
    // The two invalid bytes, 0xFF and 0xFE, become one replacement character each.
    EXPECT_EQ(u.policy().refused, QStringLiteral("code \uFFFD\uFFFD:"));
}

TEST(TunnelAskPassServer, APromptThatNeverEndsIsDecidedOnWhatCame)
{
    TunnelAskPassServer::Options options;
    // The child keeps its sending side open, so the server sees no end of question and decides
    // when this short timeout expires.
    options.receiveTimeoutMs = 300;
    Server s(fixed("s3cret"), options);
    s.server->setSSHPID(::getpid());
    EXPECT_EQ(ask(s.path(), kQuestion.toStdString(), /*halfClose=*/false), "Ps3cret");
}

TEST(TunnelAskPassServer, NoPasswordIsNoAndDeclined)
{
    // A missing password and an empty one must end alike, as a refusal by the user.
    const struct {
        TunnelAskPassServer::PasswordFunction password;
    } cases[] = {
        {[]() -> std::optional<SecretText> { return std::nullopt; }},
        {[]() -> std::optional<SecretText> { return SecretText(); }},
    };
    for (const auto& c : cases) {
        Server s(c.password);
        s.server->setSSHPID(::getpid());
        EXPECT_EQ(ask(s.path(), kQuestion.toStdString()), "N");
        EXPECT_TRUE(s.policy().declined);
        EXPECT_FALSE(s.policy().passwordSent);
        // A later login prompt is not counted.
        EXPECT_EQ(ask(s.path(), kQuestion.toStdString()), "N");
        // Two questions were asked but one was counted: once declined, the policy stops counting.
        EXPECT_EQ(s.policy().passwordPrompts, 1);
    }
}

TEST(TunnelAskPassServer, WaitingForTheUserBlocksNoOtherQuestion)
{
    // These are declared before the server because its password function refers to them: they are
    // destroyed after the server has been stopped.
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    std::atomic<bool> asked = false;
    Server s([&]() -> std::optional<SecretText> {
        asked = true;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return answered; });
        return SecretText(QStringLiteral("tard"));
    });
    s.server->setSSHPID(::getpid());
    ChildQuestion waiting = ChildQuestion::ask(s.path(), kQuestion.toStdString());
    // The second question must come while the first is held inside the password function, so the
    // test waits until that function has been entered.
    while (!asked)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(s.session->snapshot().asking);
    // `answered` is still false here, so a server handling one question at a time would never let
    // this call return.
    EXPECT_EQ(ask(s.path(), "Verification code:"), "N");
    {
        std::lock_guard lock(m);
        // Changed under the mutex so that the waiting thread cannot check the old value and then
        // miss the notification.
        answered = true;
    }
    cv.notify_all();
    EXPECT_EQ(waiting.reply(), "Ptard");
    EXPECT_FALSE(s.session->snapshot().asking);
}

TEST(TunnelAskPassServer, ALongPasswordIsWrittenInFull)
{
    // Far more than the socket buffer holds, read only after a pause: the server's writes are
    // partial and must go on.
    const std::string password(3 * 1024 * 1024, 'p');
    Server s([&]() -> std::optional<SecretText> { return SecretText(QString::fromStdString(password)); });
    s.server->setSSHPID(::getpid());
    // The child pauses 300 ms before reading, so the server meets a full socket buffer.
    const std::string reply = ChildQuestion::ask(s.path(), kQuestion.toStdString(), true, 300).reply();
    // 3,145,728 bytes of password plus the leading "P". The size is compared first because it
    // gives a readable failure.
    EXPECT_EQ(reply.size(), password.size() + 1);
    EXPECT_EQ(reply, "P" + password);
}

TEST(TunnelAskPassServer, SocketPathLimit)
{
    QTemporaryDir dir;
    // base + "/kol-ap-XXXXXXXX/s" is 18 bytes longer than base.
    const auto baseOf = [&](int total) {
        // The last 1 is the slash before the padding. With a 20-byte temporary path and a total of
        // 103, the padding is 103 - 18 - 20 - 1 = 64, the base 85 bytes and the socket path 85 +
        // 18 = 103.
        const int padding = total - 18 - static_cast<int>(dir.path().toUtf8().size()) - 1;
        const QString base = dir.path() + QLatin1Char('/') + QString(padding, QLatin1Char('d'));
        QDir().mkpath(base);
        return base;
    };
    TunnelAskPassServer::Options fits;
    fits.baseFolder = baseOf(103);
    Server s(fixed("s3cret"), fits);
    EXPECT_EQ(s.path().toUtf8().size(), 103);
    s.server->setSSHPID(::getpid());
    EXPECT_EQ(ask(s.path(), kQuestion.toStdString()), "Ps3cret");

    TunnelAskPassServer::Options tooLong;
    tooLong.baseFolder = baseOf(104);
    try {
        TunnelAskPassServer::start(newSession(), fixed("x"), tooLong);
        FAIL() << "a 104-byte socket path was accepted";
    } catch (const TunnelAskPassServer::StartFailure& failure) {
        EXPECT_EQ(failure.failure, TunnelAskPassServer::Failure::socket);
    }
    // A failed start must leave nothing behind in the base folder.
    EXPECT_TRUE(QDir(tooLong.baseFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    TunnelAskPassServer::Options missing;
    // The server makes its own folder but not the ones above it, so this fails at the folder step,
    // before any socket.
    missing.baseFolder = dir.path() + QStringLiteral("/absent/deeper");
    try {
        TunnelAskPassServer::start(newSession(), fixed("x"), missing);
        FAIL() << "a folder under a missing one was made";
    } catch (const TunnelAskPassServer::StartFailure& failure) {
        EXPECT_EQ(failure.failure, TunnelAskPassServer::Failure::directory);
    }
}

// The application often quits right after stopping its tunnels, before any later clean-up could
// run: the folder goes with the socket, with nothing left to a delayed pass.
TEST(TunnelAskPassServer, StopRemovesTheSocketAndTheFolderAtOnce)
{
    auto session = newSession();
    TunnelAskPassServer::Options options;
    // With a delay of one hour, a folder that is gone right after stop() cannot have been removed
    // by a delayed pass.
    options.cleanupDelayMs = 3600 * 1000;
    auto server = TunnelAskPassServer::start(session, fixed("s3cret"), options);
    const QString folder = server->directory();
    const std::string path = server->socketPath().toStdString();
    ASSERT_TRUE(QFileInfo(folder).isDir());
    server->stop();
    EXPECT_FALSE(QFile::exists(server->socketPath()));
    // Checks with a real connection attempt that nothing listens at the old path, beyond the file
    // being gone.
    EXPECT_LT(connectTo(path), 0);
    EXPECT_FALSE(QFileInfo::exists(folder));
    server->stop();  // harmless
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(TunnelAskPassServer, ParentProcessFromProc)
{
    EXPECT_EQ(TunnelAskPassServer::parentOf(::getpid()), ::getppid());
    const pid_t child = ::fork();
    if (child == 0) {
        ::usleep(200 * 1000);
        ::_exit(0);
    }
    // Asked while the child sleeps, so the process surely exists.
    EXPECT_EQ(TunnelAskPassServer::parentOf(child), ::getpid());
    ::waitpid(child, nullptr, 0);
    // The child is reaped first, because an exited child that nobody has waited for still has its
    // process entry and parent.
    EXPECT_EQ(TunnelAskPassServer::parentOf(child), std::nullopt);
}

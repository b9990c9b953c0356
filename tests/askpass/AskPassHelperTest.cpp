// The real kolvenmark-askpass program against a test socket: what it sends, what it prints, its
// exit status, and that it never writes to standard error.
#include "askpass/AskPassReply.h"
#include "peers/CheckoutPaths.h"
#include "platform/Process.h"

#include <QDir>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kol;

namespace {

// Listens on a path; answers at most one connection with a scripted reply.
class TestSocket {
public:
    // Binding and listening are finished before the constructor returns. The helper can therefore
    // connect at once, and its connection waits in the queue until serve() accepts it.
    explicit TestSocket(std::string path) : path_(std::move(path))
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The longest path used here is 104 bytes, which fits the 108 bytes Linux gives sun_path.
        // The zeroed structure supplies the final NUL.
        std::memcpy(address.sun_path, path_.data(), path_.size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path_;
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~TestSocket()
    {
        ::close(fd_);
        ::unlink(path_.c_str());
    }

    // Serves one question in the background: records the prompt, sends `reply` (nothing when
    // absent), closes.
    void serve(std::optional<std::string> reply)
    {
        // The reply is captured by value because the task goes on after serve() has returned.
        // `this` must stay alive until the task ends, which calling prompt() waits for.
        served_ = std::async(std::launch::async, [this, reply] {
            pollfd p {fd_, POLLIN, 0};
            // Gives up after five seconds, so a helper that never connects yields an absent prompt
            // instead of blocking the test for good.
            if (::poll(&p, 1, 5000) <= 0)
                return std::optional<std::string>();
            const int c = ::accept(fd_, nullptr, nullptr);
            std::string prompt;
            char buffer[1024];
            // Reads to the end of the stream, so the helper has to shut down its sending side
            // after the prompt. If it kept that side open, each end would wait for the other.
            for (ssize_t n; (n = ::read(c, buffer, sizeof buffer)) > 0;)
                prompt.append(buffer, n);
            // An absent reply and an empty one look the same to the helper: the connection closes
            // without a byte.
            if (reply) {
                for (size_t sent = 0; sent < reply->size();) {
                    // send() may take only part of a long reply, hence the loop. MSG_NOSIGNAL
                    // turns writing to a helper that has already closed into an error; otherwise
                    // SIGPIPE would end the whole test program.
                    const ssize_t n = ::send(c, reply->data() + sent, reply->size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
            }
            ::close(c);
            // An empty prompt is still a value here, which keeps "connected and sent nothing"
            // apart from "never connected".
            return std::optional<std::string>(prompt);
        });
    }
    // The prompt received, or nothing when no connection came.
    std::optional<std::string> prompt() { return served_.get(); }
    // A listening socket polls as readable when a connection is queued. Nothing is accepted, so
    // this is for tests that don't call serve(), whose task would take the connection first.
    bool connectedWithin(int ms)
    {
        pollfd p {fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

private:
    std::string path_;
    int fd_ = -1;
    // get() empties a future, so prompt() can be called only once for each serve().
    std::future<std::optional<std::string>> served_;
};

// The environment is built from scratch, so a socket variable set where the tests run can't reach
// the helper. An absent value leaves the variable unset, while an empty string sets it to nothing;
// the two are tested separately.
ProcessResult runHelper(const std::optional<std::string>& socketVariable, const std::vector<std::string>& arguments)
{
    ProcessRequest request;
    request.program = kol::test::builtProgram(KOL_ASKPASS_PROGRAM).toStdString();
    request.arguments = arguments;
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
    if (socketVariable)
        environment.push_back("KOL_ASKPASS_SOCKET=" + *socketVariable);
    request.environment = environment;
    request.timeoutMs = 20000;
    return runProcess(request);
}

struct Folder {
    QTemporaryDir dir;
    // A socket path of exactly `length` bytes.
    std::string pathOf(size_t length)
    {
        const std::string base = dir.path().toStdString() + "/";
        // The 2 is for the "/s" added at the end. With a base of 20 bytes and a length of 103, the
        // folder name gets 81 letters: 20 + 81 + 2 = 103. The length must exceed the base by more
        // than 2, or the unsigned subtraction wraps.
        const size_t folderLength = length - base.size() - 2;
        const std::string folder = base + std::string(folderLength, 'f');
        QDir().mkpath(QString::fromStdString(folder));
        return folder + "/s";
    }
    std::string path() { return dir.path().toStdString() + "/s"; }
};

} // namespace

TEST(AskPassHelper, PrintsThePasswordOfAPReply)
{
    const struct {
        std::vector<std::string> arguments;
        // Arguments are joined by single spaces, so a last empty one leaves a trailing space. The
        // prompt is cut at 4096 bytes: 4095 letters and "bc" keep only the letters and the space.
        std::string expectedPrompt;
        std::optional<std::string> reply;
        int exitCode;
        // A reply starting with P prints the rest and a newline, even when the rest is empty. N,
        // another letter or no byte prints nothing and exits with 1. The whole reply may be 16384
        // bytes, so P with 16383 letters passes and one letter more is refused whole, not cut.
        std::string output;
    } cases[] = {
        {{"koltest@h's password:"}, "koltest@h's password:", "Ps3cret", 0, "s3cret\n"},
        {{}, "", "Pabc", 0, "abc\n"},
        {{"a", "b c", ""}, "a b c ", "P", 0, "\n"},
        {{"q"}, "q", "N", 1, ""},
        {{"q"}, "q", "", 1, ""},
        {{"q"}, "q", std::nullopt, 1, ""},
        {{"q"}, "q", "x", 1, ""},
        {{"q"}, "q", "P" + std::string(16383, 'z'), 0, std::string(16383, 'z') + "\n"},
        {{"q"}, "q", "P" + std::string(16384, 'z'), 1, ""},
        {{std::string(4097, 'a')}, std::string(4096, 'a'), "N", 1, ""},
        {{std::string(4095, 'a'), "bc"}, std::string(4095, 'a') + " ", "N", 1, ""},
        {{"pass\xc3\xa9:"}, "pass\xc3\xa9:", "P\xc3\xa9t\xc3\xa9", 0, "\xc3\xa9t\xc3\xa9\n"},
    };
    int i = 0;
    for (const auto& c : cases) {
        Folder folder;
        TestSocket socket(folder.path());
        socket.serve(c.reply);
        const ProcessResult result = runHelper(folder.path(), c.arguments);
        // prompt() waits for the background task, so the socket is no longer in use when it is
        // destroyed at the end of the round.
        EXPECT_EQ(socket.prompt(), c.expectedPrompt) << "case " << i;
        // Tells a normal exit from a crash or a timeout, for which the exit code would mean
        // little.
        EXPECT_EQ(result.end, ProcessResult::End::Exited) << "case " << i;
        EXPECT_EQ(result.exitCode, c.exitCode) << "case " << i;
        EXPECT_EQ(result.out, c.output) << "case " << i;
        EXPECT_EQ(result.err, "") << "case " << i;
        ++i;
    }
}

TEST(AskPassHelper, NoSocketVariableNoConnection)
{
    // An unset variable and an empty one must behave alike.
    for (const std::optional<std::string>& variable : {std::optional<std::string>(), std::optional<std::string>("")}) {
        Folder folder;
        TestSocket socket(folder.path());
        const ProcessResult result = runHelper(variable, {"q"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        // The helper has already ended, but a connection it had made would still be queued on the
        // listening socket.
        EXPECT_FALSE(socket.connectedWithin(100));
    }
}

TEST(AskPassHelper, SocketPathLimitAndMissingSocket)
{
    Folder folder;
    {
        // 103 bytes and the final NUL make 104, the longest form the helper accepts; the next
        // block goes one byte over.
        const std::string path = folder.pathOf(103);
        ASSERT_EQ(path.size(), 103u);
        TestSocket socket(path);
        socket.serve(std::string("Pok"));
        const ProcessResult result = runHelper(path, {"q"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, "ok\n");
        EXPECT_EQ(socket.prompt(), "q");
    }
    {
        const std::string path = folder.pathOf(104);
        ASSERT_EQ(path.size(), 104u);
        TestSocket socket(path);  // Linux could take it; the helper keeps the common limit
        const ProcessResult result = runHelper(path, {"q"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_FALSE(socket.connectedWithin(100));
    }
    // Nothing was ever bound at this path, so connecting fails. That must end with status 1 and no
    // message.
    const ProcessResult missing = runHelper(folder.path(), {"q"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "");
}

TEST(AskPassReply, OutputForEveryReply)
{
    const auto bytes = [](const std::string& s) { return std::vector<char>(s.begin(), s.end()); };
    EXPECT_EQ(askpass::outputFor(bytes("Pabc")), bytes("abc\n"));
    EXPECT_EQ(askpass::outputFor(bytes("P")), bytes("\n"));
    EXPECT_EQ(askpass::outputFor(bytes("N")), std::nullopt);
    EXPECT_EQ(askpass::outputFor(bytes("")), std::nullopt);
    EXPECT_EQ(askpass::outputFor(bytes("pabc")), std::nullopt);
    // The leading P goes and a newline comes, so an accepted reply of 16384 bytes gives an output
    // of the same size.
    EXPECT_EQ(askpass::outputFor(bytes("P" + std::string(16383, 'x')))->size(), 16384u);
    EXPECT_EQ(askpass::outputFor(bytes("P" + std::string(16384, 'x'))), std::nullopt);
    std::vector<char> secret = bytes("Psecret");
    askpass::wipe(secret);
    // The bytes are overwritten in place and the size stays 7, the length of "Psecret". Emptying
    // the vector instead would leave the old bytes in its memory.
    EXPECT_EQ(secret, std::vector<char>(7, '\0'));

    const char* argv[] = {"kolvenmark-askpass", "a", "", "b"};
    // The program name is skipped, and the empty argument still gets its separator, hence the two
    // spaces.
    EXPECT_EQ(askpass::promptFor(4, argv), "a  b");
    EXPECT_EQ(askpass::promptFor(1, argv), "");
}

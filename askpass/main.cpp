// kolvenmark-askpass: ssh runs it with its question as arguments when the application starts ssh
// for a password tunnel. The question goes to the application over the socket named by
// KOL_ASKPASS_SOCKET; a password in the reply is printed for ssh. Nothing is ever written to
// standard error; every failure is exit status 1 with no output.

#include "askpass/AskPassReply.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kol::askpass;

namespace {

bool writeAll(int fd, const char* data, std::size_t size, bool socket)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = socket ? ::send(fd, data + done, size - done, MSG_NOSIGNAL) : ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // A reader that went away must end the program with status 1, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    const char* path = std::getenv("KOL_ASKPASS_SOCKET");
    if (!path || !*path)
        return 1;
    std::string prompt = promptFor(argc, argv);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 1;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    if (length > maxSocketPath)
        return 1;
    std::memcpy(address.sun_path, path, length);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 1;
    if (!writeAll(fd, prompt.data(), prompt.size(), true))
        return 1;
    ::shutdown(fd, SHUT_WR);

    std::vector<char> reply;
    char buffer[1024] = {};
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.insert(reply.end(), buffer, buffer + n);
        if (reply.size() > maxReply) {
            explicit_bzero(buffer, sizeof buffer);
            wipe(reply);
            return 1;
        }
    }
    explicit_bzero(buffer, sizeof buffer);
    ::close(fd);

    std::optional<std::vector<char>> output = outputFor(reply);
    wipe(reply);
    if (!output)
        return 1;
    const bool printed = writeAll(STDOUT_FILENO, output->data(), output->size(), false);
    wipe(*output);
    return printed ? 0 : 1;
}

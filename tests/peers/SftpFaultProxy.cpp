// A misbehaving SFTP server for the tests: it stands between the client and a real sftp-server
// and bends the conversation as its options say:
//   --halve-reads     every READ asks the server for half the bytes the client wanted, so every
//                     READ is answered short;
//   --inflate-size=N  every file is announced N bytes longer than it is (it then ends early);
//   --no-size         attributes never carry a size;
//   --refuse-write=N  the Nth WRITE is not passed on but refused with a failure status;
//   --refuse-setstat  every SETSTAT is not passed on but refused with a permission status.
//
//   sftp_fault_proxy [options] /usr/lib/openssh/sftp-server [its arguments...]
#include "peers/SftpPacketIO.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace kol::test::sftpio;

bool halveReads = false;
uint64_t inflateBy = 0;
bool dropSize = false;
uint64_t refuseWrite = 0;
bool refuseSetstat = false;

// Both directions write to the client when a WRITE is refused here.
std::mutex clientLock;

// Reads one frame (length included); false at the end of the stream.
bool readFrame(int fd, std::vector<uint8_t>& frame)
{
    uint8_t head[4];
    if (!readAll(fd, head, 4))
        return false;
    const uint32_t length = be32(head);
    frame.assign(4 + size_t(length), 0);
    std::memcpy(frame.data(), head, 4);
    return readAll(fd, frame.data() + 4, length);
}

// A STATUS with `code` and "refused" for the request in `frame`, straight back to the client.
bool refuse(const std::vector<uint8_t>& frame, uint32_t code)
{
    const char message[] = "refused";
    std::vector<uint8_t> status(4 + 1 + 4 + 4 + 4 + 7 + 4, 0);
    put32(status.data(), uint32_t(status.size() - 4));
    status[4] = 101;
    std::memcpy(status.data() + 5, frame.data() + 5, 4);
    put32(status.data() + 9, code);
    put32(status.data() + 13, 7);
    std::memcpy(status.data() + 17, message, 7);
    std::lock_guard guard(clientLock);
    return writeAll(1, status.data(), status.size());
}

// Client to server, frame by frame: READ is type 5 with id, handle, u64 offset, u32 length.
void forwardRequests(int from, int to)
{
    std::vector<uint8_t> frame;
    uint64_t writes = 0;
    while (readFrame(from, frame)) {
        const bool refused = frame.size() >= 4 + 1 + 4
            && ((frame[4] == 6 && ++writes == refuseWrite) || (frame[4] == 9 && refuseSetstat));
        if (refused) {
            if (!refuse(frame, frame[4] == 9 ? 3 : 4))
                break;
            continue;
        }
        if (halveReads && frame.size() >= 4 + 1 + 4 + 4 && frame[4] == 5) {
            const uint32_t handleLength = be32(frame.data() + 9);
            const size_t lengthAt = 13 + size_t(handleLength) + 8;
            if (lengthAt + 4 <= frame.size()) {
                const uint32_t asked = be32(frame.data() + lengthAt);
                put32(frame.data() + lengthAt, asked > 1 ? asked / 2 : asked);
            }
        }
        if (!writeAll(to, frame.data(), frame.size()))
            break;
    }
    ::close(to);
}

// Server to client, frame by frame: ATTRS (type 105) is id, u32 flags, then u64 size when flag 1.
void forwardReplies(int from, int to)
{
    std::vector<uint8_t> frame;
    while (readFrame(from, frame)) {
        const bool sized = frame.size() >= 4 + 1 + 4 + 4 + 8 && frame[4] == 105 && (be32(frame.data() + 9) & 1);
        if (sized && dropSize) {
            put32(frame.data() + 9, be32(frame.data() + 9) & ~1u);
            frame.erase(frame.begin() + 13, frame.begin() + 21);
            put32(frame.data(), uint32_t(frame.size() - 4));
        } else if (sized && inflateBy > 0) {
            put64(frame.data() + 13, be64(frame.data() + 13) + inflateBy);
        }
        std::lock_guard guard(clientLock);
        if (!writeAll(to, frame.data(), frame.size()))
            break;
    }
    ::close(to);
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
        const char* option = argv[first];
        if (std::strcmp(option, "--halve-reads") == 0)
            halveReads = true;
        else if (std::strncmp(option, "--inflate-size=", 15) == 0)
            inflateBy = std::strtoull(option + 15, nullptr, 10);
        else if (std::strcmp(option, "--no-size") == 0)
            dropSize = true;
        else if (std::strncmp(option, "--refuse-write=", 15) == 0)
            refuseWrite = std::strtoull(option + 15, nullptr, 10);
        else if (std::strcmp(option, "--refuse-setstat") == 0)
            refuseSetstat = true;
        else
            first = argc; // unknown option
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: %s [--halve-reads] [--inflate-size=N] [--no-size] [--refuse-write=N] [--refuse-setstat] SERVER [ARGS...]\n", argv[0]);
        return 2;
    }
    int toServer[2], fromServer[2];
    if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
    posix_spawn_file_actions_addclose(&actions, toServer[1]);
    posix_spawn_file_actions_addclose(&actions, fromServer[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[first], &actions, nullptr, argv + first, environ) != 0) {
        std::perror("posix_spawn");
        return 1;
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    std::thread requests(forwardRequests, 0, toServer[1]);
    forwardReplies(fromServer[0], 1);
    requests.detach();
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

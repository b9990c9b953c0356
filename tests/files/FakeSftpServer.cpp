// A small SFTP server for the tests, driven by its arguments, that misbehaves on demand. It serves
// the real file system for the few requests the tests need (stat, rename, remove, realpath of the
// log) and makes up directory listings.
//
//   refuse            writes a refusal to its error output and exits before VERSION
//   silent            exits before VERSION without a word
//   mute              never answers INIT
//   version=N         announces version N (3 by default); "short" sends a VERSION without one
//   ext=NAME:VALUE    announces an extension (repeatable)
//   limits=P,R,W      answers limits@openssh.com with these lengths
//   limits=short      answers it with only 24 bytes after the id
//   limits=status     answers it with a STATUS
//   limits=late       answers it only when the next request comes
//   posixrename=N     answers posix-rename@openssh.com with STATUS N (0 renames, replacing)
//   frames            answers the first two requests with a DATA frame of exactly 1 MiB and a
//                     STATUS, then sends a frame header of 1 MiB + 1
//   entries=N         OPENDIR lists N made-up files "fNNNNNNN" (batches of 500)
//   dots              the made-up listing starts with "." and ".."
//   links=N           the made-up files are N symbolic links
//   namebytes=N       made-up names are N bytes long (padded with "x")
//   longbytes=N       made-up long names are N bytes long
//   extra=N           the last long name has N more bytes
//   readdir=attrs     answers READDIR with an ATTRS reply
//   stat=hang         never answers STAT
//   read=long         answers READ with one byte more than asked
//   twice             answers every STATUS reply twice, and once to an id never used
//   handledelay=MS    waits MS milliseconds before answering an OPEN (the file is made at once)
//   announce=N        STAT gives every regular file the size N
//   deaf              after the end of its input, ignores it and TERM and never exits
//
// OPEN opens the real file (READ, WRITE and CLOSE then act on it); a file that cannot be opened
// for reading still gets a made-up handle whose READs answer end of file. REALPATH of "?handles"
// is answered with the number of real files open; any other REALPATH with the log of the packet
// types received so far, comma-separated.

#include "peers/SftpPacketIO.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace kol::test::sftpio;

std::map<std::string, std::string> options;
std::vector<std::pair<std::string, std::string>> extensions;
std::string received;

bool has(const std::string& key) { return options.count(key) > 0; }
std::string option(const std::string& key, const std::string& fallback = {})
{
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
}
long number(const std::string& key, long fallback)
{
    return has(key) ? std::stol(options[key]) : fallback;
}

void writeAll(const Bytes& bytes)
{
    if (!kol::test::sftpio::writeAll(1, bytes.data(), bytes.size()))
        _exit(3);
}

struct Writer {
    Bytes b;
    void u8(uint8_t v) { b.push_back(v); }
    void u32(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(v >> s));
    }
    void u64(uint64_t v)
    {
        u32(uint32_t(v >> 32));
        u32(uint32_t(v));
    }
    void str(const std::string& s)
    {
        u32(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    Bytes framed() const
    {
        Writer f;
        f.u32(uint32_t(b.size()));
        f.b.insert(f.b.end(), b.begin(), b.end());
        return f.b;
    }
};

struct Reader {
    Bytes b;
    size_t pos = 0;
    uint32_t u32()
    {
        if (pos + 4 > b.size())
            return 0;
        const uint32_t v = be32(b.data() + pos);
        pos += 4;
        return v;
    }
    uint64_t u64()
    {
        const uint64_t high = u32();
        return high << 32 | u32();
    }
    std::string str()
    {
        uint32_t n = u32();
        if (pos + n > b.size())
            n = uint32_t(b.size() - pos);
        std::string s(b.begin() + long(pos), b.begin() + long(pos + n));
        pos += n;
        return s;
    }
};

std::optional<Bytes> readPacket()
{
    uint8_t header[4];
    if (!readAll(0, header, 4))
        return std::nullopt;
    const uint32_t length = be32(header);
    Bytes packet(length);
    if (!readAll(0, packet.data(), length))
        return std::nullopt;
    return packet;
}

Bytes status(uint32_t id, uint32_t code, const std::string& message = {})
{
    Writer w;
    w.u8(101);
    w.u32(id);
    w.u32(code);
    w.str(message);
    w.str("en");
    return w.framed();
}

void sendStatus(uint32_t id, uint32_t code, const std::string& message = {})
{
    writeAll(status(id, code, message));
    if (has("twice")) {
        writeAll(status(id, 4, "second reply"));
        writeAll(status(id + 1000000, 4, "nobody asked"));
    }
}

uint32_t codeOf(int error)
{
    return error == ENOENT ? 2 : error == EACCES || error == EPERM ? 3 : 4;
}

void sendAttributes(uint32_t id, const struct stat& st)
{
    Writer w;
    w.u8(105);
    w.u32(id);
    w.u32(0x1 | 0x4 | 0x8);
    w.u64(S_ISREG(st.st_mode) && has("announce") ? std::stoull(option("announce")) : uint64_t(st.st_size));
    w.u32(st.st_mode);
    w.u32(uint32_t(st.st_atime));
    w.u32(uint32_t(st.st_mtime));
    writeAll(w.framed());
}

std::string madeUpName(long index, long bytes)
{
    char base[32];
    std::snprintf(base, sizeof base, "f%07ld", index);
    std::string name = base;
    if (bytes > long(name.size()))
        name.append(size_t(bytes) - name.size(), 'x');
    return name;
}

// Real files open, by handle ("h" and the descriptor).
std::map<std::string, int> openFiles;

int fileOf(const std::string& handle)
{
    auto it = openFiles.find(handle);
    return it == openFiles.end() ? -1 : it->second;
}

void sendHandle(uint32_t id, const std::string& handle)
{
    Writer w;
    w.u8(102);
    w.u32(id);
    w.str(handle);
    writeAll(w.framed());
}

// The state of the made-up listing.
long listed = 0;
bool listingOpen = false;

void sendListingBatch(uint32_t id)
{
    const long total = number("entries", 0);
    const bool dots = has("dots");
    const long all = total + (dots ? 2 : 0);
    if (listed >= all) {
        sendStatus(id, 1, "end");
        return;
    }
    const long count = std::min<long>(500, all - listed);
    Writer w;
    w.u8(104);
    w.u32(id);
    w.u32(uint32_t(count));
    const long links = number("links", 0);
    for (long i = 0; i < count; ++i, ++listed) {
        std::string name;
        long file = listed - (dots ? 2 : 0);
        if (file < 0)
            name = file == -2 ? "." : "..";
        else
            name = madeUpName(file, number("namebytes", 0));
        std::string longName(size_t(number("longbytes", 0)), 'l');
        if (file == total - 1)
            longName.append(size_t(number("extra", 0)), 'l');
        w.str(name);
        w.str(longName);
        w.u32(0x4);
        w.u32(file >= 0 && file < links ? 0120777 : 0100644);
    }
    writeAll(w.framed());
}

void serve()
{
    uint32_t lateLimits = 0;
    bool limitsOwed = false;
    int requests = 0;
    while (auto packet = readPacket()) {
        if (packet->empty())
            continue;
        Reader r{*packet, 1};
        const uint8_t type = (*packet)[0];
        const uint32_t id = r.u32();
        received += (received.empty() ? "" : ",") + std::to_string(type);
        ++requests;
        if (limitsOwed) {
            Writer w;
            w.u8(201);
            w.u32(lateLimits);
            w.u64(262144);
            w.u64(262144);
            w.u64(262144);
            w.u64(64);
            writeAll(w.framed());
            limitsOwed = false;
        }
        if (has("frames") && requests <= 2) {
            static uint32_t first = 0;
            if (requests == 1) {
                first = id;
                continue;
            }
            // A DATA frame whose length field is exactly 1,048,576, then a STATUS.
            Writer w;
            w.u8(103);
            w.u32(first);
            w.u32(1048576 - 9);
            w.b.resize(1048576, 'd');
            writeAll(w.framed());
            sendStatus(id, 0);
            writeAll({0x00, 0x10, 0x00, 0x01, 101});
            continue;
        }
        switch (type) {
        case 16: { // REALPATH: the log, or the count of open files
            const std::string path = r.str();
            Writer w;
            w.u8(104);
            w.u32(id);
            w.u32(1);
            w.str(path == "?handles" ? std::to_string(openFiles.size()) : received);
            w.str("");
            w.u32(0);
            writeAll(w.framed());
            break;
        }
        case 7:
        case 17: { // LSTAT, STAT
            if (type == 17 && option("stat") == "hang")
                break;
            const std::string path = r.str();
            struct stat st {};
            const int rc = type == 7 ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
            if (rc != 0)
                sendStatus(id, codeOf(errno), std::strerror(errno));
            else
                sendAttributes(id, st);
            break;
        }
        case 18: { // RENAME, never replacing
            const std::string from = r.str();
            const std::string to = r.str();
            if (::link(from.c_str(), to.c_str()) != 0 || ::unlink(from.c_str()) != 0)
                sendStatus(id, codeOf(errno), std::strerror(errno));
            else
                sendStatus(id, 0);
            break;
        }
        case 13: { // REMOVE
            const std::string path = r.str();
            sendStatus(id, ::unlink(path.c_str()) == 0 ? 0 : codeOf(errno));
            break;
        }
        case 11: // OPENDIR
            listed = 0;
            listingOpen = true;
            {
                Writer w;
                w.u8(102);
                w.u32(id);
                w.str("dir");
                writeAll(w.framed());
            }
            break;
        case 12: // READDIR
            if (option("readdir") == "attrs") {
                struct stat st {};
                sendAttributes(id, st);
            } else {
                sendListingBatch(id);
            }
            break;
        case 3: { // OPEN
            const std::string path = r.str();
            const uint32_t flags = r.u32();
            const uint32_t attributeFlags = r.u32();
            const mode_t mode = (attributeFlags & 0x4) ? mode_t(r.u32()) : 0644;
            int how = (flags & 0x1) && (flags & 0x2) ? O_RDWR : (flags & 0x2) ? O_WRONLY : O_RDONLY;
            if (flags & 0x8)
                how |= O_CREAT;
            if (flags & 0x20)
                how |= O_EXCL;
            const int fd = ::open(path.c_str(), how | O_CLOEXEC, mode);
            const int error = errno;
            if (has("handledelay"))
                std::this_thread::sleep_for(std::chrono::milliseconds(number("handledelay", 0)));
            if (fd >= 0) {
                const std::string handle = "h" + std::to_string(fd);
                openFiles[handle] = fd;
                sendHandle(id, handle);
            } else if (how & O_CREAT) {
                sendStatus(id, codeOf(error), std::strerror(error));
            } else {
                sendHandle(id, "file");
            }
            break;
        }
        case 6: { // WRITE
            const int fd = fileOf(r.str());
            const uint64_t offset = r.u64();
            const std::string data = r.str();
            if (fd < 0 || ::pwrite(fd, data.data(), data.size(), off_t(offset)) != ssize_t(data.size()))
                sendStatus(id, 4, "write failed");
            else
                sendStatus(id, 0);
            break;
        }
        case 9: { // SETSTAT
            const std::string path = r.str();
            const uint32_t attributeFlags = r.u32();
            int rc = 0;
            if (attributeFlags & 0x4)
                rc = ::chmod(path.c_str(), mode_t(r.u32()));
            if (rc == 0 && (attributeFlags & 0x8)) {
                struct timeval times[2] = {};
                times[0].tv_sec = time_t(r.u32());
                times[1].tv_sec = time_t(r.u32());
                rc = ::utimes(path.c_str(), times);
            }
            sendStatus(id, rc == 0 ? 0 : codeOf(errno));
            break;
        }
        case 5: { // READ
            const int fd = fileOf(r.str());
            const uint64_t offset = r.u64();
            const uint32_t length = r.u32();
            if (fd >= 0) {
                std::string data(length, '\0');
                const ssize_t n = ::pread(fd, data.data(), length, off_t(offset));
                if (n < 0) {
                    sendStatus(id, 4, "read failed");
                } else if (n == 0) {
                    sendStatus(id, 1, "end");
                } else {
                    data.resize(size_t(n));
                    Writer w;
                    w.u8(103);
                    w.u32(id);
                    w.str(data);
                    writeAll(w.framed());
                }
            } else if (option("read") == "long") {
                Writer w;
                w.u8(103);
                w.u32(id);
                w.str(std::string(length + 1, 'r'));
                writeAll(w.framed());
            } else {
                sendStatus(id, 1);
            }
            break;
        }
        case 4: { // CLOSE
            listingOpen = false;
            const std::string handle = r.str();
            if (const int fd = fileOf(handle); fd >= 0) {
                ::close(fd);
                openFiles.erase(handle);
            }
            sendStatus(id, 0);
            break;
        }
        case 200: { // EXTENDED
            const std::string name = r.str();
            if (name == "limits@openssh.com") {
                const std::string mode = option("limits");
                if (mode == "late") {
                    lateLimits = id;
                    limitsOwed = true;
                } else if (mode == "status") {
                    sendStatus(id, 8);
                } else {
                    Writer w;
                    w.u8(201);
                    w.u32(id);
                    unsigned long long p = 0, rd = 0, wr = 0;
                    std::sscanf(mode.c_str(), "%llu,%llu,%llu", &p, &rd, &wr);
                    w.u64(p);
                    w.u64(rd);
                    w.u64(wr);
                    if (mode != "short")
                        w.u64(64);
                    writeAll(w.framed());
                }
            } else if (name == "posix-rename@openssh.com") {
                const long code = number("posixrename", 0);
                const std::string from = r.str();
                const std::string to = r.str();
                if (code == 0 && ::rename(from.c_str(), to.c_str()) != 0)
                    sendStatus(id, codeOf(errno));
                else
                    sendStatus(id, uint32_t(code));
            } else {
                sendStatus(id, 8);
            }
            break;
        }
        default:
            sendStatus(id, 8);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const std::string key = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
        if (key == "ext") {
            const size_t colon = value.find(':');
            extensions.emplace_back(value.substr(0, colon), colon == std::string::npos ? "" : value.substr(colon + 1));
        } else {
            options[key] = value;
        }
    }
    auto init = readPacket();
    if (!init)
        return 1;
    received = std::to_string((*init)[0]);
    if (has("refuse")) {
        const char text[] = "\n  Permission denied (publickey,password).\r\n";
        [[maybe_unused]] auto n = ::write(2, text, sizeof text - 1);
        return 255;
    }
    if (has("silent"))
        return 0;
    if (has("mute")) {
        char sink[256];
        while (::read(0, sink, sizeof sink) > 0) {
        }
        return 0;
    }
    if (option("version") == "short") {
        writeAll({0, 0, 0, 3, 2, 0, 0});
        serve();
        return 0;
    }
    Writer version;
    version.u8(2);
    version.u32(uint32_t(number("version", 3)));
    for (const auto& [name, value] : extensions) {
        version.str(name);
        version.str(value);
    }
    writeAll(version.framed());
    if (has("deaf"))
        ::signal(SIGTERM, SIG_IGN);
    serve();
    while (has("deaf"))
        ::pause();
    return 0;
}

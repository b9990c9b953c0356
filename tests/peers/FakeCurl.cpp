// A stand-in for /usr/bin/curl: records what it was given and replays a prepared answer.
//
// In the folder named by KOL_FAKE_CURL_DIR, run N (1, 2, …) writes run-N/args (its arguments,
// each followed by a NUL byte) and run-N/stdin, then answers with the files N.stdout, N.stderr,
// N.sleep (seconds to wait before ending) and N.status (its exit status), each falling back to
// the same name without "N." and then to nothing (status 0). With "-o FILE", the answer N.body
// (when there is one) is written to FILE, as a transfer would.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

bool readFile(const std::string& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string answer(const std::string& dir, int run, const std::string& name)
{
    std::string text;
    if (readFile(dir + "/" + std::to_string(run) + "." + name, &text) || readFile(dir + "/" + name, &text))
        return text;
    return {};
}

void writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* folder = std::getenv("KOL_FAKE_CURL_DIR");
    if (!folder)
        return 2;
    const std::string dir = folder;
    int run = 1;
    while (::mkdir((dir + "/run-" + std::to_string(run)).c_str(), 0700) != 0) {
        if (errno != EEXIST)
            return 2;
        ++run;
    }
    const std::string record = dir + "/run-" + std::to_string(run);
    {
        std::ofstream args(record + "/args", std::ios::binary);
        for (int i = 1; i < argc; ++i)
            args << argv[i] << '\0';
    }
    {
        std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        std::ofstream(record + "/stdin", std::ios::binary) << input;
    }
    writeAll(1, answer(dir, run, "stdout"));
    const std::string body = answer(dir, run, "body");
    for (int i = 1; i + 1 < argc && !body.empty(); ++i)
        if (std::string(argv[i]) == "-o")
            std::ofstream(argv[i + 1], std::ios::binary) << body;
    // Standard error may come in several writes: "\x01" between two parts makes a pause, so a
    // reader sees them as separate chunks.
    const std::string errors = answer(dir, run, "stderr");
    size_t start = 0;
    for (;;) {
        const size_t cut = errors.find('\x01', start);
        writeAll(2, errors.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        start = cut + 1;
    }
    const std::string sleep = answer(dir, run, "sleep");
    if (!sleep.empty())
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(sleep.c_str())));
    const std::string status = answer(dir, run, "status");
    return status.empty() ? 0 : std::atoi(status.c_str());
}

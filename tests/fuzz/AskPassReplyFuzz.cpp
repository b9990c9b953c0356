// The helper's reading of the application's reply: anything but "P…" within 16384 bytes prints
// nothing; "P…" prints exactly the rest and one line feed.
#include "askpass/AskPassReply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> reply(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    const auto output = kol::askpass::outputFor(reply);
    const bool expected = size >= 1 && size <= kol::askpass::maxReply && data[0] == 'P';
    if (output.has_value() != expected)
        std::abort();
    if (output) {
        if (output->size() != size || output->back() != '\n' || std::memcmp(output->data(), data + 1, size - 1) != 0)
            std::abort();
        auto wiped = *output;
        kol::askpass::wipe(wiped);
        for (const char c : wiped)
            if (c != 0)
                std::abort();
    }
    // The prompt built from arguments never exceeds the limit.
    const char* argv[] = {"kolvenmark-askpass", reinterpret_cast<const char*>(reply.data()), ""};
    reply.push_back('\0');
    argv[1] = reply.data();
    if (kol::askpass::promptFor(3, argv).size() > kol::askpass::maxPrompt)
        std::abort();
    return 0;
}

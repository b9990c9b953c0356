/*
 * Byte work around one socket exchange: arguments become the prompt, the whole reply becomes the
 * line printed. outputFor copies the password, so reply and output each need their own wipe.
 */
#include "askpass/AskPassReply.h"

#include <cstring>

namespace kol::askpass {

std::string promptFor(int argc, const char* const* argv)
{
    std::string prompt;
    for (int i = 1; i < argc && prompt.size() <= maxPrompt; ++i) {
        if (i > 1)
            prompt.push_back(' ');
        prompt.append(argv[i]);
    }
    if (prompt.size() > maxPrompt)
        prompt.resize(maxPrompt);
    return prompt;
}

std::optional<std::vector<char>> outputFor(const std::vector<char>& reply)
{
    if (reply.empty() || reply.size() > maxReply || reply.front() != 'P')
        return std::nullopt;
    std::vector<char> output;
    // "Pabc" becomes "abc" plus a line feed, the same length, so this never reallocates and leaves
    // no unwiped copy in freed memory.
    output.reserve(reply.size());
    output.insert(output.end(), reply.begin() + 1, reply.end());
    output.push_back('\n');
    return output;
}

void wipe(std::vector<char>& bytes)
{
    if (!bytes.empty())
        explicit_bzero(bytes.data(), bytes.size());
}

void wipe(std::string& bytes)
{
    if (!bytes.empty())
        explicit_bzero(bytes.data(), bytes.size());
}

} // namespace kol::askpass

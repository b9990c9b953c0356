#pragma once
// The parts of kolvenmark-askpass that are worth testing on their own: the prompt sent for the
// command line, and what is printed for a reply. Plain C++: the helper links nothing else.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kol::askpass {

constexpr std::size_t maxPrompt = 4096;
constexpr std::size_t maxReply = 16384;
constexpr std::size_t maxSocketPath = 103;

// The arguments after the program name joined by single spaces, cut to maxPrompt bytes.
std::string promptFor(int argc, const char* const* argv);

// What to print for a whole reply: for "P" followed by the password (maxReply bytes at most in
// all), the password and a line feed; nothing for anything else.
std::optional<std::vector<char>> outputFor(const std::vector<char>& reply);

// Overwrites the bytes so the compiler cannot drop the write.
void wipe(std::vector<char>& bytes);
void wipe(std::string& bytes);

} // namespace kol::askpass

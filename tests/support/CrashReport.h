#pragma once
// A test program that dies of a signal (a crash, an abort) writes the stack of the thread that
// died to stderr before it goes: a rare crash on a CI machine then says where it happened.
// Frames read "program(+0xOFFSET)"; addr2line -f -C -e <the same program linked without
// --strip-debug> 0xOFFSET names the function and line.

namespace kol::test {

void installCrashReport();

} // namespace kol::test

#include "CrashReport.h"

#include <array>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

namespace kol::test {

namespace {

constexpr std::array fatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void say(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

void report(int signal)
{
    // Only what is safe in a signal handler: write(2) and backtrace_symbols_fd, whose library was
    // loaded at install time.
    char thread[32] = "?";
    ::pthread_getname_np(::pthread_self(), thread, sizeof thread);
    say("\n*** Signal ");
    say(::sigabbrev_np(signal) ? ::sigabbrev_np(signal) : "?");
    say(" in thread \"");
    say(thread);
    say("\"; its stack:\n");
    void* frames[64];
    const int count = ::backtrace(frames, int(std::size(frames)));
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    say("***\n");
    // SA_RESETHAND gave the default action back: the signal ends the program as it would have.
    ::raise(signal);
}

} // namespace

void installCrashReport()
{
    // The first backtrace loads libgcc's unwinder; later, inside the handler, nothing loads.
    void* warm[1];
    (void)::backtrace(warm, 1);
    static std::array<char, 64 * 1024> altStack;
    stack_t stack{};
    stack.ss_sp = altStack.data();
    stack.ss_size = altStack.size();
    ::sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = report;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (int signal : fatalSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace kol::test

#pragma once
#include "platform/Process.h"

#include <QString>

#include <initializer_list>

namespace kol::test {

// Starts a server program and waits until it accepts connections on 127.0.0.1:port. Returns its
// pid once it listens; -1 when it ended first (the port was taken meanwhile, or its configuration
// is wrong) or did not listen within 10 s (it is then stopped), so the caller may try another
// port; 0 when it could not be started at all, with the reason in `error`.
int startListening(const SpawnOptions& spawn, int port, QString& error);

// Whether every one of `programs` (absolute paths) can be run; when one cannot, says which in
// `error`, with where it comes from.
bool programsInstalled(std::initializer_list<const char*> programs, QString& error);

} // namespace kol::test

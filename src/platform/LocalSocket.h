#pragma once
// Unix stream sockets of the program's own.

#include <string>

namespace kol::LocalSocket {

// A socket listening at `path` with `backlog`, given the user's rights alone (0600), and
// non-blocking when asked; -1, with nothing left at the path, when it cannot be made (a path too
// long for a socket address among the reasons). Only a folder nobody else can enter keeps others
// out before the rights are set.
int listenOwnerOnly(const std::string& path, int backlog, bool nonBlocking = false);

} // namespace kol::LocalSocket

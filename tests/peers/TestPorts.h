#pragma once

namespace kol::test {

// A TCP port on 127.0.0.1 that was free a moment ago, below the range the kernel gives outgoing
// connections; -1 when none was found.
int freeLoopbackPort();
// Waits until something accepts TCP connections on 127.0.0.1:port; false after timeoutMs.
bool waitForListener(int port, int timeoutMs);

} // namespace kol::test

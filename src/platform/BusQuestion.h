#pragma once
// A question to a D-Bus service, asked from any thread and answered within a limit.
//
// Qt's blocking call (QDBusConnection::call) keeps each answer as the connection's last error,
// written from the asking thread with no lock. The connection is one for the whole process: two
// threads whose answers come back together (the start asks the desktop portal and the bus about
// the menu registrar so, each on a thread of its own) then replace the same texts at once and
// release one of them twice, which corrupts the heap. Here the answer is waited for on the pending
// call, which the connection's own thread fills under its lock, and the last error is left alone.

#include <QDBusConnection>
#include <QDBusMessage>

namespace kol::BusQuestion {

// The answer to `question` on `bus`: the reply, or an error message (none within `limitMs`, no
// such service, no bus).
QDBusMessage ask(const QDBusConnection& bus, const QDBusMessage& question, int limitMs);

} // namespace kol::BusQuestion

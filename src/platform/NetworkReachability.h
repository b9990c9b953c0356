#pragma once
// Whether the computer is on a network at all, as the desktop says (Qt's reachability backend, in
// the network module). The backend is loaded once the main window is on the screen; until then,
// and without a backend, nothing is known and nothing is reported.

#include <QObject>
#include <functional>

namespace kol::NetworkReachability {

// The module's half.
class Source {
public:
    virtual ~Source() = default;
    virtual void load() const = 0;
    virtual bool knownOffline() const = 0;
    virtual void whenOnline(QObject* context, std::function<void()> back) const = 0;
};

inline constexpr char entry[] = "kol_network_reachability";

// Opens the network module and the desktop's reachability backend; nothing when either is missing.
void load();
// The backend is loaded and says there is no network at all.
bool knownOffline();
// `back` runs (in `context`'s thread, while it lives) each time the network comes back; nothing
// when no backend was loaded before.
void whenOnline(QObject* context, std::function<void()> back);

} // namespace kol::NetworkReachability

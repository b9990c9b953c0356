#pragma once
// The ends of the application that do not come through its own quit: the session manager's
// SIGTERM at logout, SIGHUP when the terminal that started it goes, SIGINT (Ctrl+C there), and the
// X display going away. Each one runs the same quit work as the menu's "Quitter".

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace kol {

// While it exists, SIGTERM, SIGHUP and SIGINT call `quit` on the GUI thread (the signal handler
// only writes to a pipe). A second signal while that runs changes nothing.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void()> quit_;
    QSocketNotifier* notifier_ = nullptr;
    bool delivered_ = false;
};

// Qt's X connection ends the process with exit() when the display is lost, from inside the event
// loop: the quit work given here then runs once, on the GUI thread, as Qt says the connection
// broke (just before its exit(), everything still whole), or else on the way out of the exit. Armed after everything the work uses exists (objects made later may already be
// destroyed by the exit), disarmed once the ordinary quit has run.
namespace ExitWork {
void arm(std::function<void()> work);
void disarm();
} // namespace ExitWork

} // namespace kol

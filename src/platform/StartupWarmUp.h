#pragma once
// Work the first frame of the window waits for but that needs neither the GUI thread nor the
// window, started on a thread of its own as early as it can be, so that it runs while the GUI
// thread connects to the display and builds the window. Both kinds are made for sharing between
// threads; what the GUI thread finds ready it does not redo.

#include <thread>

namespace kol {

class StartupWarmUp {
public:
    enum class Kind {
        // fontconfig reads and parses its files (some milliseconds) at the first text measured,
        // which the menu bar and the splash are. Needs nothing: started before the application.
        fonts,
        // Qt loads every image format plugin at the first image it reads by content (the menu
        // bar's own icon). Started once the application object exists, which finds the plugins,
        // and ended before it goes.
        imageFormats,
    };

    explicit StartupWarmUp(Kind kind);
    // Waits for the work if it is still running.
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

private:
    std::thread worker_;
};

} // namespace kol

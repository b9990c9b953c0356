#pragma once
// Work the first frame of the window waits for but that needs neither the GUI thread nor the
// window, started on a thread of its own as early as it can be, so that it runs while the GUI
// thread connects to the display and builds the window. All of it is made for sharing between
// threads; what the GUI thread finds ready it does not redo.

#include <thread>
#include <vector>

namespace kol {

class StartupWarmUp {
public:
    enum class Kind {
        // fontconfig reads and parses its files (some milliseconds) at the first text measured,
        // which the menu bar and the splash are, and Xlib its locale's data at the first window
        // title. Need nothing: started before the application, for the locale it will set.
        beforeApplication,
        // Once the application object exists (it finds the plugins and the fonts), and ended
        // before it goes: Qt's list of the system's fonts, made at the first font chosen, and
        // every image format plugin, loaded at the first image read by its content (the menu
        // bar's own icon).
        afterApplication,
    };

    explicit StartupWarmUp(Kind kind);
    // Waits for the work if it is still running.
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

private:
    std::vector<std::thread> workers_;
};

} // namespace kol

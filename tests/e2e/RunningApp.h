/*
 * Launches the program with a rebuilt environment and drains its output on a second thread while
 * the test goes on. start() spawns the process and the reader thread, text() copies what has
 * arrived so far, and wait() or the destructor joins the reader. Call start() once per object,
 * since assigning to a thread that is still joinable ends the test process.
 */
#pragma once
// The built program run in an account of its own (HOME and every XDG folder in a test folder),
// on a given X display or offscreen, its output collected, ended as the test chooses.

#include "peers/CheckoutPaths.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kol::test {

class RunningApp {
public:
    // Makes the folders of the account under `home`.
    static void prepareHome(const QString& home)
    {
        for (const char* folder : {".config/Kolvenmark", ".local/share/Kolvenmark", ".cache", "run"})
            QDir().mkpath(home + "/" + folder);
        // This folder becomes XDG_RUNTIME_DIR, which the XDG specification requires to be open to
        // its owner alone (mode 0700).
        QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Starts the program with `arguments`; `display` empty: offscreen.
    void start(const QString& home, const QString& display = {}, const std::vector<std::string>& extra = {},
               const std::vector<std::string>& arguments = {})
    {
        prepareHome(home);
        SpawnOptions spawn;
        spawn.program = (buildDir() + "/bin/kolvenmark").toStdString();
        spawn.arguments = arguments;
        spawn.environment = std::vector<std::string>{};
        for (const std::string& entry : currentEnvironment()) {
            const std::string key = entry.substr(0, entry.find('='));
            // Inherited values are dropped so that those appended below are the only ones:
            // "XDG_DATA_HOME=/x" gives the key "XDG_DATA_HOME", which starts with "XDG_" and is
            // left out.
            if (key != "HOME" && key.rfind("XDG_", 0) != 0 && key != "KOLVENMARK_INSTANCE_SOCKET" && key != "DISPLAY"
                && key != "QT_QPA_PLATFORM")
                spawn.environment->push_back(entry);
        }
        const std::string h = home.toStdString();
        // Two objects started with the same home get the same socket path, which the keyring tests
        // rely on to hand an item from a later start to the running window.
        for (const std::string& entry :
             {"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/.config", "XDG_DATA_HOME=" + h + "/.local/share",
              "XDG_CACHE_HOME=" + h + "/.cache", "XDG_RUNTIME_DIR=" + h + "/run",
              "KOLVENMARK_INSTANCE_SOCKET=" + h + "/run/instance"})
            spawn.environment->push_back(entry);
        if (!display.isEmpty()) {
            spawn.environment->push_back("DISPLAY=" + display.toStdString());
            spawn.environment->push_back("QT_QPA_PLATFORM=xcb");
        } else {
            spawn.environment->push_back("QT_QPA_PLATFORM=offscreen");
        }
        for (const std::string& entry : extra)
            spawn.environment->push_back(entry);
        spawn.mergeStderr = true;
        process_ = spawnProcess(spawn);
        ::close(process_.stdinFd);
        // Reading continuously keeps the child from blocking on a full pipe. The loop ends at end
        // of file, once every write end is closed.
        reader_ = std::thread([this, fd = process_.stdoutFd] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    break;
                std::lock_guard guard(lock_);
                output_.append(buffer, size_t(n));
            }
            ::close(fd);
        });
    }

    // Turns to -1 once wait() has returned a status; kill() with -1 addresses every process the
    // user may signal, so send signals before that.
    int pid() const { return process_.pid; }

    std::string text()
    {
        std::lock_guard guard(lock_);
        return output_;
    }

    // The exit status once it ended within `ms`.
    std::optional<int> wait(int ms)
    {
        const std::optional<int> status = waitProcess(process_.pid, ms);
        if (status) {
            // The destructor then skips a process that has already ended. Joining the reader next
            // makes text() complete when a status is returned.
            process_.pid = -1;
            if (reader_.joinable())
                reader_.join();
        }
        return status;
    }

    ~RunningApp()
    {
        // The process has to end before the join, or the reader could wait on an open pipe
        // forever.
        if (process_.pid > 0 && !waitProcess(process_.pid, 0))
            terminateProcess(process_.pid, 2000);
        if (reader_.joinable())
            reader_.join();
    }

private:
    SpawnedProcess process_;
    std::thread reader_;
    // Guards output_, shared by the reader thread and text().
    std::mutex lock_;
    std::string output_;
};

} // namespace kol::test

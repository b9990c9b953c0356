#pragma once
// How a terminal tab's side browser follows the shell: the folders the shell announces (reported
// by the terminal or read by the shell-folder follower) reach the browser as a change of folder
// the first time and as "a prompt was shown" when repeated; the follower is woken when the browser
// has become ready with following on, and after typed keys that end a command.

#include "app/TabParts.h"
#include "files/ShellDirectoryFollower.h"

#include <QString>
#include <memory>
#include <optional>

namespace kol {

// The last folder one source announced.
class FolderNews {
public:
    enum class Kind { none, changed, prompt };
    // What an announcement of `folder` means for the browser; a repeated folder counts as a prompt
    // only when `atPrompt` says the shell is at one.
    Kind offer(const QString& folder, bool atPrompt = true);

private:
    std::optional<QString> last_;
};

// The browser's readiness joined with its follow switch: true once when both become true, again
// only after either went false.
class ReadyWake {
public:
    bool offer(bool ready, bool following);

private:
    std::optional<bool> last_;
};

// The tab's shell follower as the state nudges it.
class FolderFollower final : public ShellFollower {
public:
    explicit FolderFollower(std::unique_ptr<ShellDirectoryFollower> follower) : follower_(std::move(follower)) {}
    void nudge(double seconds) override;
    ShellDirectoryFollower& follower() { return *follower_; }

private:
    std::unique_ptr<ShellDirectoryFollower> follower_;
};

} // namespace kol

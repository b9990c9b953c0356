#pragma once
// Another client of a real X clipboard: xclip, run while this process keeps answering the X server
// (it may own the selection, so a blocking run would wait for itself).

#include "platform/Process.h"
#include "support/Wait.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kol::test {

struct XClipRun {
    std::atomic<bool> done{false};
    ProcessResult result;
};

// Starts xclip; `done` turns true once it has ended.
inline std::shared_ptr<XClipRun> xclip(std::vector<std::string> arguments, std::string input = {})
{
    auto finished = std::make_shared<XClipRun>();
    ProcessRequest request;
    request.program = "/usr/bin/xclip";
    request.arguments = std::move(arguments);
    request.stdinData = std::move(input);
    request.timeoutMs = 20000;
    runProcessAsync(request, [finished](ProcessResult result) {
        finished->result = std::move(result);
        finished->done = true;
    });
    return finished;
}

// Runs xclip to its end, the events of this process going on meanwhile.
inline ProcessResult xclipWait(std::vector<std::string> arguments)
{
    auto finished = xclip(std::move(arguments));
    EXPECT_TRUE(waitUntil([&] { return finished->done.load(); }, 30000));
    return finished->result;
}

} // namespace kol::test

#pragma once
// How a pass running on a worker thread touches the stores: each step that reads or changes them
// is handed to the GUI thread, where the stores live, and the worker waits for it. Called on the
// GUI thread itself (or without an application object), the step simply runs in place, so tests
// drive a whole pass from the GUI thread.

#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>

namespace kol::SyncGuiStep {

// Runs `step` on the GUI thread and returns once it has finished; its exception reaches the
// caller. Throws Cancelled when `stop` fires before the step started (it then never runs); a step
// that has started is always waited for.
void run(std::stop_token stop, const std::function<void()>& step);

template <typename Step>
auto call(std::stop_token stop, Step&& step) -> std::invoke_result_t<Step>
{
    using Result = std::invoke_result_t<Step>;
    if constexpr (std::is_void_v<Result>) {
        run(stop, std::function<void()>(std::forward<Step>(step)));
    } else {
        std::optional<Result> result;
        run(stop, [&] { result.emplace(step()); });
        return std::move(*result);
    }
}

} // namespace kol::SyncGuiStep

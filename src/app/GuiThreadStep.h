#pragma once
// How work running on a worker thread asks something of the GUI thread: a step that may put a
// question to the user in a window-modal dialog. The dialog is opened with open(), never exec(),
// so the GUI thread keeps running; the worker waits for the answer, and when its stop token fires
// first the dialog is withdrawn and the worker is released at once.

#include "platform/Cancelled.h"

#include <functional>
#include <optional>
#include <stop_token>

class QDialog;

namespace kol {

namespace detail {
void runGuiThreadStep(std::stop_token stop, const std::function<QDialog*()>& ask,
                      const std::function<void(QDialog*)>& answer);
}

// How many workers are waiting for a step of the GUI thread right now.
int workersWaitingForGuiThread();

// On the GUI thread: `ask` runs first and returns the dialog to show, or nullptr when there is
// nothing to ask; once that dialog is finished (or at once without one) `answer` runs with it and
// gives the result. The dialog is deleted afterwards. An exception of either step reaches the
// caller. Throws Cancelled when `stop` fires before `answer` started (the dialog, if shown, is
// taken away). Called on the GUI thread itself, the dialog is run in place.
template <typename Result>
Result onGuiThread(std::stop_token stop, const std::function<QDialog*()>& ask,
                   const std::function<Result(QDialog* finished)>& answer)
{
    std::optional<Result> result;
    detail::runGuiThreadStep(stop, ask, [&result, &answer](QDialog* finished) { result.emplace(answer(finished)); });
    return std::move(*result);
}

} // namespace kol

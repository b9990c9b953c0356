#pragma once
#include <functional>

namespace kol::test {

// Runs the event loop until `condition` holds; false when `ceilingMs` went by first. The ceiling
// only bounds a failing test: a passing one returns as soon as the condition holds.
bool waitUntil(const std::function<bool()>& condition, int ceilingMs = 60000);

} // namespace kol::test

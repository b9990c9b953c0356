#pragma once
// The measures the benchmarks share: the wall time of one piece of work, and the median of several
// rounds, which a single slow round on a busy machine does not move.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kol::bench {

// The median of the rounds (the upper one of an even count); 0 when there were none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds of wall time that `work` took.
template <typename Work>
double timed(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Prints the line every benchmark ends with for each of its goals; `ratio` is set against `goal`
// with `op` ("<=" or ">="). Returns whether the goal was met.
inline bool printGoal(const std::string& name, double ours, double peer, double ratio, const std::string& op,
                      double goal)
{
    const bool met = op == "<=" ? ratio <= goal : ratio >= goal;
    std::printf("goal %s: ours %.6g peer %.6g ratio %.3g (goal %s %g) %s\n", name.c_str(), ours, peer, ratio, op.c_str(),
                goal, met ? "met" : "missed");
    return met;
}

} // namespace kol::bench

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


} // namespace kol::bench

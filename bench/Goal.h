#pragma once
// The one line a benchmark ends with for each of its goals, so that a reader sees every goal of
// the project at a glance:
//   goal <name>: ours <x> peer <y> ratio <r> (goal <op> <g>) met|missed
// The ratio is the benchmark's own (its header says which way it reads). A goal usually holds on
// the ratio; a goal on our own figure (a time at most so many milliseconds) names its unit.

#include <cmath>
#include <cstdio>
#include <string>

namespace kol::bench {

struct Goal {
    std::string name;     // one word, e.g. "palette_p99_100k"
    double ours = 0;
    double peer = NAN;    // NAN: the peer did not run
    std::string unit;     // of ours and peer: "s", "ms", "MiB/s", …
    double ratio = NAN;   // NAN: no ratio (no peer)
    std::string op = ">="; // ">=" or "<="
    double target = 1;
    bool onOurs = false;  // the goal holds on `ours` (in `unit`) instead of on the ratio
};

inline bool goalMet(const Goal& goal)
{
    const double value = goal.onOurs ? goal.ours : goal.ratio;
    if (std::isnan(value))
        return false;
    return goal.op == "<=" ? value <= goal.target : value >= goal.target;
}

// The goal's line, without its line break.
inline std::string goalLine(const Goal& goal)
{
    const auto figure = [&](double value) {
        if (std::isnan(value))
            return std::string("-");
        char text[64];
        std::snprintf(text, sizeof text, std::fabs(value) >= 1000 ? "%.0f%s%s" : "%.3g%s%s", value,
                      goal.unit.empty() ? "" : " ", goal.unit.c_str());
        return std::string(text);
    };
    char ratio[32] = "-";
    if (!std::isnan(goal.ratio))
        std::snprintf(ratio, sizeof ratio, "%.2f", goal.ratio);
    char target[64];
    std::snprintf(target, sizeof target, "%g%s%s", goal.target, goal.onOurs && !goal.unit.empty() ? " " : "",
                  goal.onOurs ? goal.unit.c_str() : "");
    char line[512];
    std::snprintf(line, sizeof line, "goal %s: ours %s peer %s ratio %s (goal %s %s) %s", goal.name.c_str(),
                  figure(goal.ours).c_str(), figure(goal.peer).c_str(), ratio, goal.op.c_str(), target,
                  goalMet(goal) ? "met" : "missed");
    return line;
}

// Prints the goal's line; returns whether it was met.
inline bool reportGoal(const Goal& goal)
{
    std::printf("%s\n", goalLine(goal).c_str());
    std::fflush(stdout);
    return goalMet(goal);
}

// Prints the machine's load (one, five and fifteen minutes): a ratio read at load 20 is not one
// read at load 2.
inline void reportLoad(const char* when)
{
    double one = 0, five = 0, fifteen = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) != 3)
            one = five = fifteen = NAN;
        std::fclose(file);
    }
    std::printf("load %s: %.2f %.2f %.2f\n", when, one, five, fifteen);
}

} // namespace kol::bench

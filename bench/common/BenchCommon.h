#pragma once
// Helpers of the benchmark programs: each figure is the median of a few timed repetitions
// (one untimed warm-up first), printed in a table with its baseline, the ratio and the target.
#include "TestFiles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace bench {

using Clock = std::chrono::steady_clock;

// A "Key:" line of a process's /proc status in kB (VmRSS:, VmHWM:), or -1.
inline long statusKb(pid_t pid, const char* key)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

[[noreturn]] inline void die(const std::string& what)
{
    std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
    std::exit(1);
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Milliseconds of one run of op.
inline double msOf(const std::function<void()>& op)
{
    const auto start = Clock::now();
    op();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median milliseconds of `repeats` runs of op, after one untimed warm-up run. `between`
// runs untimed after every run (to put the data back as it was).
inline double medianMs(int repeats, const std::function<void()>& op, const std::function<void()>& between = {})
{
    op();
    if (between)
        between();
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        times.push_back(msOf(op));
        if (between)
            between();
    }
    return median(times);
}

// A folder of its own under /tmp, removed with everything in it at the end.
using TempDir = testsupport::TempFolder;

// One line of the figures table: what was measured, the figure and its baseline (same
// unit), their ratio and whether the target holds. `lowerIsBetter`: the figure must stay at
// or under `target` times the baseline; otherwise it must reach at least `target` times it.
struct Row {
    std::string what;
    double figure = 0;
    double baseline = 0;
    std::string unit;
    double target = 0;
    bool lowerIsBetter = true;

    double ratio() const { return baseline > 0 ? figure / baseline : 0; }
    bool met() const { return lowerIsBetter ? ratio() <= target : ratio() >= target; }
};

inline void printHeader(const char* figureTitle, const char* baselineTitle)
{
    std::printf("%-40s %18s %18s %9s %10s %s\n", "", figureTitle, baselineTitle, "ratio", "target", "met");
}

inline void printRow(const Row& r)
{
    char target[32];
    std::snprintf(target, sizeof target, "%s%.2f", r.lowerIsBetter ? "<= " : ">= ", r.target);
    std::printf("%-40s %12.2f %-5s %12.2f %-5s %8.2fx %10s %s\n", r.what.c_str(), r.figure, r.unit.c_str(), r.baseline,
                r.unit.c_str(), r.ratio(), target, r.met() ? "yes" : "NO");
}

} // namespace bench

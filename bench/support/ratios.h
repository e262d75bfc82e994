// Benchmarks report their results as ratios to a floor measured in the same
// run (a raw libpq fetch, psql): console output as usual, then one line per
// benchmark with its mean time divided by the floor's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace oriel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Mean wall time per iteration, by benchmark name.
    std::map<std::string, double> seconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints the ratios to the benchmark whose name starts with `floorName`
    // (names carry their options, "/real_time"); false when it did not run.
    bool printRatios(const std::string& floorName, const std::string& floorDescription) const {
        auto floor = seconds.lower_bound(floorName);
        if (floor == seconds.end() || floor->first.rfind(floorName, 0) != 0 || floor->second <= 0) return false;
        std::printf("\nRatios to %s (%.1f ms):\n", floorDescription.c_str(), floor->second * 1e3);
        for (const auto& [name, s] : seconds)
            if (name != floor->first) std::printf("  %-38s %6.2fx\n", name.c_str(), s / floor->second);
        return true;
    }
};

}  // namespace oriel::bench

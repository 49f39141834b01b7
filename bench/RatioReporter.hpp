#pragma once

// Keeps each benchmark's time per iteration (the median when repeated) so a
// program can print ratios against its limits at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessary_bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[name] = run.GetAdjustedRealTime();
                medians.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !medians.count(name)) {
                times[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const char* what, const std::string& ours, const std::string& limit, double goal,
                    std::FILE* out = stdout) const {
        const auto a = times.find(ours);
        const auto b = times.find(limit);
        if (a == times.end() || b == times.end() || b->second <= 0) return;
        const double ratio = a->second / b->second;
        std::fprintf(out, "%-44s %.3fx  (goal <= %gx)%s\n", what, ratio, goal, ratio <= goal ? "" : "  OVER");
    }

    std::map<std::string, double> times;
    std::set<std::string> medians;
};

// The machine is shared with builds: repeat each benchmark, interleave the
// repetitions so a change of load hits both sides of a ratio, and compare
// medians. Options given on the command line come later and win. False when
// the command line has options benchmark does not know.
inline bool initialize(int argc, char** argv) {
    static std::vector<std::string> defaults = {"--benchmark_repetitions=7",
                                                "--benchmark_enable_random_interleaving=true",
                                                "--benchmark_report_aggregates_only=true"};
    std::vector<char*> args(argv, argv + argc);
    for (std::size_t i = 0; i < defaults.size(); ++i) args.insert(args.begin() + 1 + static_cast<long>(i), defaults[i].data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace tessary_bench

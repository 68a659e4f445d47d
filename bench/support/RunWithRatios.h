#pragma once

// The end of a benchmark program that reports ratios: run the benchmarks the command line
// selects through the program's reporter, which keeps the figures it needs, then print the
// ratios measured in that one run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// A console reporter that keeps each benchmark's time per iteration in milliseconds, by
// "function/args", for ratios printed after the table: the median where repetitions ran,
// else the run itself.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            const double unit = 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            real_[name] = run.GetAdjustedRealTime() * unit;
            cpu_[name] = run.GetAdjustedCPUTime() * unit;
        }
    }

protected:
    // 0 when the benchmark did not run or failed.
    double RealMs(const std::string& name) const { return Get(real_, name); }
    double CpuMs(const std::string& name) const { return Get(cpu_, name); }

private:
    static double Get(const std::map<std::string, double>& times, const std::string& name) {
        const auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> real_;
    std::map<std::string, double> cpu_;
};

template <class Reporter>
int RunWithRatios(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport

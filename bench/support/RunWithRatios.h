#pragma once

// The end of a benchmark program that reports ratios: run the benchmarks the command line
// selects through the program's reporter, which keeps the figures it needs, then print the
// ratios measured in that one run.

#include <benchmark/benchmark.h>

namespace benchsupport {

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

/*
 * Runs the registered benchmarks; a build unfit for timing or an unknown argument exits with 1
 * first.
 */
#include <benchmark/benchmark.h>

#include "BuildCheck.hpp"

int main(int argc, char** argv) {
    if (!zorvimate::bench::releaseBuildOrSay()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

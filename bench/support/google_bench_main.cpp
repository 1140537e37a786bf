/*
 * Gives each Google Benchmark program a main that puts the shared defaults (7 repetitions, random
 * interleaving, aggregates only) ahead of the caller's flags, runs every registered benchmark and
 * then prints the load average; withRange adds the lowest and highest repetition as extra
 * statistics.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_runs.h"
#include "google_bench.h"

namespace bench {

void withRange(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", [](const std::vector<double>& v) {
         // An empty list of repetitions yields 0 instead of dereferencing an end iterator.
         return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
     })->ComputeStatistics("max", [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    });
}

}  // namespace bench

int main(int argc, char** argv) {
    // Defaults before the caller's flags, which come later and win. The
    // library prints the load average itself, before the runs.
    std::string defaults[] = {"--benchmark_repetitions=7",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true"};
    // The defaults array lives until main returns, so the char pointers taken from its strings
    // stay valid through Initialize.
    std::vector<char*> args{argv[0]};
    for (std::string& d : defaults) args.push_back(d.data());
    args.insert(args.end(), argv + 1, argv + argc);
    // count leaves out the trailing null that keeps args terminated like argv; Initialize removes
    // the flags it recognises and lowers count.
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("load after: %s\n", bench::loadAverage().c_str());
    return 0;
}

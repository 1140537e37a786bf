// What the Google Benchmark programs here share: their main (7 repetitions
// of each benchmark, in random order across the benchmarks, reported as
// aggregates, the load average after) and the range of a benchmark's
// repetitions beside the library's median.
#pragma once

#include <benchmark/benchmark.h>

namespace bench {

// ->Apply(bench::withRange): the lowest and highest repetition ("min", "max").
void withRange(benchmark::internal::Benchmark* b);

}  // namespace bench

// Mutated and crafted fio reports: the bandwidth reader never throws, and
// answers either nothing or a finite, non-negative figure. Fixed seeds.
#include <gtest/gtest.h>

#include <cmath>

#include "byte_mutator.h"
#include "device/speedtest/fio_adapter.h"

namespace sealcore {

namespace {

// A note line comes before the JSON, as fio prints it, so the reader must skip it. The read side
// has error 0 and a nonzero bw_bytes, so the unmutated report yields a figure.
const char* const kReport = R"(fio: note: both iodepth >= 1 and synchronous I/O engine are selected
{
  "fio version" : "fio-3.33",
  "timestamp" : 1700000000,
  "global options" : { "direct" : "1", "bs" : "1M" },
  "jobs" : [
    {
      "jobname" : "SeqRead[Q8T1]",
      "groupid" : 0,
      "error" : 0,
      "read" : { "io_bytes" : 1048576000, "bw_bytes" : 1047527424, "iops" : 999.0,
                 "clat_ns" : { "min" : 1, "max" : 2, "percentile" : { "99.000000" : 3 } } },
      "write" : { "io_bytes" : 0, "bw_bytes" : 0, "iops" : 0.0 }
    }
  ],
  "disk_util" : [ { "name" : "sdb", "util" : 99.5 } ]
})";

// Checks both the read and write directions. Having no figure is acceptable, but a figure that is
// present must be finite and not negative.
void expectSane(const std::string& report) {
    for (bool write : {false, true}) {
        std::optional<double> mbps;
        ASSERT_NO_THROW(mbps = FioBandwidth(report, write));
        if (mbps) {
            EXPECT_TRUE(std::isfinite(*mbps));
            EXPECT_GE(*mbps, 0.0);
        }
    }
}

TEST(FioReportMutations, NeverThrowsAndGivesAFiniteFigure) {
    ASSERT_TRUE(FioBandwidth(kReport, false));
    // Each seed from 1 to 2500 gives a repeatable mutation, and SCOPED_TRACE names the seed of any
    // failure.
    for (uint64_t seed = 1; seed <= 2500; ++seed) {
        mutate::Rng rng(seed);
        const std::string report = mutate::mutateText(rng, kReport, 8 * 1024);
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_NO_FATAL_FAILURE(expectSane(report));
    }
}

TEST(FioReportRegressions, CraftedReports) {
    // 5000 opening brackets, used both closed and left open.
    const std::string open = std::string(5000, '[');
    struct Case {
        const char* what;
        std::string report;
        bool measured;
    };
    // measured says whether a figure is expected. Error codes that are not whole or do not fit an
    // int make the report unmeasured. 1e999 overflows a double and is rejected. The largest 64-bit
    // integer still gives a finite figure, and 0.0 counts as error zero.
    const Case cases[] = {
        {"nesting deeper than the reader's limit",
         R"({"jobs" : [ { "read" : { "bw_bytes" : 1 }, "x" : )" + open + std::string(5000, ']') +
             "}]}",
         false},
        {"nesting left open", "{" + open, false},
        {"an error code beyond int", R"({"jobs":[{"error":5000000000,"read":{"bw_bytes":1}}]})",
         false},
        {"an error code as a huge real", R"({"jobs":[{"error":1e300,"read":{"bw_bytes":1}}]})",
         false},
        {"an error code below int", R"({"jobs":[{"error":-3000000000,"read":{"bw_bytes":1}}]})",
         false},
        {"a fractional error code", R"({"jobs":[{"error":0.5,"read":{"bw_bytes":1}}]})", false},
        {"bandwidth beyond a double", R"({"jobs":[{"error":0,"read":{"bw_bytes":1e999}}]})", false},
        {"bandwidth as a huge integer",
         R"({"jobs":[{"error":0,"read":{"bw_bytes":18446744073709551615}}]})", true},
        {"error zero as a real", R"({"jobs":[{"error":0.0,"read":{"bw_bytes":2000000}}]})", true},
    };
    for (const Case& c : cases) {
        std::optional<double> mbps;
        ASSERT_NO_THROW(mbps = FioBandwidth(c.report, false)) << c.what;
        EXPECT_EQ(mbps.has_value(), c.measured) << c.what;
        if (mbps) {
            EXPECT_TRUE(std::isfinite(*mbps)) << c.what;
        }
    }
}

}  // namespace

}  // namespace sealcore

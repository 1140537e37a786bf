/*
 * Turns one speed-test run into an fio command line, runs fio under a time limit and reads the
 * bandwidth from its JSON report. FioArguments builds the arguments from a SpeedRun, FindOnPath
 * finds the program when none is given, and Measure starts fio with the run's descriptor passed
 * and takes MB/s from the report through FioBandwidth. Failing to start, a time-out, a nonzero
 * exit or a report without a usable figure each end as a failed Result instead of a value.
 */
#include "fio_adapter.h"

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "device/report/device_failure.h"
#include "device/report/device_result.h"
#include "platform/process.h"

namespace sealcore {

namespace fs = std::filesystem;

namespace {

const char* AccessOf(SpeedPattern p) {
    switch (p) {
        case SpeedPattern::SequentialRead:
            return "read";
        case SpeedPattern::SequentialWrite:
            return "write";
        case SpeedPattern::RandomRead4K:
            return "randread";
        case SpeedPattern::RandomWrite4K:
            return "randwrite";
    }
    // Reached only by a value outside the four enumerators, which is then measured as a sequential
    // read.
    return "read";
}

bool Writes(SpeedPattern p) {
    return p == SpeedPattern::SequentialWrite || p == SpeedPattern::RandomWrite4K;
}

bool Sequential(SpeedPattern p) {
    return p == SpeedPattern::SequentialRead || p == SpeedPattern::SequentialWrite;
}

}  // namespace

// Puts a backslash before every colon, so "/mnt/a:b" becomes "/mnt/a\:b" and fio keeps the colon
// inside the one file name.
std::string FioFileName(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ':') out += '\\';
        out += c;
    }
    return out;
}

// With a descriptor, fio opens the held test file through its own /proc/self/fd entry of the
// passed number, not through the name; sequential patterns use 1 MiB blocks, random ones 4 KiB,
// and the run length goes in milliseconds with an "ms" suffix.
std::vector<std::string> FioArguments(const fs::path& program, const SpeedRun& run) {
    return {
        program.string(),
        "--name=" + (run.title.empty() ? std::string("speed") : run.title),
        "--filename=" +
            (run.descriptor >= 0
                 ? "/proc/self/fd/" + std::to_string(platform::process::kPassedDescriptor)
                 : FioFileName(run.file.string())),
        "--size=" + std::to_string(run.fileBytes),
        std::string("--rw=") + AccessOf(run.pattern),
        Sequential(run.pattern) ? "--bs=1M" : "--bs=4K",
        "--iodepth=" + std::to_string(run.queueDepth),
        "--numjobs=" + std::to_string(run.threads),
        "--ioengine=libaio",
        "--direct=1",
        "--time_based",
        "--runtime=" + std::to_string(run.duration.count()) + "ms",
        "--ramp_time=0",
        "--group_reporting",
        "--output-format=json",
    };
}

// Reads only jobs[0] and its read or write side; a bw_bytes of 250000000 gives 250.0 MB/s (decimal
// megabytes), while a missing, non-numeric or negative figure or a nonzero job error gives no
// value.
std::optional<double> FioBandwidth(const std::string& report, bool write) {
    // fio may put notes of its own before the report.
    const size_t start = report.find('{');
    if (start == std::string::npos) return std::nullopt;
    const platform::Result<Json::Value> parsed = ParseJsonText(report.substr(start));
    if (!parsed || !parsed.value.isObject()) return std::nullopt;
    const Json::Value& root = parsed.value;
    const Json::Value& jobs = root["jobs"];
    if (!jobs.isArray() || jobs.empty() || !jobs[0].isObject()) return std::nullopt;
    const Json::Value& job = jobs[0];
    // As a double: asInt() throws on numbers outside int.
    if (job.isMember("error") && job["error"].isNumeric() && job["error"].asDouble() != 0)
        return std::nullopt;
    const Json::Value& side = job[write ? "write" : "read"];
    if (!side.isObject() || !side["bw_bytes"].isNumeric()) return std::nullopt;
    const double bytesPerSecond = side["bw_bytes"].asDouble();
    if (bytesPerSecond < 0) return std::nullopt;
    return bytesPerSecond / 1e6;
}

// Splits PATH at colons, falling back to a fixed list when PATH is unset, and returns the first
// regular file, links followed, with any execute bit; an empty path when none qualifies.
fs::path FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::istringstream parts(folders);
    std::string folder;
    while (std::getline(parts, folder, ':')) {
        if (folder.empty()) continue;  // the working folder is never searched
        const fs::path candidate = fs::path(folder) / name;
        std::error_code ec;
        const auto status = fs::status(candidate, ec);
        if (ec || !fs::is_regular_file(status)) continue;
        using fs::perms;
        if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
            perms::none)
            return candidate;
    }
    return {};
}

// An empty program path means searching PATH for fio; if that finds nothing too, every Measure
// fails with ENOENT.
FioProgram::FioProgram(fs::path program)
    : program_(program.empty() ? FindOnPath("fio") : std::move(program)) {}

platform::Result<double> FioProgram::Measure(const SpeedRun& run) {
    using Measured = platform::Result<double>;
    if (program_.empty()) return Measured::failure(ENOENT);
    // The limit is the run's length plus kGrace, so a 5000 ms run is given 5000 ms plus the grace
    // before fio is ended.
    const auto timeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(run.duration + kGrace);
    platform::process::StartOptions options;
    options.passDescriptor = run.descriptor;
    // fio ends with the test that started it, its program killed included.
    // On SIGTERM fio ends its jobs; they run as processes in sessions of
    // their own, which a SIGKILL of fio would leave writing on.
    options.endSignal = SIGTERM;
    const auto r = platform::process::capture(FioArguments(program_, run), timeout, options, false);
    // A time-out is reported as ETIMEDOUT and any other failed start or exit as EIO, both with
    // fio's exit code in the message.
    if (!r.started || r.timedOut || r.exitCode != 0) {
        return Measured::failure(DeviceFailure(r.timedOut ? ETIMEDOUT : EIO,
                                               "Error: %s ended with %d%s", program_.c_str(),
                                               r.exitCode, r.timedOut ? " (time-out)" : ""));
    }
    const auto mbps = FioBandwidth(r.output, Writes(run.pattern));
    if (!mbps) return Measured::failure(EBADMSG);
    return Measured::of(*mbps);
}

}  // namespace sealcore

#include "disk_mark.h"

#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "device/format/format_disk.h"
#include "device/report/device_failure.h"
#include "device/report/device_result.h"
#include "device/report/text_format.h"
#include "device/transport/device_sleep.h"

namespace sealcore {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr size_t kWriteBufferBytes = 1 << 20;
constexpr int kTries = 3;

// A millisecond count for unique names, as the system's tick counter gave.
uint32_t TickCount() {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

struct TestPlan {
    const char* title;
    SpeedPattern pattern;
    int SpeedTestSettings::*queueDepth;
    int SpeedTestSettings::*threads;
    double DiskMarkResults::*slot;
};

const TestPlan& PlanOf(int test) {
    static const TestPlan plans[] = {
        {"SeqRead[Q%dT%d]", SpeedPattern::SequentialRead, &SpeedTestSettings::seqReadQueueDepth,
         &SpeedTestSettings::seqReadThreads, &DiskMarkResults::seqRead},
        {"SeqWrite[Q%dT%d]", SpeedPattern::SequentialWrite, &SpeedTestSettings::seqWriteQueueDepth,
         &SpeedTestSettings::seqWriteThreads, &DiskMarkResults::seqWrite},
        {"4Kib1Read[Q%dT%d]", SpeedPattern::RandomRead4K, &SpeedTestSettings::randReadQueueDepth,
         &SpeedTestSettings::randReadThreads, &DiskMarkResults::randRead},
        {"4Kib1Write[Q%dT%d]", SpeedPattern::RandomWrite4K, &SpeedTestSettings::randWriteQueueDepth,
         &SpeedTestSettings::randWriteThreads, &DiskMarkResults::randWrite},
    };
    return plans[test - 2];
}

}  // namespace

bool SpeedTestSettingsUsable(const SpeedTestSettings& s, bool warmUp) {
    const auto within = [](int value, int most) { return value >= 1 && value <= most; };
    for (int test = 2; test <= 5; ++test) {
        const TestPlan& plan = PlanOf(test);
        if (!within(s.*plan.queueDepth, kSpeedTestMaxQueueDepth) ||
            !within(s.*plan.threads, kSpeedTestMaxThreads))
            return false;
    }
    return s.runs >= (warmUp ? 2 : 1) && s.sizeIndex >= 0 && s.sizeIndex < kSpeedTestSizeCount;
}

DiskMark::DiskMark()
    : log_(FormatLog),
      program_(std::make_unique<FioProgram>()),
      sleep_([](std::chrono::milliseconds d) { DeviceSleep(d); }),
      space_([](const std::string& root) { return platform::fileSystemSpace(root); }) {}

std::string SpeedTestAnswer(int code, int failedRuns) {
    Json::Value root(Json::objectValue);
    root["ErrorCode"] = code;
    if (failedRuns > 0) root["FailedRuns"] = failedRuns;
    return StyledJson(root);
}

OperationProgress SpeedTestReports(const DiskMark& mark, SpeedTestCallback callback) {
    if (!callback) return {};
    return [&mark, callback = std::move(callback)](const ProgressStep&) {
        callback(mark.Results(), mark.RunProgress());
    };
}

void DiskMark::SetParameters(int kind, const std::string& root, const SpeedTestSettings& settings,
                             OperationProgress progress, int identifier) {
    kind_ = kind;
    root_ = root;
    if (!root_.empty() && root_.back() != '/') root_ += '/';
    settings_ = settings;
    progress_ = std::move(progress);
    identifier_ = identifier;
    // Armed earlier: a Stop since then must not be undone.
    if (!armed_) Arm();
}

void DiskMark::Arm() {
    resultCode_ = kDeviceOk;
    state_ = 0;
    running_ = true;
    armed_ = true;
}

void DiskMark::Release() {
    if (!armed_) return;
    armed_ = false;
    running_ = false;
}

void DiskMark::Start() {
    std::thread worker([this] { Run(); });
    worker.join();
}

bool DiskMark::Fail(int code, std::string message) {
    int expected = kDeviceOk;
    resultCode_.compare_exchange_strong(expected, code);
    if (!message.empty()) {
        message_ = std::move(message);
        log_("%s", message_.c_str());
    }
    return false;
}

platform::Status DiskMark::Outcome() const {
    const int code = resultCode_.load();
    if (code == kDeviceOk) return platform::Status::success();
    return platform::Status::failure(code, message_);
}

void DiskMark::Run() {
    state_ = 0;
    failedRuns_ = 0;
    countedRuns_ = 0;
    lastRunFailure_.clear();
    // An unusable plan would divide by zero, index past the size table, or
    // have every run refused by the program.
    if (!SpeedTestSettingsUsable(settings_, warmUp_)) {
        Fail(kParameterRefused,
             FormatToString("InitSpeedTest():settings out of range (runs %d, size index %d, "
                            "queue depths %d %d %d %d, threads %d %d %d %d).",
                            settings_.runs, settings_.sizeIndex, settings_.seqReadQueueDepth,
                            settings_.seqWriteQueueDepth, settings_.randReadQueueDepth,
                            settings_.randWriteQueueDepth, settings_.seqReadThreads,
                            settings_.seqWriteThreads, settings_.randReadThreads,
                            settings_.randWriteThreads));
    } else if (running_ && InitTest()) {
        bool ended = true;
        for (int test = 2; test <= 5 && ended; ++test) {
            ended = DiskSpd(test);
            for (int s = 0; ended && s < settings_.pauseSeconds && running_; ++s) sleep_(1000ms);
        }
        if (ended) JudgeRuns();
    }
    Cleanup();
}

bool DiskMark::TestFileReadable() const {
    auto file = platform::UnbufferedFile::openRead(testFile_);
    if (!file) return false;
    platform::AlignedBuffer block(platform::AlignedBuffer::kAlignment);
    return block.data() && (*file.value).readAt(0, block.data(), block.size()).error == 0;
}

void DiskMark::JudgeRuns() {
    const int failed = failedRuns_.load();
    if (failed == 0) return;
    if (countedRuns_ > 0) {
        log_("%d: DiskMark->%d of %d runs failed, their tests count them 0\n", Id(), failed,
             settings_.runs * 4);
        return;
    }
    // Nothing measured: the figures would pass zeros off as results.
    if (!TestFileReadable()) {
        Fail(kOpenDriveFailed, FormatToString("DiskSpd():%s cannot be read any more, no run "
                                              "measured anything.",
                                              testFile_.c_str()));
        return;
    }
    Fail(kSpeedProgramMissing,
         FormatToString("DiskSpd():no run of %s measured anything, the last: %s",
                        program_->Path().c_str(), lastRunFailure_.c_str()));
}

bool DiskMark::InitTest() {
    log_("%d: DiskMark->InitTest start...\n", Id());
    const fs::path program = program_ ? program_->Path() : fs::path();
    if (program.empty()) {
        return Fail(kSpeedProgramMissing,
                    FormatToString("InitSpeedTest():%s is not exist.", "fio"));
    }
    results_ = DiskMarkResults{};
    runProgress_ = DiskMarkProgress{};
    // Only an absolute root: a test file must never land in the working folder.
    if (root_.empty() || root_.front() != '/') {
        return Fail(kOpenDriveFailed, FormatToString("InitSpeedTest():Create %s error, errmsg:%s",
                                                     root_.c_str(), std::strerror(ENOENT)));
    }
    workFolder_ = FormatToString("%sCrystalDiskMark%08X", root_.c_str(), TickCount());
    std::error_code ec;
    folderCreated_ = fs::create_directory(workFolder_, ec);
    testFile_ = FormatToString("%s/CrystalDiskMark%08X.tmp", workFolder_.c_str(), TickCount());

    testMiB_ = uint64_t(kSpeedTestSizes[settings_.sizeIndex]);
    auto space = space_(root_);
    const uint64_t freeMiB = space ? space.value.availableBytes >> 20 : 0;
    if (testMiB_ > freeMiB) {
        return Fail(kSpeedNoSpace,
                    FormatToString("InitSpeedTest():Free Space(%dMiB) on %s is less then Test "
                                   "size(%lldMiB).",
                                   int(freeMiB), root_.c_str(), static_cast<long long>(testMiB_)));
    }

    auto created = platform::UnbufferedFile::createNew(testFile_);
    if (!created) {
        return Fail(kOpenDriveFailed,
                    FormatToString("InitSpeedTest():Create %s error, errmsg:%s", testFile_.c_str(),
                                   std::strerror(created.status.error)));
    }
    fileCreated_ = true;
    auto& file = *created.value;

    platform::AlignedBuffer buffer(kWriteBufferBytes);
    if (!buffer.data()) {
        file.close();
        return Fail(kSpeedBufferFailed, FormatToString("InitSpeedTest():VirtualAlloc90 failed. "
                                                       "errmsg:%s",
                                                       std::strerror(ENOMEM)));
    }
    std::mt19937 random(TickCount());
    for (size_t i = 0; i < kWriteBufferBytes; i += 4) {
        const uint32_t r = random();
        std::memcpy(buffer.data() + i, &r, 4);
    }

    bool written = true;
    for (uint64_t i = 0; i < testMiB_; ++i) {
        if (!running_) {
            file.close();
            return Fail(kStoppedByUser, {});
        }
        const auto w = file.write(buffer.data(), kWriteBufferBytes);
        if (w.error != 0 || w.bytes != kWriteBufferBytes) {
            written = false;
            Fail(kSpeedWriteFailed,
                 FormatToString("InitSpeedTest():WriteFile %s error, errmsg:%s", testFile_.c_str(),
                                std::strerror(w.error ? w.error : ENOSPC)));
            break;
        }
    }
    if (auto s = file.close(); !s && written) {
        written = false;
        Fail(kSpeedWriteFailed, FormatToString("InitSpeedTest():WriteFile %s error, errmsg:%s",
                                               testFile_.c_str(), std::strerror(s.error)));
    }
    log_("%d: DiskMark->InitTest end(bRet=%d)...\n", Id(), written ? 1 : 0);
    return written;
}

bool DiskMark::DiskSpd(int test) {
    log_("%d:DiskMark->DiskSpd start(cmd=%d)...\n", Id(), test);
    const TestPlan& plan = PlanOf(test);
    const int q = settings_.*plan.queueDepth;
    const int t = settings_.*plan.threads;
    const std::string title = FormatToString(plan.title, q, t);
    const int runs = settings_.runs;

    double best = 0;
    runningBest_ = 0;
    for (int i = 0; i < runs && running_; ++i) {
        SpeedRun run;
        run.pattern = plan.pattern;
        run.title = i == 0 ? title : FormatToString("%s[%d/%d]", title.c_str(), i, runs - 1);
        run.queueDepth = q;
        run.threads = t;
        run.duration = runLength_;
        run.file = testFile_;
        run.fileBytes = testMiB_ << 20;
        // Thousandths of MB/s, cut, as the runs always reported them; a run
        // the program failed counts 0 and the series goes on, counted.
        const platform::Result<double> measured = program_->Measure(run);
        const bool counts = i >= 1 || !warmUp_;  // a warm-up never counts
        if (measured) {
            if (counts) ++countedRuns_;
        } else {
            ++failedRuns_;
            lastRunFailure_ = measured.status.message.empty()
                                  ? std::string(std::strerror(measured.status.error))
                                  : measured.status.message;
            log_("%d:DiskMark->DiskSpd run failed(cmd=%d, run %d): %s\n", Id(), test, i,
                 lastRunFailure_.c_str());
            TraceFailure(measured.status);
        }
        const double value = double(int64_t(measured.value * 1000)) / 1000.0;
        if (counts && value > best) best = value;
        results_.*plan.slot = best;
        runningBest_ = float(best);
        runProgress_.lastValue = value;
        runProgress_.test = test;
        runProgress_.total = 100;
        runProgress_.percent = warmUp_ ? ((test - 2) * (runs - 1) + i) * 100 / ((runs - 1) * 4)
                                       : ((test - 2) * runs + i + 1) * 100 / (runs * 4);
        ReportProgress(progress_, {runProgress_.total, runProgress_.percent});
    }
    if (!running_) {
        log_("%d:DiskMark->DiskSpd end stop(cmd=%d)...\n", Id(), test);
        return false;
    }
    runningBest_ = 0;
    return true;
}

void DiskMark::Cleanup() {
    std::error_code ec;
    if (fileCreated_) {
        for (int t = 0; t < kTries && !fs::remove(testFile_, ec) && fs::exists(testFile_, ec);
             ++t) {
        }
        fileCreated_ = false;
    }
    if (folderCreated_) {
        // Only the folder this test made, and only when it is empty.
        for (int t = 0; t < kTries && !fs::remove(workFolder_, ec) && fs::exists(workFolder_, ec);
             ++t) {
        }
        folderCreated_ = false;
    }
    running_ = false;
    armed_ = false;
    state_ = 1;
}

}  // namespace sealcore

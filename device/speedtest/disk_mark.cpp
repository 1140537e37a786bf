#include "disk_mark.h"

#include <algorithm>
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
// Names the work folder may take, one after another, when earlier ones are
// held by entries of someone else's.
constexpr int kFolderNames = 16;

constexpr char kTestNamePrefix[] = "CrystalDiskMark";

// The prefix, eight upper-case hex digits (a millisecond count) and suffix:
// the names a test gives its work folder ("") and its test file (".tmp").
bool IsTestName(const std::string& name, const std::string& suffix) {
    const size_t prefix = sizeof kTestNamePrefix - 1;
    if (name.size() != prefix + 8 + suffix.size() ||
        name.compare(0, prefix, kTestNamePrefix) != 0 ||
        name.compare(prefix + 8, std::string::npos, suffix) != 0)
        return false;
    return std::all_of(name.begin() + prefix, name.begin() + prefix + 8,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Ours and owner-only, as a test makes its folder and file.
bool MadeLikeATest(const platform::EntryStat& entry) {
    return entry.ownedByUs && (entry.mode & 077) == 0;
}

// Removes the work folder name that an earlier test left (its program ended
// in the middle of it) when it can be nothing else: a folder of ours, no
// link, owner-only, empty or holding only its test file, a regular file of
// ours, owner-only, with no other name. Anything else stays as it is. The
// caller holds the drive's claim: no test of the suite runs there meanwhile.
void RemoveEarlierWorkFolder(const platform::Folder& root, const std::string& name) {
    platform::Folder work;
    platform::EntryStat folder;
    if (root.openChild(name, false, work) != 0 || work.statSelf(folder) != 0 ||
        !MadeLikeATest(folder))
        return;
    std::vector<platform::FolderEntry> entries;
    if (work.list(entries) != 0 || entries.size() > 1) return;
    if (!entries.empty()) {
        const std::string& file = entries.front().name;
        platform::EntryStat test;
        if (!IsTestName(file, ".tmp") || work.statChild(file, false, test) != 0 ||
            test.kind != platform::EntryKind::RegularFile || test.links != 1 ||
            !MadeLikeATest(test) || work.removeChild(file) != 0)
            return;
    }
    // The name may hold another folder by now: that one stays.
    if (root.holds(name, platform::EntryKind::Directory, {folder.device, folder.inode}))
        root.removeEmptyChildFolder(name);
}

void RemoveEarlierWorkFolders(const platform::Folder& root) {
    std::vector<platform::FolderEntry> entries;
    if (root.list(entries) != 0) return;
    for (const auto& entry : entries) {
        if (IsTestName(entry.name, "")) RemoveEarlierWorkFolder(root, entry.name);
    }
}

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
        const int depth = s.*plan.queueDepth;
        const int threads = s.*plan.threads;
        if (!within(depth, kSpeedTestMaxQueueDepth) || !within(threads, kSpeedTestMaxThreads))
            return false;
        const int64_t slots = int64_t(depth) * threads;
        const bool sequential = plan.pattern == SpeedPattern::SequentialRead ||
                                plan.pattern == SpeedPattern::SequentialWrite;
        if (slots > kSpeedTestMaxQueuedTransfers ||
            (sequential && slots > kSpeedTestMaxSequentialBufferMiB))
            return false;
    }
    return s.runs >= (warmUp ? 2 : 1) && s.sizeIndex >= 0 && s.sizeIndex < kSpeedTestSizeCount;
}

DiskMark::DiskMark()
    : log_(FormatLog),
      program_(std::make_unique<FioProgram>()),
      sleep_([](std::chrono::milliseconds d) { DeviceSleep(d); }),
      space_([](const platform::Folder& folder) { return platform::fileSystemSpace(folder); }),
      tick_(TickCount) {}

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
    for (int& measured : measuredRuns_) measured = 0;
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
    if (!file_) return false;
    platform::AlignedBuffer block(platform::AlignedBuffer::kAlignment);
    return block.data() && file_->readAt(0, block.data(), block.size()).error == 0;
}

void DiskMark::JudgeRuns() {
    const int failed = failedRuns_.load();
    if (failed == 0) return;
    // A series that measured nothing would pass zeros off as results.
    const bool readable = TestFileReadable();
    bool anyEmpty = false;
    for (int test = 2; test <= 5; ++test) {
        if (measuredRuns_[test - 2] > 0) continue;
        anyEmpty = true;
        const TestPlan& plan = PlanOf(test);
        const std::string title =
            FormatToString(plan.title, settings_.*plan.queueDepth, settings_.*plan.threads);
        if (!readable) {
            Fail(kOpenDriveFailed, FormatToString("DiskSpd():%s cannot be read any more, %s "
                                                  "measured nothing.",
                                                  testFile_.c_str(), title.c_str()));
        } else {
            const bool writes = plan.pattern == SpeedPattern::SequentialWrite ||
                                plan.pattern == SpeedPattern::RandomWrite4K;
            Fail(writes ? kSpeedWriteFailed : kSpeedProgramMissing,
                 FormatToString("DiskSpd():no run of %s by %s measured anything, the last: %s",
                                title.c_str(), program_->Path().c_str(), lastRunFailure_.c_str()));
        }
    }
    if (!anyEmpty) {
        log_("%d: DiskMark->%d of %lld runs failed, their tests count them 0\n", Id(), failed,
             static_cast<long long>(settings_.runs) * 4);
    }
}

bool DiskMark::MakeWorkFolder() {
    const int opened = platform::Folder::openWithoutLinks(root_, rootFolder_);
    if (opened != 0) {
        return Fail(kOpenDriveFailed, FormatToString("InitSpeedTest():Create %s error, errmsg:%s",
                                                     root_.c_str(), std::strerror(opened)));
    }
    // A test file an earlier test left would take the space of this one's.
    RemoveEarlierWorkFolders(rootFolder_);
    // Made here or not at all: whatever holds a name already, a link to
    // somewhere else included, is passed over for the next.
    const uint32_t first = tick_();
    int made = EEXIST;
    for (int n = 0; n < kFolderNames && made == EEXIST; ++n) {
        workName_ = FormatToString("%s%08X", kTestNamePrefix, first + uint32_t(n));
        made = rootFolder_.makeChild(workName_, 0700);
    }
    workFolder_ = root_ + workName_;
    if (made != 0) {
        return Fail(kOpenDriveFailed, FormatToString("InitSpeedTest():Create %s error, errmsg:%s",
                                                     workFolder_.c_str(), std::strerror(made)));
    }
    int held = rootFolder_.openChild(workName_, false, work_);
    if (held == 0) held = work_.identity(workIdentity_);
    if (held != 0) {
        work_ = platform::Folder();
        return Fail(kOpenDriveFailed, FormatToString("InitSpeedTest():Create %s error, errmsg:%s",
                                                     workFolder_.c_str(), std::strerror(held)));
    }
    return true;
}

bool DiskMark::WorkFolderNamed() const {
    return rootFolder_.holds(workName_, platform::EntryKind::Directory, workIdentity_);
}

bool DiskMark::TestFileNamed() const {
    return work_.holds(fileName_, platform::EntryKind::RegularFile, fileIdentity_);
}

bool DiskMark::StillTheFilesMade(const char* when) {
    if (WorkFolderNamed() && TestFileNamed()) return true;
    return Fail(kOpenDriveFailed,
                FormatToString("%s:%s is no longer the test file made.", when, testFile_.c_str()));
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
    if (!MakeWorkFolder()) return false;
    fileName_ = FormatToString("%s%08X.tmp", kTestNamePrefix, tick_());
    testFile_ = workFolder_ + "/" + fileName_;

    testMiB_ = fileMiB_ ? fileMiB_ : uint64_t(kSpeedTestSizes[settings_.sizeIndex]);
    // The file system the file goes onto, whatever the root's name leads to by now.
    auto space = space_(work_);
    const uint64_t freeMiB = space ? space.value.availableBytes >> 20 : 0;
    if (testMiB_ > freeMiB) {
        return Fail(kSpeedNoSpace,
                    FormatToString("InitSpeedTest():Free Space(%dMiB) on %s is less then Test "
                                   "size(%lldMiB).",
                                   int(freeMiB), root_.c_str(), static_cast<long long>(testMiB_)));
    }

    return MakeTestFile() && FillTestFile() && StillTheFilesMade("InitSpeedTest()");
}

bool DiskMark::MakeTestFile() {
    auto created = platform::UnbufferedFile::createNewIn(work_, fileName_, 0600);
    if (!created) {
        return Fail(kOpenDriveFailed,
                    FormatToString("InitSpeedTest():Create %s error, errmsg:%s", testFile_.c_str(),
                                   std::strerror(created.status.error)));
    }
    file_ = std::move(created.value);
    auto identity = file_->identity();
    if (!identity) {
        return Fail(kOpenDriveFailed,
                    FormatToString("InitSpeedTest():Create %s error, errmsg:%s", testFile_.c_str(),
                                   std::strerror(identity.status.error)));
    }
    fileIdentity_ = identity.value;
    return true;
}

bool DiskMark::FillTestFile() {
    platform::AlignedBuffer buffer(kWriteBufferBytes);
    if (!buffer.data()) {
        return Fail(kSpeedBufferFailed, FormatToString("InitSpeedTest():VirtualAlloc90 failed. "
                                                       "errmsg:%s",
                                                       std::strerror(ENOMEM)));
    }
    std::mt19937 random(tick_());
    for (size_t i = 0; i < kWriteBufferBytes; i += 4) {
        const uint32_t r = random();
        std::memcpy(buffer.data() + i, &r, 4);
    }

    bool written = true;
    for (uint64_t i = 0; i < testMiB_; ++i) {
        if (!running_) return Fail(kStoppedByUser, {});
        const auto w = file_->write(buffer.data(), kWriteBufferBytes);
        if (w.error != 0 || w.bytes != kWriteBufferBytes) {
            written = false;
            Fail(kSpeedWriteFailed,
                 FormatToString("InitSpeedTest():WriteFile %s error, errmsg:%s", testFile_.c_str(),
                                std::strerror(w.error ? w.error : ENOSPC)));
            break;
        }
    }
    if (auto s = file_->sync(); !s && written) {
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
    int& measuredRuns = measuredRuns_[test - 2];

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
        run.descriptor = file_ ? file_->fd() : -1;
        run.fileBytes = testMiB_ << 20;
        // The program reaches the file through the descriptor whatever its
        // name holds; a name swapped meanwhile still ends the test.
        if (!StillTheFilesMade("DiskSpd()")) return false;
        const platform::Result<double> measured = program_->Measure(run);
        // A run the program failed counts 0 and the series goes on, counted.
        const bool counts = i >= 1 || !warmUp_;  // a warm-up never counts
        if (measured) {
            if (counts) ++measuredRuns;
        } else {
            ++failedRuns_;
            lastRunFailure_ = measured.status.message.empty()
                                  ? std::string(std::strerror(measured.status.error))
                                  : measured.status.message;
            log_("%d:DiskMark->DiskSpd run failed(cmd=%d, run %d): %s\n", Id(), test, i,
                 lastRunFailure_.c_str());
            TraceFailure(measured.status);
        }
        // What a run on a file swapped meanwhile measured counts for nothing.
        if (!StillTheFilesMade("DiskSpd()")) return false;
        // Thousandths of MB/s, cut, as the runs always reported them.
        const double value = double(int64_t(measured.value * 1000)) / 1000.0;
        if (counts && value > best) best = value;
        // The series' last run: a series without a measurement tells so.
        const bool empty = i == runs - 1 && measuredRuns == 0;
        results_.*plan.slot = empty ? kSpeedNotMeasured : best;
        runningBest_ = float(best);
        runProgress_.lastValue = value;
        runProgress_.test = test;
        runProgress_.total = 100;
        // In 64 bits: a count of 2^29 runs and more does not fit int here.
        const int64_t done =
            warmUp_ ? int64_t(test - 2) * (runs - 1) + i : int64_t(test - 2) * runs + i + 1;
        const int64_t whole = int64_t(warmUp_ ? runs - 1 : runs) * 4;
        runProgress_.percent = int(done * 100 / whole);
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
    // Only what this test made, by the names it gave them in the folders it
    // holds: a name that holds something else by now is left alone.
    if (file_) {
        file_.reset();
        for (int t = 0; t < kTries && TestFileNamed() && work_.removeChild(fileName_) != 0; ++t) {
        }
    }
    if (work_.fd() >= 0) {
        // Only when it is empty: what someone else put into it stays.
        for (int t = 0;
             t < kTries && WorkFolderNamed() && rootFolder_.removeEmptyChildFolder(workName_) != 0;
             ++t) {
        }
        work_ = platform::Folder();
    }
    rootFolder_ = platform::Folder();
    running_ = false;
    armed_ = false;
    state_ = 1;
}

}  // namespace sealcore

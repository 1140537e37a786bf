#include "operations/disk_mark.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <map>
#include <mutex>

#include "device/report/debug_print.h"
#include "device/speedtest/disk_mark.h"

namespace glimora {
namespace {

struct Figures {
    double results[4] = {};
    SpeedTestLiveBlock live{0, 0, 100, 0};
};

// The figures of the tests that exist, by id: a caller holds an id, never a
// pointer into a test, so a test that is gone is simply not found.
class FigureTable {
  public:
    int Add() {
        std::lock_guard<std::mutex> lock(mutex_);
        do {
            next_ = next_ == INT_MAX ? 1 : next_ + 1;
        } while (figures_.count(next_));
        figures_[next_] = Figures{};
        return next_;
    }
    void Remove(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        figures_.erase(id);
    }
    void Set(int id, const Figures& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        figures_[id] = f;
    }
    bool Get(int id, Figures& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = figures_.find(id);
        if (it == figures_.end()) return false;
        f = it->second;
        return true;
    }

  private:
    std::mutex mutex_;
    std::map<int, Figures> figures_;
    int next_ = 0;
};

FigureTable& Table() {
    static FigureTable* table = new FigureTable;  // never destroyed: ids are asked for until exit
    return *table;
}

}  // namespace

// The speed test's lines go to the debug output, as every debug line of this
// library does: the caller's standard output stays its own.
DiskMark::DiskMark() : mark_(std::make_unique<sealcore::DiskMark>()), id_(Table().Add()) {
    mark_->SetLineWriter(sealcore::DebugPrint);
}

DiskMark::~DiskMark() {
    mark_.reset();  // its thread has ended: no run reports any more
    Table().Remove(id_);
}

bool DiskMark::ResultsOf(int id, double results[4]) {
    Figures f;
    if (!results || !Table().Get(id, f)) return false;
    std::copy(std::begin(f.results), std::end(f.results), results);
    return true;
}

bool DiskMark::LiveBlockOf(int id, SpeedTestLiveBlock& live) {
    Figures f;
    if (!Table().Get(id, f)) return false;
    live = f.live;
    return true;
}

void DiskMark::SetParameters(int kind, const std::string& root, const SpeedTestSettings& settings,
                             ProgressCallback progress, int tableIndex) {
    progress_ = std::move(progress);
    sealcore::SpeedTestSettings plan;
    plan.pauseSeconds = settings.pauseSeconds;
    plan.seqReadQueueDepth = settings.seqReadQueueDepth;
    plan.seqReadThreads = settings.seqReadThreads;
    plan.seqWriteQueueDepth = settings.seqWriteQueueDepth;
    plan.seqWriteThreads = settings.seqWriteThreads;
    plan.randReadQueueDepth = settings.randReadQueueDepth;
    plan.randReadThreads = settings.randReadThreads;
    plan.randWriteQueueDepth = settings.randWriteQueueDepth;
    plan.randWriteThreads = settings.randWriteThreads;
    // Repetitions 0 to the count, the first a warm-up; with a count of 0 the
    // one run counts. A negative count measures nothing: the plan is refused.
    const int32_t count = settings.repetitions;
    plan.runs = count >= 0 && count < INT32_MAX ? count + 1 : 0;
    const bool warmUp = count != 0;
    mark_->SetWarmUp(warmUp);
    plan.sizeIndex = settings.testSizeIndex;
    plan.drivePath = root;
    // Every run leaves its figures readable; the runs that count reach the
    // callback, with the id that names them: those after a test's warm-up,
    // or a test's only run, so its figures are never out of the caller's reach.
    auto lastTest = std::make_shared<int>(0);
    sealcore::OperationProgress reports = [this, lastTest, warmUp](const sealcore::ProgressStep&) {
        const sealcore::DiskMarkResults& best = mark_->Results();
        const sealcore::DiskMarkProgress& run = mark_->RunProgress();
        Figures f;
        f.results[0] = best.seqRead;
        f.results[1] = best.seqWrite;
        f.results[2] = best.randRead;
        f.results[3] = best.randWrite;
        f.live = {run.lastValue, run.test, run.total, run.percent};
        Table().Set(id_, f);
        if (warmUp && run.test != *lastTest) {
            *lastTest = run.test;
            return;
        }
        if (progress_) progress_(id_, id_);
    };
    mark_->SetParameters(kind, root, plan, std::move(reports), tableIndex);
}

void DiskMark::Start() {
    mark_->Start();
    sealcore::DebugPrint("stop");
}

bool DiskMark::InitTest() {
    return mark_->InitTest();
}

bool DiskMark::DiskSpd(int test) {
    return mark_->DiskSpd(test);
}

void DiskMark::Stop() {
    mark_->Stop();
}

bool DiskMark::IsRunning() const {
    return mark_->IsRunning();
}

int DiskMark::GetState() const {
    return mark_->GetState();
}

int DiskMark::GetResultCode() const {
    return mark_->GetResultCode();
}

int DiskMark::FailedRuns() const {
    return mark_->FailedRuns();
}

std::string DiskMark::GetLastErrorText() const {
    return mark_->LastMessage();
}

void DiskMark::SetProgram(std::unique_ptr<sealcore::SpeedProgram> program) {
    mark_->SetProgram(std::move(program));
}

void DiskMark::SetRunLength(std::chrono::milliseconds length) {
    mark_->SetRunLength(length);
}

void DiskMark::SetSleeper(platform::Sleeper sleeper) {
    mark_->SetSleeper(std::move(sleeper));
}

}  // namespace glimora

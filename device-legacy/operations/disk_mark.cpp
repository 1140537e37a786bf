#include "operations/disk_mark.h"

#include <climits>

#include "device/operations/disk_mark.h"
#include "support/trace_file.h"

namespace glimora {

DiskMark::DiskMark() : mark_(std::make_unique<::DiskMark>()) {}
DiskMark::~DiskMark() = default;

void DiskMark::SetParameters(int kind, const std::string& root, const SpeedTestSettings& settings,
                             ProgressCallback progress, int tableIndex) {
    progress_ = std::move(progress);
    ::SpeedTestSettings plan;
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
    mark_->SetWarmUp(count != 0);
    plan.sizeIndex = settings.testSizeIndex;
    plan.drivePath = root;
    // Only the runs after a test's warm-up reach the callback.
    auto lastTest = std::make_shared<int>(0);
    OperationProgress reports = [this, lastTest](const ProgressStep& step) {
        const int test = mark_->RunProgress().test;
        if (test != *lastTest) {
            *lastTest = test;
            return;
        }
        if (progress_) progress_(step.total, step.done);
    };
    mark_->SetParameters(kind, root, plan, std::move(reports), tableIndex);
}

void DiskMark::Start() {
    mark_->Start();
    DebugPrint("stop");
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

std::string DiskMark::GetLastErrorText() const {
    return mark_->LastMessage();
}

void DiskMark::SetProgram(std::unique_ptr<SpeedProgram> program) {
    mark_->SetProgram(std::move(program));
}

void DiskMark::SetRunLength(std::chrono::milliseconds length) {
    mark_->SetRunLength(length);
}

void DiskMark::SetSleeper(std::function<void(std::chrono::milliseconds)> sleeper) {
    mark_->SetSleeper(std::move(sleeper));
}

}  // namespace glimora

// The lengthy drive commands: erase, surface scan and firmware update, with
// their start, progress and end records.
#include <QJsonDocument>
#include <QJsonObject>

#include "answers/device_answers.h"
#include "base/flag_release.h"
#include "base/plugin_codes.h"
#include "base/plugin_log.h"
#include "base/plugin_settings.h"
#include "device/include/InterfaceClass.h"
#include "object/plugin_zuzu.h"
#include "progress/progress_reporter.h"

namespace {

// What a lengthy operation answered: its "ErrorCode", or a failure when the
// answer is empty or no result at all.
int lengthyCode(const std::string& answer, const char* what) {
    // Any integer code is returned, nonzero ones included. For example, {"ErrorCode":3} gives 3,
    // while "" or a real number gives kUnexpectedAnswer.
    if (std::optional<int> code = strictErrorCodeOf(answer)) return *code;
    logCritical(QString(what) + " answered no result: " + QString::fromStdString(answer));
    return plugincode::kUnexpectedAnswer;
}

}  // namespace

// Checks the parameter count first, then each parameter against its kind in order. Extra
// parameters are ignored. On false, callers return report.code.
bool PluginZUZU::beginLengthy(ProgressReporter& report, const QList<QVariant>& params,
                              std::initializer_list<ParamKind> kinds) {
    if (params.size() < static_cast<int>(kinds.size())) {
        report.refuse(ProcessStatus::InvalidParamNum, plugincode::kTooFewParams);
        return false;
    }
    int i = 0;
    for (const ParamKind& kind : kinds) {
        // i walks the parameters in step with the initializer list.
        if (!hasKind(params[i++], kind)) {
            report.refuse(ProcessStatus::InvalidParamType, plugincode::kWrongParamType);
            return false;
        }
    }
    return true;
}

// Both checks run under selectionMutex, so SetTargetPhysicalDisk cannot change the selection in
// between. For example, when the page asks for drive 2 while targetIndex is 1, the answer is
// kDriveNotFound. device is not checked for null here, so callers check it first.
platform::Status PluginZUZU::checkSelectedDrive(int pageDriveNumber) {
    std::lock_guard<std::mutex> lock(selectionMutex);
    if (targetIndex == -1 || targetSerial.empty()) {
        return platform::Status::failure(
            plugincode::kNoDriveSelected,
            QString("drive %1 refused: no drive is selected").arg(pageDriveNumber).toStdString());
    }
    // Also refuses when the device now targets a different serial than the one stored at
    // selection.
    if (pageDriveNumber != targetIndex || device->getTargetSerialNumber() != targetSerial) {
        return platform::Status::failure(plugincode::kDriveNotFound,
                                         QString("drive %1 refused: the selected drive is %2 (%3)")
                                             .arg(pageDriveNumber)
                                             .arg(targetIndex.load())
                                             .arg(QString::fromStdString(targetSerial))
                                             .toStdString());
    }
    return platform::Status::success();
}

FlagRelease PluginZUZU::markOperationStarted() {
    // The lock keeps this flag change from interleaving with a timer refresh. The returned object
    // is kept for exactly the device call's scope.
    std::lock_guard<std::mutex> lock(deviceMutex);
    autoBackupTicks = 0;
    operationRunning = true;
    return FlagRelease(operationRunning);
}

int PluginZUZU::eraseDisk(QList<QVariant> params) {
    ProgressReporter report(ProcessType::DiskErase, *clock,
                            [this](const PluginProcessData& r) { emitRecord(r); });
    if (!beginLengthy(report, params,
                      {ParamKind::Number(kEraseModes), ParamKind::Number(kDriveNumbers)})) {
        return report.code;
    }
    // These dereferences rely on beginLengthy having checked the same ranges.
    const int mode = *numberOf(params[0], kEraseModes);
    const int drive = *numberOf(params[1], kDriveNumbers);
    logInfo(QString("target erase physical disk:%1 mode:%2").arg(drive).arg(mode));
    report.report(ProcessStatus::ProcessStart, 0, 100, 0);
    // Without a device only the start record goes out.
    if (!device) return report.code;

    // A refusal sends a finish record at 0 that carries the refusal's code.
    if (const platform::Status refused = checkSelectedDrive(drive); !refused) {
        logCritical(QString::fromStdString(refused.message));
        report.code = refused.error;
        report.report(ProcessStatus::ProcessFinished, 0, 100, 0);
        return refused.error;
    }
    // The refresh leaves the drive alone until the final record is out; no lock
    // is held while records go to code that may wait for the GUI thread.
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        eraseRunning = true;
    }
    // Declared outside the inner block, so it lasts until the function returns, after the finish
    // record.
    const FlagRelease eraseEnd(eraseRunning);
    std::string answer;
    {
        const FlagRelease running = markOperationStarted();
        // The library calls back with (total, done), while the report takes them as done, total.
        answer = device->eraseDisk(mode, [&report](int total, int done) {
            report.lastProgress = done;
            report.report(ProcessStatus::ProcessRunning, done, total, 0);
        });
    }
    report.code = lengthyCode(answer, "eraseDisk");
    // The finish record shows 100 even when the erase failed.
    report.report(ProcessStatus::ProcessFinished, 100, 100, 0);
    return report.code;
}

// Has no selected-drive check and scans whatever the device currently targets.
int PluginZUZU::diskScan(QList<QVariant> params) {
    ProgressReporter report(ProcessType::DiskScan, *clock,
                            [this](const PluginProcessData& r) { emitRecord(r); });
    if (!beginLengthy(report, params, {ParamKind::Number(kScanModes)})) return report.code;
    const int mode = *numberOf(params[0], kScanModes);
    logInfo(QString("target scan logical disk mode:%1").arg(mode));
    report.report(ProcessStatus::ProcessStart, 0, 100, 0);
    if (!device) return report.code;

    std::string answer;
    {
        const FlagRelease running = markOperationStarted();
        answer = device->diskScan(mode, [&report](int total, int done, int remainingSeconds) {
            report.lastProgress = done;
            report.report(ProcessStatus::ProcessRunning, done, total, remainingSeconds);
        });
    }
    report.code = lengthyCode(answer, "diskScan");
    if (report.code != 0) {
        // A failed scan finishes at the last reported progress.
        report.report(ProcessStatus::ProcessFinished, report.lastProgress, 100, 0);
        return report.code;
    }

    // Named after the device's current serial and the mode, matching the names
    // getLatestDiskScanTime reads. A failed registry write is only logged, and the scan still
    // succeeds.
    const std::string valueName =
        device->getTargetSerialNumber() + "_diskScan_" + std::to_string(mode);
    if (const platform::Status s =
            writeRegistryValue(valueName, std::to_string(clock->epochMs()), {});
        !s) {
        logCritical(QString("Save DiskScan History Time Fail Code: %1").arg(s.error));
    }
    // A non-object answer gives an empty object in the finish record.
    const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
    report.report(ProcessStatus::ProcessFinished, 100, 100, 0, QVariant(result));
    return report.code;
}

int PluginZUZU::updateFw(QList<QVariant> params) {
    ProgressReporter report(ProcessType::UpgradeFw, *clock,
                            [this](const PluginProcessData& r) { emitRecord(r); });
    if (!beginLengthy(report, params, {ParamKind::Text(), ParamKind::Number(kDriveNumbers)})) {
        return report.code;
    }
    const QString path = params[0].toString();
    const int drive = *numberOf(params[1], kDriveNumbers);
    logInfo(QString("Target Upgrade Physical disk:%1 Fw file:%2").arg(drive).arg(path));
    report.report(ProcessStatus::ProcessStart, 0, 100, 0);
    clock->pause(std::chrono::milliseconds(1000));
    if (!device) return report.code;

    if (const platform::Status refused = checkSelectedDrive(drive); !refused) {
        logCritical(QString::fromStdString(refused.message));
        report.code = refused.error;
        report.report(ProcessStatus::ProcessFinished, 0, 100, 0);
        return refused.error;
    }
    std::string answer;
    {
        const FlagRelease running = markOperationStarted();
        // The library's total is ignored, and progress is reported against a fixed 100.
        answer = device->updateFw(path.toLocal8Bit().toStdString(), [&report](int, int done) {
            report.lastProgress = done;
            report.report(ProcessStatus::ProcessRunning, done, 100, 0);
        });
    }
    report.code = lengthyCode(answer, "updateFw");
    // The finish record shows 100 whatever the code.
    report.report(ProcessStatus::ProcessFinished, 100, 100, 0);
    return report.code;
}

// The progress records of lengthy commands: type and status texts, the
// elapsed-time form, and a record filled by the conventions all commands share.
#pragma once

#include <QString>
#include <QVariant>
#include <cstdint>

#include "diskleaf/plugin_process_data.h"

enum class ProcessType {
    DiskErase = 0,
    PerformanceTest = 1,
    DiskScan = 2,
    UpgradeFw = 3,
    DataMigration = 4,
};

enum class ProcessStatus {
    ProcessStart = 0,
    ProcessRunning = 1,
    ProcessFinished = 2,
    InvalidParamNum = 3,
    SetTargetDiskFailed = 4,
    InvalidParamType = 5,
    ParseJsonError = 6,
    InvalidFilePath = 7,
};

QString processTypeName(ProcessType type);
QString processStatusMessage(ProcessStatus status);

// "%02d:%02d" of whole minutes and seconds between two millisecond readings.
QString formatElapsedTime(int64_t startMs, int64_t nowMs);

// Event "dataChanged", message "<status text> [<type text>]".
PluginProcessData makeProcessRecord(ProcessStatus status, int code, ProcessType type, int percent,
                                    int total, int remain, const QString& time,
                                    const QVariant& extra = QVariant());

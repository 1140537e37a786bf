/*
 * Turns the progress enums into the texts the page shows and builds one PluginProcessData record
 * from them. The type and status values index two text tables, the elapsed time is formatted as
 * minutes and seconds, and makeProcessRecord joins these with the caller's numbers under the event
 * "dataChanged".
 */
#include "progress/progress_record.h"

#include "utility/text.h"

namespace {

// Spelled as the page knows them.
const char* const kProcessTypeNames[] = {"disk erase", "preformance test", "disk scan",
                                         "upgrade fw", "data magration"};
// Indexed by ProcessStatus's value, so its order must follow the enum's; entry 3, for example, is
// the text of InvalidParamNum.
const char* const kProcessStatusMessages[] = {"process start",
                                              "process runing",
                                              "process finished",
                                              "invalid request param num",
                                              "set target phySicalDisk failed",
                                              "invalid request param tpye",
                                              "parse request json error",
                                              "invalid file path"};

}  // namespace

QString processTypeName(ProcessType type) {
    // The type must be one of the five enumerators, because its value indexes the table directly.
    return QString::fromUtf8(kProcessTypeNames[static_cast<int>(type)]);
}

QString processStatusMessage(ProcessStatus status) {
    return QString::fromUtf8(kProcessStatusMessages[static_cast<int>(status)]);
}

QString formatElapsedTime(int64_t startMs, int64_t nowMs) {
    // Whole seconds, truncated: 125,900 ms gives 125 s, shown as "02:05". Minutes are not capped
    // at 59, so 3,700 s shows as "61:40".
    const int seconds = static_cast<int>((nowMs - startMs) / 1000.0);
    return QString::fromStdString(utility::formatString("%02d:%02d", seconds / 60, seconds % 60));
}

PluginProcessData makeProcessRecord(ProcessStatus status, int code, ProcessType type, int percent,
                                    int total, int remain, const QString& time,
                                    const QVariant& extra) {
    PluginProcessData d;
    d.status = static_cast<int>(status);
    d.code = code;
    d.type = static_cast<int>(type);
    d.percent = percent;
    d.total = total;
    d.remain = remain;
    d.event = QStringLiteral("dataChanged");
    // ProcessStart with DataMigration gives "process start [data magration]".
    d.message = processStatusMessage(status) + QString(" [%1]").arg(processTypeName(type));
    d.time = time;
    d.extra = extra;
    return d;
}

/*
 * Builds each record of one lengthy command from its fixed type, the reporter's current code and
 * the time since construction, then hands it to the sink; refuse also sets the code and logs the
 * message.
 */
#include "progress/progress_reporter.h"

#include "base/plugin_log.h"

ProgressReporter::ProgressReporter(ProcessType type, PluginClock& clock, Sink sink)
    : type_(type), clock_(clock), sink_(std::move(sink)), startMs_(clock.nowMs()) {}

void ProgressReporter::report(ProcessStatus status, int percent, int total, int remain,
                              const QVariant& extra) {
    // Uses code as it stands, which is 0 until the caller sets it.
    sink_(makeProcessRecord(status, code, type_, percent, total, remain,
                            formatElapsedTime(startMs_, clock_.nowMs()), extra));
}

int ProgressReporter::refuse(ProcessStatus status, int refusal, const QVariant& extra) {
    code = refusal;
    const PluginProcessData record = makeProcessRecord(
        status, code, type_, 0, 100, 0, formatElapsedTime(startMs_, clock_.nowMs()), extra);
    logCritical(record.message);
    sink_(record);
    return code;
}

int64_t ProgressReporter::elapsedMs() const {
    return clock_.nowMs() - startMs_;
}

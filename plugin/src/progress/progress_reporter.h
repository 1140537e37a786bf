// One lengthy command's records: its type and start, the current code and the
// last progress value, each record emitted through the given sink on the
// thread that runs the command.
#pragma once

#include <functional>

#include "base/plugin_clock.h"
#include "progress/progress_record.h"

class ProgressReporter {
  public:
    using Sink = std::function<void(const PluginProcessData&)>;

    ProgressReporter(ProcessType type, PluginClock& clock, Sink sink);

    void report(ProcessStatus status, int percent, int total, int remain,
                const QVariant& extra = QVariant());
    // A command that ends before the device is asked: the record {status,
    // code, 0 of 100}, its message logged as critical; answers the code.
    int refuse(ProcessStatus status, int code, const QVariant& extra = QVariant());

    int64_t elapsedMs() const;

    int code = 0;          // 0 until the device operation has answered
    int lastProgress = 0;  // the last value the progress callback gave

  private:
    ProcessType type_;
    PluginClock& clock_;
    Sink sink_;
    int64_t startMs_;
};

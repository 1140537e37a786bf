// A failure of the device routines as the one failure type of the tree
// (platform/status.h): its error is the library's code (device_errors.h)
// where the step chose one, else the platform's errno value; its message is
// the line the trace gets for it. The step that fails says why; the caller
// that answers decides what becomes of it, and traces it once.
#pragma once

#include "platform/status.h"

namespace sealcore {

// A failure with its trace text formatted printf-style (no line end).
platform::Status DeviceFailure(int code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The failure's text as one error line of the trace; nothing for a success
// or a failure that carries no text.
void TraceFailure(const platform::Status& status);

}  // namespace sealcore

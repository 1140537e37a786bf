// The application's own log lines: the utility library's writer, main log
// folder, printf-style text cut at 2047 bytes.
#pragma once

#include "utility/log.h"
#include "utility/text.h"

#define APP_LOG(level, function, ...)                             \
    utility::writeLogLine(-1, utility::level, function, __LINE__, \
                          utility::formatString(__VA_ARGS__).c_str())

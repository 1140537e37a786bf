// The router's log lines: the utility library's writer, main log folder,
// printf-style text cut at 2047 bytes. ROUTER_LOG_TO adds a line to a
// utility::LogLines of lines known together, written in one call.
#pragma once

#include "utility/log.h"
#include "utility/text.h"

#define ROUTER_LOG(level, function, ...)                          \
    utility::writeLogLine(-1, utility::level, function, __LINE__, \
                          utility::formatString(__VA_ARGS__).c_str())

#define ROUTER_LOG_TO(lines, level, function, ...) \
    (lines).add(utility::level, function, __LINE__, utility::formatString(__VA_ARGS__).c_str())

// DeviceResult texts: jsoncpp's styled writer (keys in byte order, three-space
// indent, final line feed), the form every caller of the library parses; and
// the reading of JSON the library is handed.
#pragma once

#include <json/value.h>

#include <string>

#include "platform/status.h"

namespace sealcore {

std::string StyledJson(const Json::Value& value);

// {"ErrorCode" : code} in styled form.
std::string ErrorCodeResult(int code);

// "null" and a line feed.
std::string NullResult();

// text read with jsoncpp's default reader settings; a text that is no JSON
// fails (EINVAL) with the reader's errors. The reader throws, rather than
// fails, on nesting past its depth limit: that fails here too.
platform::Result<Json::Value> ParseJsonText(const std::string& text);

}  // namespace sealcore

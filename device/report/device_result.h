// DeviceResult texts: jsoncpp's styled writer (keys in byte order, three-space
// indent, final line feed), the form every caller of the library parses.
#pragma once

#include <json/value.h>

#include <string>

std::string StyledJson(const Json::Value& value);

// {"ErrorCode" : code} in styled form.
std::string ErrorCodeResult(int code);

// "null" and a line feed.
std::string NullResult();

// jsoncpp's styled form (three-space indent, " : ", final line feed), in which
// two of the backup notifications reach the page.
#pragma once

#include <json/value.h>

#include <string>

std::string styledJson(const Json::Value& value);

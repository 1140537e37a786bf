#include "answers/styled_json.h"

#include <json/writer.h>

std::string styledJson(const Json::Value& value) {
    // The page reads these bytes; jsoncpp's builders space them otherwise.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
}

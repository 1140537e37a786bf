// What the log keeps of a page's request: the method and parameters of a
// request whose row (requests.cpp) says it carries no secret, the method
// alone of any other.
#pragma once

#include <json/value.h>

#include <QString>
#include <string>

namespace requestlog {

// The text to log for a request that parsed as root: one line, escaped as
// JSON. A request known to carry no secret keeps its method and parameters,
// unless a parameter holds a member named like a password (also inside a
// parameter that is JSON text); any other request keeps its method alone,
// marked as withheld.
std::string loggedText(const Json::Value& root);

// A method name for a log line: escaped, so that no control character or
// line break of a page's name reaches the log.
std::string loggedName(const QString& method);

}  // namespace requestlog

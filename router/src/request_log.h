// What the log keeps of a page's request: its text as sent, except for the
// commands that carry a password, of which only the method is kept.
#pragma once

#include <json/value.h>

#include <string>

namespace requestlog {

// Whether the command's parameters hold a password (compared without case, so
// that a misspelt name keeps its password out of the log too).
bool carriesPassword(const std::string& method);

// The text to log for a request that parsed as root; text is what the page
// sent. A request without a method text is logged as one that carries a
// password: nothing says what it holds.
std::string loggedText(const Json::Value& root, const std::string& text);

}  // namespace requestlog

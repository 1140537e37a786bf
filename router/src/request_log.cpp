/*
 * Decides what the log keeps of a request. A request whose method text names no password command
 * keeps its text as sent. Any other request becomes a one-line JSON object holding only its
 * method, when it has one, followed by a note that the parameters were withheld.
 */
#include "request_log.h"

#include <QString>
#include <algorithm>

#include "router_json.h"

namespace requestlog {
namespace {

// The one list of them: a command added here never has its parameters logged.
constexpr const char* kPasswordCommands[] = {
    "loginDisk",
};

}  // namespace

bool carriesPassword(const std::string& method) {
    const QString name = QString::fromStdString(method);
    return std::any_of(std::begin(kPasswordCommands), std::end(kPasswordCommands),
                       [&](const char* listed) {
                           // Each listed name is compared with the method without regard to case.
                           return name.compare(QLatin1String(listed), Qt::CaseInsensitive) == 0;
                       });
}

std::string loggedText(const Json::Value& root, const std::string& text) {
    // A root that is not an object, or whose method is not a string, takes the withheld path with
    // an empty object.
    const Json::Value method = root.isObject() ? root.get("method", Json::Value()) : Json::Value();
    if (method.isString() && !carriesPassword(method.asString())) return text;
    Json::Value kept(Json::objectValue);
    if (method.isString()) kept["method"] = method;
    std::string line = routerjson::write(kept);
    // A trailing line feed is dropped so that the note stays on the same line:
    // {"method":"loginDisk"} (parameters withheld).
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line + " (parameters withheld)";
}

}  // namespace requestlog

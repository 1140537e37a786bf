#include "system_info_answer.h"

#include <optional>

namespace sealcore {

namespace {

Json::Value item(const std::string& key, const std::string& value, int id) {
    Json::Value node(Json::objectValue);
    node["key"] = key;
    node["value"] = value;
    node["id"] = id;
    return node;
}

Json::Value group(const char* key, int id) {
    Json::Value node(Json::objectValue);
    node["key"] = key;
    node["id"] = id;
    return node;
}

// One outer node with one inner node holding the items. Numbers are handed out
// as the nodes are made: the first item, the outer node, the other items, the
// inner node.
Json::Value numberedGroup(const char* outerKey, const char* innerKey,
                          const SystemSummary::Items& items, int& next) {
    Json::Value content(Json::arrayValue);
    std::optional<int> outerId;
    for (const auto& [key, value] : items) {
        content.append(item(key, value, next++));
        if (!outerId) outerId = next++;
    }
    Json::Value inner = group(innerKey, next++);
    inner["content"] = content;
    Json::Value outer = group(outerKey, outerId ? *outerId : next++);
    outer["children"].append(inner);
    return outer;
}

}  // namespace

Json::Value SystemInfoTree(const SystemSummary& summary) {
    int next = 1;
    Json::Value tree(Json::arrayValue);
    tree.append(numberedGroup("System_Summary", "System Summary", summary.computer, next));
    Json::Value drivePart = numberedGroup("System_Info", "System_info", summary.drive, next);
    Json::Value lone(Json::objectValue);
    lone["id"] = next++;
    tree.append(lone);
    tree.append(drivePart);
    return tree;
}

}  // namespace sealcore

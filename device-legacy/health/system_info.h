// The system summary of the older library: three groups of sections, each
// section the values of one management class's properties, numbered in the
// order they are made. The classes are answered from the system facts
// provider; a property it does not know reads "NA", a class it does not know
// has no rows.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/system_facts.h"

namespace glimora {

// A property's value as the facts give it.
using FactValue =
    std::variant<std::monostate, int64_t, bool, std::string, std::vector<std::string>>;

// Integers "%d", texts as they are, truths "YES"/"NO", lists of texts their
// first element; nothing gives "".
std::string WmiValueText(const FactValue& value);

class SystemInfo {
  public:
    using FactsReader = std::function<platform::SystemFacts()>;
    explicit SystemInfo(FactsReader readFacts = [] { return platform::readSystemFacts(); });

    // getSystemInfo's answer: the three groups as styled JSON.
    std::string Build();

    // {"title", "id", "content": [{"title": name, "value", "id"}...]} from a
    // value text of one tab-ended value per property.
    Json::Value AddSection(const std::string& title, const std::string& valueText,
                           const std::vector<std::string>& propertyNames);

    // Reads the facts; 0, or -1 when they cannot be had.
    int WmiConnect();
    // Appends the class's first object's properties, each value (or "NA") and
    // a tab, to out (cleared first). Whether any value was read. Nothing
    // without WmiConnect or for a class the facts lack.
    bool WmiQuery(const std::string& classText, const std::vector<std::string>& propertyNames,
                  std::string& out) const;

  private:
    Json::Value group(const char* title);

    FactsReader readFacts_;
    std::optional<platform::SystemFacts> facts_;
    int32_t nextId_ = 1;
};

}  // namespace glimora

// The helper program the process and named-object tests start as a child.
#pragma once

#include <string>

#include "platform/paths.h"

inline std::string testChild() {
    return (platform::programFolder() / "platform_test_child").string();
}

// getSystemInfo's answer: the system summary as the numbered three-object
// array the page shows.
#pragma once

#include <json/value.h>

#include "device/operations/system_info.h"

namespace sealcore {

Json::Value SystemInfoTree(const SystemSummary& summary);

}  // namespace sealcore

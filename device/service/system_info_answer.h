// getSystemInfo's answer: the system summary as the numbered three-object
// array the page shows.
#pragma once

#include <json/value.h>

#include "system_info.h"

Json::Value SystemInfoTree(const SystemSummary& summary);

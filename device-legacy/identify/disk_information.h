// The refill of the older library's drive table: every disk of the system
// is opened, routed by its bus, identified, kept when its model names the
// brand, given the controller family that accepts it, and its volumes listed.
#pragma once

#include <string>

#include "platform/enumeration.h"
#include "table/device_table.h"

namespace glimora {

// Whether a model text holds the brand word (as written or in capitals) as
// one of its blank-separated tokens.
bool ModelNamesBrand(const std::string& model);

// The route the system's bus type gives: ATA 1, NVMe 2, any other 0.
uint8_t RouteOfBus(platform::DiskBus bus);

// Replaces the table at once with the drives found, from slot 0 in discovery
// order, at most 16; entries an operation holds live on. Returns 1.
int LoadDiskInformation(DeviceTable& table);

}  // namespace glimora

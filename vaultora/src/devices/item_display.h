// What the pages show for a listed drive: its model text, pictures and
// display name, and the name its settings entry goes by.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "vaultora/item_data.h"

namespace vaultora {

// "1TB" below 2^31 sectors, "2TB" below 2^32, "4TB" below 2^33, else "8TB".
QString CapacityLabel(uint64_t sectorCount);
// The model's text of the current language with the capacity label.
QString GetModelText(const ItemData& record);
QString GetModelPicture(const ItemData& record);   // the card's
QString GetDetailPicture(const ItemData& record);  // the drive pages' larger one
// The drive's name, or the language's "Unnamed" when it has none.
QString GetDeviceName(const ItemData& record);

// The serial number as the settings name it (UTF-8).
std::string SerialKey(const ItemData& record);

}  // namespace vaultora

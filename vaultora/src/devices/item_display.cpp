/*
 * Turns a drive record into what the pages show. modelType 1 picks one model's text id and both
 * pictures, and any other value picks the other model's. The sector count picks the capacity
 * label. The name and serial are converted from wide strings.
 */
#include "devices/item_display.h"

#include "settings/text_format.h"
#include "uikit/global_manager.h"

namespace vaultora {

// Compares raw sector counts: for example, 3,000,000,000 sectors is not below 2^31 (2,147,483,648)
// but is below 2^32, so it reads "2TB".
QString CapacityLabel(uint64_t sectorCount) {
    if (sectorCount < (uint64_t(1) << 31)) return "1TB";
    if (sectorCount < (uint64_t(1) << 32)) return "2TB";
    if (sectorCount < (uint64_t(1) << 33)) return "4TB";
    return "8TB";
}

QString GetModelText(const ItemData& record) {
    const char* id = record.modelType == 1 ? "STRID_Veltro_Corvi" : "STRID_Veltro_Astera";
    return FormatText(ui::GlobalManager::Instance().GetText(id),
                      {CapacityLabel(record.sectorCount)});
}

QString GetModelPicture(const ItemData& record) {
    return record.modelType == 1 ? "../public/Veltro_Corvi.png" : "../public/Veltro_Astera.png";
}

QString GetDetailPicture(const ItemData& record) {
    return record.modelType == 1 ? "../public/Veltro_Corvi_2.png" : "../public/Veltro_Astera_2.png";
}

QString GetDeviceName(const ItemData& record) {
    // An empty name falls back to the language's text for an untitled drive, so the card is never
    // blank.
    if (record.name.empty()) return ui::GlobalManager::Instance().GetText("STRID_UNTITLED");
    return QString::fromStdWString(record.name);
}

std::string SerialKey(const ItemData& record) {
    return QString::fromStdWString(record.serial).toStdString();
}

}  // namespace vaultora

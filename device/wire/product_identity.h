// Which drives are the product's: its USB ids, and the prefixes of the
// serial number and firmware texts that IDENTIFY reports.
#pragma once

#include <cstdint>
#include <string>

namespace sealcore {

inline constexpr uint16_t kProductVendorId = 0x21C4;
inline constexpr uint16_t kFirstEditionProductId = 0x00C0;   // Astera
inline constexpr uint16_t kSecondEditionProductId = 0x00C1;  // Corvi

// Vendor 0x21C4 with product 0x00C0 or 0x00C1. Inline: the widget library,
// which links nothing of the device library, tells the drives apart with it.
constexpr bool IsProductUsbId(uint16_t vendorId, uint16_t productId) {
    return vendorId == kProductVendorId &&
           (productId == kFirstEditionProductId || productId == kSecondEditionProductId);
}

// The acceptance test on IDENTIFY's texts: serial "KRE..." or "KRH...",
// firmware "KRV...".
bool HasProductPrefixes(const std::string& serialNumber, const std::string& firmwareVersion);

}  // namespace sealcore

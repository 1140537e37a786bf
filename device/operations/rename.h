// The drive's name as the bridge keeps it: UTF-16, at most 16 units.
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t kDriveNameUnits = 16;

// The first units of the name that fit maxUnits, never ending between the
// two halves of a surrogate pair.
std::u16string CutNameUnits(const std::u16string& name, size_t maxUnits = kDriveNameUnits);

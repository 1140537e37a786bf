// Handling secret bytes: a wipe the compiler may not drop as dead, and a
// comparison whose time does not tell where two values differ.
#pragma once

#include <cstddef>

#include "bytes/export.h"

namespace bytes {

OUR_PLATFORM_API void wipe(void* p, size_t n);

// True when the n bytes at a and b are equal; reads all n bytes either way.
OUR_PLATFORM_API bool sameSecret(const void* a, const void* b, size_t n);

}  // namespace bytes

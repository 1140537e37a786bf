// The system's crypto library, loaded at the first call that needs one of its
// functions: most runs of the libraries (a drive list, a status) need none,
// and loading it costs more than such a run.
#pragma once

#include "bytes/export.h"

namespace platform {

// The library's function of that name; null when the library or the function
// is missing.
OUR_PLATFORM_API void* cryptoFunction(const char* name);

// Typed: cryptoFunction<decltype(EVP_Digest)>("EVP_Digest"), the type taken
// from the library's own header.
template <typename F>
F* cryptoFunction(const char* name) {
    return reinterpret_cast<F*>(cryptoFunction(name));
}

}  // namespace platform

#include "platform/crypto_library.h"

#include <dlfcn.h>

namespace platform {

void* cryptoFunction(const char* name) {
    // Loaded once and kept: handles to its functions live as long as the process.
    static void* const library = dlopen(OUR_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return library ? dlsym(library, name) : nullptr;
}

}  // namespace platform

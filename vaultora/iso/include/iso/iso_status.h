// The outcome of a step of the ISO image builder: done, or the fatal message
// that abandoned the build.
#pragma once

#include <string>

namespace vaultora::iso {

struct IsoStatus {
    std::string error;  // empty when the step is done

    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }

    static IsoStatus Fatal(std::string message) { return {std::move(message)}; }
};

}  // namespace vaultora::iso

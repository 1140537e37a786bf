// The 1202 controllers: they name themselves in vendor log page 0xC1 with an
// information text (the family code text at offset 416, or the model-coded
// form beginning with tag E further on) that carries the firmware version,
// the controller's name and the firmware name; their vendor download blocks
// need no authorisation. The tag ("1202A", "1202B", "1202C") picks the form:
// A names the MAP1102, B a MAP1202 in the model-coded form, C the MAP1602.
#include <cstring>

#include "generic.h"

namespace drivesim {
namespace {

constexpr uint8_t kInfoLogPage = 0xC1;

std::string padded(std::string text, size_t width, char fill) {
    text.resize(width, fill);
    return text;
}

class Controller1202 : public GenericController {
  public:
    std::optional<std::vector<uint8_t>> logPage(const DriveCore& core, uint8_t id) const override {
        if (id != kInfoLogPage) return std::nullopt;
        std::vector<uint8_t> page(4096, 0);
        const ControllerSpec& c = core.id.controller;
        const std::string name = padded(c.firmwareName, 8, ' ');
        std::string text;
        size_t at = 416;
        if (c.tag == "1202A") {
            auto tag = keyed(core, "FamilyTag1202A");
            if (!tag) return page;
            text = padded(*tag, 12, '_') + padded(core.id.firmwareVersion, 12, ' ') + "MAP1102_" +
                   name;
        } else {
            auto tag = keyed(core, "FamilyTag1202E");
            if (!tag) return page;
            const char* chip = c.tag == "1202C" ? "MAP1602_" : "MAP1202_";
            text = padded(*tag, 16, '_') + padded(core.id.firmwareVersion.substr(0, 4), 8, '_') +
                   chip + name;
            at = 1024;
        }
        std::memcpy(page.data() + at, text.data(), std::min(text.size(), size_t(127)));
        return page;
    }

    std::optional<NvmeOutcome> nvmeVendor(DriveCore& core, const uint8_t* command64,
                                          Direction direction, uint8_t* data,
                                          size_t length) const override {
        return asAuthorised(core, [&] {
            return GenericController::nvmeVendor(core, command64, direction, data, length);
        });
    }

  private:
    static std::optional<std::string> keyed(const DriveCore& core, const std::string& key) {
        return core.keyText ? core.keyText(key) : std::nullopt;
    }
};

}  // namespace
}  // namespace drivesim

DRIVESIM_CONTROLLER(f1202, Controller1202)

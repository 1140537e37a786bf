/*
 * Picks the controller family object for a drive by running each family's acceptance test in a
 * fixed list order and keeping the first that accepts in the drive's table entry. Each test is a
 * FamilyTest callable. Most are built by Plain; two are written out because their families also
 * set the entry's controller code. CheckRightDevice either fills the entry (valid 1, family
 * object) or clears both the valid flag and the family.
 */
#include "identify/family_selection.h"

#include <functional>
#include <memory>

#include "device/report/trace_log.h"
#include "device/wire/controller_traits.h"
#include "families/f1092/private_cmd_1092.h"
#include "families/f1120/private_cmd_1120.h"
#include "families/f1202/private_cmd_1202.h"
#include "families/f5216/private_cmd_5216.h"
#include "families/f5236/private_cmd_5236.h"
#include "families/f9343/private_cmd_9343.h"

namespace glimora {
namespace {

// A family's acceptance test; on acceptance it hands out its object.
using FamilyTest =
    std::function<std::unique_ptr<sealcore::CPrivateCmd>(sealcore::DriveHandle, DeviceEntry&)>;

// Builds a test for a family whose acceptance needs only the handle and the entry. It leaves the
// entry's controller code as it was.
template <class Family>
FamilyTest Plain() {
    return [](sealcore::DriveHandle drive,
              DeviceEntry& entry) -> std::unique_ptr<sealcore::CPrivateCmd> {
        auto family = std::make_unique<Family>();
        if (!family->IsRightDevice(drive, entry)) return nullptr;
        return family;
    };
}

}  // namespace

int CheckRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry) {
    sealcore::TraceLog(sealcore::kTraceProgress, "Physcialdrive%d is right device start...\n",
                       entry.physicalNumber);
    // The order is the rule here: the first test that accepts wins, so 1120 is asked before 1092
    // and the plain families. Each test builds a fresh object, and that object is dropped when the
    // test refuses.
    const FamilyTest tests[] = {
        [](sealcore::DriveHandle d, DeviceEntry& e) -> std::unique_ptr<sealcore::CPrivateCmd> {
            auto family = std::make_unique<CPrivateCMD1120>();
            uint8_t code = sealcore::kController1120Sata;
            // IsRightDevice may change code from its SATA start value. The entry keeps the
            // returned code only when the family accepts.
            if (!family->IsRightDevice(d, e, code)) return nullptr;
            e.controllerCode = code;
            return family;
        },
        [](sealcore::DriveHandle d, DeviceEntry& e) -> std::unique_ptr<sealcore::CPrivateCmd> {
            auto family = std::make_unique<CPrivateCMD1092>();
            if (!family->IsRightDevice(d, e)) return nullptr;
            e.controllerCode = sealcore::kController1092;
            return family;
        },
        Plain<CPrivateCMD1202>(),
        Plain<CPrivateCMD5236>(),
        Plain<CPrivateCMD5216>(),
        Plain<CPrivateCMD9343>(),
        Plain<CPrivateCMD5220>(),
    };
    for (const FamilyTest& test : tests) {
        if (auto family = test(drive, entry)) {
            entry.valid = 1;
            entry.family = std::move(family);
            return 1;
        }
    }
    // Both are cleared on refusal, so a family object from an earlier check never stays once no
    // family accepts the drive.
    entry.valid = 0;
    entry.family.reset();
    sealcore::TraceLog(sealcore::kTraceProgress, "Physcialdrive%d is not right device end...\n",
                       entry.physicalNumber);
    return 0;
}

}  // namespace glimora

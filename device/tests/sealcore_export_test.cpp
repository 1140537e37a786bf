// Loads the built library as the plugin does and calls every slot through the
// interface pointer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "device/include/InterfaceClass.h"
#include "device/service/disk_magican.h"

namespace sealcore {

namespace {

// Loads libSealcore.so from the folder named by OUR_OUT_DIR, or from ".." when it is unset.
// RTLD_NOW resolves every symbol at load, so an unresolved one makes dlopen fail, and RTLD_LOCAL
// keeps the library's symbols out of later lookups. handle stays null on failure, and the
// destructor closes it only when set.
struct Library {
    Library() {
        const char* out = std::getenv("OUR_OUT_DIR");
        auto path = std::filesystem::path(out ? out : "..") / "libSealcore.so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~Library() {
        if (handle) dlclose(handle);
    }
    void* handle = nullptr;
};

// The styled JSON answer of the slots that need a selected drive when none is selected.
const char kNoDrive[] = "{\n   \"ErrorCode\" : 200111\n}\n";

}  // namespace

TEST(SealcoreExport, EverySlotAnswersThroughTheInterface) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    using Factory = InterfaceClass* (*)();
    auto factory = reinterpret_cast<Factory>(dlsym(lib.handle, "getInstance"));
    ASSERT_NE(factory, nullptr);
    // Only the factory leaves the library.
    EXPECT_EQ(dlsym(lib.handle, "_ZN11DiskMagican10getVersionEv"), nullptr);

    // Each factory call must return a distinct object.
    InterfaceClass* a = factory();
    InterfaceClass* b = factory();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, b);

    EXPECT_EQ(a->getVersion(), "0");
    EXPECT_EQ(a->setTargetPhysicalDisk(-1), "{\n   \"ErrorCode\" : 200121\n}\n");
    EXPECT_FALSE(a->getLocalDiskInfo().empty());
    EXPECT_FALSE(a->getRefreshDiskInfo(0).empty());
    EXPECT_FALSE(a->removeUsbDisk(99).empty());
    EXPECT_EQ(a->getSmartInfo(0), kNoDrive);
    EXPECT_EQ(a->getSmartLogInfo(0, 1033), kNoDrive);
    EXPECT_EQ(a->getDiskStatus(), kNoDrive);
    EXPECT_EQ(a->loginDisk("pw"), kNoDrive);
    EXPECT_EQ(a->modifyDevName("name"), kNoDrive);
    EXPECT_EQ(a->openVaultora(""), kNoDrive);
    EXPECT_EQ(a->getDefaultPath(), "");
    // calls counts every progress callback; none may run while no drive is selected or the backup
    // list is empty.
    int calls = 0;
    EXPECT_EQ(a->eraseDisk(0, [&](int, int) { ++calls; }), kNoDrive);
    EXPECT_FALSE(a->getSystemInfo(1033).empty());
    EXPECT_FALSE(a->autoBackupFiles("[]", [&](int, int, int, int) { ++calls; }).empty());
    EXPECT_EQ(a->diskScan(0, [&](int, int, int) { ++calls; }), kNoDrive);
    EXPECT_EQ(a->updateFw("/none", [&](int, int) { ++calls; }), kNoDrive);
    EXPECT_EQ(a->getTargetSerialNumber(), "");
    EXPECT_EQ(a->stop(), 1);
    EXPECT_FALSE(a->isBusy());
    EXPECT_EQ(calls, 0);

    // The four slots after the interface, through the object's own vtable.
    auto* m = static_cast<DiskMagican*>(a);
    // The reserved slots answer a styled JSON null; migrateDisk and performanceTest must answer
    // even with a null callback.
    EXPECT_EQ(m->reserved1("x", "y"), "null\n");
    EXPECT_EQ(m->reserved2(), "null\n");
    EXPECT_FALSE(m->migrateDisk(1, 2, nullptr).empty());
    EXPECT_FALSE(m->performanceTest(SpeedTestSettings{}, nullptr).empty());

    // The library never destroys its objects; the caller may.
    delete a;
    delete b;
}

}  // namespace sealcore

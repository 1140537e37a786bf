// An outside client of libGlimora.so: it loads the library with dlopen, takes
// a device object from getInstance and calls the 13 operations through the
// interface pointer, in slot order, against simulated SATA, NVMe and
// USB-bridged drives. It links none of the library's code: the simulator
// sets the scenes up and is the oracle afterwards.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#define OPENSSL_SUPPRESS_DEPRECATED  // DES lives on only in the low-level API
#include <openssl/des.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "drivesim/drive.h"
#include "include/InterfaceClass.h"
#include "platform/keys.h"
#include "platform/named_ipc.h"
#include "testsupport/flag_watch.h"
#include "testsupport/other_process.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using glimora::InterfaceClass;

namespace {

constexpr uint64_t kSmallDisk = 256ull << 20;

std::string Code(int code) {
    return "{\n   \"ErrorCode\" : " + std::to_string(code) + "\n}\n";
}

std::vector<uint8_t> ReadAt(const fs::path& file, uint64_t offset, size_t length) {
    std::vector<uint8_t> data(length, 0);
    std::ifstream in(file, std::ios::binary);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(length));
    return data;
}

void WriteAt(const fs::path& file, uint64_t offset, const std::vector<uint8_t>& data) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(offset));
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The drive list of the scene below, as styled JSON, byte for byte.
std::string ExpectedList(int sata, int copy, int nvme, int usb, const std::string& sataRoot) {
    auto drive = [](const std::string& free, const std::string& link, const std::string& fw,
                    const std::string& iface, int number, const std::string& serial,
                    const std::string& unlocated, const std::string& used, int percent,
                    const std::string& data, int id, const std::string& name) {
        return "   {\n"
               "      \"CapacityTotal\" : \"0.25 GB\",\n"
               "      \"CurrentMode\" : \"" +
               link +
               "\",\n"
               "      \"ErrorCode\" : 0,\n"
               "      \"ErrorMsg\" : \"\",\n"
               "      \"FreeCap\" : \"" +
               free +
               "\",\n"
               "      \"FwVer\" : \"" +
               fw +
               "\",\n"
               "      \"HealthStatus\" : 1,\n"
               "      \"Interface\" : \"" +
               iface +
               "\",\n"
               "      \"PhysicalNumber\" : " +
               std::to_string(number) +
               ",\n"
               "      \"SerialNo\" : \"" +
               serial +
               "\",\n"
               "      \"SupportMode\" : \"" +
               link +
               "\",\n"
               "      \"Temperature\" : 38,\n"
               "      \"UnLocated\" : \"" +
               unlocated +
               "\",\n"
               "      \"UsedCap\" : \"" +
               used +
               "\",\n"
               "      \"UsedCapPercent\" : " +
               std::to_string(percent) +
               ",\n"
               "      \"data\" : " +
               data +
               ",\n"
               "      \"id\" : " +
               std::to_string(id) +
               ",\n"
               "      \"name\" : \"" +
               name +
               "\"\n"
               "   }";
    };
    const std::string volume =
        "[\n"
        "         {\n"
        "            \"CapacityTotal\" : \"0.25 GB\",\n"
        "            \"FSType\" : \"exFAT\",\n"
        "            \"FreeCap\" : \"0.23 GB\",\n"
        "            \"UsedCap\" : \"0.02 GB\",\n"
        "            \"UsedCapPercent\" : 7,\n"
        "            \"id\" : 1,\n"
        "            \"letter\" : \"" +
        sataRoot +
        "\"\n"
        "         }\n"
        "      ]";
    return "[\n" +
           drive("0.23 GB", "Unknown", "V1.20.00", "Serial ATA", sata, "SA0000500", "0.00 GB",
                 "0.02 GB", 6, volume, 1, "Tamrin SA3 SSD 1TB") +
           ",\n" +
           drive("0.00 GB", "Unknown", "V1.20.00", "Serial ATA", copy, "SA0000501", "0.25 GB",
                 "0.00 GB", 0, "[]", 2, "Tamrin SA3 SSD 1TB") +
           ",\n" +
           drive("0.00 GB", "PCIe 0.0 x0", "3.7.J.C1", "NVM Express", nvme, "NV0000500", "0.25 GB",
                 "0.00 GB", 0, "[]", 3, "Tamrin NV3 SSD 1TB") +
           ",\n" +
           drive("0.00 GB", "Unknown", "KRV10B07", "USB(Serial ATA)", usb, "KRE0000000500",
                 "0.25 GB", "0.00 GB", 0, "[]", 4, "Tamrin Portable SSD") +
           "\n]\n";
}

struct Library {
    Library() {
        const char* out = std::getenv("OUR_OUT_DIR");
        path = fs::path(out ? out : "..") / "libGlimora.so";
        // Kept mapped after dlclose: the leak check at exit then still sees
        // the library's long-lived objects as reachable.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle) factory = reinterpret_cast<Factory>(dlsym(handle, "getInstance"));
    }
    ~Library() {
        if (handle) dlclose(handle);
    }
    using Factory = InterfaceClass* (*)();
    fs::path path;
    void* handle = nullptr;
    Factory factory = nullptr;
};

// The speed test's figure readers, as a client finds them in the library.
struct FigureReaders {
    explicit FigureReaders(void* library)
        : results(reinterpret_cast<Results>(dlsym(library, "getSpeedTestResults"))),
          live(reinterpret_cast<Live>(dlsym(library, "getSpeedTestLive"))) {}
    using Results = int (*)(int, double*);
    using Live = int (*)(int, glimora::SpeedTestLiveBlock*);
    Results results;
    Live live;
};

// A stand-in for fio first on PATH: it answers at once with a fixed
// bandwidth per access pattern, half of it on a test's first (warm-up) run.
// Each run adds a line to $FIO_STAND_IN_LOG when that is set. A run whose
// access pattern is named in $FIO_STAND_IN_FAIL ("all": every one) fails as
// fio does, with 1, and first removes the test file (the file its descriptor
// is) when $FIO_STAND_IN_REMOVE is set (as a drive pulled takes it away).
class StandInFio {
  public:
    explicit StandInFio(const fs::path& folder)
        : pathEnv_("PATH", folder.string() + ":" + SystemPath()) {
        const fs::path script = folder / "fio";
        std::ofstream(script)
            << "#!/bin/sh\n"
               "for a in \"$@\"; do case \"$a\" in\n"
               "  --rw=*) rw=\"${a#--rw=}\";; --name=*) name=\"${a#--name=}\";;\n"
               "  --filename=*) file=\"${a#--filename=}\";;\n"
               "esac; done\n"
               "[ -n \"$FIO_STAND_IN_LOG\" ] && echo \"$rw\" >> \"$FIO_STAND_IN_LOG\"\n"
               "case \" $FIO_STAND_IN_FAIL \" in *\" all \"*|*\" $rw \"*)\n"
               "  [ -n \"$FIO_STAND_IN_REMOVE\" ] && rm -f \"$(readlink \"$file\")\"\n"
               "  echo 'fio: pid=1, err=5/file:filesetup.c, error=Input/output error' >&2\n"
               "  exit 1;;\n"
               "esac\n"
               "case \"$rw\" in\n"
               "  read) side=read bw=500000000;; write) side=write bw=400000000;;\n"
               "  randread) side=read bw=60000000;; *) side=write bw=50000000;;\n"
               "esac\n"
               "case \"$name\" in *\"[1/1]\") ;; *) bw=$((bw / 2));; esac\n"
               "printf '{\"jobs\":[{\"error\":0,\"%s\":{\"bw_bytes\":%s}}]}\\n' "
               "\"$side\" \"$bw\"\n";
        fs::permissions(script, fs::perms::owner_all);
    }

  private:
    static std::string SystemPath() {
        const char* path = std::getenv("PATH");
        return path ? path : "/usr/bin:/bin";
    }
    ScopedEnv pathEnv_;
};

// A folder of a short name: the speed-test settings record carries its
// volume in 24 bytes, so the simulated volume's mount point must fit there.
class ShortFolder {
  public:
    ShortFolder() {
        char name[] = "/tmp/gcXXXXXX";
        path_ = mkdtemp(name);
    }
    ~ShortFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The scene: a simulator root, a keys file with the test's family texts, and
// a program folder holding the description files the library looks for.
class GlimoraClient : public ::testing::Test {
  protected:
    GlimoraClient()
        : rootEnv_("DRIVESIM_ROOT", drives_.path().string()),
          keysEnv_("OUR_KEYS_FILE", (folder_.path() / "keys.ini").string()),
          programEnv_("OUR_PROGRAM_DIR", (folder_.path() / "program").string()) {
        fs::create_directories(program());
        // Test values only: the SATA 1120 part's tag and authorisation texts.
        platform::keys::set("FamilyTag1", "TSATA1");
        platform::keys::set("VendorAuthKey1", "Test-Auth-One");
        const char* out = std::getenv("OUR_OUT_DIR");
        std::error_code ec;
        fs::copy_file(fs::path(out ? out : "..") / "Smart.def", program() / "Smart.def", ec);
        std::ofstream(program() / "verMagent.def") << "[5236]\n3.7.J.C1=1\n";
    }

    fs::path root() const { return drives_.path(); }
    fs::path program() const { return folder_.path() / "program"; }

    int Create(const std::string& name, const drivesim::DriveSpec& spec) {
        std::string error;
        EXPECT_TRUE(drivesim::createDrive(root(), name, spec, &error)) << error;
        return Open(name)->info(false).number;
    }
    std::unique_ptr<drivesim::Drive> Open(const std::string& name) {
        return drivesim::Drive::open(root(), name);
    }
    std::string Mount(const std::string& name) { return Open(name)->mountPoint().string() + "/"; }

    static drivesim::DriveSpec Sata(const std::string& serial) {
        drivesim::DriveSpec s;
        s.serial = serial;
        s.model = "Tamrin SA3 SSD 1TB";
        s.firmwareVersion = "V1.20.00";
        s.capacityBytes = kSmallDisk;
        s.sata = true;
        s.controller.family = "f1120";
        s.controller.tag = "1";
        return s;
    }
    static drivesim::DriveSpec Nvme(const std::string& serial) {
        drivesim::DriveSpec s;
        s.serial = serial;
        s.model = "Tamrin NV3 SSD 1TB";
        s.firmwareVersion = "3.7.J.C1";
        s.capacityBytes = kSmallDisk;
        s.nvme = true;
        s.fileSystem.clear();
        s.controller.family = "f5236";
        return s;
    }
    static drivesim::DriveSpec Usb(const std::string& serial) {
        drivesim::DriveSpec s;
        s.serial = serial;
        s.model = "Tamrin Portable SSD";
        s.capacityBytes = kSmallDisk;
        s.fileSystem.clear();
        return s;
    }

    // A 5236 firmware image that makes the drive run version 3.7.J.C2.
    fs::path Fw5236Image(uint8_t fill = 0x5A) {
        std::vector<uint8_t> firmware(10000, fill);
        std::memcpy(firmware.data(), "DRVSIMFW3.7.J.C2", 16);
        const fs::path image = program() / "fw5236.bin";
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(firmware.data()),
                   std::streamsize(firmware.size()));
        return image;
    }

    // A firmware package of the 1120 family (one entry, one image), enciphered
    // as the families read packages: DES under the package key, whole sectors.
    fs::path OtherFamilyPackage() {
        std::vector<uint8_t> file(1536 + 4096, 0);
        const auto put32 = [&](size_t at, uint32_t value) {
            for (size_t i = 0; i < 4; ++i) file[at + i] = uint8_t(value >> (8 * i));
        };
        put32(0, 0x75706B67);  // "gkpu"
        put32(8, 1);           // one entry
        put32(12, uint32_t(file.size()));
        std::memcpy(&file[512], "SIMFW-01 package", 16);
        std::memcpy(&file[512 + 260], "V2.00.00", 8);
        std::memcpy(&file[512 + 276], "TSATA1", 6);
        put32(512 + 688, 4096);  // the image of update type 0, after the entry table
        put32(512 + 692, 1536);
        file[512 + 696] = 1;
        std::memcpy(&file[1536], "DRVSIMFW3.7.J.C2", 16);
        const auto key = platform::keys::bytes(platform::keys::kPackageKey, 8);
        EXPECT_TRUE(key);
        DES_cblock keyBlock;
        std::memcpy(keyBlock, key->data(), 8);
        DES_key_schedule schedule;
        DES_set_key_unchecked(&keyBlock, &schedule);
        for (size_t at = 0; at < file.size(); at += 8) {
            DES_cblock in;
            DES_cblock out;
            std::memcpy(in, &file[at], 8);
            DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
            std::memcpy(&file[at], out, 8);
        }
        const fs::path package = program() / "fw1120.pkg";
        std::ofstream(package, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        return package;
    }

    // Speed-test settings with one repetition on the volume at root.
    static glimora::SpeedTestSettings SpeedSettings(int queueDepth, const std::string& root) {
        glimora::SpeedTestSettings s{};
        s.repetitions = 1;
        s.seqReadQueueDepth = s.seqWriteQueueDepth = queueDepth;
        s.randReadQueueDepth = s.randWriteQueueDepth = queueDepth;
        s.seqReadThreads = s.seqWriteThreads = s.randReadThreads = s.randWriteThreads = 1;
        std::strncpy(s.driveText, root.c_str(), sizeof s.driveText - 1);
        return s;
    }

    // Three small drives for the long operations: a SATA drive with a volume
    // ("s", by default with room for the smallest speed-test file, 50 MiB;
    // smaller, a scan ends sooner), an empty SATA
    // drive to copy onto ("copy") and an NVMe drive; a firmware package that
    // the SATA drive's family reads and finds no entry for it in.
    struct LongScene {
        int sata = -1;
        int copy = -1;
        int nvme = -1;
        std::string volume;
        fs::path firmware;
    };
    LongScene CreateLongScene(uint64_t sataBytes = 96ull << 20) {
        const auto small = [](drivesim::DriveSpec s) {
            s.capacityBytes = 96ull << 20;
            return s;
        };
        LongScene scene;
        scene.sata = Create("s", [&] {
            auto s = Sata("SA0000710");
            s.capacityBytes = sataBytes;
            return s;
        }());
        scene.copy = Create("copy", [&] {
            auto s = small(Sata("SA0000711"));
            s.fileSystem.clear();
            return s;
        }());
        scene.nvme = Create("nvme", small(Nvme("NV0000710")));
        scene.volume = Mount("s");
        scene.firmware = OtherFamilyPackage();
        return scene;
    }

    // Each long operation of an object, called with a report of its progress.
    using Report = std::function<void()>;
    struct Operation {
        const char* name;
        int drive;           // selected while it runs
        std::string alone;   // its answer when nothing else runs
        const char* writes;  // the drive whose data it changes, if any
        std::function<std::string(const Report&)> call;
    };
    static std::vector<Operation> LongOperations(InterfaceClass* dev, const LongScene& scene) {
        const glimora::SpeedTestSettings speed = SpeedSettings(1, scene.volume);
        const int sata = scene.sata;
        const int copy = scene.copy;
        const std::string firmware = scene.firmware.string();
        return {
            {"erase", scene.nvme, Code(0), "nvme",
             [dev](const Report& r) { return dev->eraseDisk(0, [r](int, int) { r(); }); }},
            {"surface scan", sata, Code(0), nullptr,
             [dev](const Report& r) {
                 return dev->diskScan(0, [r](int, int, const unsigned char*, int) { r(); });
             }},
            {"migration", sata, Code(0), "copy",
             [dev, sata, copy](const Report& r) {
                 return dev->migrateDisk(sata, copy, [r](int, int) { r(); });
             }},
            {"speed test", sata, Code(0), nullptr,
             [dev, speed](const Report& r) {
                 return dev->performanceTest(speed, [r](int, int) { r(); });
             }},
            {"firmware update", sata, Code(200126), nullptr,
             [dev, firmware](const Report& r) {
                 return dev->updateFw(firmware, [r](int, int) { r(); });
             }},
        };
    }

    Library lib_;

  private:
    ShortFolder drives_;
    TestFolder folder_;
    ScopedEnv rootEnv_;
    ScopedEnv keysEnv_;
    ScopedEnv programEnv_;
};

}  // namespace

TEST_F(GlimoraClient, WithoutDrivesOfTheBrandEverySlotAnswersInOrder) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    ASSERT_NE(lib_.factory, nullptr);
    drivesim::DriveSpec other;  // another maker's USB drive
    Create("other", other);

    InterfaceClass* a = lib_.factory();
    InterfaceClass* b = lib_.factory();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, b);
    int calls = 0;
    auto progress = [&](int, int) { ++calls; };

    EXPECT_EQ(a->getVersion(), "1");
    EXPECT_FALSE(a->setTargetPhysicalDisk(0));
    EXPECT_FALSE(a->setTargetDrive("B:\\"));
    EXPECT_FALSE(a->setTargetDrive("A"));
    EXPECT_TRUE(a->setTargetDrive("e"));
    EXPECT_FALSE(a->setTargetDrive(""));
    EXPECT_EQ(a->getLocalDiskInfo(), "null\n");
    EXPECT_EQ(a->getSmartInfo(), Code(200111));
    EXPECT_EQ(a->eraseDisk(0, progress), Code(200111));
    const std::string system = a->getSystemInfo();
    EXPECT_EQ(system.front(), '[');
    EXPECT_EQ(system.back(), '\n');
    // The target text is empty: nothing is scanned, no file written.
    EXPECT_EQ(a->diskScan(0, [&](int, int, const unsigned char*, int) { ++calls; }), Code(200111));
    EXPECT_EQ(a->migrateDisk(0, 1, progress), Code(200111));
    EXPECT_FALSE(a->isBusy());
    glimora::SpeedTestSettings settings{};
    settings.repetitions = 1;
    std::strcpy(settings.driveText, (root() / "missing/").c_str());
    EXPECT_NE(a->performanceTest(settings, progress), Code(0));
    EXPECT_EQ(a->updateFw((program() / "none.bin").string(), progress), Code(200111));
    a->stop();
    EXPECT_FALSE(a->isBusy());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(b->getVersion(), "1");
    delete a;
    delete b;
}

TEST_F(GlimoraClient, EveryOperationRunsOnSataNvmeAndUsbDrives) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    const int sata = Create("s", Sata("SA0000500"));
    const int copy = Create("copy", [] {
        auto s = Sata("SA0000501");
        s.fileSystem.clear();
        s.security.supported = true;
        s.security.normalEraseTime = 1;
        return s;
    }());
    const int nvme = Create("nvme", Nvme("NV0000500"));
    const int usb = Create("usb", Usb("KRE0000000500"));
    const std::string sataRoot = Mount("s");

    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    ASSERT_NE(dev, nullptr);
    std::vector<int> percents;
    auto progress = [&](int total, int done) {
        EXPECT_EQ(total, 100);
        percents.push_back(done);
    };

    // 1-4: version, selection before and after the drive list, target volume.
    EXPECT_EQ(dev->getVersion(), "1");
    EXPECT_FALSE(dev->setTargetPhysicalDisk(sata));
    EXPECT_TRUE(dev->setTargetDrive(sataRoot));
    // A drive without volumes: "data" empty, the whole capacity unlocated.
    EXPECT_EQ(dev->getLocalDiskInfo(), ExpectedList(sata, copy, nvme, usb, sataRoot));
    EXPECT_FALSE(dev->isBusy());
    ASSERT_TRUE(dev->setTargetPhysicalDisk(sata));

    // 5: SMART of the SATA drive.
    const std::string smart = dev->getSmartInfo();
    EXPECT_EQ(smart.rfind("{\n   \"data\" : [\n", 0), 0u);
    EXPECT_EQ(smart.find("ErrorCode"), std::string::npos);
    EXPECT_NE(smart.find("      {\n"
                         "         \"Curval\" : 100,\n"
                         "         \"Des\" : \"Available Reserved Space\",\n"
                         "         \"ID\" : \"E8\",\n"
                         "         \"Rawval\" : 100,\n"
                         "         \"Status\" : \"OK\",\n"
                         "         \"Threshold\" : 10,\n"
                         "         \"WorstVal\" : 100\n"
                         "      }"),
              std::string::npos);

    // 6: the selected drive erased: data written at 1 MiB reads back as zeros.
    const auto erasedToZeros = [&](const std::string& name) {
        const auto image = Open(name)->dataImagePath();
        WriteAt(image, 1 << 20, std::vector<uint8_t>(4096, 0x5A));
        percents.clear();
        EXPECT_EQ(dev->eraseDisk(0, progress), Code(0)) << name;
        EXPECT_EQ(percents.front(), 0) << name;
        EXPECT_EQ(percents.back(), 100) << name;
        EXPECT_EQ(ReadAt(image, 1 << 20, 4096), std::vector<uint8_t>(4096, 0)) << name;
    };
    // The NVMe drive by Format NVM.
    ASSERT_TRUE(dev->setTargetPhysicalDisk(nvme));
    erasedToZeros("nvme");
    // The second SATA drive by the ATA security erase, which leaves no password set.
    ASSERT_TRUE(dev->setTargetPhysicalDisk(copy));
    erasedToZeros("copy");
    ASSERT_TRUE(Open("copy")->detach());
    ASSERT_TRUE(Open("copy")->attach());
    EXPECT_FALSE(Open("copy")->info(false).locked);
    // The first reports no security feature set: refused, nothing sent.
    ASSERT_TRUE(dev->setTargetPhysicalDisk(sata));
    EXPECT_EQ(dev->eraseDisk(0, progress), Code(200102));

    // 7: the system summary.
    const std::string system = dev->getSystemInfo();
    EXPECT_EQ(system.front(), '[');

    // 8: the surface scan of the SATA drive's volume leaves nothing behind.
    std::vector<int> scanDone;
    EXPECT_EQ(dev->diskScan(0,
                            [&](int total, int done, const unsigned char* map, int) {
                                EXPECT_EQ(total, 100);
                                EXPECT_NE(map, nullptr);
                                scanDone.push_back(done);
                            }),
              Code(0));
    ASSERT_FALSE(scanDone.empty());
    EXPECT_EQ(scanDone.back(), 100);
    for (const auto& e : fs::directory_iterator(sataRoot)) {
        EXPECT_NE(e.path().extension(), ".scan") << e.path();
    }

    // 9: the SATA drive copied onto the empty one.
    const std::vector<uint8_t> marker(4096, 0xC3);
    WriteAt(Open("s")->dataImagePath(), 8 << 20, marker);
    percents.clear();
    EXPECT_EQ(dev->migrateDisk(sata, copy, progress), Code(0));
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(ReadAt(Open("copy")->dataImagePath(), 8 << 20, 4096), marker);
    EXPECT_FALSE(dev->isBusy());

    // 10: a speed test stopped from another thread answers 100101 (its
    // figures: ASpeedTestHandsItsFiguresToTheCaller).
    const glimora::SpeedTestSettings settings = SpeedSettings(1, sataRoot);
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            dev->stop();
        }
    });
    const std::string speed = dev->performanceTest(settings, progress);
    done = true;
    stopper.join();
    EXPECT_EQ(speed, Code(100101));

    // 11: the NVMe drive's firmware through its family; the USB drive has none.
    const fs::path package = Fw5236Image(0x35);
    ASSERT_TRUE(dev->setTargetPhysicalDisk(nvme));
    EXPECT_EQ(dev->updateFw(package.string(), progress), Code(100102));
    ASSERT_TRUE(Open("nvme")->detach());
    ASSERT_TRUE(Open("nvme")->attach());
    EXPECT_EQ(Open("nvme")->info(false).firmwareVersion, "3.7.J.C2");
    ASSERT_TRUE(dev->setTargetPhysicalDisk(usb));
    EXPECT_EQ(dev->updateFw(package.string(), progress), Code(200127));

    // 12, 13.
    dev->stop();
    EXPECT_FALSE(dev->isBusy());
}

// The speed test's callback names its figures; the client reads the four
// best results and the live block with the library's two readers. Without
// repetitions each test's one run counts, and reaches the caller as well.
TEST_F(GlimoraClient, ASpeedTestHandsItsFiguresToTheCaller) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    const FigureReaders read(lib_.handle);
    ASSERT_NE(read.results, nullptr);
    ASSERT_NE(read.live, nullptr);
    const int number = Create("s", Sata("SA0000900"));
    TestFolder bin;
    StandInFio fio(bin.path());

    glimora::SpeedTestSettings settings = SpeedSettings(8, Mount("s"));
    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    dev->getLocalDiskInfo();
    ASSERT_TRUE(dev->setTargetPhysicalDisk(number));
    struct Case {
        int repetitions;
        double best[4];
    } cases[] = {
        {0, {250, 200, 30, 25}},  // the stand-in's first run of a test: half its bandwidth
        {1, {500, 400, 60, 50}},
    };
    std::vector<int> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repetitions);
        settings.repetitions = c.repetitions;
        std::vector<int> percents;
        double best[4] = {};
        EXPECT_EQ(dev->performanceTest(settings,
                                       [&](int results, int live) {
                                           glimora::SpeedTestLiveBlock block{};
                                           ASSERT_EQ(read.live(live, &block), 1);
                                           ASSERT_EQ(read.results(results, best), 1);
                                           EXPECT_EQ(block.total, 100);
                                           percents.push_back(block.percent);
                                           ids.push_back(results);
                                       }),
                  Code(0));
        EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100}));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(best[i], c.best[i]) << i;
        }
    }

    // The figures stay readable until the next test replaces this one.
    ASSERT_FALSE(ids.empty());
    glimora::SpeedTestLiveBlock last{};
    EXPECT_EQ(read.live(ids.back(), &last), 1);
    EXPECT_EQ(last.test, 5);
    EXPECT_EQ(last.current, 50);
    settings.testSizeIndex = 99;  // refused: nothing measured
    EXPECT_NE(dev->performanceTest(settings, nullptr), Code(0));
    EXPECT_EQ(read.live(ids.back(), &last), 0);
    double none[4] = {};
    EXPECT_EQ(read.results(0, none), 0);
}

// A program killed (kill -9) while its speed test's fio measures: fio ends
// with it, and the next test on the drive removes the work folder and the
// test file it left.
TEST_F(GlimoraClient, AKilledProgramsFioEndsWithItAndTheNextTestRemovesItsFiles) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    const int number = Create("s", Sata("SA0000901"));
    const fs::path volume = Mount("s");
    ASSERT_TRUE(fs::is_empty(volume));
    const glimora::SpeedTestSettings settings = SpeedSettings(1, volume.string());
    // The real fio, each run far past the end of this test.
    const char* path = std::getenv("PATH");
    const std::string systemPath = path ? path : "/usr/bin:/bin";
    TestFolder slow;
    std::ofstream(slow.path() / "fio")
        << "#!/bin/sh\nPATH='" + systemPath + "' exec fio \"$@\" --runtime=120000ms\n";
    fs::permissions(slow.path() / "fio", fs::perms::owner_all);
    AnotherProcessRunning killed([&] {
        setenv("PATH", (slow.path().string() + ":" + systemPath).c_str(), 1);
        std::unique_ptr<InterfaceClass> program(lib_.factory());
        program->getLocalDiskInfo();
        program->setTargetPhysicalDisk(number);
        program->performanceTest(settings, nullptr);
    });
    // Its test file, once held by fio as well as by the program.
    struct stat file {};
    const auto fioRuns = [&] { return FileInAFolderHeldBesides(volume, killed.pid(), file); };
    ASSERT_TRUE(ComesTrueWithin(fioRuns, std::chrono::seconds(60)));
    killed.Kill();

    TestFolder bin;
    StandInFio fio(bin.path());
    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    dev->getLocalDiskInfo();
    ASSERT_TRUE(dev->setTargetPhysicalDisk(number));
    EXPECT_EQ(dev->performanceTest(settings, nullptr), Code(0));
    EXPECT_TRUE(fs::is_empty(volume));
    const auto fioGone = [&] { return ProcessesHoldingFile(file.st_dev, file.st_ino).empty(); };
    EXPECT_TRUE(ComesTrueWithin(fioGone, std::chrono::seconds(20)));
    for (pid_t left : ProcessesHoldingFile(file.st_dev, file.st_ino)) ::kill(left, SIGKILL);
}

// Settings the measuring program cannot run with are refused with the
// parameter code before anything runs or is written; a run the program fails
// is counted in the answer, and a test (one of the four) whose counted runs
// all failed is a failure whose figure reads -1 (measured nothing): 200132 a
// write test, 200129 a read test; a test file gone (a drive pulled) ends the
// test with 200106 at once.
TEST_F(GlimoraClient, ASpeedTestRefusesUnusableSettingsAndTellsFailedRuns) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    const FigureReaders read(lib_.handle);
    ASSERT_NE(read.results, nullptr);
    const int number = Create("s", Sata("SA0000960"));
    TestFolder bin;
    StandInFio fio(bin.path());
    const fs::path runLog = bin.path() / "runs.txt";
    ScopedEnv logEnv("FIO_STAND_IN_LOG", runLog.string());
    const std::string volume = Mount("s");
    const auto with = [&](void (*change)(glimora::SpeedTestSettings&)) {
        glimora::SpeedTestSettings s = SpeedSettings(4, volume);
        change(s);
        return s;
    };
    const auto failed = [](int code, int runs) {
        return "{\n   \"ErrorCode\" : " + std::to_string(code) +
               ",\n   \"FailedRuns\" : " + std::to_string(runs) + "\n}\n";
    };
    constexpr double kNone = -1;
    struct Case {
        const char* what;
        glimora::SpeedTestSettings settings;
        const char* fail;  // the access patterns whose runs fail
        bool remove;       // and take the test file with them
        std::string answer;
        int runs;           // of the program
        int calls;          // of the callback
        double figures[4];  // as the figure reader gives them after the test
    } cases[] = {
        {"no threads",
         with([](auto& s) { s.seqReadThreads = 0; }),
         "",
         false,
         Code(300107),
         0,
         0,
         {}},
        {"negative threads",
         with([](auto& s) { s.randWriteThreads = -4; }),
         "",
         false,
         Code(300107),
         0,
         0,
         {}},
        {"more threads than fio takes",
         with([](auto& s) { s.seqWriteThreads = 1025; }),
         "",
         false,
         Code(300107),
         0,
         0,
         {}},
        {"queue depth 0",
         with([](auto& s) { s.randReadQueueDepth = 0; }),
         "",
         false,
         Code(300107),
         0,
         0,
         {}},
        {"a queue deeper than fio takes",
         with([](auto& s) { s.randReadQueueDepth = 65537; }),
         "",
         false,
         Code(300107),
         0,
         0,
         {}},
        {"a 1 MiB queue of 65536",
         with([](auto& s) { s.seqReadQueueDepth = 65536; }),
         "",
         false,
         Code(300107),
         0,
         0,
         {}},
        {"1 MiB queues of 1025 in all",
         with([](auto& s) {
             s.seqWriteQueueDepth = 205;
             s.seqWriteThreads = 5;
         }),
         "",
         false,
         Code(300107),
         0,
         0,
         {}},
        {"4 KiB queues of 131072 in all",
         with([](auto& s) {
             s.randWriteQueueDepth = 65536;
             s.randWriteThreads = 2;
         }),
         "",
         false,
         Code(300107),
         0,
         0,
         {}},
        {"negative repetitions",
         with([](auto& s) { s.repetitions = -1; }),
         "",
         false,
         Code(300107),
         0,
         0,
         {}},
        {"size index -1",
         with([](auto& s) { s.testSizeIndex = -1; }),
         "",
         false,
         Code(300107),
         0,
         0,
         {}},
        {"size index 9",
         with([](auto& s) { s.testSizeIndex = 9; }),
         "",
         false,
         Code(300107),
         0,
         0,
         {}},
        {"every run measures",
         SpeedSettings(4, volume),
         "",
         false,
         Code(0),
         8,
         4,
         {500, 400, 60, 50}},
        {"the random write fails",
         SpeedSettings(4, volume),
         "randwrite",
         false,
         failed(200132, 2),
         8,
         4,
         {500, 400, 60, kNone}},
        {"every write fails",
         SpeedSettings(4, volume),
         "write randwrite",
         false,
         failed(200132, 4),
         8,
         4,
         {500, kNone, 60, kNone}},
        {"the sequential read fails",
         SpeedSettings(4, volume),
         "read",
         false,
         failed(200129, 2),
         8,
         4,
         {kNone, 400, 60, 50}},
        {"every run fails",
         SpeedSettings(4, volume),
         "all",
         false,
         failed(200129, 8),
         8,
         4,
         {kNone, kNone, kNone, kNone}},
        {"the first run fails, the file gone",
         SpeedSettings(4, volume),
         "all",
         true,
         failed(200106, 1),
         1,
         0,
         {}},
    };
    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    dev->getLocalDiskInfo();
    ASSERT_TRUE(dev->setTargetPhysicalDisk(number));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv failEnv("FIO_STAND_IN_FAIL", c.fail);
        ScopedEnv removeEnv("FIO_STAND_IN_REMOVE", c.remove ? "1" : "");
        fs::remove(runLog);
        int calls = 0;
        int id = 0;
        EXPECT_EQ(dev->performanceTest(c.settings,
                                       [&](int results, int) {
                                           ++calls;
                                           id = results;
                                       }),
                  c.answer);
        std::ifstream lines(runLog);
        EXPECT_EQ(std::count(std::istreambuf_iterator<char>(lines), {}, '\n'), c.runs);
        EXPECT_EQ(calls, c.calls);
        if (calls > 0) {
            double figures[4] = {};
            ASSERT_EQ(read.results(id, figures), 1);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(figures[i], c.figures[i]) << i;
        }
        if (!c.remove) {
            EXPECT_TRUE(fs::is_empty(volume));
        }
        EXPECT_FALSE(dev->isBusy());
    }
}

// A repetition count whose percent did not fit int (from 2^29; at 2^30 the
// divisor wrapped to 0 and the caller's process died) reports percents
// within 0-100 and stops as any other.
TEST_F(GlimoraClient, AHugeRepetitionCountReportsPercentsWithin0To100) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    const FigureReaders read(lib_.handle);
    ASSERT_NE(read.live, nullptr);
    const int number = Create("s", Sata("SA0000965"));
    TestFolder bin;
    StandInFio fio(bin.path());
    const std::string volume = Mount("s");
    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    dev->getLocalDiskInfo();
    ASSERT_TRUE(dev->setTargetPhysicalDisk(number));
    for (const int32_t repetitions : {1 << 29, 1 << 30, INT32_MAX - 1}) {
        SCOPED_TRACE(repetitions);
        glimora::SpeedTestSettings settings = SpeedSettings(4, volume);
        settings.repetitions = repetitions;
        std::vector<int> percents;
        InterfaceClass* raw = dev.get();
        EXPECT_EQ(dev->performanceTest(settings,
                                       [&](int, int live) {
                                           glimora::SpeedTestLiveBlock block{};
                                           ASSERT_EQ(read.live(live, &block), 1);
                                           percents.push_back(block.percent);
                                           if (percents.size() == 2) raw->stop();
                                       }),
                  Code(100101));
        EXPECT_EQ(percents, (std::vector<int>{0, 0}));
        EXPECT_TRUE(fs::is_empty(volume));
        EXPECT_FALSE(dev->isBusy());
    }
}

// The speed test's file goes only onto a volume of the selected drive, named
// whole: a folder of the host, another drive's volume, a mount point cut to
// the record's 24 bytes, or no selection at all is refused before anything runs.
TEST_F(GlimoraClient, TheSpeedTestRunsOnlyOnAVolumeOfTheSelectedDrive) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    const int selected = Create("s", Sata("SA0000950"));
    Create("t", Sata("SA0000951"));
    const int longer = Create("longdrive", Sata("SA0000952"));
    TestFolder bin;
    StandInFio fio(bin.path());
    ShortFolder host;
    const std::string volume = Mount("s");
    // Its first 23 characters name the drive's own folder on the host.
    const std::string longMount = Mount("longdrive");
    ASSERT_EQ(longMount.size(), 31u) << longMount;
    const fs::path longFolder = Open("longdrive")->mountPoint().parent_path();
    ASSERT_EQ(longFolder.string(), longMount.substr(0, 23));
    const auto longFolderHolds = [&] {
        std::vector<fs::path> names;
        for (const auto& e : fs::directory_iterator(longFolder)) names.push_back(e.path());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<fs::path> before = longFolderHolds();

    struct Case {
        const char* what;
        int select;  // -1: none
        std::string text;
        int code;
    } cases[] = {
        {"no drive selected", -1, volume, 200111},
        {"a folder of the host", selected, host.path().string() + "/", 200111},
        {"another drive's volume", selected, Mount("t"), 200111},
        {"a mount point cut to 23 characters", longer, longMount.substr(0, 23), 200111},
        {"a mount point filling the record", longer, longMount.substr(0, 24), 200111},
        {"the selected drive's volume", selected, volume, 0},
        {"the same without its '/'", selected, volume.substr(0, volume.size() - 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<InterfaceClass> dev(lib_.factory());
        dev->getLocalDiskInfo();
        if (c.select >= 0) {
            ASSERT_TRUE(dev->setTargetPhysicalDisk(c.select));
        }
        glimora::SpeedTestSettings settings = SpeedSettings(1, "");
        std::memcpy(settings.driveText, c.text.data(),
                    std::min(c.text.size(), sizeof settings.driveText));
        int calls = 0;
        EXPECT_EQ(dev->performanceTest(settings, [&](int, int) { ++calls; }), Code(c.code));
        EXPECT_EQ(calls, c.code == 0 ? 4 : 0);
        EXPECT_FALSE(dev->isBusy());
    }
    EXPECT_TRUE(fs::is_empty(host.path()));
    EXPECT_EQ(longFolderHolds(), before);
}

// The surface scan fills its target with test files (in mode 1 all of its
// free space): only a volume of the selected drive, named whole by its mount
// point, is scanned; any other folder is refused before a file is written.
TEST_F(GlimoraClient, TheScanRunsOnlyOnAVolumeOfTheSelectedDrive) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    auto small = [](const std::string& serial) {
        auto s = Sata(serial);
        s.capacityBytes = 64ull << 20;
        return s;
    };
    const int selected = Create("s", small("SA0000970"));
    Create("t", small("SA0000971"));
    ShortFolder host;
    const std::string volume = Mount("s");
    const std::string other = Mount("t");
    fs::create_directory(volume + "inner");
    const auto holds = [](const fs::path& folder) {
        std::vector<fs::path> names;
        for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<fs::path> volumeBefore = holds(volume);
    const std::vector<fs::path> otherBefore = holds(other);

    // Mode 1 only where a scan that went ahead would still be bounded: a
    // simulated volume fills up at its own size, a host's file system not.
    struct Case {
        const char* what;
        bool select;
        std::string target;
        int mode;
        int code;
    } cases[] = {
        {"no drive selected", false, volume, 0, 200111},
        {"a folder of the host", true, host.path().string() + "/", 0, 200111},
        {"another drive's volume", true, other, 1, 200111},
        {"a folder inside the volume", true, volume + "inner/", 1, 200111},
        {"a drive letter", true, "e", 0, 200111},
        {"the selected drive's volume", true, volume.substr(0, volume.size() - 1), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<InterfaceClass> dev(lib_.factory());
        dev->getLocalDiskInfo();
        if (c.select) {
            ASSERT_TRUE(dev->setTargetPhysicalDisk(selected));
        }
        ASSERT_TRUE(dev->setTargetDrive(c.target));
        std::vector<int> done;
        EXPECT_EQ(dev->diskScan(c.mode,
                                [&](int, int d, const unsigned char*, int) { done.push_back(d); }),
                  Code(c.code));
        EXPECT_EQ(done.empty(), c.code != 0);
        EXPECT_FALSE(dev->isBusy());
        EXPECT_TRUE(fs::is_empty(host.path()));
        EXPECT_EQ(holds(volume), volumeBefore);
        EXPECT_EQ(holds(other), otherBefore);
    }
}

// A drive whose family does not write the firmware it is handed is never
// told it was written: the 5220 family has no update, and a 5236 takes no
// package of the other families. Nothing reaches either drive.
TEST_F(GlimoraClient, FirmwareThatIsNotWrittenIsNeverReportedWritten) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    // Test values only, as the 1120 texts of the scene.
    platform::keys::set("FamilyTag5220", "TS5220");
    platform::keys::set("VendorAuthKey5220", "Test-Auth-5220");
    auto spec5220 = Nvme("NV0005220");
    spec5220.controller.family = "f5216";
    spec5220.controller.tag = "5220";
    spec5220.firmwareVersion = "V1.00.00";
    const int n5220 = Create("n5220", spec5220);
    const int n5236 = Create("n5236", Nvme("NV0005236"));
    struct Case {
        const char* drive;
        int number;
        fs::path file;
    } cases[] = {
        {"n5220", n5220, program() / "none.bin"},
        {"n5220", n5220, Fw5236Image()},
        {"n5236", n5236, OtherFamilyPackage()},
    };
    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    dev->getLocalDiskInfo();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(dev->setTargetPhysicalDisk(c.number));
        EXPECT_EQ(dev->updateFw(c.file.string(), nullptr), Code(200126));
        for (const auto& line : Open(c.drive)->commandLog()) {
            EXPECT_EQ(line.find("nvme-firmware"), std::string::npos) << line;
        }
    }
    for (const char* name : {"n5220", "n5236"}) {
        ASSERT_TRUE(Open(name)->detach());
        ASSERT_TRUE(Open(name)->attach());
    }
    EXPECT_EQ(Open("n5220")->info(false).firmwareVersion, "V1.00.00");
    EXPECT_EQ(Open("n5236")->info(false).firmwareVersion, "3.7.J.C1");
}

// NVMe drives in USB enclosures, one per bridge the library has a route for:
// found, listed with their health, erased and given firmware through the
// bridge's own commands, which the simulated bridge reads on its own.
TEST_F(GlimoraClient, EachUsbNvmeBridgeCarriesTheDriveOperations) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    struct Case {
        const char* bridge;
        std::vector<uint8_t> opcodes;  // the bridge's commands
        std::string erase;             // route 7 opens no device for the erase
    } cases[] = {
        {"jmicron", {0xA1}, Code(0)},
        {"ea", {0xEA, 0xEB}, Code(200106)},
        {"realtek", {0xE4, 0xE5}, Code(0)},
    };
    const fs::path package = Fw5236Image();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bridge);
        auto spec = Nvme(std::string("NVB") + c.bridge);
        spec.nvmeBridge = c.bridge;
        const int number = Create(c.bridge, spec);
        std::unique_ptr<InterfaceClass> dev(lib_.factory());
        const std::string list = dev->getLocalDiskInfo();
        EXPECT_NE(list.find("\"Interface\" : \"USB(NVMe)\""), std::string::npos) << list;
        EXPECT_NE(list.find("\"HealthStatus\" : 1"), std::string::npos) << list;
        ASSERT_TRUE(dev->setTargetPhysicalDisk(number));
        const std::string smart = dev->getSmartInfo();
        EXPECT_EQ(smart.rfind("{\n   \"data\" : [\n", 0), 0u) << smart;

        const auto image = Open(c.bridge)->dataImagePath();
        WriteAt(image, 1 << 20, std::vector<uint8_t>(4096, 0x5A));
        EXPECT_EQ(dev->eraseDisk(0, nullptr), c.erase);
        EXPECT_EQ(ReadAt(image, 1 << 20, 4096),
                  std::vector<uint8_t>(4096, c.erase == Code(0) ? 0 : 0x5A));

        EXPECT_EQ(dev->updateFw(package.string(), nullptr), Code(100102));
        EXPECT_EQ(Open(c.bridge)->info(false).firmwareVersion, "3.7.J.C2");

        // Every command went through the bridge's own, none past it.
        for (const auto& line : Open(c.bridge)->commandLog()) {
            const std::string cdb = line.substr(line.find(' ', line.find(' ') + 1) + 1, 2);
            const uint8_t opcode = uint8_t(std::stoul(cdb, nullptr, 16));
            const bool block = opcode == 0x12 || opcode == 0x25 || opcode == 0x28 ||
                               opcode == 0x2A || opcode == 0x88 || opcode == 0x8A || opcode == 0x9E;
            EXPECT_TRUE(block || std::count(c.opcodes.begin(), c.opcodes.end(), opcode) ||
                        line.find(" check ") != std::string::npos)
                << line;
        }
        ASSERT_TRUE(Open(c.bridge)->detach());
    }
}

TEST_F(GlimoraClient, TheSelectionFollowsItsDriveAcrossARebuild) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    Create("first", Sata("SA0000600"));
    const int second = Create("second", Nvme("NV0000600"));
    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    dev->getLocalDiskInfo();
    ASSERT_TRUE(dev->setTargetPhysicalDisk(second));

    // The first drive is pulled: the second moves to slot 0 and stays selected.
    ASSERT_TRUE(Open("first")->detach());
    const std::string list = dev->getLocalDiskInfo();
    EXPECT_EQ(list.find("SA0000600"), std::string::npos);
    EXPECT_EQ(dev->getSmartInfo().rfind("{\n   \"data\" : [\n", 0), 0u);

    // Pulled too: no drive is selected any more, not whatever sits in its slot.
    ASSERT_TRUE(Open("first")->attach());
    ASSERT_TRUE(Open("second")->detach());
    dev->getLocalDiskInfo();
    EXPECT_EQ(dev->getSmartInfo(), Code(200111));
    EXPECT_EQ(dev->eraseDisk(0, nullptr), Code(200111));
    EXPECT_EQ(dev->updateFw("/none", nullptr), Code(200111));
}

// A drive pulled and another plugged in takes the selected number before the
// list is read again: the newcomer is neither erased nor given firmware.
TEST_F(GlimoraClient, AnotherDriveUnderTheSelectedNumberIsNeitherErasedNorUpdated) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    const int number = Create("nvme", Nvme("NV0000800"));
    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    dev->getLocalDiskInfo();
    ASSERT_TRUE(dev->setTargetPhysicalDisk(number));

    ASSERT_TRUE(drivesim::removeDrive(root(), "nvme"));
    ASSERT_EQ(Create("newcomer", Nvme("NV0000801")), number);
    const fs::path package = Fw5236Image();
    EXPECT_EQ(dev->updateFw(package.string(), nullptr), Code(200121));
    EXPECT_EQ(dev->eraseDisk(0, nullptr), Code(200106));
    ASSERT_TRUE(Open("newcomer")->detach());
    ASSERT_TRUE(Open("newcomer")->attach());
    EXPECT_EQ(Open("newcomer")->info(false).firmwareVersion, "3.7.J.C1");
    for (const auto& line : Open("newcomer")->commandLog()) {
        EXPECT_EQ(line.find("nvme-format"), std::string::npos) << line;
        EXPECT_EQ(line.find("nvme-firmware"), std::string::npos) << line;
    }
    EXPECT_FALSE(dev->isBusy());
}

TEST_F(GlimoraClient, WithoutTheSmartDescriptionsTheListShowsTheHealthError) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    fs::remove(program() / "Smart.def");
    const int number = Create("s", Sata("SA0000700"));
    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    const std::string list = dev->getLocalDiskInfo();
    EXPECT_NE(list.find("      \"ErrorCode\" : 200100,\n"
                        "      \"ErrorMsg\" : \"Get Health information error, errcode = "),
              std::string::npos)
        << list;
    ASSERT_TRUE(dev->setTargetPhysicalDisk(number));
    EXPECT_EQ(dev->getSmartInfo(), Code(200100));
    EXPECT_FALSE(dev->isBusy());
}

// One long operation at a time. While each long operation runs (held in its
// own progress report), every long operation called from another thread is
// refused with 300117 and sends nothing to any drive; the running one ends as
// it would alone, the busy flag stays up until it has (also past a short
// operation that raised it too), and no file of either is left on the volume. A second speed test
// used to replace the running one's object under it.
TEST_F(GlimoraClient, EverySecondLongOperationIsRefusedWhileOneRuns) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    const LongScene scene = CreateLongScene();
    const std::string& volume = scene.volume;
    TestFolder bin;
    StandInFio fio(bin.path());
    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    dev->getLocalDiskInfo();
    ASSERT_TRUE(dev->setTargetDrive(volume));
    const std::vector<Operation> operations = LongOperations(dev.get(), scene);
    const std::vector<uint8_t> marker(4096, 0x6B);
    const auto names = [&] {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(volume)) all.push_back(e.path().filename());
        std::sort(all.begin(), all.end());
        return all;
    };
    const auto commands = [&] {
        std::vector<size_t> sizes;
        for (const char* name : {"s", "copy", "nvme"})
            sizes.push_back(Open(name)->commandLog().size());
        return sizes;
    };

    for (const Operation& running : operations) {
        SCOPED_TRACE(running.name);
        ASSERT_TRUE(dev->setTargetPhysicalDisk(running.drive));
        for (const char* name : {"s", "copy", "nvme"})
            WriteAt(Open(name)->dataImagePath(), 16 << 20, marker);
        const std::vector<std::string> before = names();
        std::vector<std::pair<std::string, std::string>> second;
        bool busyAfterThem = false;
        bool called = false;
        bool nothingSent = false;
        const std::string answer = running.call([&] {
            if (called) return;
            called = true;
            const std::vector<size_t> sent = commands();
            for (const Operation& other : operations) {
                std::string refused;
                std::thread caller([&] { refused = other.call([] {}); });
                caller.join();
                second.push_back({other.name, refused});
            }
            nothingSent = commands() == sent;
            // A short operation that raises the flag too ends before the long one.
            std::thread([&] { dev->getSmartInfo(); }).join();
            busyAfterThem = dev->isBusy();
        });

        EXPECT_EQ(answer, running.alone);
        ASSERT_TRUE(called);
        ASSERT_EQ(second.size(), operations.size());
        for (const auto& [name, refused] : second) EXPECT_EQ(refused, Code(300117)) << name;
        EXPECT_TRUE(nothingSent);
        EXPECT_TRUE(busyAfterThem);
        EXPECT_FALSE(dev->isBusy());
        EXPECT_EQ(names(), before);
        for (const char* name : {"s", "copy", "nvme"}) {
            if (running.writes && std::string(running.writes) == name) continue;
            EXPECT_EQ(ReadAt(Open(name)->dataImagePath(), 16 << 20, 4096), marker) << name;
        }
    }
}

// A drive list asked while a long operation runs (a host refreshes its list
// on every device change) rebuilds the table under it: the operation keeps
// using its drive's entry and family object, and answers as it does alone.
TEST_F(GlimoraClient, ADriveListDuringALongOperationLeavesItsDriveInUse) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    const LongScene scene = CreateLongScene();
    TestFolder bin;
    StandInFio fio(bin.path());
    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    dev->getLocalDiskInfo();
    ASSERT_TRUE(dev->setTargetDrive(scene.volume));

    for (const Operation& running : LongOperations(dev.get(), scene)) {
        SCOPED_TRACE(running.name);
        ASSERT_TRUE(dev->setTargetPhysicalDisk(running.drive));
        std::string list;
        const std::string answer = running.call([&] {
            if (list.empty()) list = dev->getLocalDiskInfo();
        });
        EXPECT_EQ(answer, running.alone);
        EXPECT_NE(list.find("\"SerialNo\" : \"SA0000710\""), std::string::npos) << list;
        EXPECT_FALSE(dev->isBusy());
    }
}

// Long operations on one drive never run at once, also from two objects of
// one process or from two programs: while a scan runs, every long operation
// of another object on its drive is refused with 300117 and writes nothing;
// the scan's files stay, and it passes. A second scan used to remove them.
TEST_F(GlimoraClient, AnotherObjectOrProgramIsRefusedTheDriveOfARunningScan) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    const LongScene scene = CreateLongScene(32ull << 20);
    TestFolder bin;
    StandInFio fio(bin.path());
    // Each long operation of a fresh object on the scanned drive, in order.
    const auto answersOfAnotherObject = [&] {
        std::unique_ptr<InterfaceClass> other(lib_.factory());
        other->getLocalDiskInfo();
        other->setTargetPhysicalDisk(scene.sata);
        other->setTargetDrive(scene.volume);
        std::string answers;
        for (const Operation& op : LongOperations(other.get(), scene))
            answers += std::string(op.name) + ": " + op.call([] {});
        return answers;
    };
    std::string refused;
    for (const Operation& op : LongOperations(nullptr, scene))
        refused += std::string(op.name) + ": " + Code(300117);
    const std::vector<uint8_t> marker(4096, 0x6B);
    for (const char* name : {"copy", "nvme"})
        WriteAt(Open(name)->dataImagePath(), 16 << 20, marker);

    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    dev->getLocalDiskInfo();
    ASSERT_TRUE(dev->setTargetPhysicalDisk(scene.sata));
    ASSERT_TRUE(dev->setTargetDrive(scene.volume));
    std::string sameProcess;
    std::string otherProcess;
    std::vector<std::string> scanFiles;
    const std::string answer = dev->diskScan(0, [&](int, int, const unsigned char*, int) {
        if (!scanFiles.empty()) return;
        // Once the scan has files on the volume.
        for (const auto& e : fs::directory_iterator(scene.volume))
            if (e.path().extension() == ".scan") scanFiles.push_back(e.path().filename());
        if (scanFiles.empty()) return;
        std::thread([&] { sameProcess = answersOfAnotherObject(); }).join();
        otherProcess = AnswerOfAnotherProcess(answersOfAnotherObject);
    });

    EXPECT_EQ(answer, Code(0));
    EXPECT_EQ(sameProcess, refused);
    EXPECT_EQ(otherProcess, refused);
    EXPECT_FALSE(scanFiles.empty());
    for (const char* name : {"copy", "nvme"})
        EXPECT_EQ(ReadAt(Open(name)->dataImagePath(), 16 << 20, 4096), marker) << name;
    // Once the scan has ended the drive is free for another object.
    std::unique_ptr<InterfaceClass> after(lib_.factory());
    after->getLocalDiskInfo();
    ASSERT_TRUE(after->setTargetPhysicalDisk(scene.sata));
    EXPECT_EQ(after->updateFw(scene.firmware.string(), nullptr), Code(200126));
}

// A long operation refused before it runs never raises the busy flag, not
// even for a moment: watched from another thread while it is called again
// and again, with its drives held by another program (their named claims,
// the suite's contract) and on an object that has no drive to find. The scan
// raised it before it looked for its drive.
TEST_F(GlimoraClient, ARefusedLongOperationNeverRaisesTheBusyFlag) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    const LongScene scene = CreateLongScene();
    TestFolder bin;
    StandInFio fio(bin.path());
    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    dev->getLocalDiskInfo();
    ASSERT_TRUE(dev->setTargetDrive(scene.volume));
    std::unique_ptr<InterfaceClass> withoutDrives(lib_.factory());  // no drive list read
    ASSERT_TRUE(withoutDrives->setTargetDrive(scene.volume));
    std::vector<std::unique_ptr<platform::NamedLock>> held;
    for (int number : {scene.sata, scene.copy, scene.nvme}) {
        held.push_back(platform::NamedLock::open("device_Operation" + std::to_string(number)));
        ASSERT_TRUE(held.back() && held.back()->lock(std::chrono::milliseconds(0)));
    }
    struct Row {
        const char* refusal;
        InterfaceClass* dev;
        std::string answers;
    } rows[] = {
        {"the drive held elsewhere", dev.get(), Code(300117)},
        {"no such drive", withoutDrives.get(), Code(200111)},
    };
    for (const Row& row : rows) {
        for (const Operation& op : LongOperations(row.dev, scene)) {
            SCOPED_TRACE(std::string(op.name) + ", " + row.refusal);
            row.dev->setTargetPhysicalDisk(op.drive);
            std::string answer;
            const bool raised =
                FlagSeenDuring([&] { return row.dev->isBusy(); }, [&] { answer = op.call([] {}); });
            EXPECT_EQ(answer, row.answers);
            EXPECT_FALSE(raised);
        }
    }
    for (auto& lock : held) lock->unlock();
}

// A drive claim whose lock cannot be used at all (its folder open to others
// here; another user's or a link alike) is a failure of its own: every long
// operation answers 200106, never 300117, which told of another operation on
// an idle drive, and writes nothing.
TEST_F(GlimoraClient, AnUnusableLockFolderIsItsOwnErrorNeverBusy) {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    const LongScene scene = CreateLongScene();
    TestFolder bin;
    StandInFio fio(bin.path());
    std::unique_ptr<InterfaceClass> dev(lib_.factory());
    dev->getLocalDiskInfo();
    ASSERT_TRUE(dev->setTargetDrive(scene.volume));
    const std::vector<uint8_t> marker(4096, 0x6B);
    for (const char* name : {"s", "copy", "nvme"})
        WriteAt(Open(name)->dataImagePath(), 16 << 20, marker);
    const fs::path folder = root() / ".ipc";
    fs::create_directories(folder);
    std::string answers;
    std::string expected;
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const Operation& op : LongOperations(dev.get(), scene)) {
        dev->setTargetPhysicalDisk(op.drive);
        answers += std::string(op.name) + ": " + op.call([] {});
        expected += std::string(op.name) + ": " + Code(200106);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);

    EXPECT_EQ(answers, expected);
    EXPECT_FALSE(dev->isBusy());
    for (const char* name : {"s", "copy", "nvme"})
        EXPECT_EQ(ReadAt(Open(name)->dataImagePath(), 16 << 20, 4096), marker) << name;
    EXPECT_TRUE(fs::is_empty(scene.volume));
}

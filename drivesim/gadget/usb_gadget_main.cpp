// drivesim-usb-gadget: a simulated drive as a USB device of this machine's
// own kernel. A configfs gadget with the drive's USB ids and texts (the
// product's, or an enclosure's bridge's) whose one function is this program
// over FunctionFS: Bulk-Only Transport with the data disk, and the CD-ROM
// unit where the drive has one, every command block answered by the
// simulator's engine. On a machine with dummy_hcd the kernel's usb-storage,
// sd, sr and sg drivers bind to it as to the real drive; writing the UDC's
// name into the gadget's "UDC" file plugs it in, writing an empty line pulls it.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bulk_only.h"
#include "drivesim/drive.h"

namespace {

namespace fs = std::filesystem;
using drivesim::bot::CommandBlock;
using drivesim::bot::Target;

constexpr const char* kConfigfs = "/sys/kernel/config/usb_gadget";
constexpr uint8_t kGetMaxLun = 0xFE;
constexpr uint8_t kBulkOnlyReset = 0xFF;
// usb-storage asks for at most a few MiB at once; a larger transfer is no
// host's we serve and ends in a phase error.
constexpr uint32_t kLargestTransfer = 64u << 20;

struct Options {
    fs::path root;
    std::string drive;
    std::string gadget = "drivesim";
    std::string udc;  // empty: the first of /sys/class/udc
    bool plug = false;
    bool background = false;
};

void say(const std::string& line) {
    std::cerr << "drivesim-usb-gadget: " << line << std::endl;
}

bool writeFile(const fs::path& file, const std::string& value) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, value.data(), value.size()) == ssize_t(value.size());
    return ::close(fd) == 0 && ok;
}

std::string hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", v);
    return text;
}

// The function's interface: mass storage, SCSI transparent command set,
// Bulk-Only Transport, one bulk endpoint each way at every speed.
struct __attribute__((packed)) Endpoints {
    usb_interface_descriptor intf;
    usb_endpoint_descriptor_no_audio in;
    usb_endpoint_descriptor_no_audio out;
};
struct __attribute__((packed)) SuperSpeedEndpoints {
    usb_interface_descriptor intf;
    usb_endpoint_descriptor_no_audio in;
    usb_ss_ep_comp_descriptor inCompanion;
    usb_endpoint_descriptor_no_audio out;
    usb_ss_ep_comp_descriptor outCompanion;
};
struct __attribute__((packed)) Descriptors {
    usb_functionfs_descs_head_v2 header;
    __le32 fsCount, hsCount, ssCount;
    Endpoints fs, hs;
    SuperSpeedEndpoints ss;
};

Descriptors descriptors() {
    Descriptors d{};
    d.header.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2;
    d.header.length = sizeof d;
    d.header.flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_HAS_SS_DESC;
    d.fsCount = d.hsCount = 3;
    d.ssCount = 5;
    auto intf = [] {
        usb_interface_descriptor i{};
        i.bLength = USB_DT_INTERFACE_SIZE;
        i.bDescriptorType = USB_DT_INTERFACE;
        i.bNumEndpoints = 2;
        i.bInterfaceClass = USB_CLASS_MASS_STORAGE;
        i.bInterfaceSubClass = 0x06;  // SCSI transparent
        i.bInterfaceProtocol = 0x50;  // Bulk-Only
        return i;
    };
    auto bulk = [](uint8_t address, uint16_t maxPacket) {
        usb_endpoint_descriptor_no_audio e{};
        e.bLength = USB_DT_ENDPOINT_SIZE;
        e.bDescriptorType = USB_DT_ENDPOINT;
        e.bEndpointAddress = address;
        e.bmAttributes = USB_ENDPOINT_XFER_BULK;
        e.wMaxPacketSize = maxPacket;
        return e;
    };
    auto companion = [] {
        usb_ss_ep_comp_descriptor c{};
        c.bLength = USB_DT_SS_EP_COMP_SIZE;
        c.bDescriptorType = USB_DT_SS_ENDPOINT_COMP;
        c.bMaxBurst = 15;
        return c;
    };
    d.fs = {intf(), bulk(1 | USB_DIR_IN, 64), bulk(2 | USB_DIR_OUT, 64)};
    d.hs = {intf(), bulk(1 | USB_DIR_IN, 512), bulk(2 | USB_DIR_OUT, 512)};
    d.ss = {intf(), bulk(1 | USB_DIR_IN, 1024), companion(), bulk(2 | USB_DIR_OUT, 1024),
            companion()};
    return d;
}

struct __attribute__((packed)) NoStrings {
    usb_functionfs_strings_head header;
};

// The gadget in configfs, removed again when the program ends.
class ConfigfsGadget {
  public:
    bool make(const Options& o, const drivesim::DriveInfo& info) {
        dir_ = fs::path(kConfigfs) / o.gadget;
        function_ = "ffs." + o.gadget;
        std::error_code ec;
        fs::create_directories(dir_ / "strings" / "0x409", ec);
        fs::create_directories(dir_ / "configs" / "c.1" / "strings" / "0x409", ec);
        fs::create_directories(dir_ / "functions" / function_, ec);
        if (ec) return false;
        made_ = true;
        fs::create_directory_symlink(dir_ / "functions" / function_,
                                     dir_ / "configs" / "c.1" / function_, ec);
        return !ec && writeFile(dir_ / "idVendor", hex4(info.vendorId)) &&
               writeFile(dir_ / "idProduct", hex4(info.productId)) &&
               writeFile(dir_ / "bcdUSB", hex4(info.bcdUsb)) &&
               writeFile(dir_ / "strings" / "0x409" / "manufacturer", info.usbManufacturer) &&
               writeFile(dir_ / "strings" / "0x409" / "product", info.usbProduct) &&
               writeFile(dir_ / "strings" / "0x409" / "serialnumber", info.usbSerial) &&
               writeFile(dir_ / "configs" / "c.1" / "MaxPower", "896");
    }

    bool bind(const std::string& udc) { return writeFile(dir_ / "UDC", udc); }

    ~ConfigfsGadget() {
        if (!made_) return;
        writeFile(dir_ / "UDC", "\n");
        ::unlink((dir_ / "configs" / "c.1" / function_).c_str());
        for (const fs::path& d :
             {dir_ / "configs" / "c.1" / "strings" / "0x409", dir_ / "configs" / "c.1",
              dir_ / "functions" / function_, dir_ / "strings" / "0x409", dir_}) {
            ::rmdir(d.c_str());
        }
    }

  private:
    fs::path dir_;
    std::string function_;
    bool made_ = false;
};

// The drive as the gadget serves it: opened afresh and powered on at every
// plug-in (a test may have made the drive anew while it was out), pulled at
// every unplug.
class Bridge {
  public:
    Bridge(const Options& o, uint8_t maxLun)
        : root_(o.root),
          name_(o.drive),
          target_(
              [this](drivesim::Lun lun, const uint8_t* cdb, size_t cdbLength,
                     drivesim::Direction direction, uint8_t* data, size_t length) {
                  if (!drive_) return drivesim::CommandResult{drivesim::Status::NoDevice, {}, 0};
                  return drive_->scsi(lun, cdb, cdbLength, direction, data, length);
              },
              maxLun) {}

    // Fixed for the program's life: no lock.
    uint8_t maxLun() const { return target_.maxLun(); }

    void plugIn() {
        std::lock_guard<std::mutex> lock(mu_);
        std::string error;
        drive_ = drivesim::Drive::open(root_, name_, &error);
        if (!drive_) {
            say("no drive to serve: " + error);
            return;
        }
        drive_->attach();
        target_.reset();
    }

    void pull() {
        std::lock_guard<std::mutex> lock(mu_);
        if (drive_) drive_->detach();
        drive_.reset();
        target_.reset();
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mu_);
        target_.reset();
    }

    Target::Outcome run(const CommandBlock& block, uint8_t* data) {
        std::lock_guard<std::mutex> lock(mu_);
        return target_.run(block, data);
    }

  private:
    fs::path root_;
    std::string name_;
    std::mutex mu_;
    std::unique_ptr<drivesim::Drive> drive_;
    Target target_;
};

// Doing I/O against an endpoint's direction halts it (FunctionFS's way to stall).
void halt(int fd, bool in) {
    uint8_t none = 0;
    ssize_t r = in ? ::read(fd, &none, 0) : ::write(fd, &none, 0);
    (void)r;
}

uint16_t maxPacketOf(int fd) {
    usb_endpoint_descriptor desc{};
    if (::ioctl(fd, FUNCTIONFS_ENDPOINT_DESC, &desc) != 0 || desc.wMaxPacketSize == 0) return 512;
    return desc.wMaxPacketSize & 0x7FF;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

std::atomic<bool> stopping{false};

// The bulk endpoints: command block, data, status, for as long as the program
// runs. A read on a disabled endpoint fails once (the pull) and then waits
// for the next plug-in.
void serveBulk(Bridge& bridge, int in, int out) {
    std::vector<uint8_t> data;
    uint8_t wrapper[512];
    while (!stopping) {
        ssize_t n = ::read(out, wrapper, sizeof wrapper);
        if (n < 0) {
            if (errno != EINTR && errno != ESHUTDOWN && errno != EIO) {
                say(std::string("command endpoint: ") + std::strerror(errno));
                ::usleep(100000);
            }
            continue;
        }
        auto block = drivesim::bot::parseCommandBlock(wrapper, size_t(n));
        if (!block) {
            // Not a command block: stall both ways until the host resets us.
            halt(in, true);
            halt(out, false);
            continue;
        }
        if (block->length > kLargestTransfer) {
            if (block->in) halt(in, true);
            if (!block->in) halt(out, false);
            auto csw =
                drivesim::bot::statusBlock(block->tag, block->length, drivesim::bot::kPhaseError);
            writeAll(in, csw.data(), csw.size());
            continue;
        }
        data.assign(block->length, 0);
        size_t received = 0;
        if (!block->in && block->length) {
            ssize_t r = ::read(out, data.data(), data.size());
            if (r < 0) continue;  // pulled in the middle
            received = size_t(r);
        }
        if (!block->in && received < block->length) data.resize(received);
        auto outcome = bridge.run(*block, data.data());
        if (block->in && block->length) {
            if (outcome.transferred && !writeAll(in, data.data(), outcome.transferred)) continue;
            // A short transfer that ends on a packet boundary needs a stall to end it.
            if (outcome.transferred < block->length && outcome.transferred % maxPacketOf(in) == 0) {
                halt(in, true);
            }
        }
        const uint32_t residue = block->length - uint32_t(outcome.transferred);
        auto csw = drivesim::bot::statusBlock(block->tag, residue, outcome.status);
        writeAll(in, csw.data(), csw.size());
    }
}

// Control requests of the interface: the two Bulk-Only class requests (GET
// MAX LUN tells whether a CD-ROM unit follows the data disk); any other is
// stalled.
void answerSetup(int ep0, Bridge& bridge, const usb_ctrlrequest& setup) {
    const bool in = setup.bRequestType & USB_DIR_IN;
    const bool classRequest = (setup.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS;
    if (classRequest && setup.bRequest == kGetMaxLun && in && setup.wLength >= 1) {
        uint8_t maxLun = bridge.maxLun();
        writeAll(ep0, &maxLun, 1);
        return;
    }
    if (classRequest && setup.bRequest == kBulkOnlyReset && !in && setup.wLength == 0) {
        bridge.reset();
        uint8_t none = 0;
        ssize_t r = ::read(ep0, &none, 0);
        (void)r;
        return;
    }
    halt(ep0, in);
}

int usage() {
    std::cerr << "usage: drivesim-usb-gadget --root DIR --drive NAME [--gadget NAME] [--udc UDC]\n"
                 "                           [--plug] [--background]\n"
                 "Serves drive NAME of the simulator root DIR as a USB mass-storage device\n"
                 "(configfs gadget NAME, default drivesim; FunctionFS at /dev/ffs-NAME).\n"
                 "--plug binds it to the UDC at once; --background returns once it is ready.\n";
    return 2;
}

std::string firstUdc() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/sys/class/udc", ec)) {
        return e.path().filename().string();
    }
    return {};
}

void onSignal(int) {
    stopping = true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& to) {
            if (i + 1 >= argc) return false;
            to = argv[++i];
            return true;
        };
        std::string root;
        if (a == "--root" && value(root)) {
            o.root = root;
        } else if ((a == "--drive" && value(o.drive)) || (a == "--gadget" && value(o.gadget)) ||
                   (a == "--udc" && value(o.udc))) {
        } else if (a == "--plug") {
            o.plug = true;
        } else if (a == "--background") {
            o.background = true;
        } else {
            return usage();
        }
    }
    if (o.root.empty() || o.drive.empty()) return usage();

    std::string error;
    auto drive = drivesim::Drive::open(o.root, o.drive, &error);
    if (!drive) {
        say("cannot open the drive: " + error);
        return 1;
    }
    const drivesim::DriveInfo info = drive->plainInfo();
    drive.reset();
    if (info.sata || (info.nvme && info.nvmeBridge.empty())) {
        say("drive " + o.drive + " sits inside the computer, not behind USB");
        return 1;
    }

    ConfigfsGadget gadget;
    if (!gadget.make(o, info)) {
        say(std::string("cannot make the gadget under ") + kConfigfs + ": " + std::strerror(errno));
        return 1;
    }
    const fs::path ffs = "/dev/ffs-" + o.gadget;
    std::error_code ec;
    fs::create_directories(ffs, ec);
    if (::mount(o.gadget.c_str(), ffs.c_str(), "functionfs", 0, nullptr) != 0) {
        say("cannot mount FunctionFS at " + ffs.string() + ": " + std::strerror(errno));
        return 1;
    }
    int ep0 = ::open((ffs / "ep0").c_str(), O_RDWR | O_CLOEXEC);
    const Descriptors desc = descriptors();
    NoStrings strings{};
    strings.header.magic = FUNCTIONFS_STRINGS_MAGIC;
    strings.header.length = sizeof strings;
    if (ep0 < 0 || !writeAll(ep0, reinterpret_cast<const uint8_t*>(&desc), sizeof desc) ||
        !writeAll(ep0, reinterpret_cast<const uint8_t*>(&strings), sizeof strings)) {
        say(std::string("FunctionFS refused the descriptors: ") + std::strerror(errno));
        ::umount(ffs.c_str());
        return 1;
    }
    int in = ::open((ffs / "ep1").c_str(), O_RDWR | O_CLOEXEC);
    int out = ::open((ffs / "ep2").c_str(), O_RDWR | O_CLOEXEC);
    if (in < 0 || out < 0) {
        say(std::string("no bulk endpoints: ") + std::strerror(errno));
        ::umount(ffs.c_str());
        return 1;
    }
    if (o.plug) {
        const std::string udc = o.udc.empty() ? firstUdc() : o.udc;
        if (udc.empty() || !gadget.bind(udc)) {
            say("cannot bind to the UDC '" + udc + "'");
            ::umount(ffs.c_str());
            return 1;
        }
    }
    if (o.background) {
        std::cout.flush();
        pid_t child = ::fork();
        if (child < 0) return 1;
        if (child > 0) {
            std::cout << child << std::endl;
            std::_Exit(0);
        }
        ::setsid();
        // Whoever reads the parent's output waits for every writer to end.
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::close(null);
        }
    }

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    Bridge bridge(o,
                  info.hasCdromUnit() ? drivesim::bot::kWithCdRom : drivesim::bot::kDataDiskOnly);
    std::thread bulk([&] { serveBulk(bridge, in, out); });
    while (!stopping) {
        usb_functionfs_event events[4];
        ssize_t n = ::read(ep0, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR) continue;
            say(std::string("control endpoint: ") + std::strerror(errno));
            break;
        }
        for (size_t i = 0; i < size_t(n) / sizeof events[0]; ++i) {
            switch (events[i].type) {
                case FUNCTIONFS_ENABLE:
                    bridge.plugIn();
                    break;
                case FUNCTIONFS_DISABLE:
                case FUNCTIONFS_UNBIND:
                    bridge.pull();
                    break;
                case FUNCTIONFS_SETUP:
                    answerSetup(ep0, bridge, events[i].u.setup);
                    break;
                default:
                    break;
            }
        }
    }
    stopping = true;
    bridge.pull();
    // The endpoints' reads end once the function is gone.
    gadget.bind("\n");
    ::close(ep0);
    bulk.detach();
    ::umount2(ffs.c_str(), MNT_DETACH);
    return 0;
}

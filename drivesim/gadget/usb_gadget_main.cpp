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
#include <chrono>
#include <condition_variable>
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
    fs::path log;  // where the program's own words go; empty: the standard error stream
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
// every unplug. Each plug-in starts a session of its own: an exchange on the
// bulk endpoints belongs to the session its command block came in, and ends
// with it.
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
        if (drive_) {
            drive_->attach();
        } else {
            say("no drive to serve: " + error);
        }
        target_.reset();
        ++session_;
        say("plugged in (" + std::to_string(session_) + ")");
        in_ = true;
        plugged_.notify_all();
    }

    void pull() {
        std::lock_guard<std::mutex> lock(mu_);
        if (drive_) drive_->detach();
        drive_.reset();
        target_.reset();
        in_ = false;
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mu_);
        target_.reset();
    }

    // The session now plugged in, once there is one; 0 while none is and the
    // program is ending.
    unsigned waitForPlugIn(const std::atomic<bool>& stopping) {
        std::unique_lock<std::mutex> lock(mu_);
        while (!in_) {
            if (stopping) return 0;
            plugged_.wait_for(lock, std::chrono::milliseconds(100));
        }
        return session_;
    }

    bool stillIn(unsigned session) {
        std::lock_guard<std::mutex> lock(mu_);
        return in_ && session_ == session;
    }

    Target::Outcome run(const CommandBlock& block, uint8_t* data) {
        std::lock_guard<std::mutex> lock(mu_);
        return target_.run(block, data);
    }

  private:
    fs::path root_;
    std::string name_;
    std::mutex mu_;
    std::condition_variable plugged_;
    bool in_ = false;
    unsigned session_ = 0;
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

// One command block's data and status phases. Any failed transfer is the pull
// (the endpoints are non-blocking: one begun after it fails at once rather
// than waiting for the next plug-in), and the rest of the exchange is dropped:
// carried into the next session, a stale status or read would answer the
// host's first command there and stall the bus until the host resets it.
bool serveCommand(Bridge& bridge, unsigned session, int in, int out,
                  const drivesim::bot::CommandBlock& block, std::vector<uint8_t>& data) {
    if (block.length > kLargestTransfer) {
        if (block.in) halt(in, true);
        if (!block.in) halt(out, false);
        auto csw = drivesim::bot::statusBlock(block.tag, block.length, drivesim::bot::kPhaseError);
        return bridge.stillIn(session) && writeAll(in, csw.data(), csw.size());
    }
    data.assign(block.length, 0);
    size_t received = 0;
    if (!block.in && block.length) {
        ssize_t r = ::read(out, data.data(), data.size());
        if (r < 0) return false;
        received = size_t(r);
    }
    if (!block.in && received < block.length) data.resize(received);
    auto outcome = bridge.run(block, data.data());
    if (!bridge.stillIn(session)) return false;
    if (block.in && block.length) {
        if (outcome.transferred && !writeAll(in, data.data(), outcome.transferred)) return false;
        // A short transfer that ends on a packet boundary needs a stall to end it.
        if (outcome.transferred < block.length && outcome.transferred % maxPacketOf(in) == 0) {
            halt(in, true);
        }
    }
    const uint32_t residue = block.length - uint32_t(outcome.transferred);
    auto csw = drivesim::bot::statusBlock(block.tag, residue, outcome.status);
    return bridge.stillIn(session) && writeAll(in, csw.data(), csw.size());
}

// The bulk endpoints: command block, data, status, for as long as the program
// runs, each command block in the session it came in.
void serveBulk(Bridge& bridge, int in, int out) {
    std::vector<uint8_t> data;
    uint8_t wrapper[512];
    while (!stopping) {
        const unsigned session = bridge.waitForPlugIn(stopping);
        if (session == 0) continue;
        ssize_t n = ::read(out, wrapper, sizeof wrapper);
        if (n < 0) {
            if (errno == EAGAIN) {
                ::usleep(10000);  // disabled, and the pull not yet told
            } else if (errno != EINTR && errno != ESHUTDOWN && errno != EIO) {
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
        if (!serveCommand(bridge, session, in, out, *block, data)) {
            say("command " + std::to_string(block->cdb[0]) + " of plug-in " +
                std::to_string(session) + " left unfinished by the pull");
        }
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
                 "                           [--plug] [--background] [--log FILE]\n"
                 "Serves drive NAME of the simulator root DIR as a USB mass-storage device\n"
                 "(configfs gadget NAME, default drivesim; FunctionFS at /dev/ffs-NAME).\n"
                 "--plug binds it to the UDC at once; --background returns once it is ready;\n"
                 "--log appends what the program says to FILE.\n";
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
        std::string root, log;
        if (a == "--root" && value(root)) {
            o.root = root;
        } else if (a == "--log" && value(log)) {
            o.log = log;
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
    if (!o.log.empty()) {
        int fd = ::open(o.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }

    std::string error;
    auto drive = drivesim::Drive::open(o.root, o.drive, &error);
    if (!drive) {
        say("cannot open the drive: " + error);
        return 1;
    }
    const drivesim::DriveInfo info = drive->plainInfo();
    drive.reset();
    if (info.insideComputer()) {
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
    int in = ::open((ffs / "ep1").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    int out = ::open((ffs / "ep2").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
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

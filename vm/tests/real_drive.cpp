/*
 * Drives simulated USB drives through the kernel's dummy host controllers for the VM tests. A
 * GadgetDrive creates a drive with drivesim, can lay an MBR exFAT volume or a CD area on its
 * images, then starts the gadget program on dummy_udc.N and polls sysfs until the host shows that
 * drive's disk and any CD-ROM unit. A cable pull and re-plug rewrite the gadget's UDC binding in
 * configfs, while pull ends the gadget process itself. RealDrive stops leftover gadgets by name,
 * owns the drive on controller 0, makes one on controller 1 on first request, and detaches the
 * mounts it made. Free helpers run programs, poll conditions and read sysfs attributes.
 */
#include "real_drive.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "bytes/order.h"
#include "drivesim/iso_image.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace vmtest {
namespace {

constexpr const char* kGadgetProgram = "drivesim-usb-gadget";

// Only the first line, without its newline; a file that cannot be opened gives an empty string, so
// a missing attribute compares equal to "".
std::string readAttr(const fs::path& file) {
    std::ifstream in(file);
    std::string s;
    std::getline(in, s);
    return s;
}

}  // namespace

std::string usbAttribute(const std::string& usbDevice, const std::string& name) {
    return readAttr(fs::path("/sys/bus/usb/devices") / usbDevice / name);
}

Ran run(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
    auto c = platform::process::capture(argv, timeout);
    Ran r;
    // A program that never started reports -1, so it fails any check for exit code 0.
    r.exitCode = c.started ? c.exitCode : -1;
    r.output = c.output;
    return r;
}

Ran runWithInput(const std::vector<std::string>& argv, const std::string& input) {
    // The child takes its standard input from ours: ours is the input's file
    // for as long as it runs.
    char name[] = "/tmp/vm-input.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return {-1, std::string("no file for the input: ") + std::strerror(errno)};
    ::unlink(name);
    // The input is written and the offset rewound to 0 so the child reads it from the start; the
    // file is already unlinked, so it vanishes once its last descriptor closes.
    const bool written = ::write(fd, input.data(), input.size()) == ssize_t(input.size()) &&
                         ::lseek(fd, 0, SEEK_SET) == 0;
    // Our standard input is saved before it is replaced and restored after the run, so later reads
    // use the original again.
    const int saved = ::dup(0);
    if (!written || saved < 0 || ::dup2(fd, 0) < 0) {
        ::close(fd);
        if (saved >= 0) ::close(saved);
        return {-1, "cannot hand the input over"};
    }
    ::close(fd);
    Ran r = run(argv);
    ::dup2(saved, 0);
    ::close(saved);
    return r;
}

bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline, so one that holds at once returns true without
    // sleeping; otherwise it is polled every 50 ms and false comes only once the limit has passed
    // unmet.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string RealDrive::programFolder() {
    // Two levels above the running executable: for /x/bin/test this gives /x.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

GadgetDrive::GadgetDrive(fs::path root, std::string name, int controller)
    : root_(std::move(root)),
      name_(std::move(name)),
      controller_(controller),
      gadgetName_("drivesim" + std::to_string(controller)) {}

GadgetDrive::~GadgetDrive() {
    if (plugged()) pull();
}

std::unique_ptr<drivesim::Drive> GadgetDrive::engine() const {
    std::string error;
    auto d = drivesim::Drive::open(root_, name_, &error);
    EXPECT_TRUE(d) << error;
    return d;
}

void GadgetDrive::make(drivesim::DriveSpec spec) {
    // A drive specified at one terabyte is made with 2 GiB instead.
    if (spec.capacityBytes == drivesim::kOneTerabyte) spec.capacityBytes = 2ull << 30;
    spec.fileSystem.clear();  // the data image holds what the test lays on it
    spec.attached = false;    // the gadget powers it on at the plug
    std::string error;
    ASSERT_TRUE(drivesim::createDrive(root_, name_, spec, &error)) << error;
}

void GadgetDrive::layExfatVolume(const std::string& label) {
    auto drive = engine();
    ASSERT_TRUE(drive);
    const fs::path image = drive->dataImagePath();
    const uint64_t sectors = drive->plainInfo().capacityBytes / 512;
    constexpr uint32_t kStart = 2048;
    uint8_t mbr[512] = {};
    uint8_t* entry = mbr + 446;
    // One primary entry at offset 446, type 0x07, from sector 2048 (1 MiB) to the disk's end, with
    // the 0x55AA signature; a 64 MiB disk has 131072 sectors, giving a length of 129024.
    entry[4] = 0x07;  // exFAT / NTFS
    bytes::putLe32(entry + 8, kStart);
    bytes::putLe32(entry + 12, uint32_t(sectors - kStart));
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    {
        int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, mbr, sizeof mbr, 0), ssize_t(sizeof mbr));
        ::close(fd);
    }
    // The file system goes on through a loop device over the partition.
    auto loop = run({"losetup", "--find", "--show", "--offset", std::to_string(kStart * 512ull),
                     image.string()});
    ASSERT_EQ(loop.exitCode, 0) << loop.output;
    // losetup --show prints the loop device's path; only its first line is kept.
    std::string device = loop.output.substr(0, loop.output.find('\n'));
    auto made = run({"mkfs.exfat", "-L", label, device});
    // The loop device is detached before mkfs's result is checked, so a failed mkfs does not leave
    // it bound.
    run({"losetup", "-d", device});
    ASSERT_EQ(made.exitCode, 0) << made.output;
}

void GadgetDrive::layCdArea(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<drivesim::IsoImageFile> iso;
    for (const auto& [name, content] : files) iso.push_back({name + ";1", content, name});
    auto drive = engine();
    ASSERT_TRUE(drive);
    ASSERT_TRUE(drivesim::writeCdArea(drive->cdromImagePath(), drivesim::makeIsoImage(iso)));
}

std::optional<Plugged> GadgetDrive::lookForUnits(bool asExpected) const {
    // The one device on the host side of this drive's controller.
    const std::string host = "/dummy_hcd." + std::to_string(controller_) + "/";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/sys/bus/usb/devices", ec)) {
        const std::string id = e.path().filename().string();
        // Skips interface entries, whose names hold a colon such as 1-1:1.0, and the root hubs
        // named usbN.
        if (id.find(':') != std::string::npos || id.rfind("usb", 0) == 0) continue;
        const std::string usb = fs::canonical(e.path(), ec).string() + "/";
        if (ec || usb.find(host) == std::string::npos) continue;
        Plugged p;
        p.usbDevice = id;
        for (const auto& b : fs::directory_iterator("/sys/block", ec)) {
            const std::string name = b.path().filename().string();
            // A block device belongs to this USB device when its resolved sysfs path starts with
            // the device's path.
            if (fs::canonical(b.path(), ec).string().rfind(usb, 0) != 0) continue;
            if (name.rfind("sd", 0) == 0) p.disk = name;
            if (name.rfind("sr", 0) == 0) p.cdrom = name;
        }
        // With asExpected, the lookup fails until the CD-ROM unit's presence matches hasCdrom_:
        // fails while one is expected but absent, or present but not expected.
        if (p.disk.empty() || (asExpected && p.cdrom.empty() == hasCdrom_)) return std::nullopt;
        // sda is drive 0, sdb drive 1, ...
        p.driveNumber = 0;
        for (size_t i = 2; i < p.disk.size(); ++i)
            p.driveNumber = p.driveNumber * 26 + (p.disk[i] - 'a' + 1);
        p.driveNumber -= 1;
        return p;
    }
    return std::nullopt;
}

Plugged GadgetDrive::plug() {
    // hasCdrom_ is taken from the drive before the plug, so arrived() waits for exactly the units
    // this drive shows.
    if (auto drive = engine()) hasCdrom_ = drive->plainInfo().hasCdromUnit();
    auto started = platform::process::capture(
        {RealDrive::programFolder() + "/" + kGadgetProgram, "--root", root_.string(), "--drive",
         name_, "--gadget", gadgetName_, "--udc", "dummy_udc." + std::to_string(controller_),
         "--plug", "--background", "--log", (root_ / (gadgetName_ + ".log")).string()},
        std::chrono::seconds(30), {}, false);
    EXPECT_EQ(started.exitCode, 0) << started.output;
    // The gadget program, started in the background, prints its process id; atoi takes the leading
    // number, and 0 when there is none.
    gadget_ = std::atoi(started.output.c_str());
    return arrived();
}

std::string GadgetDrive::describe() const {
    const std::string udc = "dummy_udc." + std::to_string(controller_);
    std::string text = "gadget " + std::to_string(gadget_) +
                       (gadget_ > 0 && ::kill(gadget_, 0) == 0 ? " running" : " not running") +
                       ", " + udc + " " + readAttr(fs::path("/sys/class/udc") / udc / "state");
    if (auto seen = lookForUnits(false)) {
        text += ", USB device " + seen->usbDevice + " with " + seen->disk + " " + seen->cdrom;
    } else {
        text += ", no disk on its controller";
    }
    // The kernel's last words on it.
    const std::string log = run({"dmesg"}).output;
    // Walks back 16 newlines from the end to keep the last lines of dmesg; a shorter log is kept
    // whole.
    size_t from = log.size();
    for (int lines = 0; lines < 16; ++lines) {
        const size_t line = from > 0 ? log.rfind('\n', from - 1) : std::string::npos;
        if (line == std::string::npos) {
            from = 0;
            break;
        }
        from = line;
    }
    text += "; the kernel's last lines:" + log.substr(from);
    std::ifstream said(root_ / (gadgetName_ + ".log"));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(said, line)) lines.push_back(line);
    text += "\nthe gadget's last words:";
    // The last 8 lines of the gadget's own log, or all when there are fewer.
    for (size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) {
        text += "\n" + lines[i];
    }
    return text;
}

Plugged GadgetDrive::arrived() const {
    std::optional<Plugged> units;
    EXPECT_TRUE(waitFor([&] { return bool(units = lookForUnits(true)); }))
        << "the kernel shows not the units of drive " << name_ << ": " << describe();
    run({"udevadm", "settle", "--timeout=60"});
    // The disk may come before the kernel has asked for a further unit: what
    // there is once udev is done.
    if (units) units = lookForUnits(false);
    // When the units never appeared, an empty Plugged with no disk is returned.
    return units.value_or(Plugged{});
}

void GadgetDrive::gone() const {
    EXPECT_TRUE(waitFor([&] { return !lookForUnits(false); }));
    run({"udevadm", "settle", "--timeout=60"});
}

void GadgetDrive::pullAndRemove() {
    pull();
    std::string error;
    EXPECT_TRUE(drivesim::removeDrive(root_, name_, &error)) << error;
}

void GadgetDrive::bind(bool in) {
    // Writing the controller's name binds the gadget and an empty line unbinds it; the host then
    // loses the device while the gadget process keeps running.
    const std::string value = in ? "dummy_udc." + std::to_string(controller_) + "\n" : "\n";
    std::ofstream(fs::path("/sys/kernel/config/usb_gadget") / gadgetName_ / "UDC") << value;
}

void GadgetDrive::pullCable() {
    bind(false);
    gone();
}

Plugged GadgetDrive::plugCable() {
    bind(true);
    return arrived();
}

void GadgetDrive::pull() {
    // No gadget running or already pulled: nothing to end.
    if (gadget_ <= 0) return;
    ::kill(gadget_, SIGTERM);
    // Signal 0 only tests that the process exists; the wait lasts until it no longer does.
    EXPECT_TRUE(waitFor([&] { return ::kill(gadget_, 0) != 0; })) << "the gadget does not end";
    gadget_ = -1;
    gone();
}

RealDrive::RealDrive() {
    // Gadgets left by a test that was killed would hold the controllers.
    platform::process::stopByName(kGadgetProgram, std::chrono::seconds(10));
    fs::create_directories(root());
    first_ = std::make_unique<GadgetDrive>(root(), "vm", 0);
}

RealDrive::~RealDrive() {
    unmountAll();
}

GadgetDrive& RealDrive::second() {
    if (!second_) second_ = std::make_unique<GadgetDrive>(root(), "vm2", 1);
    return *second_;
}

std::string RealDrive::mountAsDesktop(const std::string& device, const std::string& name,
                                      const std::string& type) {
    const std::string point = "/media/root/" + name;
    fs::create_directories(point);
    std::vector<std::string> argv = {"mount"};
    // The file system type is passed only when given; otherwise mount detects it.
    if (!type.empty()) argv.insert(argv.end(), {"-t", type});
    argv.insert(argv.end(), {device, point});
    auto r = run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Only successful mounts are recorded, so unmountAll detaches only what this made.
    if (r.exitCode == 0) mounts_.push_back(point);
    return point;
}

void RealDrive::unmountAll() {
    // Latest mounts go first; MNT_DETACH lets go even of a busy mount or one whose device was
    // pulled.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
        ::umount2(it->c_str(), MNT_DETACH);
    }
    mounts_.clear();
}

std::string RealDrive::udevProperty(const std::string& name, const std::string& key) {
    // udev's own record of the device, which "udevadm info" prints, read here:
    // starting a program is slow in the emulated guest.
    const std::string number = readAttr(fs::path("/sys/class/block") / name / "dev");
    if (number.empty()) return {};
    std::ifstream record("/run/udev/data/b" + number);
    const std::string prefix = "E:" + key + "=";
    std::string line;
    while (std::getline(record, line)) {
        // The first E: line for the key gives its value; a key that is absent, or a device with no
        // record, gives an empty string.
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return {};
}

}  // namespace vmtest

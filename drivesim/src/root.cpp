/*
 * Checks drive specifications, lists the drives under a simulator root, and creates and removes
 * drive folders. Creation and removal each hold an exclusive flock on the root folder, so
 * numbering, the existence check and the rename into place happen one at a time. A drive is built
 * in a hidden temporary folder and renamed to its name only once its identity, state and image
 * files exist, so a listing never shows half a drive; removal moves the folder to a hidden name
 * before deleting it. Names starting with a dot are never drive names, which keeps those temporary
 * folders out of every listing.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "bytes/md5.h"
#include "bytes/utf16.h"
#include "controller.h"
#include "drive_core.h"
#include "drive_store.h"
#include "drivesim/drive.h"
#include "pull_counter.h"

namespace drivesim {
namespace fs = std::filesystem;

namespace {

// Holds an exclusive flock on the root folder for its lifetime; the lock goes when the descriptor
// closes. flock is retried when a signal interrupts it, and ok() is false when the folder could
// not be opened.
class RootLock {
  public:
    explicit RootLock(const fs::path& root) {
        fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) {
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~RootLock() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// True when s fits maxLength and holds only printable ASCII, 0x20 to 0x7E; an empty string passes.
bool printable(const std::string& s, size_t maxLength) {
    if (s.size() > maxLength) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// "KRE2320" and ten digits from the name, so a name always gets the same serial.
std::string serialFor(const std::string& name) {
    // A 64-bit FNV-1a hash of the name, reduced modulo ten billion and zero-padded to ten digits:
    // a remainder of 42 gives 0000000042.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    std::string digits = std::to_string(h % 10000000000ull);
    return "KRE2320" + std::string(10 - digits.size(), '0') + digits;
}

// Stores the message when the caller asked for one and returns false, so each failure is a single
// return.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

std::string checkController(const DriveSpec& s) {
    const ControllerSpec& c = s.controller;
    // A drive with no controller family has no controller and nothing more to check.
    if (c.family.empty()) return {};
    if (!isKnownController(c.family)) return "controller: no family '" + c.family + "'";
    if (!s.sata && !s.nvme) return "controller: only on a SATA or NVMe drive";
    static const char* kTags[] = {"1",     "2",     "5",     "6", "10", "11", "12", "5220",
                                  "1202A", "1202B", "1202C", "7", "8",  "9",  "17"};
    if (std::find(std::begin(kTags), std::end(kTags), c.tag) == std::end(kTags)) {
        return "controller tag: 1, 7, 8, 9, 17 (SATA); 2, 5, 6, 10, 11, 12, 5220, 1202A, 1202B, "
               "1202C (NVMe)";
    }
    if ((c.tagText && !printable(*c.tagText, 11)) ||
        (c.authKeyText && !printable(*c.authKeyText, 16))) {
        return "controller texts: a tag of at most 11, a key of at most 16 ASCII characters";
    }
    // The flash ID must decode through bytesFromHex into this six-byte buffer.
    uint8_t id[6];
    if (!printable(c.firmwareName, 32) || !bytesFromHex(c.flashId, id, sizeof id) ||
        c.flashChips > 16) {
        return "controller: firmware name of at most 32 characters, flash ID of 12 hex digits, "
               "at most 16 chips";
    }
    if (c.firmwareSlots < 1 || c.firmwareSlots > 7) return "controller: 1 to 7 firmware slots";
    return {};
}

// Returns the first problem found as a message for the user, or an empty string when the spec is
// acceptable; controller checks run last.
std::string checkSpec(const DriveSpec& s) {
    if (!s.serial.empty() && !printable(s.serial, 20)) return "serial: at most 20 ASCII characters";
    if (!printable(s.model, 40)) return "model: at most 40 ASCII characters";
    if (!printable(s.firmwareVersion, 8)) return "firmware version: at most 8 ASCII characters";
    // 16u << 20 is 16 MiB, 16777216 bytes.
    if (s.capacityBytes < (16u << 20) || s.capacityBytes % 512) {
        return "capacity: a multiple of 512 bytes, at least 16 MiB";
    }
    if (s.cdromBytes == 0 || s.cdromBytes % 2048) return "CD-ROM area: a multiple of 2048 bytes";
    if (s.linkGeneration < '0' || s.linkGeneration > '2') return "link generation: '0', '1' or '2'";
    if (!printable(s.bridgeText, 12) || !printable(s.bridgeVersion, 8)) {
        return "bridge texts: at most 12 and 8 ASCII characters";
    }
    if (s.password && s.password->empty()) return "password: must not be empty";
    // The device name is measured in UTF-16 units, so a character outside the Basic Multilingual
    // Plane counts as two.
    if (bytes::utf16FromUtf8(s.deviceName).size() > 16)
        return "device name: at most 16 UTF-16 units";
    if (!s.fileSystem.empty() && s.fileSystem != "exfat" && s.fileSystem != "ntfs" &&
        s.fileSystem != "vfat") {
        return "file system: exfat, ntfs or vfat";
    }
    if (s.smart.size() > 30) return "SMART: at most 30 attributes";
    if (s.sata && s.nvme) return "bus: SATA or NVMe, not both";
    if (!s.nvmeBridge.empty() && (!s.nvme || !bridgeFace(s.nvmeBridge))) {
        return "USB bridge: jmicron, ea or realtek, in front of an NVMe drive";
    }
    return checkController(s);
}

}  // namespace

bool isValidDriveName(const std::string& name) {
    // At most 64 letters, digits, '-', '_' and '.', never starting with a dot, so a name is one
    // path component and can be neither '.', '..' nor a hidden temporary folder.
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

std::vector<std::string> listDrives(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    // A directory error ends the listing quietly with what was found so far; only folders holding
    // an identity file count, and names come back sorted.
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (isValidDriveName(name) && fs::exists(it->path() / store::kIdentityFile, ec)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool createDrive(const fs::path& root, const std::string& name, const DriveSpec& spec,
                 std::string* error) {
    if (!isValidDriveName(name)) {
        return fail(error, "bad drive name '" + name + "': letters, digits, '-', '_', '.'");
    }
    if (std::string problem = checkSpec(spec); !problem.empty()) return fail(error, problem);
    std::error_code ec;
    // The root must exist before RootLock can open it.
    fs::create_directories(root, ec);
    RootLock lock(root);
    if (!lock.ok()) return fail(error, "cannot use simulator root " + root.string());
    // Checked under the lock, so two creations of one name cannot both pass here.
    if (fs::exists(root / name, ec)) return fail(error, "drive " + name + " exists");

    // The physical drive number: the smallest one no drive of the root holds.
    // 0 stays free, as it is the system disk's on a real machine.
    std::set<int> used;
    for (const auto& other : listDrives(root)) {
        if (auto text = store::readWhole(root / other / store::kIdentityFile)) {
            if (auto id = store::identityFromJson(*text)) used.insert(id->number);
        }
    }
    // The smallest free number from 1 up: with 1, 2 and 4 taken the new drive gets 3.
    int number = 1;
    while (used.count(number)) ++number;

    DriveCore core;
    Identity& id = core.id;
    id.number = number;
    // Without a given serial the name's hash serial is used, and the USB serial below copies
    // whichever it is.
    id.serial = spec.serial.empty() ? serialFor(name) : spec.serial;
    id.model = spec.model;
    id.firmwareVersion = spec.firmwareVersion;
    id.capacityBytes = spec.capacityBytes;
    id.cdromBytes = spec.cdromBytes;
    id.vendorId = spec.vendorId;
    id.productId = spec.productId;
    id.bcdUsb = spec.bcdUsb;
    id.linkGeneration = spec.linkGeneration;
    id.usbManufacturer = spec.usbManufacturer;
    id.usbProduct = !spec.usbProduct.empty()                  ? spec.usbProduct
                    : spec.productId == kProductSecondEdition ? "Veltro Corvi"
                                                              : "Veltro Astera";
    id.usbSerial = id.serial;
    // In an enclosure the USB device is the enclosure's bridge, not the
    // product's: a DriveSpec that keeps the product's vendor id gets the bridge's.
    if (const BridgeFace* face = bridgeFace(spec.nvmeBridge); face && spec.vendorId == kVendorId) {
        id.vendorId = face->usbVendorId;
        id.productId = face->usbProductId;
        id.usbManufacturer = face->usbManufacturer;
        id.usbProduct = face->usbProduct;
    }
    id.bridgeText = spec.bridgeText;
    id.bridgeDeciphers = spec.bridgeDeciphers;
    id.bridgeTextKey = spec.bridgeTextKey;
    id.secureChannelMask = spec.secureChannelMask;
    id.smart = spec.smart;
    id.sata = spec.sata;
    id.nvme = spec.nvme;
    id.nvmeBridge = spec.nvmeBridge;
    id.systemDisk = spec.systemDisk;
    id.removableMedium = spec.removableMedium;
    id.security = spec.security;
    id.controller = spec.controller;
    // Only a drive with a controller gets a random controller key.
    if (id.hasController()) id.controllerKey = randomBytes16();

    State& st = core.st;
    st.bridgeVersion = spec.bridgeVersion;
    st.smartEnabled = spec.smartEnabled;
    auto name16 = bytes::leBytesOf(bytes::utf16FromUtf8(spec.deviceName));
    std::copy(name16.begin(), name16.end(), st.name.begin());
    if (!spec.fileSystem.empty()) st.fileSystem = FileSystemRecord{spec.fileSystem, spec.label};
    if (spec.password) {
        // The password is handed to setPassword as its MD5 digest.
        auto digest = bytes::md5Of(spec.password->data(), spec.password->size());
        if (!core.setPassword(digest.data())) return fail(error, "cannot hash the password");
    }
    // An attached drive starts powered; a detached one is powered off with fresh random challenge
    // and session values.
    if (spec.attached) {
        core.powerOn();
    } else {
        core.powerOff();
        st.challenge = randomBytes16();
        st.sessionValue = randomBytes16();
    }

    // mkdtemp gives each creation its own hidden folder, and undo removes it on any later failure.
    std::string tmpl = (root / ("." + name + ".creating.XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) return fail(error, "cannot create a folder under " + root.string());
    fs::path tmp = tmpl;
    core.folder = tmp;
    auto undo = [&](const std::string& message) {
        fs::remove_all(tmp, ec);
        return fail(error, message);
    };
    // Owner-only access to the new drive folder.
    chmod(tmp.c_str(), 0700);
    if (!store::writeWhole(tmp / store::kIdentityFile, store::identityToJson(id)) ||
        !store::writeWhole(tmp / store::kStateFile, store::stateToJson(st))) {
        return undo("cannot write the drive's files");
    }
    auto sparse = [](const fs::path& path, uint64_t size) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        bool ok = ftruncate(fd, off_t(size)) == 0;
        return close(fd) == 0 && ok;
    };
    // ftruncate grows each new file without writing data, so even a large image takes little room
    // at first; the generation and pull files start as one zero word, and O_EXCL refuses a file
    // already there.
    if (!sparse(tmp / store::kGenerationFile, sizeof(uint64_t)) ||
        !sparse(tmp / store::kPullsFile, sizeof(uint64_t)) ||
        !sparse(tmp / store::kDataImage, id.capacityBytes) ||
        !sparse(tmp / store::kCdromImage, id.cdromBytes)) {
        return undo("cannot create the drive's images (is the file system short of room?)");
    }
    store::syncVolumeFolder(core);
    // The rename publishes the finished drive in one step.
    if (rename(tmp.c_str(), (root / name).c_str()) != 0) return undo("drive " + name + " exists");
    return true;
}

bool removeDrive(const fs::path& root, const std::string& name, std::string* error) {
    if (!isValidDriveName(name)) return fail(error, "bad drive name '" + name + "'");
    std::error_code ec;
    RootLock lock(root);
    fs::path folder = root / name;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(error, "no drive " + name);
    // Wait for a command in flight, then take the folder out of sight at once.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Removal pulls the drive: handles still open on it fail from now on.
    if (auto pulls = PullCounter::open(folder)) pulls->bump();
    // Under a hidden name the drive leaves listings at once; its files are deleted only after the
    // folder lock is dropped.
    std::string tmpl = (root / ("." + name + ".removed.XXXXXX")).string();
    bool moved = mkdtemp(tmpl.data()) && rename(folder.c_str(), tmpl.c_str()) == 0;
    close(fd);
    if (!moved) {
        // When the rename fails only the empty temporary folder is left, and fs::remove takes it
        // away.
        fs::remove(tmpl, ec);
        return fail(error, "cannot remove drive " + name);
    }
    fs::remove_all(tmpl, ec);
    return true;
}

}  // namespace drivesim

/*
 * Opens a simulated drive's folder and runs each SCSI or NVMe admin command, and each management
 * call, against the drive's identity and state files. DriveFiles holds the descriptors and mapped
 * counters that objects of one drive in a process share, while each Impl keeps its own folder
 * descriptor, so flock still excludes one object from another. Every command goes through run(),
 * and every management call through locked(): take the mutex, then flock the folder, refresh() if
 * the shared generation moved, act on the cached DriveCore, then save(), which writes the changed
 * files and bumps the generation so other objects reload. run() also applies the injected faults
 * and writes one log line per command.
 */
#include "drivesim/drive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>

#include "bytes/utf16.h"
#include "cd_volume.h"
#include "drive_core.h"
#include "drive_store.h"
#include "drivesim/plug_watch.h"
#include "pull_counter.h"
#include "scene_clock.h"

namespace drivesim {
namespace fs = std::filesystem;

namespace {

// 4 MiB; the size is only checked every 256th logged command, so the log can grow somewhat past it
// before it is rotated.
constexpr off_t kLogRotateBytes = 4 << 20;

// Declared ahead so installedFirmware can call it before its definition below.
std::string sha256Hex(const std::string& bytes);

// The installed firmware's length and digest. The digest is kept beside the
// image with the image's size and time, so it is worked out once per download.
void installedFirmware(const fs::path& folder, DriveInfo& info) {
    const fs::path image = folder / store::kFirmwareImage;
    struct stat st {};
    // No image: the firmware fields of info are left as they were.
    if (stat(image.c_str(), &st) != 0) return;
    // The stamp is size, then mtime seconds and nanoseconds, then a space, e.g. "4096 12.345 ", so
    // a changed size or time no longer matches the memo's prefix.
    const std::string stamp = std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
                              "." + std::to_string(st.st_mtim.tv_nsec) + " ";
    auto memo = store::readWhole(folder / store::kFirmwareDigest);
    // A valid memo is exactly the stamp followed by the 64 hex digits of a SHA-256 digest; any
    // other length or prefix means hashing again.
    if (memo && memo->size() == stamp.size() + 64 && memo->compare(0, stamp.size(), stamp) == 0) {
        info.firmwareImageBytes = uint64_t(st.st_size);
        info.firmwareImageSha256 = memo->substr(stamp.size());
        return;
    }
    auto bytes = store::readWhole(image);
    if (!bytes) return;
    info.firmwareImageBytes = bytes->size();
    info.firmwareImageSha256 = sha256Hex(*bytes);
    // Whether this write succeeds is not checked; if it fails, the next call simply hashes the
    // image again.
    store::writeWhole(folder / store::kFirmwareDigest, stamp + info.firmwareImageSha256);
}

std::string sha256Hex(const std::string& bytes) {
    auto digest = sha256(bytes.data(), bytes.size());
    // Gives an empty string when sha256 yields no digest.
    return digest ? hexOf(digest->data(), digest->size()) : std::string();
}

// flock on the drive folder: the cross-process lock of every command.
class FolderLock {
  public:
    // Takes the lock on construction and releases it on destruction, so each scope holding one is
    // exclusive across processes.
    explicit FolderLock(int fd) : fd_(fd) { lock(); }
    ~FolderLock() { unlock(); }
    void lock() {
        // Retries only when a signal interrupts the wait.
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        held_ = true;
    }
    // held_ lets run() unlock and relock around a delay without the destructor releasing a lock
    // twice.
    void unlock() {
        if (held_) flock(fd_, LOCK_UN);
        held_ = false;
    }

  private:
    int fd_;
    bool held_ = false;
};

// Result of a command before it is handed out: SCSI or NVMe.
struct Outcome {
    // SCSI results use status, sense and transferred; NVMe results use transferred, nvmeStatus and
    // dw0, with status kept Good.
    Status status = Status::Good;
    Sense sense;
    size_t transferred = 0;
    uint16_t nvmeStatus = 0;
    uint32_t dw0 = 0;
};

// The NVMe status returned for an injected failure; the log shows it as "status 0/06".
constexpr uint16_t kNvmeInternalError = 0x0006;

const char* lunName(Lun lun) {
    return lun == Lun::Data ? "data" : "cdrom";
}

const char* directionName(Direction d) {
    switch (d) {
        case Direction::In:
            return "in";
        case Direction::Out:
            return "out";
        default:
            return "none";
    }
}

// What consumeFaults decided for one command; changed means fault counters moved and the state
// must be saved.
struct FaultDecision {
    bool fail = false;
    Sense sense;
    uint32_t delayMs = 0;
    bool detachNow = false;
    bool detachAfter = false;
    bool changed = false;
};

}  // namespace

// What an open drive holds of its folder: the folder, the images and the
// mapped generation and pull counts. Shared by the objects of one drive in a
// process (Drive::another), so a handle opened on a drive already open costs
// no open, map or unmap; the last of them lets go.
struct DriveFiles {
    int dirFd = -1;
    int genFd = -1;
    int dataFd = -1;
    int cdFd = -1;
    // Maps the first 8 bytes of the generation file shared, so every process sees each increment.
    uint64_t* generation = nullptr;
    std::shared_ptr<PullCounter> pulls;

    // Runs when the last object sharing this DriveFiles lets go.
    ~DriveFiles() {
        if (generation) munmap(generation, sizeof(uint64_t));
        for (int fd : {dirFd, genFd, dataFd, cdFd}) {
            if (fd >= 0) close(fd);
        }
    }
};

struct Drive::Impl {
    fs::path root;
    std::string name;
    std::shared_ptr<const DriveFiles> files;
    // This object's own opening of the folder: flock excludes open files, not
    // processes, so objects of one drive in one process must not share one.
    int dirFd = -1;
    // Points into the shared mapping; this object does not own it.
    uint64_t* generation = nullptr;  // files->generation
    int logFd = -1;                  // this object's own: reopened when the log turns over
    // ~0ull means nothing is cached, which forces the next refresh() to read the files.
    uint64_t cachedGeneration = ~0ull;
    std::shared_ptr<PullCounter> pulls;  // files->pulls
    // Holds the pull count at binding time; any later pull makes run() refuse commands, even after
    // the drive is attached again.
    std::optional<uint64_t> boundPulls;  // set: this object serves one plug-in only
    unsigned commandsSinceLogCheck = 0;
    DriveCore core;
    platform::Sleeper sleeper = currentDefaultSleeper();
    // Serialises this object's threads; the folder flock covers other objects and processes.
    // Callers take mu before the flock.
    std::mutex mu;

    ~Impl() {
        for (int fd : {dirFd, logFd}) {
            if (fd >= 0) close(fd);
        }
    }

    // False when the folder is no more (removed since files were opened).
    bool use(std::shared_ptr<const DriveFiles> f) {
        files = std::move(f);
        // Opening "." gives a new open file description of the same folder, so its flock is
        // independent of the other objects'. It fails once the folder has been removed.
        dirFd = openat(files->dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return false;
        generation = files->generation;
        pulls = files->pulls;
        core.dataFd = files->dataFd;
        core.cdFd = files->cdFd;
        return true;
    }

    // Removal first moves the folder aside, then deletes it: a folder that is
    // no longer the one under the drive's name is gone, deleted or not, and a
    // new drive of that name is another drive.
    bool gone() const {
        // The drive is gone when the opened folder has no links, or the drive's name now resolves
        // to a different device or inode.
        struct stat opened, named;
        return fstat(dirFd, &opened) != 0 || opened.st_nlink == 0 ||
               stat(core.folder.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
               named.st_ino != opened.st_ino;
    }

    void reopenLog() {
        if (logFd >= 0) close(logFd);
        // Opened relative to dirFd, so the log follows the opened folder rather than whatever now
        // bears the name.
        logFd = openat(dirFd, store::kCommandLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }

    // Brings the cached identity and state up to date. Must hold the folder lock.
    bool refresh() {
        if (gone()) return false;
        // The acquire load pairs with the acq_rel increment in save() and maybeRotateLog().
        uint64_t g = __atomic_load_n(generation, __ATOMIC_ACQUIRE);
        if (g == cachedGeneration) return true;
        auto idText = store::readWhole(core.folder / store::kIdentityFile);
        auto stText = store::readWhole(core.folder / store::kStateFile);
        // A missing or unparsable file fails the refresh and leaves cachedGeneration unchanged, so
        // the next call tries again.
        if (!idText || !stText) return false;
        auto id = store::identityFromJson(*idText);
        auto st = store::stateFromJson(*stText);
        if (!id || !st) return false;
        core.id = std::move(*id);
        core.st = std::move(*st);
        core.dirty = core.identityDirty = false;
        cachedGeneration = g;
        // The generation also moves on log rotation, so reopening here makes this object stop
        // appending to the renamed file.
        reopenLog();
        return true;
    }

    // Writes what the command changed. Must hold the folder lock.
    bool save() {
        // Nothing changed: no write, and the generation is not bumped.
        if (!core.dirty && !core.identityDirty) return true;
        bool ok = true;
        if (core.identityDirty) {
            ok = store::writeWhole(core.folder / store::kIdentityFile,
                                   store::identityToJson(core.id));
        }
        if (ok && core.dirty) {
            ok = store::writeWhole(core.folder / store::kStateFile, store::stateToJson(core.st));
        }
        // The flags are cleared even on a failed write; resetting cachedGeneration below makes the
        // next refresh reload the real files.
        core.dirty = core.identityDirty = false;
        // Other objects see a new generation and reload, while this object records it as its own
        // so it does not.
        cachedGeneration = __atomic_add_fetch(generation, 1, __ATOMIC_ACQ_REL);
        store::syncVolumeFolder(core);
        if (!ok) cachedGeneration = ~0ull;  // reload what is really on disk next time
        return ok;
    }

    void maybeRotateLog() {
        // Only every 256th call checks the file size.
        if (++commandsSinceLogCheck < 256 || logFd < 0) return;
        commandsSinceLogCheck = 0;
        struct stat s;
        if (fstat(logFd, &s) != 0 || s.st_size < kLogRotateBytes) return;
        // Renaming over the old log keeps at most two files, and the generation bump below makes
        // every other object reopen its log on its next refresh.
        renameat(dirFd, store::kCommandLog, dirFd, store::kCommandLogOld);
        reopenLog();
        cachedGeneration = __atomic_add_fetch(generation, 1, __ATOMIC_ACQ_REL);
    }

    void log(std::string_view kind, const std::string& what, const std::string& result) {
        if (logFd < 0) return;
        std::string line;
        // One line per command: "kind what result".
        line.reserve(kind.size() + what.size() + result.size() + 2);
        line.append(kind).append(" ").append(what).append(" ").append(result).append("\n");
        // A failed write is ignored; logging never changes a command's result.
        ssize_t n = ::write(logFd, line.data(), line.size());
        (void)n;
        maybeRotateLog();
    }

    bool pulledSinceBound() const { return boundPulls && *boundPulls != pulls->value(); }

    // The drive goes away: every handle opened before now fails from here on.
    void pull() {
        // Powers off, then bumps the shared pull counter, which handles bound to the earlier
        // plug-in compare against.
        core.powerOff();
        pulls->bump();
    }

    // A fault with after set waits: each command of that kind counts afterCount down, and at zero
    // after is cleared, so the fault applies from the next command on. Example: after "read" with
    // count 2 arms on the second read and first acts on the command after that.
    FaultDecision consumeFaults(std::string_view kind) {
        FaultDecision d;
        auto& faults = core.st.faults;
        for (auto it = faults.begin(); it != faults.end();) {
            Fault& f = *it;
            if (!f.after.empty()) {
                if (kindMatches(f.after, kind)) {
                    if (--f.afterCount <= 0) f.after.clear();
                    d.changed = true;
                }
                ++it;
                continue;
            }
            if (!kindMatches(f.kind, kind)) {
                ++it;
                continue;
            }
            // detachAfter 0 detaches before the command; a positive value counts matching commands
            // and detaches after the one that reaches zero; -1 means no detach.
            if (f.detachAfter == 0) {
                d.detachNow = true;
                f.detachAfter = -1;
                d.changed = true;
            } else if (f.detachAfter > 0) {
                if (--f.detachAfter == 0) {
                    d.detachAfter = true;
                    f.detachAfter = -1;
                }
                d.changed = true;
            }
            // Only the first failing fault supplies the sense; later failing faults keep their
            // counts for this command.
            if (f.failCount > 0 && !d.fail) {
                d.fail = true;
                d.sense = f.sense;
                --f.failCount;
                d.changed = true;
            }
            // A negative delayCount delays every matching command without counting down; when
            // faults overlap, the longest delay is used.
            if (f.delayMs > 0 && f.delayCount != 0) {
                d.delayMs = std::max(d.delayMs, f.delayMs);
                if (f.delayCount > 0) {
                    --f.delayCount;
                    d.changed = true;
                }
            }
            // A fault is dropped once it has no failures, no pending detach and no delay left.
            bool spent =
                f.failCount <= 0 && f.detachAfter < 0 && (f.delayMs == 0 || f.delayCount == 0);
            it = spent ? faults.erase(it) : it + 1;
        }
        if (d.changed) core.dirty = true;
        return d;
    }

    template <typename Handler>
    Outcome run(std::string_view kind, const std::string& what, bool nvme,
                std::chrono::milliseconds timeout, Handler&& handler) {
        // NoDevice is what a caller sees when the drive is gone or pulled.
        auto goneOutcome = [] { return Outcome{Status::NoDevice, {}, 0, 0, 0}; };
        // The mutex comes before the flock here and in locked(), so the two are always taken in
        // the same order.
        std::unique_lock<std::mutex> guard(mu);
        FolderLock folderLock(dirFd);
        if (!refresh()) return goneOutcome();
        if (!core.st.attached || pulledSinceBound()) {
            log(kind, what, "gone");
            return goneOutcome();
        }
        FaultDecision d = consumeFaults(kind);
        // The command never runs; the pull and the consumed counts are saved first.
        if (d.detachNow) {
            pull();
            save();
            log(kind, what, "gone");
            return goneOutcome();
        }
        // The handler is skipped; the save records the consumed fault counts.
        if (d.fail) {
            save();
            Outcome o;
            if (nvme) {
                o.nvmeStatus = kNvmeInternalError;
                log(kind, what, "status 0/06");
            } else {
                o.status = Status::CheckCondition;
                o.sense = d.sense;
                log(kind, what, "check " + formatSense(d.sense));
            }
            return o;
        }
        if (d.delayMs > 0) {
            // Wait as the drive would, without holding the drive: a pull
            // during the wait must be seen by this command.
            // A host that stops waiting at its time-out aborts the command:
            // it never runs.
            const auto delay = std::chrono::milliseconds(d.delayMs);
            // A zero timeout means no limit. Example: a delay of 5000 ms with a timeout of 3000 ms
            // sleeps 3000 ms and then returns TimedOut without running the handler.
            const bool timesOut = timeout.count() > 0 && delay >= timeout;
            // Saved before the locks are let go, so the consumed counts are visible to others
            // during the sleep.
            save();
            folderLock.unlock();
            guard.unlock();
            sceneSleep(root, timesOut ? timeout : delay, sleeper);
            guard.lock();
            folderLock.lock();
            // Another object may have changed or pulled the drive while this one slept.
            if (!refresh()) return goneOutcome();
            if (!core.st.attached) {
                log(kind, what, "gone");
                return goneOutcome();
            }
            if (timesOut) {
                log(kind, what, "timeout");
                return Outcome{Status::TimedOut, {}, 0, 0, 0};
            }
        }
        Outcome o = handler(core);
        // The command has run and its result stands; the drive is pulled after it.
        if (d.detachAfter) pull();
        // A failed save turns a good SCSI result into an internal target failure; NVMe results are
        // kept as they are.
        if (!save() && o.status == Status::Good && !nvme) {
            o = Outcome{Status::CheckCondition, sense::kInternalTargetFailure, 0, 0, 0};
        }
        if (nvme) {
            char buf[32];
            // E.g. nvmeStatus 0x0006 is logged as "status 0/06", and zero is logged as "good".
            std::snprintf(buf, sizeof buf, "status %X/%02X", o.nvmeStatus >> 8,
                          o.nvmeStatus & 0xFF);
            log(kind, what, o.nvmeStatus ? buf : "good");
        } else {
            log(kind, what, o.status == Status::Good ? "good" : "check " + formatSense(o.sense));
        }
        return o;
    }

    // Runs f under both locks on a fresh state; false when the drive is gone.
    template <typename F>
    bool locked(F&& f) {
        // Same locking order and refresh as run(), but with no fault handling and no log line.
        std::lock_guard<std::mutex> guard(mu);
        FolderLock folderLock(dirFd);
        if (!refresh()) return false;
        bool ok = f(core);
        bool saved = save();
        // A holder of the volume may have died since: put the folder right.
        store::syncVolumeFolder(core);
        return saved && ok;
    }
};

Drive::Drive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Drive::~Drive() = default;

std::unique_ptr<Drive> Drive::open(const fs::path& root, const std::string& name,
                                   std::string* error) {
    auto fail = [error](const std::string& message) {
        if (error) *error = message;
        return nullptr;
    };
    // An invalid name is refused before anything is opened.
    if (!isValidDriveName(name)) return fail("bad drive name: " + name);
    auto impl = std::make_unique<Impl>();
    impl->root = root;
    impl->name = name;
    impl->core.folder = root / name;
    // The keys are read once here; setKeysProvider can replace them later.
    impl->core.keys = keysFromFile();
    impl->core.keyText = keyTextFromFile();
    auto files = std::make_shared<DriveFiles>();
    files->dirFd = ::open(impl->core.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (files->dirFd < 0) return fail("no drive " + name + " under " + root.string());
    files->genFd = openat(files->dirFd, store::kGenerationFile, O_RDWR | O_CLOEXEC);
    files->dataFd = openat(files->dirFd, store::kDataImage, O_RDWR | O_CLOEXEC);
    files->cdFd = openat(files->dirFd, store::kCdromImage, O_RDWR | O_CLOEXEC);
    files->pulls = PullCounter::open(impl->core.folder);
    // Each of the generation file, both images and the pull counter is required; missing any one
    // means the drive is incomplete.
    if (files->genFd < 0 || files->dataFd < 0 || files->cdFd < 0 || !files->pulls) {
        return fail("drive " + name + " is incomplete");
    }
    void* map =
        mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, files->genFd, 0);
    if (map == MAP_FAILED) return fail("drive " + name + " is incomplete");
    files->generation = static_cast<uint64_t*>(map);
    if (!impl->use(std::move(files))) return fail("no drive " + name + " under " + root.string());
    {
        // The first read of the state is done under the folder lock; the lock is let go before
        // open returns.
        FolderLock lock(impl->dirFd);
        if (!impl->refresh()) return fail("drive " + name + " has unreadable state");
    }
    return std::unique_ptr<Drive>(new Drive(std::move(impl)));
}

// Shares this object's DriveFiles but opens its own folder descriptor, so flocks of the two
// objects still exclude each other.
std::unique_ptr<Drive> Drive::another() {
    auto impl = std::make_unique<Impl>();
    std::lock_guard<std::mutex> guard(impl_->mu);
    const Impl& me = *impl_;
    impl->root = me.root;
    impl->name = me.name;
    if (!impl->use(me.files)) return nullptr;
    impl->core.folder = me.core.folder;
    impl->core.keys = me.core.keys;
    impl->core.keyText = me.core.keyText;
    // Between commands the state read is the one on disk at that generation:
    // the first command reads again only when another object has changed it.
    // A command's own passing state (pending exchanges) is not the drive's.
    if (me.cachedGeneration != ~0ull) {
        impl->core.id = me.core.id;
        impl->core.st = me.core.st;
        impl->cachedGeneration = me.cachedGeneration;
        impl->reopenLog();
    }
    return std::unique_ptr<Drive>(new Drive(std::move(impl)));
}

CommandResult Drive::scsi(Lun lun, const uint8_t* cdb, size_t cdbLength, Direction direction,
                          uint8_t* data, size_t length, std::chrono::milliseconds timeout) {
    // The CDB must be 6 to 16 bytes long, a length needs a buffer, and a no-data direction needs
    // length zero; a bad call gets a check condition at once, with no lock taken and nothing
    // logged.
    if (!cdb || cdbLength < 6 || cdbLength > 16 || (length && !data) ||
        (direction == Direction::None && length)) {
        return check(sense::kInvalidFieldInCdb);
    }
    Exchange x{lun, cdb, cdbLength, direction, data, length};
    std::string_view kind = classifyScsi(x);
    // E.g. "data <cdb hex> in 512": lun, CDB bytes, direction and length.
    std::string what = std::string(lunName(lun)) + " " + hexOf(cdb, cdbLength) + " " +
                       directionName(direction) + " " + std::to_string(length);
    Outcome o = impl_->run(kind, what, false, timeout, [&](DriveCore& core) {
        CommandResult r = handleScsi(core, x);
        return Outcome{r.status, r.sense, r.transferred, 0, 0};
    });
    return CommandResult{o.status, o.sense, o.transferred};
}

NvmeResult Drive::nvmeAdmin(const uint8_t* command64, Direction direction, uint8_t* data,
                            size_t length, std::chrono::milliseconds timeout) {
    NvmeResult result;
    // A null command, or a length without a buffer, returns the default result, which is not
    // delivered.
    if (!command64 || (length && !data)) return result;
    std::string_view kind = classifyNvme(command64);
    std::string what = std::string("nvme ") + hexOf(command64, 64) + " " +
                       directionName(direction) + " " + std::to_string(length);
    Outcome o = impl_->run(kind, what, true, timeout, [&](DriveCore& core) {
        NvmeOutcome n = handleNvmeAdmin(core, command64, direction, data, length);
        return Outcome{Status::Good, {}, n.transferred, n.status, n.dw0};
    });
    // A gone drive leaves the result undelivered, and a time-out only sets timedOut; only a
    // command that ran gets a completion.
    if (o.status == Status::NoDevice) return result;
    if (o.status == Status::TimedOut) {
        result.timedOut = true;
        return result;
    }
    result.delivered = true;
    result.transferred = o.transferred;
    result.completion = nvmeCompletion(command64, NvmeOutcome{o.nvmeStatus, o.dw0, o.transferred});
    return result;
}

namespace {

// The drive's identity and state in a snapshot: all but its volumes, its CD
// area and its installed firmware.
void describe(const std::string& name, const DriveCore& core, DriveInfo& info) {
    const Identity& id = core.id;
    const State& st = core.st;
    info.name = name;
    info.folder = core.folder;
    info.number = id.number;
    info.attached = st.attached;
    info.encrypted = st.hasPassword();
    info.locked = st.dataLocked();
    // The bridge keeps the name zero-padded; what is not a pair becomes U+FFFD.
    info.deviceName =
        bytes::utf8FromUtf16(bytes::utf16FromLeBytes(st.name.data(), st.name.size()), {true});
    info.serial = id.serial;
    info.model = id.model;
    info.firmwareVersion = id.firmwareVersion;
    info.bridgeVersion = st.bridgeVersion;
    info.failedUnlocks = st.failedUnlocks;
    info.capacityBytes = id.capacityBytes;
    info.cdromBytes = id.cdromBytes;
    info.vendorId = id.vendorId;
    info.productId = id.productId;
    info.bcdUsb = id.bcdUsb;
    info.linkGeneration = id.linkGeneration;
    info.usbManufacturer = id.usbManufacturer;
    info.usbProduct = id.usbProduct;
    info.usbSerial = id.usbSerial;
    info.sata = id.sata;
    info.nvme = id.nvme;
    info.nvmeBridge = id.nvmeBridge;
    info.controller = id.controller.family;
    info.systemDisk = id.systemDisk;
    info.removableMedium = id.removableMedium;
    // fileSystem is optional, so type and label stay empty when there is none.
    if (st.fileSystem) {
        info.fileSystem = st.fileSystem->type;
        info.label = st.fileSystem->label;
    }
}

}  // namespace

// The return of locked() is ignored: if the drive is gone, the info stays default.
DriveInfo Drive::plainInfo() {
    DriveInfo info;
    impl_->locked([&](DriveCore& core) {
        describe(impl_->name, core, info);
        return true;
    });
    return info;
}

DriveInfo Drive::info(bool measureVolume) {
    DriveInfo info;
    impl_->locked([&](DriveCore& core) {
        const Identity& id = core.id;
        const State& st = core.st;
        describe(impl_->name, core, info);
        if (core.volumeMounted()) {
            VolumeInfo v;
            v.mountPoint = core.folder / store::kMountedVolume;
            v.fileSystem = st.fileSystem->type;
            v.label = st.fileSystem->label;
            // The partition starts at 1 MiB and runs to the end of the drive.
            v.sizeBytes = id.capacityBytes > (1u << 20) ? id.capacityBytes - (1u << 20) : 0;
            info.volume = v;
        }
        if (st.attached) {
            // The CD volume is synced and reported only while the drive is attached.
            if (auto cd = cdvolume::sync(core)) {
                VolumeInfo v;
                v.mountPoint = cd->folder;
                v.fileSystem = "iso9660";
                v.label = cd->label;
                v.sizeBytes = id.cdromBytes;
                info.cdVolume = v;
            }
        }
        // A stale digest memo means the whole image is read and hashed while the drive's lock is
        // held.
        installedFirmware(core.folder, info);
        return true;
    });
    // Measured outside the drive's lock: a big tree must not hold up commands.
    if (info.volume) {
        VolumeInfo& v = *info.volume;
        // Without measuring, only the metadata estimate counts as used.
        const uint64_t used = measureVolume ? volumeBytesUsed(v.mountPoint, v.sizeBytes)
                                            : volumeBytesUsed({}, v.sizeBytes);
        // Free space is clamped at zero when the estimate passes the volume size.
        v.freeBytes = used < v.sizeBytes ? v.sizeBytes - used : 0;
    }
    return info;
}

uint64_t volumeBytesUsed(const fs::path& mountPoint, uint64_t sizeBytes) {
    auto clusters = [](uint64_t bytes) {
        // Rounds up to whole clusters: with a cluster of C bytes, 1 byte takes C and C+1 bytes
        // take 2C.
        return (bytes + kVolumeClusterBytes - 1) / kVolumeClusterBytes * kVolumeClusterBytes;
    };
    // File-system metadata (allocation bitmap, tables) takes its share first.
    uint64_t used = (16u << 20) + sizeBytes / 8192;
    if (mountPoint.empty()) return used;
    std::error_code ec;
    // An error ends the walk, and what was counted by then stands.
    for (auto it = fs::recursive_directory_iterator(mountPoint, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Directories count too, one cluster each.
        used += kVolumeClusterBytes;  // one cluster per entry
        if (it->is_regular_file(ec)) used += clusters(it->file_size(ec));
    }
    return used;
}

bool Drive::attach() {
    return impl_->locked([](DriveCore& core) {
        // Powering on happens only from detached, so a second attach changes nothing.
        if (!core.st.attached) core.powerOn();
        return true;
    });
}

bool Drive::detach() {
    return impl_->locked([this](DriveCore& core) {
        // Detaching goes through pull(), so handles bound to this plug-in fail from then on.
        if (core.st.attached) impl_->pull();
        return true;
    });
}

bool Drive::addFault(const Fault& fault) {
    // Unknown kinds are refused before any lock is taken.
    if (!isKnownKind(fault.kind) || (!fault.after.empty() && !isKnownKind(fault.after))) {
        return false;
    }
    return impl_->locked([&](DriveCore& core) {
        core.st.faults.push_back(fault);
        core.dirty = true;
        return true;
    });
}

bool Drive::clearFaults(const std::string& kind) {
    return impl_->locked([&](DriveCore& core) {
        auto& f = core.st.faults;
        for (auto it = f.begin(); it != f.end();) {
            // An empty kind clears every fault. The state is marked dirty even when nothing
            // matched, so the generation still moves.
            it = kind.empty() || it->kind == kind ? f.erase(it) : it + 1;
        }
        core.dirty = true;
        return true;
    });
}

std::vector<Fault> Drive::faults() {
    std::vector<Fault> out;
    impl_->locked([&](DriveCore& core) {
        out = core.st.faults;
        return true;
    });
    return out;
}

std::vector<std::string> Drive::commandLog() {
    std::vector<std::string> lines;
    impl_->locked([&](DriveCore& core) {
        // The old log comes first, so lines run oldest first; empty lines are skipped.
        for (const char* file : {store::kCommandLogOld, store::kCommandLog}) {
            auto text = store::readWhole(core.folder / file);
            if (!text) continue;
            size_t start = 0;
            while (start < text->size()) {
                size_t end = text->find('\n', start);
                if (end == std::string::npos) end = text->size();
                if (end > start) lines.push_back(text->substr(start, end - start));
                start = end + 1;
            }
        }
        return true;
    });
    return lines;
}

bool Drive::clearCommandLog() {
    return impl_->locked([&](DriveCore& core) {
        std::error_code ec;
        fs::remove(core.folder / store::kCommandLogOld, ec);
        // A missing log counts as cleared; an error removing the old log is ignored.
        return truncate((core.folder / store::kCommandLog).c_str(), 0) == 0 || errno == ENOENT;
    });
}

bool Drive::setVolumeLabel(const std::string& label) {
    return impl_->locked([&](DriveCore& core) {
        // Labels can only be set on a mounted volume.
        if (!core.volumeMounted()) return false;
        core.st.fileSystem->label = label;
        core.dirty = true;
        return true;
    });
}

bool Drive::holdVolumeUnmounted(bool hold) {
    return impl_->locked([&](DriveCore& core) {
        if (!core.st.attached) return false;
        // Holding records this process's id, and releasing records 0; the state is dirtied only on
        // a change.
        int holder = hold ? int(getpid()) : 0;
        if (core.st.unmountedBy != holder) {
            core.st.unmountedBy = holder;
            core.dirty = true;
        }
        return true;
    });
}

bool Drive::makeFileSystem(const std::string& type, const std::string& label) {
    return impl_->locked([&](DriveCore& core) {
        if (!core.st.attached || core.st.dataLocked()) return false;
        std::error_code ec;
        // Both volume folders are emptied before the new file system is recorded.
        fs::remove_all(core.folder / store::kMountedVolume, ec);
        fs::remove_all(core.folder / store::kHiddenVolume, ec);
        core.st.fileSystem = FileSystemRecord{type, label};
        core.dirty = true;
        return true;
    });
}

bool Drive::setSmartAttributes(const std::vector<SmartAttribute>& attributes) {
    // At most 30 attributes; they are stored in the identity, so the identity file is rewritten.
    if (attributes.size() > 30) return false;
    return impl_->locked([&](DriveCore& core) {
        core.id.smart = attributes;
        core.identityDirty = true;
        return true;
    });
}

// These paths are fixed at open, so they are read without the lock.
fs::path Drive::folder() const {
    return impl_->core.folder;
}
fs::path Drive::dataImagePath() const {
    return impl_->core.folder / store::kDataImage;
}
fs::path Drive::cdromImagePath() const {
    return impl_->core.folder / store::kCdromImage;
}
fs::path Drive::mountPoint() const {
    return impl_->core.folder / store::kMountedVolume;
}

void Drive::setKeysProvider(KeysProvider provider) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    impl_->core.keys = std::move(provider);
}

std::shared_ptr<const PlugWatch> Drive::bindToThisPlugIn() {
    std::lock_guard<std::mutex> guard(impl_->mu);
    // Records the current pull count; run() then refuses commands once it moves, and the PlugWatch
    // watches the same counter.
    impl_->boundPulls = impl_->pulls->value();
    return std::shared_ptr<const PlugWatch>(new PlugWatch(impl_->pulls, *impl_->boundPulls));
}

void Drive::setSleeper(platform::Sleeper sleeper) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    // The sleeper is what sceneSleep uses for injected delays.
    impl_->sleeper = std::move(sleeper);
}

}  // namespace drivesim

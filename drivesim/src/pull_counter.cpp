/*
 * Keeps a drive's pull count as one 64-bit word in a file of the drive folder, mapped shared so
 * every process that maps it sees the same value, and reads and increments it atomically.
 * PlugWatch takes the count when it opens a drive and reports the drive present only while the
 * count is unchanged, so any handle opened before a bump sees the pull. driveOfVolumePath maps a
 * path inside a drive's mounted volume back to the drive's name, which ofVolumePath then opens.
 */
#include "pull_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "drive_store.h"
#include "drivesim/drive.h"
#include "drivesim/plug_watch.h"

namespace drivesim {

std::unique_ptr<PullCounter> PullCounter::open(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / store::kPullsFile;
    // O_NOFOLLOW refuses a counter file that is a symbolic link.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Growing a new file to one word leaves it zero; an existing one keeps its count.
    bool sized = fstat(fd, &st) == 0 &&
                 (st.st_size >= off_t(sizeof(uint64_t)) || ftruncate(fd, sizeof(uint64_t)) == 0);
    void* map = sized ? mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
    // The mapping outlives the descriptor, so the file is closed at once, whether the mapping
    // worked or not.
    close(fd);
    if (map == MAP_FAILED) return nullptr;
    return std::unique_ptr<PullCounter>(new PullCounter(static_cast<uint64_t*>(map)));
}

PullCounter::~PullCounter() {
    munmap(word_, sizeof(uint64_t));
}

uint64_t PullCounter::value() const {
    // Acquire pairs with the release half of bump, so a reader in another process that maps the
    // same file sees each completed increment.
    return __atomic_load_n(word_, __ATOMIC_ACQUIRE);
}

void PullCounter::bump() {
    __atomic_add_fetch(word_, 1, __ATOMIC_ACQ_REL);
}

std::shared_ptr<const PlugWatch> PlugWatch::open(const std::filesystem::path& driveFolder) {
    std::error_code ec;
    if (!std::filesystem::exists(driveFolder / store::kIdentityFile, ec)) return nullptr;
    auto counter = PullCounter::open(driveFolder);
    if (!counter) return nullptr;
    const uint64_t start = counter->value();
    return std::shared_ptr<const PlugWatch>(new PlugWatch(std::move(counter), start));
}

std::string driveOfVolumePath(const std::filesystem::path& root,
                              const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path where = fs::weakly_canonical(path, ec);
    if (ec) return {};
    for (const auto& name : listDrives(root)) {
        const fs::path volume = fs::weakly_canonical(root / name / store::kMountedVolume, ec);
        if (ec) continue;
        // A component-wise prefix test: the volume /r/d/vol matches /r/d/vol/a/b, but not
        // /r/d/volume, whose last component differs.
        auto [end, rest] = std::mismatch(volume.begin(), volume.end(), where.begin(), where.end());
        (void)rest;
        if (end == volume.end()) return name;
    }
    return {};
}

std::shared_ptr<const PlugWatch> PlugWatch::ofVolumePath(const std::filesystem::path& root,
                                                         const std::filesystem::path& path) {
    const std::string name = driveOfVolumePath(root, path);
    return name.empty() ? nullptr : open(root / name);
}

PlugWatch::PlugWatch(std::shared_ptr<const PullCounter> counter, uint64_t start)
    : counter_(std::move(counter)), start_(start) {}

PlugWatch::~PlugWatch() = default;

bool PlugWatch::present() const {
    // Any bump since open, even one from another process, makes the drive absent for good, since
    // start_ never changes.
    return counter_->value() == start_;
}

}  // namespace drivesim

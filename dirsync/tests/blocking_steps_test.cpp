// Steps of a copy pass that could wait without end or for long: the open of
// a source file that a FIFO has replaced since the listing, and the copy of
// one large file to a slow drive. Neither holds the pass, and a stop ends it
// within a second.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dirsync/src/tree_sync.h"
#include "testsupport/mounted_image.h"
#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dirsync::SyncState;
using dirsync::SyncStep;
using dirsync::syncTree;

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every name below root, sorted: the copies made and any temporary left.
std::vector<std::string> sortedNamesBelow(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The source file b.txt becomes a FIFO after the copy pass has stat'ed it and
// just before its copy opens it (the seam runs there): the pass passes it
// over, named, copies the files beside it, and never waits for a writer.
TEST(BlockingSteps, AFileSwappedForAFifoBeforeItsCopyIsNamedAndThePassGoesOn) {
    TestFolder dir;
    const fs::path src = dir.path() / "src", dst = dir.path() / "dst";
    fs::create_directories(src / "docs");
    fs::create_directories(dst);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        std::ofstream(src / "docs" / name) << "text of " << name;
    const fs::path swapped = src / "docs" / "b.txt";

    SyncState state;
    state.fault = [&](SyncStep step, const fs::path& at) {
        if (step == SyncStep::ReadSource && at == swapped) {
            fs::remove(at);
            if (::mkfifo(at.c_str(), 0600) != 0) return errno;
        }
        return 0;
    };
    int items = 0;
    uint64_t bytes = 0;
    ASSERT_EQ(syncTree(state, 0, src, dst, true, &items, &bytes, {}), 0);
    ASSERT_EQ(items, 4);
    auto pass = std::async(std::launch::async,
                           [&] { return syncTree(state, 0, src, dst, false, &items, &bytes, {}); });
    if (pass.wait_for(10s) != std::future_status::ready) {
        // Opened and closed by a writer, the FIFO lets a waiting copy go on.
        ::close(::open(swapped.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        pass.wait();
        FAIL() << "the pass waited for a writer of the FIFO";
    }
    EXPECT_EQ(pass.get(), kSyncPartialCopy);
    EXPECT_EQ(sortedNamesBelow(dst),
              (std::vector<std::string>{"docs", "docs/a.txt", "docs/c.txt"}));
    EXPECT_EQ(fileText(dst / "docs" / "c.txt"), "text of c.txt");
    ASSERT_EQ(state.skipped.size(), 1u);
    EXPECT_EQ(state.skipped[0].path, swapped);
    EXPECT_EQ(state.skipped[0].reason, kSyncSkipUnreadable);
    EXPECT_EQ(state.skipped[0].error, EINVAL);
}

// A stop while one large file goes to a slow drive (fusefat writes a few MB a
// second) ends the pass within a second, not once the file is copied; nothing
// of it is left on the drive.
TEST(BlockingSteps, AStopDuringALongCopyEndsThePassWithinASecond) {
    TestFolder dir;
    const fs::path src = dir.path() / "src";
    fs::create_directories(src);
    std::string data(size_t{48} << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4096);
    std::ofstream(src / "large.bin", std::ios::binary) << data;
    fs::create_directories(dir.path() / "volume");
    MountedImage volume(ImageFileSystem::Fat32, dir.path() / "volume", 96);
    if (!volume.mounted() && volume.notHere())
        GTEST_SKIP() << "FAT32 cannot be mounted on this machine: " << volume.whyNot();
    ASSERT_TRUE(volume.mounted()) << volume.whyNot();

    SyncState state;
    std::promise<void> begun;
    state.fault = [&](SyncStep step, const fs::path&) {
        if (step == SyncStep::ReadSource) begun.set_value();
        return 0;
    };
    int items = 0;
    uint64_t bytes = 0;
    ASSERT_EQ(syncTree(state, 0, src, volume.root(), true, &items, &bytes, {}), 0);
    ASSERT_EQ(items, 1);
    auto pass = std::async(std::launch::async, [&] {
        return syncTree(state, 0, src, volume.root(), false, &items, &bytes, {});
    });
    ASSERT_EQ(begun.get_future().wait_for(30s), std::future_status::ready);
    std::this_thread::sleep_for(300ms);  // well into the copy
    const auto stoppedAt = std::chrono::steady_clock::now();
    state.stop = 1;
    ASSERT_EQ(pass.wait_for(60s), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - stoppedAt;
    EXPECT_EQ(pass.get(), 0);
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    EXPECT_EQ(sortedNamesBelow(volume.root()), std::vector<std::string>{});
}

}  // namespace

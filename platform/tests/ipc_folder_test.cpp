// Where the named objects live: a folder only their user can write or make,
// the same for every process of the user, and an unusable one a failure of
// its own (never "held by another"). Giving a folder to another user needs
// root, as these tests run; elsewhere a folder others may write stands in
// for it, which the same rule refuses.
#include "process/ipc_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "helpers/test_child.h"
#include "platform/named_ipc.h"
#include "platform/process.h"
#include "testsupport/test_folder.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kAnotherUser = 4242;

std::string ownName(const char* tag) {
    return std::string("ourtest_") + tag + "_" + std::to_string(getpid());
}

struct Stat {
    uid_t owner;
    unsigned bits;
    bool link;
};

Stat statOf(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {uid_t(-1), 0, false};
    return {st.st_uid, unsigned(st.st_mode & 07777), S_ISLNK(st.st_mode)};
}

fs::path makeFolder(const fs::path& p, unsigned mode) {
    fs::create_directories(p);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0) << p;
    return p;
}

// What another local user could have left where a folder of ours is looked
// for; the errno that refuses it.
enum class Planted { Nothing, AnotherUsers, OpenToOthers, Link };

int plant(const fs::path& where, Planted what, const fs::path& elsewhere) {
    switch (what) {
        case Planted::Nothing:
            return 0;
        case Planted::AnotherUsers:
            makeFolder(where, 0700);
            if (::geteuid() == 0) {
                EXPECT_EQ(::chown(where.c_str(), kAnotherUser, kAnotherUser), 0);
                return EPERM;
            }
            makeFolder(where, 0777);
            return EACCES;
        case Planted::OpenToOthers:
            makeFolder(where, 0755);
            return EACCES;
        case Planted::Link:
            fs::create_directory_symlink(makeFolder(elsewhere, 0700), where);
            return ELOOP;
    }
    return 0;
}

const char* nameOf(Planted what) {
    switch (what) {
        case Planted::Nothing:
            return "nothing";
        case Planted::AnotherUsers:
            return "another user's folder";
        case Planted::OpenToOthers:
            return "a folder open to others";
        case Planted::Link:
            return "a link";
    }
    return "";
}

// The child's try at the lock: 0 taken, 3 held by another, 4 unusable.
int childTakes(const std::string& name) {
    return process::capture({testChild(), "try-lock", name}, 10s).exitCode;
}

// A lock in a usable folder: private, and shared with another process.
void expectSharedAndPrivate(const std::string& name) {
    auto lock = NamedLock::open(name);
    ASSERT_TRUE(lock);
    const fs::path folder = namedLockPath(name).parent_path();
    const Stat m = statOf(folder);
    EXPECT_FALSE(m.link);
    EXPECT_EQ(m.owner, ::getuid());
    EXPECT_EQ(m.bits, 0700u);
    const Stat base = statOf(folder.parent_path());
    EXPECT_EQ(base.bits & 022, 0u) << folder.parent_path();
    ASSERT_TRUE(lock->lock(0ms));
    EXPECT_EQ(childTakes(name), 3);  // the child found the same lock held
    lock->unlock();
    EXPECT_EQ(childTakes(name), 0);
}

}  // namespace

// With a runtime folder: the objects' folder in it is made when missing and
// shared by the user's processes; one planted there is refused with its own
// errno and the folder named, in this process and another, never as held.
TEST(NamedIpcFolder, InTheRuntimeFolderAnUnusableFolderIsItsOwnError) {
    for (Planted what :
         {Planted::Nothing, Planted::AnotherUsers, Planted::OpenToOthers, Planted::Link}) {
        SCOPED_TRACE(nameOf(what));
        TestFolder run;
        ScopedEnv scene("DRIVESIM_ROOT", "");
        ScopedEnv runtime("XDG_RUNTIME_DIR", run.path().string());
        const fs::path folder = run.path() / ("our-ipc-" + std::to_string(::getuid()));
        const int refusal = plant(folder, what, run.path() / "elsewhere");
        const std::string name = ownName("runtime");
        if (refusal == 0) {
            expectSharedAndPrivate(name);
            EXPECT_EQ(namedLockPath(name).parent_path(), folder);
            continue;
        }
        Status why;
        EXPECT_FALSE(NamedLock::open(name, why));
        EXPECT_EQ(why.error, refusal);
        EXPECT_NE(why.message.find(folder.string()), std::string::npos) << why.message;
        EXPECT_NE(why.message.find("errno " + std::to_string(refusal)), std::string::npos)
            << why.message;
        EXPECT_FALSE(SharedBlock::open(name, 16, why));
        EXPECT_EQ(why.error, refusal);
        EXPECT_EQ(childTakes(name), 4);
    }
}

// Without a usable runtime folder (no variable, as under sudo or in a
// service, or another user's left in it): the objects go to the user's own
// place, never the temporary folder, where anyone could make the folder
// first and refuse the user every lock. Two processes still meet there.
TEST(NamedIpcFolder, WithoutARuntimeFolderNothingPlantedInTheTemporaryFolderMatters) {
    for (bool foreignRuntime : {false, true}) {
        for (Planted what :
             {Planted::Nothing, Planted::AnotherUsers, Planted::OpenToOthers, Planted::Link}) {
            SCOPED_TRACE(std::string(nameOf(what)) +
                         (foreignRuntime ? ", the runtime folder another user's" : ""));
            TestFolder tmp;
            TestFolder other;
            ScopedEnv scene("DRIVESIM_ROOT", "");
            ScopedEnv temporary("TMPDIR", tmp.path().string());
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(other.path().c_str(), kAnotherUser, kAnotherUser), 0);
            } else {
                makeFolder(other.path(), 0777);
            }
            ScopedEnv runtime("XDG_RUNTIME_DIR", foreignRuntime ? other.path().string() : "");
            plant(tmp.path() / ("our-ipc-" + std::to_string(::getuid())), what,
                  tmp.path() / "elsewhere");
            const std::string name = ownName("norun");
            expectSharedAndPrivate(name);
            const std::string path = namedLockPath(name).string();
            EXPECT_NE(path.rfind(tmp.path().string(), 0), 0u) << path;
            EXPECT_NE(path.rfind(other.path().string(), 0), 0u) << path;
        }
    }
}

// The choice, row by row, on folders of the test's own: the first of the
// runtime folder, the login runtime folder, then root's /run or another
// user's home, each only while it is a folder of the user's that nobody else
// may write.
TEST(NamedIpcFolder, TheFolderIsTheFirstPlaceOnlyItsUserMayWrite) {
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? kAnotherUser : ::getuid();  // a user who is not root
    const std::string ipc = "our-ipc-" + std::to_string(user);
    TestFolder t;
    const auto own = [&](const fs::path& p, unsigned mode) {
        makeFolder(p, mode);
        if (root) {
            EXPECT_EQ(::chown(p.c_str(), user, user), 0);
        }
        return p;
    };
    const fs::path runtime = own(t.path() / "runtime", 0700);
    const fs::path runUser = t.path() / "run-user";
    own(runUser / std::to_string(user), 0700);
    const fs::path home = own(t.path() / "home", 0755);
    const fs::path looseHome = own(t.path() / "loose-home", 0777);
    const fs::path linkedRun = t.path() / "linked-run";
    fs::create_directories(linkedRun);
    fs::create_directory_symlink(runUser / std::to_string(user), linkedRun / std::to_string(user));
    const fs::path foreign = root ? makeFolder(t.path() / "foreign", 0700) : fs::path("/");

    struct Row {
        const char* what;
        uid_t uid;
        ipc_folder::Places places;
        fs::path chosen;  // empty: none
    } rows[] = {
        {"the runtime folder", user, {runtime.string(), runUser, "/run", home}, runtime / ipc},
        {"another user's runtime folder: the login one",
         user,
         {foreign.string(), runUser, "/run", home},
         runUser / std::to_string(user) / ipc},
        {"no runtime folder: the login one",
         user,
         {"", runUser, "/run", home},
         runUser / std::to_string(user) / ipc},
        {"no login folder: below the home",
         user,
         {"", t.path() / "none", "/run", home},
         home / ".cache" / ipc},
        {"a linked login folder: below the home",
         user,
         {"", linkedRun, "/run", home},
         home / ".cache" / ipc},
        {"a home others may write: none", user, {"", t.path() / "none", "/run", looseHome}, {}},
        {"a relative runtime folder: none", user, {"run", t.path() / "none", "/run", {}}, {}},
        {"root: /run", 0, {"", t.path() / "none", "/run", {}}, fs::path("/run") / "our-ipc-0"},
        {"root, /run open to others: none",
         0,
         {"", t.path() / "none", makeFolder(t.path() / "open-run", 01777), {}},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Result<ipc_folder::Choice> chosen = ipc_folder::choose(row.uid, row.places);
        if (row.chosen.empty()) {
            EXPECT_FALSE(chosen);
            EXPECT_EQ(chosen.status.error, ENOENT);
        } else {
            ASSERT_TRUE(chosen) << chosen.status.message;
            EXPECT_EQ(chosen.value.folder, row.chosen);
        }
    }
}

// Below a home the folder on the way is made too, and each must be the
// user's and unwritable by others; the objects' own folder the user's alone.
TEST(NamedIpcFolder, MakingTheFolderChecksEachFolderOnTheWay) {
    const uid_t me = ::getuid();
    struct Row {
        const char* what;
        unsigned cacheMode;  // 0: missing
        unsigned folderMode;
        int refusal;
    } rows[] = {
        {"both missing", 0, 0, 0},
        {"a cache folder of its own", 0755, 0, 0},
        {"a cache folder others may write", 0777, 0, EACCES},
        {"the folder readable by others", 0700, 0750, EACCES},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TestFolder home;
        const ipc_folder::Choice choice{home.path(), home.path() / ".cache" / "our-ipc"};
        if (row.cacheMode) makeFolder(home.path() / ".cache", row.cacheMode);
        if (row.folderMode) makeFolder(choice.folder, row.folderMode);
        const Result<fs::path> made = ipc_folder::make(choice, me);
        EXPECT_EQ(made.status.error, row.refusal) << made.status.message;
        if (row.refusal == 0) {
            EXPECT_EQ(made.value, choice.folder);
            EXPECT_EQ(statOf(choice.folder).bits, 0700u);
        }
    }
}

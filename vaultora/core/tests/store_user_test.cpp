// Whose store the tool uses when it runs as root through sudo.
#include "vaultora/store_user.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "testsupport/test_folder.h"

using namespace vaultora;

namespace {

// The map lives in a shared_ptr captured by the lambda, so the c_str() pointers it hands out stay
// valid for as long as any copy of the lookup exists. Unknown names give nullptr, as getenv does.
EnvLookup Env(std::map<std::string, std::string> values) {
    auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(values));
    return [shared](const char* name) -> const char* {
        auto it = shared->find(name);
        return it == shared->end() ? nullptr : it->second.c_str();
    };
}

// 0 means the user is unknown; the test relies on that, since only root has uid 0.
uid_t Uid(const char* name) {
    const passwd* pw = getpwnam(name);
    return pw ? pw->pw_uid : 0;
}

}  // namespace

TEST(StoreUser, TheUserBehindSudoOwnsTheStore) {
    const uid_t nobody = Uid("nobody");
    ASSERT_NE(nobody, 0u) << "Debian has the user nobody";
    // The second argument is the effective uid; 0 plays the process running as root.
    auto user = SudoUser(Env({{"SUDO_USER", "nobody"}, {"SUDO_UID", std::to_string(nobody)}}), 0);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name, "nobody");
    EXPECT_EQ(user->uid, nobody);
    EXPECT_FALSE(user->home.empty());
    EXPECT_TRUE(SudoUser(Env({{"SUDO_USER", "nobody"}}), 0)) << "SUDO_UID is optional";

    struct Case {
        std::map<std::string, std::string> env;
        uid_t euid;
        const char* why;
    };
    // Every case here must give no store user. In "ids disagree", SUDO_UID 12 is not nobody's uid.
    const Case none[] = {
        {{{"SUDO_USER", "nobody"}}, 1000, "not root: the process's own user"},
        {{}, 0, "root without sudo"},
        {{{"SUDO_USER", ""}}, 0, "empty name"},
        {{{"SUDO_USER", "root"}}, 0, "root through sudo is root"},
        {{{"SUDO_USER", "no-such-user-here"}}, 0, "unknown user"},
        {{{"SUDO_USER", "nobody"}, {"SUDO_UID", "12"}}, 0, "ids disagree"},
        {{{"SUDO_USER", "nobody"}, {"SUDO_UID", "65534x"}}, 0, "not a number"},
    };
    for (const Case& c : none) {
        EXPECT_FALSE(SudoUser(Env(c.env), c.euid)) << c.why;
    }
}

TEST(StoreUser, FilesRootWroteIntoTheHomeChangeHands) {
    // chown to another user works only as root.
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    TestFolder folder;
    const passwd* pw = getpwnam("nobody");
    ASSERT_TRUE(pw);
    StoreUser user{"nobody", pw->pw_uid, pw->pw_gid, folder.path() / "home"};
    auto file = user.home / ".config/our-registry/software/Vaultora/Vaultora.ini";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    auto outside = folder.path() / "outside.ini";
    std::ofstream(outside) << "x";

    // One file sits inside the user's home and one outside it; only the first should change owner.
    HandToUser(file, user);
    HandToUser(outside, user);
    // Walks from the file up to, but not including, the home: the file and each folder created for
    // it must now belong to nobody.
    for (auto path = file; path != user.home; path = path.parent_path()) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, pw->pw_uid) << path;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(user.home.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the home itself is not the store's";
    ASSERT_EQ(::lstat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "outside the home";
}

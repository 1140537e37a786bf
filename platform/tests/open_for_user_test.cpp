// Showing a folder to the user: xdg-open's answer decides, and an opener
// that keeps running counts as opened. A stand-in xdg-open on PATH answers.
#include "platform/open_for_user.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;

class OpenForUser : public ::testing::Test {
  protected:
    // The stand-in xdg-open runs this shell text; "$1" is the path.
    void Opener(const std::string& body) {
        const fs::path opener = bin_.path() / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(opener, fs::perms(0755));
    }
    std::string Seen() {
        std::ifstream in(bin_.path() / "seen");
        std::string line;
        std::getline(in, line);
        return line;
    }

    TestFolder bin_;
    TestFolder folder_;
    ScopedEnv path_{"PATH", bin_.path().string() + ":" + std::getenv("PATH")};
};

TEST_F(OpenForUser, TheOpenersAnswerDecides) {
    const std::string seen = (bin_.path() / "seen").string();
    Opener("echo \"$1\" > " + seen + "; exit 0");
    EXPECT_TRUE(platform::openForUser(folder_.path()));
    EXPECT_EQ(Seen(), fs::absolute(folder_.path()).string());

    // xdg-open's codes when no program takes the path, or it failed.
    for (int code : {1, 3, 4}) {
        SCOPED_TRACE(code);
        Opener("exit " + std::to_string(code));
        EXPECT_FALSE(platform::openForUser(folder_.path()));
    }
}

TEST_F(OpenForUser, AnOpenerStillRunningHasOpened) {
    Opener("sleep 1");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::openForUser(folder_.path(), std::chrono::milliseconds(100)));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900))
        << "not waited for";
}

TEST_F(OpenForUser, NothingToOpenOrNoOpener) {
    Opener("exit 0");
    EXPECT_FALSE(platform::openForUser(folder_.path() / "gone"));
    fs::remove(bin_.path() / "xdg-open");
    ScopedEnv onlyHere("PATH", bin_.path().string());
    EXPECT_FALSE(platform::openForUser(folder_.path()));
}

}  // namespace

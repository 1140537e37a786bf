// The older router build is a library of its own that shares the program's
// utility state: after the program's start-up, the router's start leaves the
// current directory and the log root as the program has them, and its lines
// go where the program's go.
#include <fstream>
#include <sstream>

#include "router/tests/helpers/fake_plugin_router.h"

namespace routertest {
namespace {

namespace fs = std::filesystem;

// Everything logged under root.
std::string loggedUnder(const fs::path& root) {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root / "log", ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

using LegacyRouterStart = FakePluginRouter;

TEST_F(LegacyRouterStart, KeepsWhatTheProgramSetUp) {
    const fs::path cwd = fs::current_path();
    TestFolder elsewhere;
    utility::setLogRoot(elsewhere.path().string());
    fs::current_path(elsewhere.path());
    answer("getDiskStatus", R"({"IsLock":0})");

    harness.start();
    EXPECT_EQ(fs::current_path(), elsewhere.path());
    EXPECT_EQ(utility::getAppDir(), program_.path().string() + "/");
    EXPECT_NE(harness.ask(R"({"method":"getDiskStatus","params":[]})"), "no reply");
    EXPECT_NE(loggedUnder(elsewhere.path()).find("getDiskStatus"), std::string::npos);
    EXPECT_EQ(loggedUnder(program_.path()).find("getDiskStatus"), std::string::npos);

    fs::current_path(cwd);
}

}  // namespace
}  // namespace routertest

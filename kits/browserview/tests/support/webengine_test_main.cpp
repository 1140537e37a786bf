// main() of a test program that drives the real web engine: with the GPU off,
// and without the engine's sandbox when run as root (the sandbox refuses root).
// The build runs GUI tests on a private display; started by hand without one,
// the program runs itself again under xvfb-run. Listing needs no display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kUnderXvfb[] = "OUR_TEST_UNDER_XVFB";

bool listingOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return true;
    }
    return false;
}

int runUnderXvfb(int argc, char** argv) {
    setenv(kUnderXvfb, "1", 1);
    // Spread the starting display numbers so parallel tests rarely collide;
    // xvfb-run -a moves on to a free one when they do.
    const std::string first = std::to_string(100 + getpid() % 400);
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                               const_cast<char*>("-n"), const_cast<char*>(first.c_str())};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::perror("xvfb-run");
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    const bool listing = listingOnly(argc, argv);
    if (!listing && !getenv("DISPLAY") && !getenv(kUnderXvfb)) return runUnderXvfb(argc, argv);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    std::vector<char*> qtArgs(argv, argv + argc);
    qtArgs.push_back(const_cast<char*>("--disable-gpu"));
    int qtArgc = int(qtArgs.size());
    qtArgs.push_back(nullptr);
    QApplication app(qtArgc, qtArgs.data());
    return RUN_ALL_TESTS();
}

// Opening addresses in the user's browser: only web addresses, handed to
// xdg-open as one argument. A stand-in xdg-open on PATH records what it got.
#include "browserview/external_browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/test_folder.h"

namespace fs = std::filesystem;

namespace {

class ExternalBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path opener = tmp.path() / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << record().string()
                              << ".part\"\nmv \"" << record().string() << ".part\" \""
                              << record().string() << "\"\n";
        fs::permissions(opener, fs::perms::owner_all);
    }

    fs::path record() const { return tmp.path() / "opened.txt"; }

    // What the stand-in was given; empty when it has not run by the deadline.
    std::string waitForRecord() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(record()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(record());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TestFolder tmp;
    ScopedEnv path{"PATH", tmp.path().string() + ":" + getenv("PATH")};
};

TEST_F(ExternalBrowser, WebAddressesGoToXdgOpenAsOneArgument) {
    ASSERT_TRUE(
        browserview::openInExternalBrowser(QUrl("https://example.org/a b?q=1&r=$(id)#top")));
    EXPECT_EQ("1\nhttps://example.org/a%20b?q=1&r=$(id)#top\n", waitForRecord());
}

TEST_F(ExternalBrowser, OtherAddressesAreRefused) {
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@example.org",
          "ftp://example.org/x", "http://", "-h", "qcef-local://app.local/x", ""}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(browserview::openInExternalBrowser(QUrl(QString::fromUtf8(url))));
    }
    EXPECT_FALSE(fs::exists(record()));
}

}  // namespace

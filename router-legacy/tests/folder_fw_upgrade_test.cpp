// The older build's firmware update check, run on that library itself: the
// version the configuration file expects, a package of exactly that version
// in the installation's package folder (never one reached from outside it),
// and no packages of the library's own.
#include <json/reader.h>

#include <QCryptographicHash>
#include <QDir>
#include <set>
#include <sstream>

#include "router/tests/helpers/fake_plugin_router.h"

namespace routertest {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FolderFwUpgrade : public FakePluginRouter {
  protected:
    void SetUp() override {
        FakePluginRouter::SetUp();
        harness.start();
    }

    fs::path configFile() const { return program_.path() / "Config" / "config.ini"; }

    // Config/config.ini with these lines in its section "upgrade".
    void configure(const std::string& lines) {
        fs::create_directories(configFile().parent_path());
        std::ofstream(configFile()) << "[config]\nlanguage=1033\n[upgrade]\n" << lines;
    }

    // The settings library's package folder, as the settings file names it.
    void packagePath(const std::string& setting) {
        std::ofstream(CHeskSystem::settingsFile()) << "[Path]\npackagePath=" << setting << "\n";
        ASSERT_EQ(CHeskSystem::getHeskInstance()->Initialize(0), 0);
    }

    // A package file (its bytes name it) under root; its path.
    static fs::path package(const fs::path& root, const std::string& name) {
        fs::create_directories(root);
        const fs::path file = root / name;
        std::ofstream(file, std::ios::binary) << "package bytes of " << name;
        return file;
    }
    fs::path package(const std::string& name) { return package(program_.path() / "pkg", name); }

    Json::Value check(const std::string& version, const std::string& model,
                      const std::string& product) {
        Json::Value datas;
        std::string message;
        EXPECT_EQ(harness.router().ProcessRouterMessage(
                      "checkFwUpgrade",
                      {QString::fromStdString(version), QString::fromStdString(model),
                       QString::fromStdString(product)},
                      datas, message),
                  0);
        EXPECT_EQ(message, "Query Fw Upgrade Info Success");
        return datas;
    }

    // The answer offers nothing: status 0 with the drive's version as sent.
    static void expectNothing(const Json::Value& datas, const std::string& driveVersion,
                              const std::string& what) {
        EXPECT_EQ(datas["status"], 0) << what;
        const Json::Value& info = datas["versionInfo"];
        EXPECT_EQ(info["version"], driveVersion) << what;
        EXPECT_EQ(info["display"], "") << what;
        EXPECT_EQ(info["url"], "") << what;
        EXPECT_EQ(info["size"].asUInt64(), 0u) << what;
        EXPECT_EQ(info["md5"], "") << what;
    }

    // The answer offers that file, under the version and display text given.
    static void expectOffer(const Json::Value& datas, const fs::path& file,
                            const std::string& version, const std::string& display,
                            const std::string& what) {
        const std::string bytes = readAll(file);
        EXPECT_EQ(datas["status"], 1) << what;
        const Json::Value& info = datas["versionInfo"];
        EXPECT_EQ(info["productId"], "HVNX47") << what;
        EXPECT_EQ(info["version"], version) << what;
        EXPECT_EQ(info["display"], display) << what;
        EXPECT_EQ(info["url"], file.generic_string()) << what;
        EXPECT_EQ(info["size"].asUInt64(), bytes.size()) << what;
        // The digest of the path text, not of the file's bytes.
        EXPECT_EQ(info["md5"],
                  QCryptographicHash::hash(QByteArray::fromStdString(file.generic_string()),
                                           QCryptographicHash::Md5)
                      .toHex()
                      .toStdString())
            << what;
        EXPECT_EQ(info["description"], "") << what;
    }

    // The log lines written so far.
    std::string log() const {
        std::string all;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(program_.path() / "log", ec)) {
            if (entry.is_regular_file()) all += readAll(entry.path());
        }
        return all;
    }
};

TEST_F(FolderFwUpgrade, TheConfiguredNewerVersionIsOfferedFromThePackageFolder) {
    configure("fwversion_1TB_KRV70=V1.4.10\n");
    const fs::path file = package("V1.4.10_1TB_KRV70002.pkg");
    expectOffer(check("1.4.9", "1TB", "KRV70V1.4.9"), file, "V1.4.10", "1TB_KRV70002", "found");
    // Handed over where it lies: nothing is copied.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);
    EXPECT_NE(log().find("Detect New FW Version: V1.4.10, Path: " + file.string()),
              std::string::npos);

    // The lookup is the library's exported member, and answers what the check does.
    std::string result;
    std::string message = "left over";
    EXPECT_EQ(0, harness.router().getUpgradeStatusFromLocal("1.4.9", "1TB", "KRV70V1.4.9", result,
                                                            message));
    Json::Value datas;
    ASSERT_TRUE(Json::Reader().parse(result, datas)) << result;
    expectOffer(datas, file, "V1.4.10", "1TB_KRV70002", "as the member");
    EXPECT_EQ("", message);
}

TEST_F(FolderFwUpgrade, OnlyANewerVersionWithItsOwnKeyIsOffered) {
    configure("fwversion_1TB_KRV70 = V1.4.10\nfwversion_4TB_KRV71=\"2.4.3\"\n");
    const fs::path first = package("V1.4.10_1TB_KRV70002.pkg");
    const fs::path fourth = package("V2.4.3_4TB_KRV71001.pkg");
    // Packages for drives whose key is not set.
    package("V1.4.10_2TB_KRV70002.pkg");
    package("V1.4.10_1TB_KRV71001.pkg");
    struct Case {
        std::string version, model, product;
        fs::path offered;  // empty: nothing
        std::string offeredVersion, display;
    } cases[] = {
        {"V1.4.9", "1TB", "KRV70", first, "V1.4.10", "1TB_KRV70002"},
        {"1.4.9", "Veltro 1TB", "xKRV70x", first, "V1.4.10", "1TB_KRV70002"},
        {"V1.0", "1T", "KRV70", first, "V1.4.10", "1TB_KRV70002"},
        // The version as configured, even without its "V".
        {"V2.4.2", "4TB", "KRV71", fourth, "2.4.3", "4TB_KRV71001"},
        // Equal, or the drive's is newer: versions compare by component.
        {"V1.4.10", "1TB", "KRV70", {}, "", ""},
        {"1.4.10.0", "1TB", "KRV70", {}, "", ""},
        {"V1.4.11", "1TB", "KRV70", {}, "", ""},
        {"V1.5.0", "1TB", "KRV70", {}, "", ""},
        {"V10.0", "4TB", "KRV71", {}, "", ""},
        // No key for the drive: nothing, though a package for it lies there.
        {"V1.0.0", "2TB", "KRV70", {}, "", ""},
        {"V1.0.0", "1TB", "KRV71", {}, "", ""},
        // A drive whose version, capacity or edition is not known.
        {"firmware", "1TB", "KRV70", {}, "", ""},
        {"V1.0.0", "12TB", "KRV70", {}, "", ""},
        {"V1.0.0", "1TB", "KRV72", {}, "", ""},
    };
    for (const Case& c : cases) {
        const std::string what = c.version + " " + c.model + " " + c.product;
        const Json::Value datas = check(c.version, c.model, c.product);
        if (c.offered.empty()) {
            expectNothing(datas, c.version, what);
        } else {
            expectOffer(datas, c.offered, c.offeredVersion, c.display, what);
        }
    }
}

TEST_F(FolderFwUpgrade, OnlyAPackageOfExactlyThatVersionInTheFolderItselfCounts) {
    configure("fwversion_1TB_KRV70=V1.4.1\n");
    package("V1.4.10_1TB_KRV70002.pkg");  // holds "1.4.1", but is another version
    package(program_.path() / "pkg" / "older", "V1.4.1_1TB_KRV70002.pkg");
    package("V1.4.1_1TB_KRV70002.txt");
    package("V1.4.1_1TB_KRV71001.pkg");
    package("V1.4.1_2TB_KRV70002.pkg");
    package("V1.4.1_1TB_KRV70002_copy.pkg");
    expectNothing(check("V1.4.0", "1TB", "KRV70"), "V1.4.0", "no package of its own");
    // Of two fitting packages the first by name.
    package("V1.4.1_1TB_KRV70009.pkg");
    const fs::path first = package("V1.4.1_1TB_KRV70003.pkg");
    expectOffer(check("V1.4.0", "1TB", "KRV70"), first, "V1.4.1", "1TB_KRV70003", "two");
}

TEST_F(FolderFwUpgrade, AMissingOrUnreadableConfigurationFileOffersNothing) {
    package("V1.4.10_1TB_KRV70002.pkg");
    expectNothing(check("V1.4.9", "1TB", "KRV70"), "V1.4.9", "missing");
    fs::create_directories(configFile());  // a folder where the file should be
    expectNothing(check("V1.4.9", "1TB", "KRV70"), "V1.4.9", "a folder");
    const std::string lines = log();
    const std::string line = "Config File Unreadable: " + configFile().string();
    size_t count = 0;
    for (size_t at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
}

TEST_F(FolderFwUpgrade, APackageFolderOrFileOutsideTheInstallationIsNeverOffered) {
    configure("fwversion_1TB_KRV70=V1.4.10\n");
    TestFolder outside;
    const fs::path foreign = package(outside.path(), "V1.4.10_1TB_KRV70002.pkg");
    fs::create_symlink(outside.path(), program_.path() / "linked");
    const std::string name = outside.path().filename().string();
    const std::string settings[] = {
        outside.path().string(),  // absolute
        "../" + name,             // a climb
        "pkg/../../" + name,      // a climb further in
        "..\\" + name,            // in the Windows form
        "linked",                 // a link out
        "",                       // no folder at all
    };
    for (const std::string& setting : settings) {
        packagePath(setting);
        expectNothing(check("V1.4.9", "1TB", "KRV70"), "V1.4.9", setting);
    }
    EXPECT_NE(log().find("Package Folder Refused: " + outside.path().string()), std::string::npos);

    // A package in the folder that links out is passed over, the next one taken.
    packagePath("pkg");
    fs::create_directories(program_.path() / "pkg");
    fs::create_symlink(foreign, program_.path() / "pkg" / "V1.4.10_1TB_KRV70001.pkg");
    expectNothing(check("V1.4.9", "1TB", "KRV70"), "V1.4.9", "a file that links out");
    EXPECT_NE(log().find("Package Outside Installation Skipped: " +
                         (program_.path() / "pkg" / "V1.4.10_1TB_KRV70001.pkg").string()),
              std::string::npos);
    const fs::path own = package("V1.4.10_1TB_KRV70002.pkg");
    expectOffer(check("V1.4.9", "1TB", "KRV70"), own, "V1.4.10", "1TB_KRV70002", "own");

    // Links that stay inside the installation are followed.
    const fs::path release =
        package(program_.path() / "releases" / "7", "V1.4.10_1TB_KRV70002.pkg");
    fs::create_symlink(program_.path() / "releases" / "7", program_.path() / "current");
    packagePath("./current/");
    expectOffer(check("V1.4.9", "1TB", "KRV70"), program_.path() / "current" / release.filename(),
                "V1.4.10", "1TB_KRV70002", "a link inside");
}

TEST_F(FolderFwUpgrade, ThePageGetsTheAnswerAsDatas) {
    configure("fwversion_2TB_KRV71=V1.4.10\n");
    const fs::path file = package("V1.4.10_2TB_KRV71001.pkg");
    const std::string reply =
        harness.ask(R"({"method":"checkFwUpgrade","params":["V1.4.9","2TB","KRV71"]})");
    Json::Value root;
    std::string errors;
    std::istringstream in(reply);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << reply;
    EXPECT_EQ(root["code"], 0);
    EXPECT_EQ(root["datas"]["status"], 1);
    EXPECT_EQ(root["datas"]["versionInfo"]["url"], file.generic_string());
}

TEST_F(FolderFwUpgrade, IsTheOlderLibraryWithoutPackagesOfItsOwn) {
    // The one router library mapped into the process is the older build's.
    std::ifstream maps("/proc/self/maps");
    std::set<fs::path> routers;
    for (std::string line; std::getline(maps, line);) {
        const size_t path = line.find('/');
        if (path != std::string::npos &&
            fs::path(line.substr(path)).filename() == "libHubwell.so") {
            routers.insert(line.substr(path));
        }
    }
    ASSERT_EQ(routers.size(), 1u);
    EXPECT_EQ(routers.begin()->parent_path().filename(), "router-legacy");
    EXPECT_FALSE(QDir(":/pkg").exists());
    // No package store, so no package cache either.
    configure("fwversion_1TB_KRV70=V1.4.10\n");
    package("V1.4.10_1TB_KRV70002.pkg");
    check("V1.4.9", "1TB", "KRV70");
    EXPECT_FALSE(fs::exists(program_.path() / "data"));
}

}  // namespace
}  // namespace routertest

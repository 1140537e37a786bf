// The firmware update check from the packages the library carries: each
// capacity and edition gets its own package when it is newer, an unknown
// one nothing; the arguments the page may get wrong.
#include <QCryptographicHash>
#include <QFile>

#include "base/router_json.h"
#include "helpers/fake_plugin_router.h"
#include "platform/atomic_file.h"
#include "router/embedded/pkg_resource_manager.h"

namespace routertest {
namespace {

namespace fs = std::filesystem;

QByteArray resource(const std::string& name) {
    QFile file(QString::fromStdString(":/pkg/" + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

std::string md5Of(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

Json::Value json(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(routerjson::parse(text, value)) << text;
    return value;
}

class FwUpgrade : public FakePluginRouter {
  protected:
    void SetUp() override {
        FakePluginRouter::SetUp();
        harness.start();
    }

    int check(const QVariantList& arguments, Json::Value& datas, std::string& message) {
        return harness.router().ProcessRouterMessage("checkFwUpgrade", arguments, datas, message);
    }

    // The answer for a drive that is offered nothing.
    static std::string nothingFor(const std::string& version) {
        return R"({"status":0,"versionInfo":{"description":"","display":"","md5":"",)"
               R"("productId":"HVNX47","size":0,"url":"","version":")" +
               version + R"("}})";
    }

    fs::path cacheFolder() const { return PkgResourceManager::cacheFolder().toStdString(); }
};

TEST_F(FwUpgrade, EachCapacityAndEditionGetsItsOwnPackage) {
    struct Case {
        std::vector<std::string> arguments;  // version, model, product
        std::string package;                 // empty: nothing offered
    } cases[] = {
        {{"V1.4.9", "1TB", "KRV70V1.4.9"}, "V1.4.10_1TB_KRV70002.pkg"},
        {{"1.4.9", "Veltro 2TB", "KRV70B07"}, "V1.4.10_2TB_KRV70002.pkg"},
        {{"V2.4.2", "4T", "KRV70"}, "V2.4.3_4TB_KRV70002.pkg"},
        {{"V1.0.0", "1TB", "KRV71B07"}, "V1.4.10_1TB_KRV71001.pkg"},
        {{"V1.4", "2T", "KRV71"}, "V1.4.10_2TB_KRV71001.pkg"},
        {{"2.4.2", "4TB", "xKRV71x"}, "V2.4.3_4TB_KRV71001.pkg"},
        // Versions compare by component.
        {{"1.4.10", "1TB", "KRV70"}, ""},
        {{"V1.5.0", "1TB", "KRV70"}, ""},
        {{"V1.4.11", "2TB", "KRV71"}, ""},
        {{"V10.0", "4TB", "KRV71"}, ""},
        // A drive whose version, capacity or edition is not known gets nothing.
        {{"firmware", "1TB", "KRV70"}, ""},
        {{"V1.0.0", "12TB", "KRV70"}, ""},
        {{"V1.0.0", "8TB", "KRV70"}, ""},
        {{"V1.0.0", "0.5TB", "KRV70"}, ""},
        {{"V1.0.0", "1TB/2TB", "KRV70"}, ""},
        {{"V1.0.0", "Portable SSD", "KRV70"}, ""},
        {{"V1.0.0", "1TB", "KRV72"}, ""},
        {{"V1.0.0", "1TB", "KRV70 KRV71"}, ""},
    };
    for (const Case& c : cases) {
        const std::string what = c.arguments[0] + " " + c.arguments[1] + " " + c.arguments[2];
        QVariantList arguments;
        for (const std::string& a : c.arguments) arguments.append(QString::fromStdString(a));
        Json::Value datas;
        std::string message;
        ASSERT_EQ(check(arguments, datas, message), 0) << what;
        EXPECT_EQ(message, "Query Fw Upgrade Info Success") << what;
        if (c.package.empty()) {
            EXPECT_EQ(routerjson::write(datas), nothingFor(c.arguments[0]) + "\n") << what;
            continue;
        }
        const QByteArray bytes = resource(c.package);
        const std::string digest = md5Of(bytes);
        const fs::path file = cacheFolder() / (digest + ".pkg");
        const std::string version = c.package.substr(0, c.package.find('_'));
        const std::string key = c.package.substr(c.package.rfind('_') + 1, 8);
        // The cache file is named by the package's bytes; "md5" is that of the path text.
        const std::string pathDigest = md5Of(QByteArray::fromStdString(file.generic_string()));
        EXPECT_EQ(routerjson::write(datas),
                  R"({"status":1,"versionInfo":{"description":"","display":")" + key +
                      R"(","md5":")" + pathDigest +
                      R"(","productId":"HVNX47","size":837120,"url":")" + file.generic_string() +
                      R"(","version":")" + version + "\"}}\n")
            << what;
        EXPECT_EQ(platform::readFile(file).value, bytes.toStdString()) << what;
    }
    // The cache is the user's alone, under the application's data folder.
    EXPECT_EQ(cacheFolder(), program_.path() / "data" / "router_test" / ".system_pkg_cache");
    EXPECT_EQ(fs::status(cacheFolder()).permissions(), fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(cacheFolder())) {
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
    }
}

// The lookup behind the check, as members of the router (exported by the
// library): the version carried for a capacity and edition, and the whole
// answer the check gives.
TEST_F(FwUpgrade, TheLookupAsTheRoutersMembers) {
    const struct {
        const char* capacityKey;
        const char* editionCode;
        const char* version;
    } carried[] = {
        {"1TB", "KRV70", "V1.4.10"}, {"2TB", "KRV70", "V1.4.10"}, {"4TB", "KRV70", "V2.4.3"},
        {"1TB", "KRV71", "V1.4.10"}, {"2TB", "KRV71", "V1.4.10"}, {"4TB", "KRV71", "V2.4.3"},
        {"8TB", "KRV70", ""},        {"1TB", "KRV72", ""},        {"", "", ""},
    };
    for (const auto& c : carried) {
        EXPECT_EQ(c.version,
                  harness.router().getResourceFWVersionByCap(c.capacityKey, c.editionCode))
            << c.capacityKey << " " << c.editionCode;
    }
    for (const char* version : {"V1.4.9", "V1.4.10"}) {
        Json::Value datas;
        std::string checkMessage;
        ASSERT_EQ(check({version, "1TB", "KRV70B07"}, datas, checkMessage), 0);
        std::string result;
        std::string message = "left over";
        EXPECT_EQ(0, harness.router().getUpgradeStatusFromLocalV2(version, "1TB", "KRV70B07",
                                                                  result, message));
        EXPECT_EQ(routerjson::write(datas), result) << version;
        EXPECT_EQ("", message);
    }
}

TEST_F(FwUpgrade, ThePageGetsTheAnswerAsDatas) {
    const std::string digest = md5Of(resource("V2.4.3_4TB_KRV71001.pkg"));
    const Json::Value reply =
        json(harness.ask(R"({"method":"checkFwUpgrade","params":["V2.4.2","4TB","KRV71"]})"));
    EXPECT_EQ(reply["code"], 0);
    EXPECT_EQ(reply["message"], "Async Request Message");
    EXPECT_EQ(reply["datas"]["status"], 1);
    const std::string url = (cacheFolder() / (digest + ".pkg")).generic_string();
    EXPECT_EQ(reply["datas"]["versionInfo"]["url"], url);
    EXPECT_EQ(reply["datas"]["versionInfo"]["md5"], md5Of(QByteArray::fromStdString(url)));
}

TEST_F(FwUpgrade, ArgumentsThePageGotWrong) {
    struct Case {
        QVariantList arguments;
        int code;
        std::string message;
    } cases[] = {
        {{}, 300106, "fw upgrade require at list three argument"},
        {{"V1.4.9", "1TB"}, 300106, "fw upgrade require at list three argument"},
        {{1, "1TB", "KRV70"}, 300107, "param1 Type:int"},
        // The first argument's type is named whichever is wrong.
        {{"V1.4.9", "1TB", 2.5}, 300107, "param1 Type:QString"},
        {{"V1.4.9", true, "KRV70"}, 300107, "param1 Type:QString"},
        {{"V1.4.9", "1TB", ""}, 300108, "Upgrade Info FW Version: V1.4.9, Model: 1TB, Product: \n"},
        {{"", "1TB", "KRV70"}, 300108, "Upgrade Info FW Version: , Model: 1TB, Product: KRV70\n"},
    };
    for (const Case& c : cases) {
        Json::Value datas;
        std::string message;
        EXPECT_EQ(check(c.arguments, datas, message), c.code) << c.message;
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(datas.isNull()) << c.message;
    }
    // A text beyond what the router composes is cut between characters.
    const QString long_ = QString(600, QChar(0x00E9));  // two bytes each in UTF-8
    Json::Value datas;
    std::string message;
    EXPECT_EQ(check({long_, "1TB", ""}, datas, message), 300108);
    EXPECT_EQ(message.size(), 1023u);
    EXPECT_EQ(message.substr(0, 25), "Upgrade Info FW Version: ");
    EXPECT_EQ(QString::fromStdString(message).toStdString(), message);  // whole characters
    // Extra arguments are not looked at.
    EXPECT_EQ(check({"1.4.10", "1TB", "KRV70", 5}, datas, message), 0);
}

TEST_F(FwUpgrade, APackageThatCannotBeWrittenIsStillNamed) {
    // The data folder is a file: no cache folder can be made in it.
    platform::writeFileAtomic(program_.path() / "data", "in the way");
    Json::Value datas;
    std::string message;
    ASSERT_EQ(check({"V1.4.9", "1TB", "KRV70"}, datas, message), 0);
    // "md5" is that of the empty path text.
    EXPECT_EQ(routerjson::write(datas),
              R"({"status":1,"versionInfo":{"description":"","display":"KRV70002",)"
              R"("md5":"d41d8cd98f00b204e9800998ecf8427e",)"
              R"("productId":"HVNX47","size":0,"url":"","version":"V1.4.10"}})"
              "\n");
}

class FwUpgradeWithoutPlugin : public FakePluginRouter {
  protected:
    FwUpgradeWithoutPlugin() : FakePluginRouter(false) {}
};

TEST_F(FwUpgradeWithoutPlugin, IsRefused) {
    harness.start();
    Json::Value datas;
    std::string message = "kept";
    EXPECT_EQ(harness.router().ProcessRouterMessage("checkFwUpgrade", {"V1.4.9", "1TB", "KRV70"},
                                                    datas, message),
              300102);
    EXPECT_EQ(message, "kept");
}

}  // namespace
}  // namespace routertest

// What an update must pass before the updater runs: an https address on the
// configured update host, announced by the update server with its digest,
// and an archive with that digest.
#include "app/src/update_hand_off.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/test_folder.h"
#include "utility/md5.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Accepted addresses are https on the configured host, whatever the host's letter case or port;
// other schemes, other hosts, a host that only starts with the configured one, the configured host
// placed before an @ of another host, an empty configured host and text that is no address are all
// refused.
TEST(UpdateHandOff, OnlyHttpsOnTheUpdateHostIsFetched) {
    const struct {
        const char* url;
        const char* host;
        bool allowed;
    } cases[] = {
        {"https://updates.example.com/app/2.1.zip", "updates.example.com", true},
        {"https://UPDATES.example.com:8443/app.zip", "updates.example.com", true},
        {"http://updates.example.com/app.zip", "updates.example.com", false},
        {"ftp://updates.example.com/app.zip", "updates.example.com", false},
        {"file:///tmp/app.zip", "updates.example.com", false},
        {"https://evil.example.net/app.zip", "updates.example.com", false},
        {"https://updates.example.com.evil.net/app.zip", "updates.example.com", false},
        {"https://updates.example.com@evil.net/app.zip", "updates.example.com", false},
        {"https://updates.example.com/app.zip", "", false},
        {"not an address", "updates.example.com", false},
    };
    for (const auto& c : cases) {
        // An empty refusal means the address may be fetched; the address goes into the failure
        // message so a failing row can be told apart.
        EXPECT_EQ(c.allowed, updateAddressRefusal(QString::fromLatin1(c.url), c.host).isEmpty())
            << c.url;
    }
}

TEST(UpdateHandOff, TheHostIsASetting) {
    TestFolder program;
    // The settings library has its own view of the program folder.
    ScopedEnv programEnv("OUR_PROGRAM_DIR", program.path().string());
    // With no basalt.ini in the program folder the host is empty, which the table above shows
    // refuses every address.
    EXPECT_EQ("", configuredUpdateHost());
    std::ofstream(program.path() / "basalt.ini") << "[update]\nhost=updates.example.com\n";
    EXPECT_EQ("updates.example.com", configuredUpdateHost());
}

TEST(UpdateHandOff, OnlyAnnouncementsOfTheUpdateCheckCount) {
    const QString url = QStringLiteral("https://updates.example.com/app/2.1.zip");
    const QString md5 = QStringLiteral("0123456789abcdef0123456789ABCDEF");
    auto reply = [&](int code, const QString& digest) {
        // arg(code) fills %1, then arg(digest, url) fills the lowest remaining markers, %2 with
        // the digest and %3 with the address.
        return QStringLiteral(R"({"code":%1,"datas":{"status":1,"versionInfo":{"md5":"%2",)"
                              R"("size":10,"url":"%3","version":"2.1.0"}},"message":"",)"
                              R"("timeUsed":1.0})")
            .arg(code)
            .arg(digest, url);
    };
    UpdateAnnouncements announcements;
    // Each of these four is passed over: the firmware check, a non-zero code, a digest that is not
    // the announced one and a reply that is not JSON.
    announcements.noteReply(QStringLiteral("checkFwUpgrade"), reply(0, md5));
    announcements.noteReply(QStringLiteral("checkAppUpgrade"), reply(300112, md5));
    announcements.noteReply(QStringLiteral("checkAppUpgrade"), reply(0, QStringLiteral("12ab")));
    announcements.noteReply(QStringLiteral("checkAppUpgrade"), QStringLiteral("not json"));
    EXPECT_FALSE(announcements.digestFor(url));

    announcements.noteReply(QStringLiteral("checkAppUpgrade"), reply(0, md5));
    // The digest comes back lowercased, and only for the exact address: the same address with "?x"
    // after it has none.
    EXPECT_EQ(md5.toLower(), announcements.digestFor(url).value_or(QString()));
    EXPECT_FALSE(announcements.digestFor(url + QStringLiteral("?x")));
}

TEST(UpdateHandOff, TheArchiveMustHaveTheAnnouncedDigest) {
    TestFolder folder;
    const fs::path archive = folder.path() / "update.zip";
    // The length 20 keeps the bytes after the embedded NUL, which the pointer-only string
    // constructor would drop.
    std::ofstream(archive, std::ios::binary) << std::string("PK\3\4 archive bytes\0\1", 20);
    std::ifstream in(archive, std::ios::binary);
    const QString digest = QString::fromStdString(utility::md5OfStream(in));
    EXPECT_TRUE(fileHasDigest(archive.string(), digest));
    // The digest compares without regard to letter case; a different digest, or a file that is not
    // there, gives false.
    EXPECT_TRUE(fileHasDigest(archive.string(), digest.toUpper()));
    EXPECT_FALSE(fileHasDigest(archive.string(), QString(32, QLatin1Char('0'))));
    EXPECT_FALSE(fileHasDigest((folder.path() / "missing.zip").string(), digest));
}

TEST(UpdateHandOff, TheUpdaterIsToldTheArchiveTheFolderAndThisProgram) {
    // A path with a space stays one argument; the updater gets the program's name, not its path.
    EXPECT_EQ(
        (std::vector<std::string>{"/opt/zuzu/update", "--exeName=Belkara_Quindle_ZUZU",
                                  "--zipFile=/tmp/freshet.x/update 2.zip", "--dstPath=/opt/zuzu/"}),
        updaterArguments("/opt/zuzu/update", "/tmp/freshet.x/update 2.zip", "/opt/zuzu/"));
}

TEST(UpdateHandOff, ADownloadGoesWithItsFolder) {
    TestFolder tmp;
    const fs::path folder = tmp.path() / "freshet.abc";
    fs::create_directories(folder);
    std::ofstream(folder / "update.zip") << "zip";
    // Removing the archive also removes the folder that holds it, but not the folder above that.
    removeDownload(QString::fromStdString((folder / "update.zip").string()));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(tmp.path()));
}

}  // namespace
}  // namespace app

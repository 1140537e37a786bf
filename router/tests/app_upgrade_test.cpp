// The application update check against an HTTPS server on loopback: the
// signed request as the server receives it, every kind of reply, and the
// ways an exchange fails.
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "basalt/hesk_system.h"
#include "base/router_json.h"
#include "helpers/fake_plugin_router.h"
#include "helpers/local_https_server.h"
#include "hubwell/translator.h"
#include "platform/atomic_file.h"
#include "platform/keys.h"
#include "updates/update_server_client.h"

namespace routertest {
namespace {

namespace fs = std::filesystem;
namespace keys = platform::keys;

// Set as the sign secret in SetUp; it is both the PBKDF2 salt and part of the signed text, and the
// log test looks for it.
constexpr const char* kSecret = "00112233445566778899aabbccddeeff";

// The header the server checks, worked out here from OpenSSL's primitives.
std::string expectedSignature(const std::string& body, int32_t timestamp) {
    // Same order as signedText builds it; "tamrin" is the brand prefix the test expects the
    // fixture's settings to give.
    const std::string signedText = "tamrin" + body + kSecret + std::to_string(timestamp);
    unsigned char key[64];
    // The salt length 32 is the secret's character count. The iterations follow iterationCount for
    // a positive timestamp: 990 gives 990 % 99 + 1 = 1.
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(signedText.data(), int(signedText.size()),
                                reinterpret_cast<const unsigned char*>(kSecret), 32,
                                timestamp % 99 + 1, EVP_sha256(), 64, key),
              1);
    // 64 bytes make 22 base64 groups, so 88 characters; 64 = 21 × 3 + 1 leaves one byte in the
    // last group, hence "==". The 89th byte takes EVP_EncodeBlock's terminating NUL.
    unsigned char text[89];
    EVP_EncodeBlock(text, key, 64);
    std::string signature(reinterpret_cast<char*>(text), 88);
    // Standard base64 becomes base64url by swapping these two characters; the padding stays.
    std::replace(signature.begin(), signature.end(), '+', '-');
    std::replace(signature.begin(), signature.end(), '/', '_');
    return signature;
}

// Returns the path so it can initialise the server member in place.
fs::path madeFolder(const fs::path& path) {
    fs::create_directories(path);
    return path;
}

class AppUpgrade : public FakePluginRouter {
  protected:
    void SetUp() override {
        FakePluginRouter::SetUp();
        // Language 1033 maps to index 2, which the expected body carries.
        CHeskSystem::getHeskInstance()->getOption()->Setlanguage(1033);
        // The plugin's interface version becomes the middle component of the version sent, "2.0.0"
        // here.
        answer("getVersion", "0");
        setKey(keys::kUpdateServerHost, "localhost");
        setKey(keys::kUpdateServerPort, std::to_string(server.port()));
        setKey(keys::kUpdateServerCaFile, server.certificate().string());
        setKey(keys::kUpdateSignSecret, kSecret);
        // Generous bounds: a loaded machine still finishes a handshake.
        harness.updateTimeouts = {std::chrono::seconds(10), std::chrono::seconds(10),
                                  std::chrono::seconds(10), std::chrono::seconds(10)};
    }

    // ASSERT in a helper returns only from the helper; the calling test goes on.
    static void setKey(std::string_view name, const std::string& value) {
        ASSERT_TRUE(keys::set(name, value)) << name;
    }

    // Runs the check directly, without the harness's JSON envelope.
    int check(Json::Value& datas, std::string& message) {
        return harness.router().ProcessRouterMessage("checkAppUpgrade", {}, datas, message);
    }

    // The log lines written so far.
    std::string log() {
        std::string all;
        // Reads every file under the log folder, whatever the log's file naming.
        for (const auto& entry : fs::recursive_directory_iterator(program_.path() / "log")) {
            if (entry.is_regular_file()) all += platform::readFile(entry.path()).value;
        }
        return all;
    }

    // A check that must fail as the network does.
    void expectNetworkError(const std::string& what) {
        Json::Value datas;
        std::string message;
        EXPECT_EQ(check(datas, message), 300112) << what;
        // A flood that got through must not flood the test's output too.
        EXPECT_TRUE(message == "Network Is Error") << what << ": " << message.substr(0, 200);
        EXPECT_TRUE(datas.isNull()) << what;
    }

    // Built after the base class, so program_ already names the test's folder.
    LocalHttpsServer server{madeFolder(program_.path() / "tls")};
};

// A line "Name:   N kB" of this process's status.
long statusKb(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // stol skips the spaces after the name and stops at " kB"; -1 when the line is missing.
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    }
    return -1;
}

// How far the resident memory rose above its level before while run ran.
long peakGrowthKb(const std::function<void()>& run) {
    // Growth is the new peak minus the resident size before, so memory taken and freed during run
    // still counts.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = statusKb("VmRSS:");
    run();
    return statusKb("VmHWM:") - before;
}

TEST_F(AppUpgrade, TheServerReceivesOneSignedRequest) {
    server.reply({200, R"({"error_code":0,"data":{"version":"2.1.0","url":"https://u/a.zip"}})"});
    harness.start();
    EXPECT_EQ(
        harness.ask(R"({"method":"checkAppUpgrade","params":[]})"),
        envelope(0, R"({"url":"https://u/a.zip","version":"2.1.0"})", "Async Request Message"));

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    const ReceivedRequest& request = received[0];
    // The instant the test expects the request's timestamp to name, in local time as QDateTime
    // reads it.
    const int32_t timestamp =
        static_cast<int32_t>(QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8, 9)).toSecsSinceEpoch());
    const std::string body =
        R"j({"language":2,"mac":"00:00:00:00:00:00","productId":"DESKTOP(A.01)",)j"
        R"("version":"2.0.0","versionFlag":0})";
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/fixer/v1/ota/latestVersion");
    // The query comes back parsed into pairs; the appId value comes from the fixture's settings.
    EXPECT_EQ(request.params,
              (std::multimap<std::string, std::string>{{"appId", "q7mw2p9x4c8v1nz"},
                                                       {"timestamp", std::to_string(timestamp)}}));
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.headers.count("Content-Type"), 1u);
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");
    ASSERT_EQ(request.headers.count("X-API-SIGN"), 1u);
    // The header is checked against a signature derived independently from OpenSSL's primitives.
    EXPECT_EQ(request.headers.find("X-API-SIGN")->second, expectedSignature(body, timestamp));

    // The plugin's interface version is the middle of the version sent; the
    // language and product follow the settings.
    answer("getVersion", "");
    Misc::Translator::instance().setLanguage(1028);
    setKey(keys::kUpdateProductId, "DESKTOP(B.02)");
    Json::Value datas;
    std::string message;
    EXPECT_EQ(check(datas, message), 0);
    EXPECT_EQ(server.received().back().body,
              R"j({"language":3,"mac":"00:00:00:00:00:00","productId":"DESKTOP(B.02)",)j"
              R"("version":"2..0","versionFlag":0})");

    // The log has the request, never the secret.
    const std::string lines = log();
    // The log shows the signed text's start, but the secret must appear nowhere in it.
    EXPECT_NE(lines.find("Sign Body: tamrin{\"language\":2"), std::string::npos);
    EXPECT_EQ(lines.find(kSecret), std::string::npos);
}

TEST_F(AppUpgrade, WhatAReplyAnswers) {
    harness.start();
    struct Case {
        const char* what;
        int status;
        const char* body;
        int code;
        const char* message;
        const char* datas;
    } cases[] = {
        {"success", 200, R"({"error_code":0,"error_msg":"","data":{"v":"2.1.0"}})", 0,
         "Query App Upgrade Info Success", R"({"v":"2.1.0"})"},
        {"no error_code", 200, R"({"data":[1,"two"]})", 0, "Query App Upgrade Info Success",
         R"([1,"two"])"},
        {"no data", 200, "{}", 0, "Query App Upgrade Info Success", "null"},
        {"error_code", 200, R"({"error_code":40001,"error_msg":"unknown app"})", 40001,
         "unknown app", "null"},
        {"error_code, UTF-8 text", 200, R"({"error_code":7,"error_msg":"服务器维护"})", 7,
         "服务器维护", "null"},
        {"error_code with 503", 503, R"({"error_code":50001,"error_msg":"down"})", 50001, "down",
         "null"},
        {"not JSON", 404, "<html>not found</html>", 300101, "<html>not found</html>", "null"},
        {"no object", 200, "[1,2]", 300101, "[1,2]", "null"},
        {"null", 200, "null", 300101, "null", "null"},
        {"error_code no integer", 200, R"({"error_code":"0"})", 300101, R"({"error_code":"0"})",
         "null"},
        {"500 with error_code 0", 500, R"({"error_code":0,"data":{"v":"9"}})", 300112,
         "Network Is Error", "null"},
        {"redirect", 302, "{}", 300112, "Network Is Error", "null"},
    };
    // Each case answers exactly one request, as the count check after the loop confirms.
    for (const Case& c : cases) {
        server.reply({c.status, c.body});
        Json::Value datas;
        std::string message;
        EXPECT_EQ(check(datas, message), c.code) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        // The writer ends with a line feed, hence the added "\n".
        EXPECT_EQ(routerjson::write(datas), std::string(c.datas) + "\n") << c.what;
    }
    EXPECT_EQ(server.received().size(), std::size(cases));
}

TEST_F(AppUpgrade, NoAnswerIsANetworkError) {
    // Only the read time-out is short, so the withheld reply ends on it rather than on the 10 s
    // bounds.
    harness.updateTimeouts.read = std::chrono::milliseconds(200);
    harness.start();
    const auto networkError = [&](const char* what) {
        Json::Value datas;
        std::string message;
        EXPECT_EQ(check(datas, message), 300112) << what;
        EXPECT_EQ(message, "Network Is Error") << what;
        EXPECT_TRUE(datas.isNull()) << what;
    };
    // The third field makes the server hold back this reply.
    server.reply({200, R"({"error_code":0,"data":{}})", true});
    networkError("time-out");
    server.reply({200, R"({"error_code":0,"data":{}})"});

    // The certificate does not carry this name, so verification fails before any request is sent.
    setKey(keys::kUpdateServerHost, "127.0.0.1");
    networkError("a name the certificate does not carry");
    setKey(keys::kUpdateServerHost, "localhost");

    // Without the test's CA file the system's authorities decide, and none
    // of them signed the certificate.
    ASSERT_TRUE(keys::set(keys::kUpdateServerCaFile, ""));
    networkError("unknown certificate authority");
    setKey(keys::kUpdateServerCaFile, (program_.path() / "tls" / "missing.pem").string());
    networkError("CA file missing");
    setKey(keys::kUpdateServerCaFile, server.certificate().string());

    // Only the request that timed out arrived: no request follows a failed handshake.
    EXPECT_EQ(server.received().size(), 1u);
    server.stop();
    // With the server stopped the connection itself fails, still reported as 300112.
    networkError("closed port");
}

// Each case breaks one setting, so readServerSettings fails and nothing reaches the server.
TEST_F(AppUpgrade, WithoutItsSettingsNothingIsSent) {
    harness.start();
    struct Case {
        std::string_view key;
        std::string value;
    } cases[] = {
        {keys::kUpdateSignSecret, ""},      {keys::kUpdateServerHost, ""},
        {keys::kUpdateServerPort, "70000"}, {keys::kUpdateServerPort, "44x"},
        {keys::kUpdateAppId, "a&b=c"},
    };
    for (const Case& c : cases) {
        const auto before = keys::text(c.key).value_or("");
        ASSERT_TRUE(keys::set(c.key, c.value));
        Json::Value datas;
        std::string message;
        EXPECT_EQ(check(datas, message), 300112) << c.key << "=" << c.value;
        // Restored before the next case, so each case breaks only its own key.
        ASSERT_TRUE(keys::set(c.key, before));
    }
    EXPECT_TRUE(server.received().empty());
    // The failure message names the missing entry by key name, and it reaches the log.
    EXPECT_NE(log().find("UpdateSignSecret"), std::string::npos);
}

TEST_F(AppUpgrade, ASlowServerIsCutOffAtTheWholeDeadline) {
    // Each read and write may take 10 s; the whole exchange 250 ms.
    harness.updateTimeouts.whole = std::chrono::milliseconds(250);
    harness.start();
    // Accepts connections but never answers the TLS handshake.
    RawTlsServer silent(server.certificate(), server.key(), RawTlsServer::Script::NoHandshake);
    // 5 s of body, were it taken to the end.
    ScriptedReply dribble;
    dribble.piece = 1;
    dribble.pause = std::chrono::milliseconds(50);
    // With 100 bytes announced, one byte per 50 ms would take 5 s.
    dribble.announced = 100;
    struct Case {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"no reply",
         [&] {
             server.reply({200, "{}", true});
         }},
        {"a byte every 50 ms", [&] { server.reply(dribble); }},
        {"no handshake", [&] { setKey(keys::kUpdateServerPort, std::to_string(silent.port())); }},
    };
    for (const Case& c : cases) {
        c.arrange();
        const auto start = std::chrono::steady_clock::now();
        expectNetworkError(c.what);
        // Well under the 10 s per-operation bounds, so only the 250 ms whole deadline can have
        // ended it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.what;
    }
    // The text post gives ETIMEDOUT, with the deadline in milliseconds.
    EXPECT_NE(log().find("update check cut off: no whole reply within 250 ms"), std::string::npos);
}

TEST_F(AppUpgrade, AFloodingServerIsCutOffAndMemoryStaysBounded) {
    // Bounds the damage, should the cap not hold.
    harness.updateTimeouts.whole = std::chrono::seconds(2);
    harness.start();
    RawTlsServer header(server.certificate(), server.key(), RawTlsServer::Script::EndlessHeader);
    ScriptedReply endless;
    endless.piece = 16 * 1024;
    ScriptedReply huge = endless;
    // 100 MiB announced; the body cap must stop it long before.
    huge.announced = size_t{100} << 20;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<uint64_t()> sent;
        const char* logged;
    } cases[] = {
        {"endless chunked body", [&] { server.reply(endless); }, [&] { return server.streamed(); },
         "cut off: reply longer than 65536 bytes"},
        {"100 MB body", [&] { server.reply(huge); }, [&] { return server.streamed(); },
         "cut off: reply longer than 65536 bytes"},
        {"endless header line",
         [&] { setKey(keys::kUpdateServerPort, std::to_string(header.port())); },
         [&] { return header.sent(); }, "cut off: more than 262144 bytes received"},
    };
    for (const Case& c : cases) {
        c.arrange();
        // The sent counters run across cases, so each case is measured by difference.
        const uint64_t sentBefore = c.sent();
        const auto start = std::chrono::steady_clock::now();
        const long growth = peakGrowthKb([&] { expectNetworkError(c.what); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.what;
        // A body bounded at 64 KiB leaves the peak far below 50 MiB.
        EXPECT_LT(growth, 50 * 1024) << c.what;
        // The server could send little more than the connection's buffers hold.
        EXPECT_LT(c.sent() - sentBefore, uint64_t{64} << 20) << c.what;
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.what;
    }
}

TEST_F(AppUpgrade, AReplyUpToSixtyFourKibibytesIsTaken) {
    harness.start();
    const std::string head = R"({"error_code":0,"data":")";
    const std::string tail = R"("})";
    // Exactly 65536 bytes, the largest body the receiver takes.
    const std::string whole = head + std::string(65536 - head.size() - tail.size(), 'v') + tail;
    server.reply({200, whole});
    Json::Value datas;
    std::string message;
    EXPECT_EQ(check(datas, message), 0);
    // The data is the string of 'v' characters alone.
    EXPECT_EQ(datas.asString().size(), 65536 - head.size() - tail.size());

    // One byte over makes the body reader refuse, which the page sees as a network error.
    server.reply({200, whole + " "});
    expectNetworkError("one byte more");
}

// A library must not end its host by a signal: the check runs in a child
// that takes SIGPIPE's default action (death), against servers that stall
// past the deadline, at which the connection is shut down under the TLS
// layer that then still writes to it.
TEST(UpdateServerClient, AStalledServerNeverEndsTheProcessBySigpipe) {
    TestFolder folder;
    const struct {
        const char* what;
        ScriptedReply reply;
        bool handshake;
    } cases[] = {
        {"no reply", {200, "{}", true}, true},
        {"a byte every 50 ms",
         [] {
             ScriptedReply dribble;
             dribble.piece = 1;
             dribble.pause = std::chrono::milliseconds(50);
             dribble.announced = 100;
             return dribble;
         }(),
         true},
        {"no handshake", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In the child: 0 when it lived to see the check fail at the deadline.
        const auto check = [&] {
            // The servers are made inside the child, so they live in the process being tested.
            LocalHttpsServer server(folder.path());
            server.reply(c.reply);
            RawTlsServer silent(server.certificate(), server.key(),
                                RawTlsServer::Script::NoHandshake);
            // The library's server ignores SIGPIPE for the whole process.
            std::signal(SIGPIPE, SIG_DFL);
            updatecheck::Endpoint endpoint;
            endpoint.host = "localhost";
            endpoint.port = c.handshake ? server.port() : silent.port();
            endpoint.caFile = server.certificate().string();
            endpoint.timeouts = {std::chrono::seconds(10), std::chrono::seconds(10),
                                 std::chrono::seconds(10), std::chrono::milliseconds(250)};
            const auto posted = updatecheck::post(endpoint, "/", "sign", "{}");
            // _Exit skips the servers' destructors. The child exits 0 only when post failed with
            // ETIMEDOUT; death by SIGPIPE fails the expectation.
            std::_Exit(!posted && posted.status.error == ETIMEDOUT ? 0 : 3);
        };
        // EXPECT_EXIT runs check in a child process, so its signal disposition cannot touch the
        // test runner.
        EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
    }
}

class AppUpgradeWithoutPlugin : public FakePluginRouter {
  protected:
    // The base is built without a plugin, so the router refuses the check.
    AppUpgradeWithoutPlugin() : FakePluginRouter(false) {}
};

TEST_F(AppUpgradeWithoutPlugin, IsRefused) {
    harness.start();
    Json::Value datas;
    std::string message = "kept";
    // Refused with 300102, and the message is left as the caller set it.
    EXPECT_EQ(harness.router().ProcessRouterMessage("checkAppUpgrade", {}, datas, message), 300102);
    EXPECT_EQ(message, "kept");
}

}  // namespace
}  // namespace routertest

// The application check's request and the meaning of a reply, apart from
// the transport; its settings in the keys file.
#include "updates/update_request.h"

#include "platform/keys.h"
#include "testsupport/test_folder.h"

namespace {

using namespace updatecheck;
namespace keys = platform::keys;

// The body lists its keys in sorted order, with a fixed all-zero MAC and versionFlag 0. The path
// puts appId and the timestamp into the query unchanged, even a negative timestamp. The signed
// text joins prefix, body, secret and timestamp with no separator.
TEST(UpdateRequest, BodyPathAndSignedText) {
    EXPECT_EQ(requestBody(2, "DESKTOP(A.01)", "2.0.0"),
              R"j({"language":2,"mac":"00:00:00:00:00:00","productId":"DESKTOP(A.01)",)j"
              R"("version":"2.0.0","versionFlag":0})");
    EXPECT_EQ(requestBody(0, "P", "2.é.0"),
              R"({"language":0,"mac":"00:00:00:00:00:00","productId":"P","version":"2.\u00e9.0",)"
              R"("versionFlag":0})");
    EXPECT_EQ(requestPath("q7mw2p9x4c8v1nz", 1709618828),
              "/fixer/v1/ota/latestVersion?appId=q7mw2p9x4c8v1nz&timestamp=1709618828");
    EXPECT_EQ(requestPath("a", -7), "/fixer/v1/ota/latestVersion?appId=a&timestamp=-7");
    ServerSettings settings;
    settings.brandPrefix = "tamrin";
    settings.secret = "s3";
    // "tamrin" + "{}" + "s3" + "12" gives the expected text.
    EXPECT_EQ(signedText(settings, "{}", 12), "tamrin{}s312");
    // 2052 gives 1, 1033 gives 2, 1028 gives 3, and any other id, such as 1031 or 0, gives 0.
    const std::pair<int, int> languages[] = {{2052, 1}, {1033, 2}, {1028, 3}, {1031, 0}, {0, 0}};
    for (const auto& [id, index] : languages) EXPECT_EQ(languageIndex(id), index) << id;
    EXPECT_EQ(currentTimestamp(1709618828), 1709618828);
    // 2147483648 is one past INT32_MAX, so the timestamp wraps to INT32_MIN instead of being
    // clamped.
    EXPECT_EQ(currentTimestamp(2147483648LL), INT32_MIN);  // 2038-01-19 03:14:08 UTC
}

// The body is judged before the status. A body that is not a JSON object, or whose error_code is
// not integral (1.0 counts as 1), fails with 300101 and the body as its message. A nonzero
// error_code wins even on status 500, with error_msg as text and non-strings printed compactly.
// Otherwise any status outside 200–299 fails with 300112. On success, data is pretty-printed with
// tabs, sorted keys and a final newline, and is null when absent.
TEST(UpdateRequest, WhatAReplyMeans) {
    struct Case {
        int status;
        std::string body;
        int code;
        std::string message;
        std::string result;
    } cases[] = {
        {200, R"({"error_code":0,"data":{"b":1,"a":[2]}})", 0, "",
         "{\n\t\"a\" : \n\t[\n\t\t2\n\t],\n\t\"b\" : 1\n}\n"},
        {201, R"({"data":"text"})", 0, "", "\"text\"\n"},
        {200, "{}", 0, "", "null\n"},
        {200, R"({"error_code":9,"error_msg":"no"})", 9, "no", ""},
        {200, R"({"error_code":-1})", -1, "", ""},
        {200, R"({"error_code":9,"error_msg":12})", 9, "12", ""},
        {200, R"({"error_code":9,"error_msg":{"x":1}})", 9, R"({"x":1})", ""},
        {200, R"({"error_code":1.0})", 1, "", ""},
        {200, R"({"error_code":1.5})", 300101, R"({"error_code":1.5})", ""},
        {200, R"({"error_code":true})", 300101, R"({"error_code":true})", ""},
        {200, R"({"error_code":[0]})", 300101, R"({"error_code":[0]})", ""},
        {200, "", 300101, "", ""},
        {404, "<html/>", 300101, "<html/>", ""},
        {200, "\"text\"", 300101, "\"text\"", ""},
        {200, std::string(100000, '['), 300101, std::string(100000, '['), ""},
        {500, R"({"error_code":0})", 300112, "Network Is Error", ""},
        {500, R"({"error_code":77,"error_msg":"later"})", 77, "later", ""},
        {199, "{}", 300112, "Network Is Error", ""},
        {300, "{}", 300112, "Network Is Error", ""},
    };
    for (const Case& c : cases) {
        const platform::Result<std::string> outcome = interpretReply(c.status, c.body);
        // The label holds the status and at most 40 bytes of the body, so the 100000-byte case
        // stays readable.
        const std::string what = std::to_string(c.status) + " " + c.body.substr(0, 40);
        EXPECT_EQ(outcome.status.error, c.code) << what;
        EXPECT_EQ(outcome.status.message, c.message) << what;
        EXPECT_EQ(outcome.value, c.result) << what;
    }
}

// With no keys set, reading fails and names both required entries in one message. Port then
// defaults to 443, caFile to empty, and appId and brandPrefix to fixed values, while the product
// id stays DESKTOP(A.01) until its own key is set.
TEST(UpdateRequest, SettingsComeFromTheKeysFile) {
    TestFolder folder;
    // The keys file lives in the test's own folder, so the test only reads and changes a file
    // there.
    ScopedEnv keysEnv("OUR_KEYS_FILE", (folder.path() / "keys.ini").string());
    EXPECT_FALSE(readServerSettings());
    EXPECT_EQ(readServerSettings().status.message, "UpdateServerHost, UpdateSignSecret");
    EXPECT_EQ(applicationProductId(), "DESKTOP(A.01)");

    ASSERT_TRUE(keys::set(keys::kUpdateServerHost, "updates.example"));
    ASSERT_TRUE(keys::set(keys::kUpdateSignSecret, "0123456789abcdef0123456789abcdef"));
    auto settings = readServerSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings.value.host, "updates.example");
    EXPECT_EQ(settings.value.port, 443);
    EXPECT_EQ(settings.value.caFile, "");
    EXPECT_EQ(settings.value.appId, "q7mw2p9x4c8v1nz");
    EXPECT_EQ(settings.value.brandPrefix, "tamrin");
    EXPECT_EQ(settings.value.secret, "0123456789abcdef0123456789abcdef");

    ASSERT_TRUE(keys::set(keys::kUpdateServerPort, "8443"));
    ASSERT_TRUE(keys::set(keys::kUpdateServerCaFile, "/etc/our/ca.pem"));
    ASSERT_TRUE(keys::set(keys::kUpdateProductId, "DESKTOP(B.01)"));
    settings = readServerSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings.value.port, 8443);
    EXPECT_EQ(settings.value.caFile, "/etc/our/ca.pem");
    EXPECT_EQ(applicationProductId(), "DESKTOP(B.01)");

    // Each value is refused on its own: a port outside 1–65535 or one written with a sign, and an
    // appId with a space or with "&", which would otherwise add a second timestamp to
    // requestPath's query.
    const std::pair<std::string_view, const char*> malformed[] = {
        {keys::kUpdateServerPort, "0"},        {keys::kUpdateServerPort, "65536"},
        {keys::kUpdateServerPort, "+443"},     {keys::kUpdateAppId, "app id"},
        {keys::kUpdateAppId, "a&timestamp=1"},
    };
    for (const auto& [key, value] : malformed) {
        // The entry's previous text, or empty when unset, is put back afterwards, so each case
        // starts from the valid settings above.
        const std::string before = keys::text(key).value_or("");
        ASSERT_TRUE(keys::set(key, value));
        const auto refused = readServerSettings();
        EXPECT_FALSE(refused) << key << "=" << value;
        EXPECT_EQ(refused.status.message, std::string(key));  // the entry's name, never its value
        ASSERT_TRUE(keys::set(key, before));
    }
}

}  // namespace

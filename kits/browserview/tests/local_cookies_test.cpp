// The cookies the view keeps for the pages under virtual hosts: replaced by
// name and path, removed by an expiry in the past, bounded as a browser
// bounds them, and the text the page's script starts from.
#include "kits/browserview/src/local_cookies.h"

#include <gtest/gtest.h>

using browserview::defaultCookiePath;
using browserview::LocalCookie;
using browserview::LocalCookies;

namespace {

constexpr int64_t kNow = 1'700'000'000'000;

std::string names(const std::vector<LocalCookie>& cookies) {
    std::string out;
    for (const LocalCookie& c : cookies) out += (out.empty() ? "" : " ") + c.name.toStdString();
    return out;
}

TEST(LocalCookies, DefaultPathOfAnAddress) {
    const struct {
        const char* urlPath;
        const char* path;
    } cases[] = {{"/index.html", "/"}, {"/a/b.html", "/a"}, {"/a/b/", "/a/b"}, {"", "/"},
                 {"x.html", "/"},      {"/", "/"}};
    for (const auto& c : cases) EXPECT_EQ(c.path, defaultCookiePath(c.urlPath)) << c.urlPath;
}

TEST(LocalCookies, ReplacedByNameAndPathRemovedWhenExpired) {
    LocalCookies jar;
    EXPECT_TRUE(jar.set("app.local", {"a", "1", "/", std::nullopt}, kNow));
    EXPECT_TRUE(jar.set("app.local", {"b", "2", "/", kNow + 1000}, kNow));
    EXPECT_TRUE(jar.set("app.local", {"a", "3", "/sub", std::nullopt}, kNow));
    EXPECT_TRUE(jar.set("other.local", {"c", "4", "/", std::nullopt}, kNow));
    EXPECT_EQ("a b a", names(jar.of("app.local", kNow)));
    // The same name and path: replaced, and now the newest.
    EXPECT_TRUE(jar.set("app.local", {"a", "5", "/", std::nullopt}, kNow));
    const auto cookies = jar.of("app.local", kNow);
    EXPECT_EQ("b a a", names(cookies));
    EXPECT_EQ("5", cookies.back().value.toStdString());
    // An expiry in the past removes; an expired one is not listed.
    EXPECT_TRUE(jar.set("app.local", {"a", "", "/sub", kNow - 1}, kNow));
    EXPECT_EQ("b a", names(jar.of("app.local", kNow)));
    EXPECT_EQ("a", names(jar.of("app.local", kNow + 1000)));
    EXPECT_EQ("c", names(jar.of("other.local", kNow)));
    EXPECT_EQ("", names(jar.of("nobody.local", kNow)));
}

TEST(LocalCookies, RefusedAndBounded) {
    LocalCookies jar;
    EXPECT_FALSE(jar.set("app.local", {"big", QString(4094, 'x'), "/", std::nullopt}, kNow));
    EXPECT_TRUE(jar.set("app.local", {"big", QString(4093, 'x'), "/", std::nullopt}, kNow));
    EXPECT_FALSE(jar.set("app.local", {"rel", "1", "sub", std::nullopt}, kNow));
    EXPECT_EQ("big", names(jar.of("app.local", kNow)));
    for (int i = 0; i < LocalCookies::kMaxPerHost; ++i) {
        EXPECT_TRUE(jar.set("app.local", {QString::number(i), "v", "/", std::nullopt}, kNow));
    }
    const auto kept = jar.of("app.local", kNow);
    EXPECT_EQ(size_t(LocalCookies::kMaxPerHost), kept.size());
    EXPECT_EQ("0", kept.front().name.toStdString());  // the oldest went
}

TEST(LocalCookies, WhatThePageStartsFrom) {
    LocalCookies jar;
    jar.set("app.local", {"test_cookie", "this is a cookie", "/", std::nullopt}, kNow);
    jar.set("app.local", {"short", "\"quoted\"", "/a", kNow + 5}, kNow);
    jar.set("app.local", {"gone", "x", "/", kNow + 1}, kNow);
    EXPECT_EQ(
        "{\"app.local\":[{\"expires\":null,\"name\":\"test_cookie\",\"path\":\"/\",\"value\":"
        "\"this is a cookie\"},{\"expires\":1700000000005,\"name\":\"short\",\"path\":\"/a\","
        "\"value\":\"\\\"quoted\\\"\"}],\"empty.local\":[]}",
        jar.json({"app.local", "empty.local"}, kNow + 2).toStdString());
}

}  // namespace

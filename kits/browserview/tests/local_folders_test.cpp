// The virtual host's folder: which request paths reach which files, and that
// nothing outside the folder is ever named (dot segments, links out).
#include "kits/browserview/src/local_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using browserview::LocalFolders;
using browserview::resolveUnder;

namespace {

// Creates any missing parent folders first, so a nested path such as dist/js/app.js is written in
// one call. The stream is a temporary, so the file is closed at the end of the statement.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

class LocalFolderFiles : public ::testing::Test {
  protected:
    // Builds dist as the served folder, with secret.txt and dist2 beside it as things outside it.
    // The links cover a file link out, a folder link out, a link that stays inside, and a relative
    // link that climbs out.
    void SetUp() override {
        writeFile(dist() / "index.html", "<p>");
        writeFile(dist() / "js" / "app.js", "1");
        writeFile(dist() / "名前.txt", "n");
        writeFile(tmp.path() / "secret.txt", "s");
        writeFile(tmp.path() / "dist2" / "other.txt", "o");
        fs::create_symlink(tmp.path() / "secret.txt", dist() / "link-out.txt");
        fs::create_symlink(tmp.path() / "dist2", dist() / "dir-out");
        fs::create_symlink(dist() / "js" / "app.js", dist() / "link-in.js");
        // The relative target is read from the link's own folder, dist, so it lands on
        // dist2/other.txt, which is outside dist.
        fs::create_symlink("../dist2/other.txt", dist() / "relative-out.txt");
    }
    fs::path dist() const { return tmp.path() / "dist"; }
    TestFolder tmp;
};

TEST_F(LocalFolderFiles, OnlyRegularFilesInsideTheFolder) {
    struct Case {
        const char* path;
        const char* file;  // relative to dist; nullptr: refused
    };
    // Each case pairs a request path with the expected file relative to dist. The expected file is
    // canonicalised, so a link inside resolves to its target: /link-in.js expects js/app.js.
    const Case cases[] = {
        {"/index.html", "index.html"},
        {"/js/app.js", "js/app.js"},
        {"//js///app.js", "js/app.js"},
        {"/./js/./app.js", "js/app.js"},
        {"/名前.txt", "名前.txt"},
        {"/link-in.js", "js/app.js"},
        {"/../secret.txt", nullptr},
        {"/js/../../secret.txt", nullptr},
        {"/js/../index.html", nullptr},  // no ".." at all, even one that stays inside
        {"/..", nullptr},
        {"/link-out.txt", nullptr},
        {"/relative-out.txt", nullptr},
        {"/dir-out/other.txt", nullptr},  // "dist2" begins like "dist" but is outside
        {"/missing.html", nullptr},
        {"/js", nullptr},
        {"/", nullptr},
        {"", nullptr},
        {"index.html", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto file = resolveUnder(dist(), QString::fromUtf8(c.path));
        if (!c.file) {
            // gtest evaluates the streamed message only when the expectation fails, that is, only
            // when a value is present, so dereferencing here never touches an empty optional.
            EXPECT_FALSE(file.has_value()) << file->string();
            continue;
        }
        // ASSERT ends this test here rather than letting the next line dereference an empty
        // result.
        ASSERT_TRUE(file.has_value());
        // Both sides pass through fs::canonical, so the comparison still holds if the temporary
        // folder itself sits behind a link.
        EXPECT_EQ(fs::canonical(dist() / fs::u8path(c.file)), *file);
    }
    // A NUL inside the path must not cut it short to /index.html; the whole request is refused.
    EXPECT_FALSE(resolveUnder(dist(), QStringLiteral("/index.html") + QChar(0) + "x"));
}

TEST_F(LocalFolderFiles, VirtualHostAddressesMapToTheFolder) {
    LocalFolders folders;
    // The third argument is the ordering value that LowerPriorityValueIsAskedFirst relies on; here
    // each host has one folder, so it does not matter.
    ASSERT_TRUE(folders.add(dist(), QStringLiteral("http://app.local"), 0));
    ASSERT_TRUE(folders.add(tmp.path() / "dist2", QStringLiteral("http://other.local/sub/"), 0));

    // toLocal changes only the scheme to qcef-local and keeps the host, path, query and fragment.
    // The next check shows that toPublic gives back the exact public address.
    const QUrl local = folders.toLocal(QUrl("http://app.local/js/app.js?x=1#f"));
    EXPECT_EQ(QStringLiteral("qcef-local://app.local/js/app.js?x=1#f"), local.toString());
    EXPECT_EQ(QStringLiteral("http://app.local/js/app.js?x=1#f"),
              folders.toPublic(local).toString());
    EXPECT_TRUE(folders.isLocal(local));
    EXPECT_EQ(fs::canonical(dist() / "js" / "app.js"), folders.resolve(local));

    // Other schemes, hosts and ports are not the virtual host.
    for (const char* url : {"https://app.local/index.html", "http://app.local:8080/index.html",
                            "http://example.org/index.html", "file:///index.html"}) {
        SCOPED_TRACE(url);
        // An unmatched scheme, host or port yields an invalid QUrl, not an error.
        EXPECT_FALSE(folders.toLocal(QUrl(url)).isValid());
    }
    EXPECT_FALSE(folders.isLocal(QUrl("qcef-local://unknown.local/index.html")));

    // A folder under a leading path answers only below it.
    EXPECT_EQ(fs::canonical(tmp.path() / "dist2" / "other.txt"),
              folders.resolve(QUrl("qcef-local://other.local/sub/other.txt")));
    // other.local was added with the leading path /sub/, so a path outside it is refused. The next
    // line shows the match is by whole segment: /subother.txt begins with /sub but is not below
    // /sub/.
    EXPECT_FALSE(folders.resolve(QUrl("qcef-local://other.local/other.txt")));
    EXPECT_FALSE(folders.resolve(QUrl("qcef-local://other.local/subother.txt")));
    // Encoded slashes and dots arrive decoded and are refused all the same.
    EXPECT_FALSE(folders.resolve(QUrl("qcef-local://app.local/..%2Fsecret.txt")));
    EXPECT_FALSE(folders.resolve(QUrl("qcef-local://app.local/js/%2E%2E%2F..%2Fsecret.txt")));
    // Only the local scheme resolves; the public http form of the same host is refused.
    EXPECT_FALSE(folders.resolve(QUrl("http://app.local/index.html")));
}

TEST_F(LocalFolderFiles, LowerPriorityValueIsAskedFirst) {
    writeFile(tmp.path() / "over" / "index.html", "over");
    LocalFolders folders;
    // over has 1 and dist has 5, so over is asked first and its index.html wins. js/app.js, which
    // over lacks, falls through to dist.
    ASSERT_TRUE(folders.add(dist(), QStringLiteral("http://app.local"), 5));
    ASSERT_TRUE(folders.add(tmp.path() / "over", QStringLiteral("http://app.local"), 1));
    EXPECT_EQ(fs::canonical(tmp.path() / "over" / "index.html"),
              folders.resolve(QUrl("qcef-local://app.local/index.html")));
    // What the first folder lacks comes from the next.
    EXPECT_EQ(fs::canonical(dist() / "js" / "app.js"),
              folders.resolve(QUrl("qcef-local://app.local/js/app.js")));
}

TEST(LocalFolderAddresses, OnlyPlainWebAddressesOfAHost) {
    LocalFolders folders;
    for (const char* url :
         {"app.local", "file:///srv/dist", "ftp://app.local", "http://", "http://app.local:8080",
          "http://user@app.local", "http://app.local/?q=1", "http://app.local/#f"}) {
        SCOPED_TRACE(url);
        // Each address fails for one reason: no scheme, a non-web scheme, no host, a port, user
        // info, a query, or a fragment.
        EXPECT_FALSE(folders.add("/srv/dist", QString::fromUtf8(url), 0));
    }
    // Upper-case letters in the host and a trailing slash are accepted. The lookup by the
    // lower-case host then matches, so hosts compare without regard to case.
    EXPECT_TRUE(folders.add("/srv/dist", QStringLiteral("https://APP.local/"), 0));
    EXPECT_TRUE(folders.toLocal(QUrl("https://app.local/x")).isValid());
}

}  // namespace

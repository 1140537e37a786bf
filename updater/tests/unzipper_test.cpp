/*
 * Exercises updater::Unzipper against archives built by the ziptest fixture, often with their
 * bytes patched afterwards. Each test opens an archive by path, stream or buffer, lists or
 * extracts it, and checks the files left on disk, the listed entries, and the status text and
 * errno. The helpers opened, listed and done turn a failed Result or Status into a test failure
 * that carries its message. Whole-archive refusals are checked to leave the destination absent,
 * and failed writes to leave no file whose name starts with '.~unz'. Two tests mount exFAT and
 * ext4 images, and one runs the system's zip command.
 */
#include "updater/src/unzipper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>

#include "platform/process.h"
#include "testsupport/mounted_image.h"
#include "testsupport/test_folder.h"
#include "updater/src/entry_path.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using updater::Unzipper;
using ziptest::EntrySpec;
using ziptest::readAll;
using ziptest::snapshot;

namespace {

// The archive, or the test's failure with the reason it was not opened.
std::unique_ptr<Unzipper> opened(Unzipper::Opened archive) {
    // EXPECT rather than ASSERT because this helper returns a value. On failure the test goes on
    // with whatever the Result holds, and each caller follows with ASSERT_TRUE on the pointer to
    // stop there.
    EXPECT_TRUE(archive) << archive.status.message;
    return std::move(archive.value);
}

// The entries, or the test's failure with the reason they were not listed.
std::vector<updater::ZipEntry> listed(platform::Result<std::vector<updater::ZipEntry>> entries) {
    // On failure the test goes on with whatever list the Result holds, so a size check after it
    // fails as well.
    EXPECT_TRUE(entries) << entries.status.message;
    return std::move(entries.value);
}

// A success, or a failure that shows the reason.
::testing::AssertionResult done(const platform::Status& status) {
    // Returning an AssertionResult lets ASSERT_TRUE(done(...)) print the status message when it
    // fails, which testing a bare Status would not show.
    if (status) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << status.message;
}

// Each test gets a fresh TestFolder. Archives are written in its root and extracted into its "out"
// subfolder, so nothing carries over between tests.
class UnzipperTest : public ::testing::Test {
  protected:
    // The default name is a.zip; a test that builds a second archive in the same folder passes
    // another name, as LongNamesAreKeptWholeOrRefused does.
    fs::path makeZip(const std::vector<EntrySpec>& entries, const char* name = "a.zip") {
        fs::path zip = dir.path() / name;
        ziptest::writeZip(zip, entries);
        return zip;
    }
    fs::path dest() const { return dir.path() / "out"; }
    // Files whose name tells they are half-written temporaries.
    static bool hasTemporaries(const fs::path& root) {
        // A root that does not exist counts as holding no temporaries, so a refusal that never
        // created the destination passes.
        if (!fs::exists(root)) return false;
        for (auto& e : fs::recursive_directory_iterator(root)) {
            // rfind from position 0 can only match at the start, so this is a prefix test on the
            // file name alone, at any depth below root.
            if (e.path().filename().string().rfind(".~unz", 0) == 0) return true;
        }
        return false;
    }

    TestFolder dir;
};

}  // namespace

TEST(EntryPath, MapsNamesAndRefusesThoseThatLeave) {
    using updater::NameProblem;
    // Each case gives the entry name, the expected problem and, for accepted names, the relative
    // path and whether it names a folder.
    struct Case {
        std::string name;
        NameProblem problem;
        std::string relative;
        bool folder;
    } cases[] = {
        {"a.txt", NameProblem::None, "a.txt", false},
        {"update/sub/f.dll", NameProblem::None, "update/sub/f.dll", false},
        {"update\\sub\\f.dll", NameProblem::None, "update/sub/f.dll", false},
        {"update/", NameProblem::None, "update", true},
        {"update\\", NameProblem::None, "update", true},
        {"./a//b", NameProblem::None, "a/b", false},
        {"./", NameProblem::None, "", true},
        {"a..b/..c", NameProblem::None, "a..b/..c", false},
        {"C", NameProblem::None, "C", false},
        {"", NameProblem::Empty, "", false},
        {std::string("a\0b", 3), NameProblem::NulByte, "", false},
        {"/etc/x", NameProblem::Absolute, "", false},
        {"\\x", NameProblem::Absolute, "", false},
        {"C:\\x", NameProblem::DriveLetter, "", false},
        {"c:x", NameProblem::DriveLetter, "", false},
        {"../x", NameProblem::ParentStep, "", false},
        {"..", NameProblem::ParentStep, "", false},
        {"a/../../x", NameProblem::ParentStep, "", false},
        {"a\\..\\..\\x", NameProblem::ParentStep, "", false},
        {"a/..", NameProblem::ParentStep, "", false},
    };
    // Backslashes count as separators, and '.' and empty components fall away: './a//b' gives
    // 'a/b', and './' gives an empty folder path. Only a whole '..' component is a parent step, so
    // 'a..b/..c' passes. A drive is a letter and colon even without a separator after it ('c:x'),
    // while a lone 'C' is a plain name. 'a/..' is refused although it would end at the destination
    // itself. The NUL case is built with an explicit length of 3, since a literal would stop at
    // the NUL.
    for (const auto& c : cases) {
        const auto t = updater::entryTarget(c.name);
        // Streaming the name into each check shows which case failed.
        EXPECT_EQ(t.problem, c.problem) << c.name;
        EXPECT_EQ(t.relative.string(), c.relative) << c.name;
        // The folder flag is compared only for accepted names; for refused ones only the problem
        // and an empty relative path are expected.
        if (c.problem == NameProblem::None) {
            EXPECT_EQ(t.folder, c.folder) << c.name;
        }
    }
}

TEST_F(UnzipperTest, ExtractsNestedFoldersAndKeepsEmptyFilesAsFiles) {
    // "update/sub" and "update/sub/deeper" are never named as entries, only reached through
    // lib.so's path, yet they must appear as folders. stored.txt uses the stored method (the true
    // after kDosDate); the others are deflated.
    auto zip = makeZip({
        {"update/", ""},
        {"update/app.bin", "new app"},
        {"update/sub/deeper/lib.so", std::string(100000, 'x')},
        {"update/empty.txt", ""},
        {"update/emptydir/", ""},
        {"update/stored.txt", "stored bytes", 0, "", ziptest::kDosDate, true},
        {"readme.txt", "outside"},
    });
    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    ASSERT_TRUE(done(u->extract(dest().string())));
    // snapshot marks folders as "<dir>" and files by their content. That is how empty.txt, a
    // zero-byte file, differs from emptydir.
    const std::map<std::string, std::string> want = {
        {"update", "<dir>"},
        {"update/app.bin", "new app"},
        {"update/sub", "<dir>"},
        {"update/sub/deeper", "<dir>"},
        {"update/sub/deeper/lib.so", std::string(100000, 'x')},
        {"update/empty.txt", ""},
        {"update/emptydir", "<dir>"},
        {"update/stored.txt", "stored bytes"},
        {"readme.txt", "outside"},
    };
    EXPECT_EQ(snapshot(dest()), want);
    EXPECT_TRUE(fs::is_regular_file(dest() / "update/empty.txt"));
    // close ends use of the archive. SingleEntryToFolderMemoryAndStream shows that extraction
    // fails after it.
    u->close();
}

// The archive file is read in windows: a central directory longer than one,
// and entries whose data crosses several, read in turns, come out whole.
TEST_F(UnzipperTest, ArchivesLongerThanTheReadWindowsComeOutWhole) {
    // A linear congruential step per byte, keeping the top 8 bits. This gives repeatable data that
    // hardly compresses, so deflated entries stay about as long as their content.
    auto noise = [](size_t size, uint32_t seed) {
        std::string out(size, '\0');
        for (char& c : out) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        return out;
    };
    std::vector<EntrySpec> entries;
    // "many" and "big" are only implied by entry paths but are still expected as folders.
    std::map<std::string, std::string> want{{"many", "<dir>"}, {"big", "<dir>"}};
    // add records each entry both for the archive and in want, so the expected snapshot always
    // matches what is written.
    auto add = [&](EntrySpec e) {
        want[e.name] = e.content;
        entries.push_back(std::move(e));
    };
    // 3 * 65536 + 123 = 196731 stored bytes, placed first, ahead of the long run of small entries.
    add({"big/stored.bin", noise(3 * 65536 + 123, 1), 0, "", ziptest::kDosDate, true});
    // 1200 small entries make the central directory long. i % 97 gives sizes from 0 to 96 bytes,
    // so empty files are among them (i = 0, 97, 194 ...).
    for (int i = 0; i < 1200; ++i) {
        add({"many/file" + std::to_string(i) + ".txt", noise(static_cast<size_t>(i % 97), i)});
    }
    // 5 * 65536 + 7 = 327687 noise bytes, deflated. text.txt pairs 300000 repeated bytes, which
    // deflate shrinks, with 70000 noise bytes.
    add({"big/deflated.bin", noise(5 * 65536 + 7, 2)});
    add({"big/text.txt", std::string(300000, 'z') + noise(70000, 3)});
    const fs::path zip = makeZip(entries);
    // 3 * 65536 * 2 = 393216 bytes; the archive must be larger than that for the test to prove
    // anything.
    ASSERT_GT(fs::file_size(zip), 3 * 65536 * 2);

    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    // 1 + 1200 + 2 = 1203 entries must be listed, none lost across window boundaries in the
    // central directory.
    EXPECT_EQ(listed(u->entries()).size(), entries.size());
    ASSERT_TRUE(done(u->extract(dest().string())));
    EXPECT_EQ(snapshot(dest()), want);
    // Back to the first entry after the last.
    std::vector<unsigned char> first;
    ASSERT_TRUE(u->extractEntryToMemory("big/stored.bin", first));
    EXPECT_EQ(std::string(first.begin(), first.end()), want["big/stored.bin"]);
}

// Files written in long runs, in folders the archive only names in its
// paths, keep their bytes on the file systems users have, and their time on
// ext4 (exfat-fuse drops a last-write time set without an access time, as
// the standard library sets it).
TEST_F(UnzipperTest, EntriesReachExfatAndExt4Whole) {
    // The same generator as in the test above, with seed 7, filling 300000 bytes.
    std::string noise(300000, '\0');
    uint32_t x = 7;
    for (char& c : noise) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    const std::map<std::string, std::string> want = {
        {"app", "<dir>"},
        {"app/bin", "<dir>"},
        {"app/bin/tool", noise},
        {"app/data", "<dir>"},
        {"app/data/stored.bin", noise.substr(1000, 200000)},
        {"app/readme.txt", "read me"},
    };
    // tool carries the Unix mode 0100755. stored.bin is stored, holding 200000 noise bytes taken
    // from offset 1000.
    const fs::path zip = makeZip({
        {"app/bin/tool", noise, 0100755},
        {"app/data/stored.bin", noise.substr(1000, 200000), 0, "", ziptest::kDosDate, true},
        {"app/readme.txt", "read me"},
    });
    // The expected mtime is the fixture's DOS stamp read as local time by mktime. tm_isdst = -1
    // lets mktime decide whether summer time applies.
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 10;
    local.tm_min = 7;
    local.tm_sec = 4;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    // Each file system gets a freshly mounted image inside the test folder. SCOPED_TRACE names it
    // in every failure below.
    for (const ImageFileSystem type : {ImageFileSystem::ExFat, ImageFileSystem::Ext4}) {
        SCOPED_TRACE(imageFileSystemName(type));
        MountedImage volume(type, dir.path(), 8);
        ASSERT_TRUE(volume.mounted()) << volume.whyNot();
        const fs::path out = volume.root() / "out";
        // The archive is opened anew for each volume and extracted into that volume's own "out".
        const auto u = opened(Unzipper::open(zip.string()));
        ASSERT_TRUE(u);
        ASSERT_TRUE(done(u->extract(out.string())));
        EXPECT_EQ(snapshot(out), want);
        // exFAT is checked only for bytes, for the reason given in the comment above the test.
        if (type != ImageFileSystem::Ext4) continue;
        for (const char* file : {"app/bin/tool", "app/data/stored.bin", "app/readme.txt"}) {
            struct stat st {};
            ASSERT_EQ(::stat((out / file).c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mtime, when) << file;
        }
    }
}

// A write the file system refuses tells the kernel's reason, and leaves no
// part of the file.
TEST_F(UnzipperTest, AFullFileSystemIsToldAsSuch) {
    // 16 << 20 = 16777216 zero bytes. Deflated they keep the archive small, but extracted they do
    // not fit the image, so a write fails with ENOSPC.
    const fs::path zip = makeZip({{"big.bin", std::string(16 << 20, '\0')}});
    MountedImage volume(ImageFileSystem::Ext4, dir.path(), 8);
    ASSERT_TRUE(volume.mounted()) << volume.whyNot();
    const fs::path out = volume.root() / "out";
    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    const platform::Status extracted = u->extract(out.string());
    EXPECT_EQ(extracted.error, ENOSPC);
    // The message joins the entry name, "cannot write" and the C library's text for the error.
    EXPECT_EQ(extracted.message, "'big.bin': cannot write: " + std::string(std::strerror(ENOSPC)));
    // Neither the final name nor a '.~unz' temporary may be left after the failed write.
    EXPECT_FALSE(fs::exists(out / "big.bin"));
    EXPECT_FALSE(hasTemporaries(out));
}

TEST_F(UnzipperTest, FolderEntryByAttributeWithoutTrailingSlash) {
    // The name has no trailing slash. The last field, 0x10, is the only thing marking the entry as
    // a folder, and a folder, not a file, must be made.
    auto zip = makeZip({{"made-by-old-tool", "", 0, "", ziptest::kDosDate, false, 0x10}});
    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    ASSERT_TRUE(done(u->extract(dest().string())));
    EXPECT_TRUE(fs::is_directory(dest() / "made-by-old-tool"));
}

TEST_F(UnzipperTest, RefusesTheWholeArchiveBeforeWritingAnything) {
    // Each case holds one bad entry and a word the refusal message must contain.
    struct Case {
        EntrySpec bad;
        std::string why;
    } cases[] = {
        {{"../x", "escaped"}, "leaves the destination"},
        {{"update/../../x", "escaped"}, "leaves the destination"},
        {{"..\\x", "escaped"}, "leaves the destination"},
        {{"@ABS@", "escaped"}, "absolute"},
        {{"\\abs-x", "escaped"}, "absolute"},
        {{"C:\\x", "escaped"}, "drive"},
        {{"update/link", "/etc/passwd", 0120777}, "links"},
        {{"update/secret.bin", "hidden", 0, "pw"}, "encrypted"},
        {{"update/good.txt", "second"}, "duplicate"},
        {{"update\\good.txt", "second"}, "duplicate"},
        {{"./update//good.txt", "second"}, "duplicate"},
        {{"update/good.txt/", ""}, "duplicate"},
    };
    // Each case gets its own sandbox, so files from one case can neither satisfy nor spoil
    // another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad.name);
        TestFolder sandbox;
        const fs::path zip = sandbox.path() / "a.zip";
        EntrySpec bad = c.bad;
        // The absolute name must point into this sandbox, which exists only now, so a marker is
        // replaced here. If abs-x were written, the snapshot would count more than a.zip.
        if (bad.name == "@ABS@") bad.name = (sandbox.path() / "abs-x").string();
        // The good entry comes first: it must not be written either.
        ziptest::writeZip(zip, {{"update/good.txt", "good"}, bad});
        // out lies two levels down. "../x" and "update/../../x" resolved from it would land at
        // deep/x, which is checked below.
        const fs::path out = sandbox.path() / "deep" / "out";
        const auto u = opened(Unzipper::open(zip.string()));
        ASSERT_TRUE(u);
        const platform::Status refused = u->extract(out.string());
        // Every case refuses with EINVAL, including the link (mode 0120777) and the encrypted
        // entry. In the duplicate cases, backslashes, './', doubled slashes and a trailing slash
        // all map to the same target as update/good.txt.
        EXPECT_EQ(refused.error, EINVAL);
        EXPECT_NE(refused.message.find(c.why), std::string::npos) << refused.message;
        // Refusal is decided before the destination is made, so even out itself must not exist.
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(sandbox.path() / "deep" / "x"));
        EXPECT_EQ(snapshot(sandbox.path()).size(), 1u);  // a.zip alone
    }
}

// Only stored and deflated entries are read. Any other method (bzip2,
// deflate64, LZMA, one no archiver uses) refuses the archive before anything
// is written, and a single entry is not read either: minizip would hand out a
// bzip2 entry's compressed bytes as its content.
TEST_F(UnzipperTest, EntriesOfOtherCompressionMethodsAreRefused) {
    // Each method number goes into a fresh sandbox and archive.
    for (uint32_t method : {12u, 9u, 14u, 99u}) {
        SCOPED_TRACE(method);
        TestFolder sandbox;
        const fs::path zip = sandbox.path() / "a.zip";
        ziptest::writeZip(zip,
                          {{"update/good.txt", "good"},
                           {"update/packed.bin", "packed bytes", 0, "", ziptest::kDosDate, true}});
        std::string bytes = readAll(zip);
        // Searching from 1 passes the header at the file's start and finds packed.bin's local
        // header.
        const size_t local = bytes.find("PK\3\4", 1);
        // packed.bin's central header is the second "PK\1\2", found by searching after the first.
        const size_t central = bytes.find("PK\1\2", bytes.find("PK\1\2") + 1);
        ASSERT_NE(local, std::string::npos);
        ASSERT_NE(central, std::string::npos);
        // In the zip format, offset 8 of a local header and offset 10 of a central header hold the
        // compression method. Both are patched so the two agree.
        ziptest::put16(bytes, local + 8, method);
        ziptest::put16(bytes, central + 10, method);
        ziptest::writeAll(zip, bytes);

        const fs::path out = sandbox.path() / "out";
        const auto u = opened(Unzipper::open(zip.string()));
        ASSERT_TRUE(u);
        const platform::Status refused = u->extract(out.string());
        EXPECT_FALSE(refused);
        EXPECT_NE(refused.message.find("compression method " + std::to_string(method)),
                  std::string::npos)
            << refused.message;
        EXPECT_FALSE(fs::exists(out));
        // Single-entry reads fail too: mem stays empty and extractEntry does not create out.
        std::vector<unsigned char> mem;
        EXPECT_FALSE(u->extractEntryToMemory("update/packed.bin", mem));
        EXPECT_TRUE(mem.empty());
        EXPECT_FALSE(u->extractEntry("update/packed.bin", out.string()));
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(UnzipperTest, ExtractEntryRefusesAnEscapingName) {
    // Extracted, "../x" from dest() would be the test folder's x, which is checked below.
    auto zip = makeZip({{"../x", "escaped"}});
    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->extractEntry("../x", dest().string()));
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(u->extractEntryToMemory("../x", bytes));  // to memory there is no path
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "escaped");
}

TEST_F(UnzipperTest, EncryptedEntriesNeedTheRightPassword) {
    // s.txt is 5000 deflated bytes and s2.txt is stored; both are encrypted with the password
    // "right".
    auto zip = makeZip({{"s.txt", std::string(5000, 's'), 0, "right"},
                        {"s2.txt", "stored secret", 0, "right", ziptest::kDosDate, true}});
    {
        // Debian's minizip is built without decryption: it refuses the
        // password (error -102); a build with it must give the right bytes.
        const auto u = opened(Unzipper::open(zip.string(), "right"));
        ASSERT_TRUE(u);
        // The status declared in the if stays in scope in the else branch, so its message can be
        // checked there.
        if (const platform::Status extracted = u->extract(dest().string())) {
            EXPECT_EQ(readAll(dest() / "s.txt"), std::string(5000, 's'));
            EXPECT_EQ(readAll(dest() / "s2.txt"), "stored secret");
        } else {
            EXPECT_EQ(extracted.message, "Error -102 opening internal file 's.txt' in zip");
            EXPECT_FALSE(hasTemporaries(dest()));
        }
    }
    // With the wrong password, extraction must fail without leaving s.txt or a temporary,
    // whichever minizip build is used.
    const auto wrong = opened(Unzipper::open(zip.string(), "wrong"));
    ASSERT_TRUE(wrong);
    const fs::path out = dir.path() / "wrong";
    EXPECT_FALSE(wrong->extract(out.string()));
    EXPECT_FALSE(fs::exists(out / "s.txt"));
    EXPECT_FALSE(hasTemporaries(out));
}

TEST_F(UnzipperTest, CorruptDataLeavesNoFileBehind) {
    // Stored data flipped: the CRC check at the end of the entry catches it.
    // Deflated data flipped: the inflater or the CRC check catches it.
    for (bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored" : "deflated");
        TestFolder sandbox;
        const fs::path zip = sandbox.path() / "c.zip";
        // 20000 letters from a to z, picked by a linear congruential step with seed 12345. They
        // still compress, so in the deflated case the flip lands in compressed data.
        std::string content;
        uint32_t x = 12345;
        for (int i = 0; i < 20000; ++i) {
            x = x * 1103515245u + 12345u;
            content += static_cast<char>('a' + (x >> 16) % 26);
        }
        // ok.txt comes first and is intact. It must be extracted while bad.bin fails, so damaged
        // data does not refuse the archive as a whole.
        ziptest::writeZip(
            zip, {{"ok.txt", "fine"}, {"bad.bin", content, 0, "", ziptest::kDosDate, stored}});
        std::string bytes = readAll(zip);
        // The first "bad.bin" is the name in its local header. 7 is the name's length, and 200
        // more reaches into the entry's data.
        const size_t at = bytes.find("bad.bin") + 7 + 200;  // inside its data
        // XOR with 0x5a changes several bits of that one byte.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
        ziptest::writeAll(zip, bytes);

        const fs::path out = sandbox.path() / "out";
        const auto u = opened(Unzipper::open(zip.string()));
        ASSERT_TRUE(u);
        const platform::Status extracted = u->extract(out.string());
        // Damaged entry data is reported with EIO.
        EXPECT_EQ(extracted.error, EIO);
        EXPECT_FALSE(extracted.message.empty());
        EXPECT_FALSE(fs::exists(out / "bad.bin"));
        EXPECT_FALSE(hasTemporaries(out));
        EXPECT_EQ(readAll(out / "ok.txt"), "fine");
    }
}

// Files are written side by side: two damaged entries among many (one
// caught by the inflater or its checksum, one stored and caught by its
// checksum) leave no temporaries and neither's name, and the failure told
// is the first in the archive's order, however the writers met them.
TEST_F(UnzipperTest, DamagedEntriesAmongManyLeaveNoFileAndTheFirstIsTold) {
    // Text made of the words word0 to word49, chosen by a linear congruential step. It compresses
    // well, and it is repeatable for a given seed.
    auto text = [](size_t size, uint32_t seed) {
        std::string out;
        while (out.size() < size) {
            seed = seed * 1103515245u + 12345u;
            out += "word" + std::to_string((seed >> 16) % 50) + ' ';
        }
        return out;
    };
    std::vector<EntrySpec> entries;
    // Even indexes are stored and odd ones deflated, so file9 is deflated and file30 stored, as
    // the comment above the test says.
    for (int i = 0; i < 40; ++i) {
        entries.push_back({"many/file" + std::to_string(i) + ".txt", text(20000, i), 0, "",
                           ziptest::kDosDate, i % 2 == 0});
    }
    const fs::path zip = makeZip(entries);
    std::string bytes = readAll(zip);
    for (const char* bad : {"many/file9.txt", "many/file30.txt"}) {
        // Each name's first occurrence is in its local header. Its length plus 300 lands inside
        // its data.
        const size_t at = bytes.find(bad) + std::strlen(bad) + 300;  // inside its data
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    }
    ziptest::writeAll(zip, bytes);

    // Five runs, each into its own folder, because writers working side by side may meet the two
    // failures in a different order each time. Every run must name file9.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const fs::path out = dest() / std::to_string(run);
        const auto u = opened(Unzipper::open(zip.string()));
        ASSERT_TRUE(u);
        const platform::Status extracted = u->extract(out.string());
        EXPECT_FALSE(extracted);
        EXPECT_NE(extracted.message.find("'many/file9.txt'"), std::string::npos)
            << extracted.message;
        EXPECT_FALSE(fs::exists(out / "many/file9.txt"));
        EXPECT_FALSE(fs::exists(out / "many/file30.txt"));
        EXPECT_FALSE(hasTemporaries(out));
        // Files before file9 may or may not be written when extraction stops, but any that exists
        // must be whole.
        for (int i = 0; i < 9; ++i) {
            const std::string name = "many/file" + std::to_string(i) + ".txt";
            if (fs::exists(out / name)) {
                EXPECT_EQ(readAll(out / name), entries[i].content) << name;
            }
        }
    }
}

TEST_F(UnzipperTest, CrcFailureRaisesThePartsText) {
    // One stored 16-byte entry. Replacing its first byte leaves the sizes right, so only the CRC
    // can catch it.
    auto zip = makeZip({{"bad.bin", "0123456789abcdef", 0, "", ziptest::kDosDate, true}});
    std::string bytes = readAll(zip);
    const size_t at = bytes.find("0123456789");
    bytes[at] = 'X';
    ziptest::writeAll(zip, bytes);
    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    const platform::Status extracted = u->extract(dest().string());
    EXPECT_EQ(extracted.error, EIO);
    // minizip's error number is carried into the message, with EIO as the error. Reading to memory
    // gives the same status.
    EXPECT_EQ(extracted.message, "Error -105 opening internal file 'bad.bin' in zip");
    std::vector<unsigned char> mem;
    const platform::Status read = u->extractEntryToMemory("bad.bin", mem);
    EXPECT_EQ(read.error, EIO);
    EXPECT_EQ(read.message, "Error -105 opening internal file 'bad.bin' in zip");
}

// Names without the UTF-8 flag are code page 437 (letters above 0x7F as old
// DOS and Windows tools wrote them); flagged names stay as they are.
TEST_F(UnzipperTest, NamesWithoutTheUtf8FlagAreReadAsCodePage437) {
    EntrySpec flagged("na\xc3\xafve/caf\xc3\xa9.txt", "utf-8");
    // Bit 11 of the general purpose flags marks the name as UTF-8.
    flagged.flags = 1u << 11;
    auto zip = makeZip({{"\x84rger.txt", "a"},  // ärger
                        {"Gr\x81\xe1"
                         "e/\x94l \x9c.txt",
                         "b"},  // Grüße/öl £
                        {"plain.txt", "c"},
                        flagged});
    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    std::vector<std::string> names;
    // Names come back converted to UTF-8 and in archive order.
    for (const auto& e : listed(u->entries())) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ärger.txt", "Grüße/öl £.txt", "plain.txt",
                                               "naïve/café.txt"}));
    ASSERT_TRUE(done(u->extract(dest().string())));
    // The map orders names by byte value, so a name whose first UTF-8 byte is above 0x7F sorts
    // after plain.txt.
    EXPECT_EQ(ziptest::snapshot(dest()),
              (std::map<std::string, std::string>{{"Grüße", "<dir>"},
                                                  {"Grüße/öl £.txt", "b"},
                                                  {"naïve", "<dir>"},
                                                  {"naïve/café.txt", "utf-8"},
                                                  {"plain.txt", "c"},
                                                  {"ärger.txt", "a"}}));
    std::vector<unsigned char> mem;
    // An entry is found by its converted name.
    ASSERT_TRUE(done(u->extractEntryToMemory("Grüße/öl £.txt", mem)));
    EXPECT_EQ(std::string(mem.begin(), mem.end()), "b");
    // The raw stored bytes are not a name the archive answers to.
    EXPECT_FALSE(
        u->extractEntryToMemory("Gr\x81\xe1"
                                "e/\x94l \x9c.txt",
                                mem));
}

namespace {

// An Info-ZIP Unicode Path extra field: the entry's UTF-8 name for the name
// stored, with the CRC of the stored name it was made for.
std::string unicodePath(const std::string& madeFor, const std::string& name, char version = 1) {
    // A 9-byte head: 2 bytes for the id 0x7075, 2 for the data size, 1 version byte and 4 for the
    // CRC, then the name. The size counts the version, CRC and name: for "Grüße.txt", 11 UTF-8
    // bytes, it is 16.
    std::string field(9, '\0');
    ziptest::put16(field, 0, 0x7075);
    ziptest::put16(field, 2, static_cast<uint32_t>(5 + name.size()));
    field[4] = version;
    // zlib's crc32 over madeFor. The reader uses the field only when this equals the CRC of the
    // entry's stored name.
    ziptest::put32(field, 5,
                   static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(madeFor.data()),
                                               static_cast<uInt>(madeFor.size()))));
    return field + name;
}

}  // namespace

// Names as the archivers of other systems write them without the UTF-8 flag:
// UTF-8 bytes from Linux, a name beside its Unicode Path field from Info-ZIP
// on Windows. The field counts only while its CRC is the stored name's.
TEST_F(UnzipperTest, NamesWithoutTheFlagKeepTheLettersTheirArchiverMeant) {
    // In the second case the field's CRC is made for "Gr__e.txt", the stored name itself, so the
    // field's name is used.
    struct Case {
        std::string stored;
        std::string extra;
        uint32_t flags;
        std::string name;
    } cases[] = {
        // Linux zip: UTF-8 as it is, no flag, no field.
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe6\x97\xa5\xe6\x9c\xac.txt",
         "", 0, "Grüße 日本.txt"},
        {"Gr__e.txt", unicodePath("Gr__e.txt", "Grüße.txt"), 0, "Grüße.txt"},
        // A field left from before the entry was renamed, or of a version not known.
        {"\x84rger.txt", unicodePath("old.txt", "wrong.txt"), 0, "ärger.txt"},
        {"plain.txt", unicodePath("plain.txt", "other.txt", 2), 0, "plain.txt"},
        // The flag names the stored bytes UTF-8: the field is not needed.
        {"na\xc3\xafve.txt", unicodePath("na\xc3\xafve.txt", "field.txt"), 1u << 11, "naïve.txt"},
        // A flag on bytes that are no UTF-8 is wrong: as if there were none.
        {"\x9curo.txt", "", 1u << 11, "£uro.txt"},
        {"\x99l.txt", unicodePath("\x99l.txt", "Öl, from the field.txt"), 1u << 11,
         "Öl, from the field.txt"},
    };
    std::vector<EntrySpec> specs;
    // Each entry's content is its expected name, so the expected snapshot maps every name to
    // itself.
    for (const Case& c : cases) {
        EntrySpec e(c.stored, c.name);
        e.extraGlobal = c.extra;
        e.flags = c.flags;
        specs.push_back(e);
    }
    // makeZip writes all cases into one archive, which is opened at once.
    const auto u = opened(Unzipper::open(makeZip(specs).string()));
    ASSERT_TRUE(u);
    const auto entries = listed(u->entries());
    ASSERT_EQ(entries.size(), std::size(cases));
    std::map<std::string, std::string> expected;
    // Entries come in the cases' order, so index i matches cases[i].
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, cases[i].name) << i;
        expected[cases[i].name] = cases[i].name;
    }
    ASSERT_TRUE(done(u->extract(dest().string())));
    EXPECT_EQ(snapshot(dest()), expected);

    // An archive of the system's own zip, which writes names so.
    const fs::path folder = dir.path() / "linux";
    fs::create_directories(folder);
    ziptest::writeAll(folder / "Grüße 日本.txt", "from zip");
    const fs::path archive = dir.path() / "linux.zip";
    // -j keeps only the file name in the archive and -q silences zip. The run is limited to 60
    // seconds, and its exit code and output are checked.
    const auto made = platform::process::capture(
        {"zip", "-q", "-j", archive.string(), (folder / "Grüße 日本.txt").string()},
        std::chrono::seconds(60));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto fromZip = opened(Unzipper::open(archive.string()));
    ASSERT_TRUE(fromZip);
    ASSERT_EQ(listed(fromZip->entries()).size(), 1u);
    EXPECT_EQ(listed(fromZip->entries())[0].name, "Grüße 日本.txt");
}

// Sizes given in the central directory's zip64 field, the 32-bit fields all
// ones, as archivers write them (faked: nothing that large is written): the
// entry's sizes, listed and extracted by them. An entry of 4 GiB - 1 bytes or
// more is refused before anything of the archive is placed, and the refusal
// says its size and where the limit lies.
TEST_F(UnzipperTest, SizesInTheZip64FieldAreTheEntrysOwn) {
    const std::string content = "small in truth";
    const uint64_t real = content.size();
    const std::string limit =
        " bytes; entries of 4294967295 bytes (4 GiB - 1) or more are not read";
    struct Case {
        const char* what;
        bool originalMarked;          // the 32-bit original size all ones
        bool compressedMarked;        // the 32-bit compressed size all ones
        std::vector<uint64_t> field;  // the zip64 field's sizes; none: no field
        uint64_t listed;              // the original size the entry is listed with
        std::string refusal;          // empty: extracted
    } cases[] = {
        {"original size", true, false, {real}, real, ""},
        {"both sizes", true, true, {real, real}, real, ""},
        {"a field for sizes not marked", false, false, {uint64_t{5} << 30}, real, ""},
        {"5 GiB",
         true,
         false,
         {uint64_t{5} << 30},
         uint64_t{5} << 30,
         "'big.img': 5368709120" + limit},
        {"4 GiB - 1", true, false, {0xFFFFFFFF}, 0xFFFFFFFF, "'big.img': 4294967295" + limit},
        {"compressed 6 GiB",
         true,
         true,
         {real, uint64_t{6} << 30},
         real,
         "'big.img': 6442450944 compressed" + limit},
        {"marked, no field", true, false, {}, 0xFFFFFFFF, "'big.img': 4294967295" + limit},
    };
    // Extracted cases: one or both sizes marked and found in the field, and a field whose sizes
    // are not marked, which is ignored. Refused cases: 5 GiB, exactly 4294967295, a 6 GiB
    // compressed size in the field's second slot, and a mark with no field, where the all-ones
    // value is taken as the size.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string zip64;
        // An empty size list writes no extra field at all.
        if (!c.field.empty()) {
            zip64.assign(4 + 8 * c.field.size(), '\0');
            // Header id 0x0001, then the data size, 8 bytes per size given.
            ziptest::put16(zip64, 0, 0x0001);
            ziptest::put16(zip64, 2, static_cast<uint32_t>(8 * c.field.size()));
            for (size_t i = 0; i < c.field.size(); ++i) {
                // Each size is written as its low then its high 32-bit half. For example, 5 << 30
                // = 5368709120 has low half 0x40000000 and high half 1.
                ziptest::put32(zip64, 4 + 8 * i, static_cast<uint32_t>(c.field[i]));
                ziptest::put32(zip64, 8 + 8 * i, static_cast<uint32_t>(c.field[i] >> 32));
            }
        }
        // big.img is stored, so its compressed and original sizes are both the 14 bytes of
        // content.
        EntrySpec big("big.img", content, 0, "", ziptest::kDosDate, true);
        big.extraGlobal = zip64;
        const fs::path zip = makeZip({{"first.txt", "1"}, big});
        std::string bytes = readAll(zip);
        // The central directory entry of big.img (the last), and its local
        // header, which marks the same sizes.
        const size_t at = bytes.rfind(std::string("PK\x01\x02", 4));
        const size_t local = bytes.rfind(std::string("PK\x03\x04", 4), at);
        ASSERT_NE(at, std::string::npos);
        ASSERT_NE(local, std::string::npos);
        // A central header's sizes sit two bytes further in than a local header's. Starting from
        // at + 2 lets the same offsets, 18 for compressed and 22 for original, reach both headers.
        for (const size_t header : {at + 2, local}) {
            if (c.compressedMarked) ziptest::put32(bytes, header + 18, 0xFFFFFFFF);
            if (c.originalMarked) ziptest::put32(bytes, header + 22, 0xFFFFFFFF);
        }
        ziptest::writeAll(zip, bytes);
        // Cleared so that files from an earlier case cannot fill the snapshot of a refused one.
        fs::remove_all(dest());

        const auto u = opened(Unzipper::open(zip.string()));
        ASSERT_TRUE(u);
        const auto entries = listed(u->entries());
        ASSERT_EQ(entries.size(), 2u);
        // The listed size comes from the zip64 field only when the 32-bit size is marked;
        // otherwise it is the 32-bit value.
        EXPECT_EQ(entries[1].uncompressedSize, c.listed);
        // Both whole extraction and the single read run before the outcome is checked, so every
        // case tests both paths.
        const platform::Status extracted = u->extract(dest().string());
        std::vector<unsigned char> mem;
        const platform::Status read = u->extractEntryToMemory("big.img", mem);
        if (c.refusal.empty()) {
            EXPECT_TRUE(done(extracted));
            EXPECT_EQ(readAll(dest() / "big.img"), content);
            EXPECT_TRUE(done(read));
            EXPECT_EQ(std::string(mem.begin(), mem.end()), content);
            continue;
        }
        // A refusal gives EINVAL and the exact text, and leaves dest() empty, not even holding
        // first.txt.
        EXPECT_EQ(extracted.error, EINVAL);
        EXPECT_EQ(extracted.message, c.refusal);
        EXPECT_TRUE(ziptest::snapshot(dest()).empty());
        EXPECT_FALSE(read);
        EXPECT_TRUE(mem.empty());
    }
}

// A refused archive says why: what the system said of the file, or that it
// holds no archive.
TEST_F(UnzipperTest, OpenFailuresTellTheirReasons) {
    const fs::path notZip = dir.path() / "not.zip";
    ziptest::writeAll(notZip, "this is not an archive");
    const std::string noArchive =
        "(no zip archive: its directory at the end is missing or damaged)";
    auto because = [](int error) { return "(" + std::string(std::strerror(error)) + ")"; };
    struct Case {
        std::string path;
        int error;
        std::string why;
    } cases[] = {
        {notZip.string(), EINVAL, noArchive},
        {(dir.path() / "missing.zip").string(), ENOENT, because(ENOENT)},
        {dir.path().string(), EISDIR, because(EISDIR)},
    };
    // Each open fails with the errno of its cause: EINVAL for a file that holds no archive, ENOENT
    // for a missing file, EISDIR for a folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Unzipper::Opened archive = Unzipper::open(c.path);
        EXPECT_FALSE(archive);
        EXPECT_EQ(archive.status.error, c.error);
        EXPECT_EQ(archive.status.message, "Error loading zip file! " + c.why);
    }
    // An empty buffer and a stream of junk both get the "in memory" prefix, so stream sources are
    // reported like buffers.
    const Unzipper::Opened empty = Unzipper::open(std::vector<unsigned char>{});
    EXPECT_EQ(empty.status.error, EINVAL);
    EXPECT_EQ(empty.status.message, "Error loading zip in memory! " + noArchive);
    std::istringstream junk("junk junk junk");
    const Unzipper::Opened fromJunk = Unzipper::open(junk);
    EXPECT_EQ(fromJunk.status.error, EINVAL);
    EXPECT_EQ(fromJunk.status.message, "Error loading zip in memory! " + noArchive);
}

TEST_F(UnzipperTest, ListsEntriesWithTheirTimes) {
    // Entries take the fixture's default DOS stamp, and the folder entry is listed with its
    // trailing slash.
    auto zip = makeZip({{"a.txt", "hello"}, {"dir/", ""}});
    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    const auto list = listed(u->entries());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "a.txt");
    EXPECT_EQ(list[0].timestamp, "2024-2-5 10:7:4");
    EXPECT_EQ(list[0].uncompressedSize, 5u);
    // The low 16 bits hold the time: hour << 11, minute << 5 and the seconds halved, so 4 seconds
    // is stored as 2. The high half is the date and is compared as given.
    EXPECT_EQ(list[0].dosDate, 0x58650000u | (10u << 11) | (7u << 5) | 2u);
    EXPECT_EQ(list[0].year, 2024u);
    EXPECT_EQ(list[0].month, 2u);
    EXPECT_EQ(list[0].day, 5u);
    EXPECT_EQ(list[0].hour, 10u);
    EXPECT_EQ(list[0].minute, 7u);
    EXPECT_EQ(list[0].second, 4u);
    EXPECT_EQ(list[1].name, "dir/");

    // The extracted file's mtime equals the listed time read as local time, with no fraction of a
    // second.
    ASSERT_TRUE(u->extract(dest().string()));
    struct stat st {};
    ASSERT_EQ(::stat((dest() / "a.txt").c_str(), &st), 0);
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 10;
    local.tm_min = 7;
    local.tm_sec = 4;
    local.tm_isdst = -1;
    EXPECT_EQ(st.st_mtime, std::mktime(&local));
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
}

// The update sizes its free-space check from the list: one cut short by a
// damaged central directory is a failure, not the entries before the damage.
TEST_F(UnzipperTest, AListCutShortByDamageIsNoList) {
    // Three entries, so the damage falls on the middle one with a good one before it.
    auto zip = makeZip({{"a.txt", "hello"}, {"b.txt", "world"}, {"c.txt", "!"}});
    std::string bytes = readAll(zip);
    const size_t first = bytes.find(std::string("PK\x01\x02", 4));
    // Searching from first + 4 passes the first central header's signature and finds the second.
    const size_t second = bytes.find(std::string("PK\x01\x02", 4), first + 4);
    ASSERT_NE(second, std::string::npos);
    bytes[second + 2] = 0x7f;  // the second entry's header no longer is one
    ziptest::writeAll(zip, bytes);
    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    // Opening still succeeds, but the list fails as a whole rather than returning a.txt alone.
    const auto list = u->entries();
    EXPECT_FALSE(list);
    EXPECT_NE(list.status.message.find("list of entries is damaged"), std::string::npos)
        << list.status.message;
}

TEST_F(UnzipperTest, LongNamesAreKeptWholeOrRefused) {
    // "update/" plus components of 120, 120 and 104 bytes: 353 bytes in all, each component short.
    const std::string longPath = "update/" + std::string(120, 'a') + "/" + std::string(120, 'b') +
                                 "/" + std::string(100, 'c') + ".txt";
    // A single component of 304 bytes: 300 z's and ".txt".
    const std::string tooLongComponent = "update/" + std::string(300, 'z') + ".txt";
    {
        auto zip = makeZip({{longPath, "deep"}}, "long.zip");
        const auto u = opened(Unzipper::open(zip.string()));
        ASSERT_TRUE(u);
        ASSERT_EQ(listed(u->entries()).size(), 1u);
        EXPECT_EQ(listed(u->entries())[0].name, longPath);
        ASSERT_TRUE(done(u->extract(dest().string())));
        EXPECT_EQ(readAll(dest() / longPath), "deep");
    }
    auto zip = makeZip({{tooLongComponent, "x"}}, "toolong.zip");
    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    // The list keeps the long name; only creating the file fails.
    EXPECT_EQ(listed(u->entries())[0].name, tooLongComponent);
    const fs::path out = dir.path() / "out2";
    const platform::Status refused = u->extract(out.string());
    EXPECT_EQ(refused.error, ENAMETOOLONG);
    EXPECT_NE(refused.message.find("cannot create"), std::string::npos) << refused.message;
    EXPECT_NE(refused.message.find(std::strerror(ENAMETOOLONG)), std::string::npos)
        << refused.message;
    // update may have been created before the failure, but nothing may be inside it.
    EXPECT_FALSE(fs::exists(out / "update") && !fs::is_empty(out / "update"));
}

TEST_F(UnzipperTest, RenamesMappedEntriesAndReplacesExistingFiles) {
    auto zip = makeZip({{"a.txt", "A"}, {"c.txt", "C"}});
    // c.txt exists beforehand with longer content. Afterwards it must hold exactly "C", with no
    // tail of the old bytes left.
    ziptest::writeAll(dest() / "c.txt", "old C, longer than the new one");
    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    // The map writes a.txt under the name b.txt in the destination.
    ASSERT_TRUE(u->extract(dest().string(), {{"a.txt", "b.txt"}}));
    EXPECT_EQ(readAll(dest() / "b.txt"), "A");
    EXPECT_FALSE(fs::exists(dest() / "a.txt"));
    EXPECT_EQ(readAll(dest() / "c.txt"), "C");
    // A map may not lead out of the destination either.
    EXPECT_FALSE(u->extract(dest().string(), {{"a.txt", "../b.txt"}}));
    EXPECT_FALSE(fs::exists(dir.path() / "b.txt"));
}

TEST_F(UnzipperTest, AppliesUnixModesWithoutGivingOthersWrite) {
    // tool and data carry Unix modes 0777 and 0600; plain carries none.
    auto zip = makeZip({{"tool", "#!", 0100777}, {"data", "d", 0100600}, {"plain", "p"}});
    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->extract(dest().string()));
    auto perms = [&](const char* n) { return fs::status(dest() / n).permissions(); };
    // 0777 becomes 0755, so group and others lose write, while 0600 stays as it is.
    EXPECT_EQ(perms("tool"), static_cast<fs::perms>(0755));
    EXPECT_EQ(perms("data"), static_cast<fs::perms>(0600));
    // An entry without a mode gets no owner execute bit.
    EXPECT_EQ(perms("plain") & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(UnzipperTest, EmptyDestinationMeansTheCurrentFolder) {
    auto zip = makeZip({{"here/x.txt", "x"}});
    const auto u = opened(Unzipper::open(zip.string()));
    ASSERT_TRUE(u);
    // The folder is restored before any ASSERT, since a failing ASSERT returns at once and would
    // leave the process in dest() for later tests.
    const fs::path before = fs::current_path();
    fs::create_directories(dest());
    fs::current_path(dest());
    // An empty destination extracts relative to the current folder.
    const platform::Status extracted = u->extract("");
    fs::current_path(before);
    ASSERT_TRUE(done(extracted));
    EXPECT_EQ(readAll(dest() / "here/x.txt"), "x");
}

TEST_F(UnzipperTest, SingleEntryToFolderMemoryAndStream) {
    auto zip = makeZip({{"dir/a.txt", "alpha"}, {"dir/", ""}, {"e.txt", ""}});
    // Form 0 opens by path, 1 from the ifstream and 2 from a byte buffer; each form then runs the
    // same calls.
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(form);
        std::unique_ptr<Unzipper> u;
        std::ifstream file(zip, std::ios::binary);
        const std::string raw = readAll(zip);
        const std::vector<unsigned char> buffer(raw.begin(), raw.end());
        if (form == 0) u = opened(Unzipper::open(zip.string()));
        if (form == 1) u = opened(Unzipper::open(file));
        if (form == 2) u = opened(Unzipper::open(buffer));
        ASSERT_TRUE(u);

        // Each form extracts into its own folder, so results from one form cannot satisfy another.
        const fs::path out = dir.path() / ("one" + std::to_string(form));
        EXPECT_TRUE(u->extractEntry("dir/a.txt", out.string()));
        EXPECT_EQ(readAll(out / "dir/a.txt"), "alpha");
        // The folder entry alone and the empty file can each be extracted by name. The empty one
        // becomes a regular file, and an unknown name gives ENOENT.
        EXPECT_TRUE(u->extractEntry("dir/", out.string()));
        EXPECT_TRUE(u->extractEntry("e.txt", out.string()));
        EXPECT_TRUE(fs::is_regular_file(out / "e.txt"));
        EXPECT_EQ(u->extractEntry("nope", out.string()).error, ENOENT);

        // mem starts with '>' and ends as ">alpha", so the entry's bytes are appended to what the
        // vector already holds.
        std::vector<unsigned char> mem{'>'};
        EXPECT_TRUE(u->extractEntryToMemory("dir/a.txt", mem));
        EXPECT_EQ(std::string(mem.begin(), mem.end()), ">alpha");
        EXPECT_FALSE(u->extractEntryToMemory("nope", mem));

        std::ostringstream os;
        EXPECT_TRUE(u->extractEntryToStream("dir/a.txt", os));
        EXPECT_EQ(os.str(), "alpha");
        std::ostringstream bad;
        // A stream already in the bad state makes the read fail, with the entry named in the
        // message.
        bad.setstate(std::ios::badbit);
        const platform::Status notWritten = u->extractEntryToStream("dir/a.txt", bad);
        EXPECT_EQ(notWritten.message, "'dir/a.txt': cannot write the data");

        // A full extraction still works after the single-entry calls.
        EXPECT_TRUE(u->extract((dir.path() / ("all" + std::to_string(form))).string()));
        // After close, extraction fails while entries() succeeds with an empty list; listed would
        // fail the test if it did not succeed.
        u->close();
        EXPECT_FALSE(u->extract(out.string()));
        EXPECT_TRUE(listed(u->entries()).empty());
    }
}

// The ISO image builder on real folders: the bytes it lays down, read back by
// hand and by xorriso, and the inputs it refuses without leaving a file behind.
#include "iso/iso_image_builder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "bytes/order.h"
#include "iso/iso_scan.h"
#include "iso/iso_writer.h"
#include "platform/process.h"
#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace vaultora::iso;
using bytes::be16;
using bytes::be32;
using bytes::le16;
using bytes::le32;

// Creates parent folders first, so a test can write "b/deep/er/last.bin" in one call.
void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(content.data(), std::streamsize(content.size()));
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes depend on position, seed and sector number (i / 2048), so data from another file or a
// wrong sector would not compare equal.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char((i * 131 + seed * 7 + i / 2048) & 0xFF);
    return s;
}

void SetTime(const fs::path& path, time_t when) {
    // Sets both access and modification time. With AT_SYMLINK_NOFOLLOW, the named entry itself is
    // changed.
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The files of a folder as names (relative, "/"-separated) and contents.
std::map<std::string, std::string> Files(const fs::path& root) {
    std::map<std::string, std::string> out;
    // Only regular files are taken, so empty folders do not count here; the extraction test checks
    // c/empty on its own.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).generic_string()] = ReadFile(e.path());
    }
    return out;
}

// One directory record as read back, using the little-endian halves of the both-endian fields.
struct Record {
    size_t length = 0;
    uint32_t extent = 0;
    uint32_t size = 0;
    uint8_t date[7] = {};
    uint8_t flags = 0;
    std::string id;
};

// An image read back by hand.
struct Image {
    std::string bytes;

    explicit Image(const fs::path& path) : bytes(ReadFile(path)) {}
    const uint8_t* At(size_t offset) const {
        return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
    }
    const uint8_t* Sector(uint32_t n) const { return At(size_t(n) * kSectorSize); }
    size_t Sectors() const { return bytes.size() / kSectorSize; }

    // Offsets within a record: length at 0, extent at 2, size at 10, seven date bytes from 18,
    // flags at 25, identifier length at 32 and identifier from 33.
    static Record Parse(const uint8_t* r) {
        Record rec;
        rec.length = r[0];
        rec.extent = le32(r + 2);
        rec.size = le32(r + 10);
        std::copy(r + 18, r + 25, rec.date);
        rec.flags = r[25];
        rec.id.assign(reinterpret_cast<const char*>(r + 33), r[32]);
        return rec;
    }

    // The records of a directory extent; checks the both-endian halves and
    // that no record crosses a sector's end.
    std::vector<Record> Directory(uint32_t extent, uint32_t size) const {
        std::vector<Record> out;
        size_t pos = size_t(extent) * kSectorSize;
        const size_t end = pos + size;
        EXPECT_LE(end, bytes.size());
        while (pos < end) {
            const uint8_t* r = At(pos);
            // A zero length byte is the padding Record leaves before a sector's end, so reading
            // resumes at the next sector.
            if (r[0] == 0) {
                pos = (pos / kSectorSize + 1) * kSectorSize;
                continue;
            }
            // The record's first and last byte must lie in the same sector.
            EXPECT_EQ(pos / kSectorSize, (pos + r[0] - 1) / kSectorSize)
                << "record crosses a sector";
            EXPECT_EQ(be32(r + 6), le32(r + 2));
            EXPECT_EQ(be32(r + 14), le32(r + 10));
            // Checks the writer's length rule: 33 bytes, the identifier, and a pad byte when its
            // length is even.
            EXPECT_EQ(r[0], 33 + r[32] + (r[32] % 2 == 0 ? 1 : 0));
            out.push_back(Parse(r));
            pos += r[0];
        }
        return out;
    }
    // The root record sits 156 bytes into the primary descriptor at sector 16.
    Record Root() const { return Parse(Sector(16) + 156); }
    std::vector<Record> RootDirectory() const { return Directory(Root().extent, Root().size); }
    std::string Data(const Record& r) const {
        return bytes.substr(size_t(r.extent) * kSectorSize, r.size);
    }
};

std::vector<std::string> Ids(const std::vector<Record>& records) {
    std::vector<std::string> ids;
    // Skips the first two records, the self and parent entries.
    for (size_t i = 2; i < records.size(); ++i) ids.push_back(records[i].id);
    return ids;
}

const Record* Find(const std::vector<Record>& records, const std::string& id) {
    for (const Record& r : records) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

platform::process::Captured Xorriso(std::vector<std::string> args) {
    args.insert(args.begin(), "xorriso");
    return platform::process::capture(args, std::chrono::seconds(60));
}

// What xorriso lists below / of an image, one path per line.
std::set<std::string> XorrisoTree(const fs::path& image) {
    // Each line of the report that starts with "File data lba:" names one file, so the set holds
    // files but not folders.
    auto run = Xorriso({"-indev", image.string(), "-find", "/", "-exec", "report_lba", "--"});
    std::set<std::string> paths;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // "File data lba:  0 ,       21 ,        1 ,        3 , '/sub/a.b.c'"
        const size_t q = line.find("'/");
        if (line.rfind("File data lba:", 0) == 0 && q != std::string::npos) {
            // Takes the text from the '/' after the opening quote up to the quote that closes the
            // line.
            paths.insert(line.substr(q + 1, line.size() - q - 2));
        }
    }
    return paths;
}

class IsoBuilder : public ::testing::Test {
  protected:
    fs::path Src(const std::string& rel = {}) const { return rel.empty() ? src_ : src_ / rel; }
    fs::path Img() const { return work_.path() / "image.iso"; }
    IsoStatus Build() { return BuildIsoImage(src_, Img()); }
    // Nothing but the source folder is left beside the image's place.
    void ExpectNoImageFiles() {
        for (const auto& e : fs::directory_iterator(work_.path())) {
            // Any entry other than the source folder is a leftover image or temporary file.
            EXPECT_EQ(e.path(), src_) << "left behind: " << e.path();
        }
    }

    TestFolder work_;
    // Members start in declaration order, so work_ exists before this lambda creates "src" inside
    // it.
    fs::path src_ = [this] {
        fs::create_directory(work_.path() / "src");
        return work_.path() / "src";
    }();
};

// An empty source gives 16 system sectors, the descriptor (16), the terminator (17), the two path
// tables (18, 19) and the root extent (20): 21 sectors.
TEST_F(IsoBuilder, EmptyFolderGivesTheSmallestImage) {
    ASSERT_TRUE(Build()) << Build().error;
    Image img(Img());
    ASSERT_EQ(img.bytes.size(), 21u * 2048) << "43,008 bytes";
    EXPECT_EQ(img.bytes.substr(0, 16 * 2048), std::string(16 * 2048, '\0')) << "system area";

    const uint8_t* pvd = img.Sector(16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd), 8), std::string("\1CD001\1\0", 8));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 8), 32), std::string(32, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 40), 32),
              "Vaultora" + std::string(24, ' '));
    // Total sector count, in both byte orders.
    EXPECT_EQ(le32(pvd + 80), 21u);
    EXPECT_EQ(be32(pvd + 84), 21u);
    EXPECT_EQ(le16(pvd + 120), 1u);
    EXPECT_EQ(be16(pvd + 126), 1u);
    EXPECT_EQ(le16(pvd + 128), 2048u);
    EXPECT_EQ(be16(pvd + 130), 2048u);
    // Only the root: 8 bytes, a one-byte name and a pad byte.
    EXPECT_EQ(le32(pvd + 132), 10u) << "path table size";
    EXPECT_EQ(be32(pvd + 136), 10u);
    // The little-endian table comes right after the terminator at 18, and the big-endian table at
    // 19.
    EXPECT_EQ(le32(pvd + 140), 18u);
    EXPECT_EQ(le32(pvd + 144), 0u);
    EXPECT_EQ(be32(pvd + 148), 19u);
    // Volume set through bibliographic fields: 4 * 128 + 3 * 37 = 623 spaces.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 190), 623), std::string(623, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 813), 17),
              std::string("0000000000000000\0", 17));
    // File structure version, then zeros to the sector's end: 882 + 1166 = 2048.
    EXPECT_EQ(pvd[881], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 882), 1166), std::string(1166, '\0'));

    const Record root = img.Root();
    // Self record: 33 bytes, a one-byte identifier and no pad.
    EXPECT_EQ(root.length, 34u);
    EXPECT_EQ(root.extent, 20u);
    EXPECT_EQ(root.size, 2048u);
    EXPECT_EQ(root.flags, 2);
    // No marker: the root's date is all zero, so the year byte is (0 - 1900) mod 256.
    const uint8_t noDate[7] = {148, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(root.date, root.date + 7, noDate));
    EXPECT_EQ(std::string(img.bytes, 17 * 2048, 8), std::string("\xff"
                                                                "CD001\1\0",
                                                                8));

    const std::string lTable("\1\0\x14\0\0\0\1\0\0\0", 10);
    const std::string mTable("\1\0\0\0\0\x14\0\1\0\0", 10);
    EXPECT_EQ(img.bytes.substr(18 * 2048, 2048), lTable + std::string(2038, '\0'));
    EXPECT_EQ(img.bytes.substr(19 * 2048, 2048), mTable + std::string(2038, '\0'));

    auto records = img.RootDirectory();
    ASSERT_EQ(records.size(), 2u);
    // The self and parent records have the one-byte identifiers '\0' and '\1'.
    EXPECT_EQ(records[0].id, std::string(1, '\0'));
    EXPECT_EQ(records[1].id, std::string(1, '\1'));
    for (const Record& r : records) {
        // The root's parent record points back at the root itself.
        EXPECT_EQ(r.extent, 20u);
        EXPECT_EQ(r.size, 2048u);
    }

    auto info = Xorriso({"-indev", Img().string(), "-pvd_info"});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("Volume Id    : Vaultora"), std::string::npos) << info.output;
}

TEST_F(IsoBuilder, OneFileFollowsTheRootExtent) {
    // Sizes below, at and above one sector: 1 and 2048 bytes take one data sector, 5000 bytes take
    // three.
    for (size_t size : {size_t(1), size_t(2048), size_t(5000)}) {
        SCOPED_TRACE(size);
        fs::remove_all(src_);
        const std::string content = Pattern(size, 3);
        WriteFile(Src("Vaultora.exe"), content);
        ASSERT_TRUE(Build());
        Image img(Img());
        // Example: (5000 + 2047) / 2048 = 3, giving 24 sectors.
        EXPECT_EQ(img.Sectors(), 21 + (size + 2047) / 2048);
        EXPECT_EQ(img.bytes.size() % 2048, 0u);
        EXPECT_EQ(le32(img.Sector(16) + 80), img.Sectors());
        auto records = img.RootDirectory();
        ASSERT_EQ(Ids(records), std::vector<std::string>{"Vaultora.exe;1"});
        // The file's data starts right after the root extent at sector 20.
        EXPECT_EQ(records[2].extent, 21u);
        EXPECT_EQ(records[2].flags, 0);
        EXPECT_EQ(img.Data(records[2]), content);
    }
}

TEST_F(IsoBuilder, NamesAreRecordedAsTheSourceWritesThemInByteOrder) {
    for (const char* name : {"a.b.c", "readme", "x.", ".cfg", "a..b", "a...b", "MixedCase.TXT"}) {
        WriteFile(Src(name), name);
    }
    fs::create_directory(Src("dir.old"));
    ASSERT_TRUE(Build());
    Image img(Img());
    auto records = img.RootDirectory();
    // Byte order puts ".cfg" (empty name) first and capitals before lowercase. "a..." is shorter
    // than "a..b", so "a...b" (name "a..") comes first.
    EXPECT_EQ(Ids(records),
              (std::vector<std::string>{".cfg;1", "MixedCase.TXT;1", "a...b;1", "a..b;1", "a.b.c;1",
                                        "dir.old", "readme;1", "x;1"}));
    // Flag 1 marks a hidden file, flag 2 a folder.
    EXPECT_EQ(Find(records, ".cfg;1")->flags, 1) << "hidden";
    EXPECT_EQ(Find(records, "readme;1")->flags, 0);
    EXPECT_EQ(Find(records, "dir.old")->flags, 2);
    EXPECT_EQ(img.Data(*Find(records, "a...b;1")), "a...b");
    // "x." is recorded as "x;1", but its data is still read under its source name.
    EXPECT_EQ(img.Data(*Find(records, "x;1")), "x.");
}

// "a.b..c" keeps every dot because each one has another dot after it; "v1.2.tar.gz" splits at its
// last, lone dot.
TEST(IsoNames, SplitAtTheLastDotUnlessTwoStandTogether) {
    struct Case {
        const char* source;
        const char* name;
        const char* extension;
    } cases[] = {
        {"a.b.c", "a.b", "c"}, {"readme", "readme", ""}, {"x.", "x", ""},
        {".cfg", "", "cfg"},   {"a..b", "a..b", ""},     {"a...b", "a..", "b"},
        {"a.b.", "a.b", ""},   {"..", "..", ""},         {"v1.2.tar.gz", "v1.2.tar", "gz"},
        {"a..", "a..", ""},    {"a.b..c", "a.b..c", ""},
    };
    for (const Case& c : cases) {
        SplitName s = SplitFileName(c.source);
        EXPECT_EQ(s.name, c.name) << c.source;
        EXPECT_EQ(s.extension, c.extension) << c.source;
    }
}

TEST_F(IsoBuilder, XorrisoReadsTheTreeAndItsData) {
    // 300000 bytes span many sectors and buffer refills, and 2049 and 4097 bytes each end one byte
    // into a sector.
    WriteFile(Src("Vaultora.exe"), Pattern(300000, 1));
    WriteFile(Src("empty.txt"), "");
    WriteFile(Src("b/deep/er/last.bin"), Pattern(2049, 2));
    WriteFile(Src("b/one.dat"), Pattern(2048, 3));
    WriteFile(Src("a/z/zz.log"), Pattern(10, 4));
    WriteFile(Src("a/y/yy.log"), Pattern(4097, 5));
    WriteFile(Src("a/first"), Pattern(1, 6));
    fs::create_directories(Src("c/empty"));
    ASSERT_TRUE(Build());

    // xorriso shows the names without their version.
    EXPECT_EQ(XorrisoTree(Img()),
              (std::set<std::string>{"/Vaultora.exe", "/a/first", "/a/y/yy.log", "/a/z/zz.log",
                                     "/b/deep/er/last.bin", "/b/one.dat", "/empty.txt"}));

    // Extracts the whole image and compares every regular file and its content with the source.
    TestFolder out;
    auto run = Xorriso(
        {"-osirrox", "on", "-indev", Img().string(), "-extract", "/", (out.path() / "x").string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Files(out.path() / "x"), Files(src_));
    EXPECT_TRUE(fs::is_directory(out.path() / "x/c/empty"));

    // Path-table order: by level, then by the parent's place, then by name.
    Image img(Img());
    const uint32_t lTable = le32(img.Sector(16) + 140);
    const uint32_t mTable = be32(img.Sector(16) + 148);
    const uint32_t tableSize = le32(img.Sector(16) + 132);
    std::vector<std::pair<std::string, uint16_t>> order;
    std::vector<uint32_t> extents;
    // Walks both tables in step: each entry is 8 bytes plus its name, padded to even.
    for (size_t pos = 0; pos < tableSize;) {
        const uint8_t* l = img.Sector(lTable) + pos;
        const uint8_t* m = img.Sector(mTable) + pos;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(l), 2),
                  std::string(reinterpret_cast<const char*>(m), 2));
        EXPECT_EQ(le32(l + 2), be32(m + 2));
        EXPECT_EQ(le16(l + 6), be16(m + 6));
        order.emplace_back(std::string(reinterpret_cast<const char*>(l + 8), l[0]), le16(l + 6));
        extents.push_back(le32(l + 2));
        pos += 8 + l[0] + (l[0] % 2);
    }
    // Path numbers: root 1, a 2, b 3, c 4, y 5, z 6, deep 7, empty 8, er 9. So y and z name parent
    // 2, deep 3, empty 4 and er 7.
    EXPECT_EQ(order, (std::vector<std::pair<std::string, uint16_t>>{{std::string(1, '\0'), 1},
                                                                    {"a", 1},
                                                                    {"b", 1},
                                                                    {"c", 1},
                                                                    {"y", 2},
                                                                    {"z", 2},
                                                                    {"deep", 3},
                                                                    {"empty", 4},
                                                                    {"er", 7}}));
    // Folders are laid out in path-table order, so their extents must rise along the table.
    EXPECT_TRUE(std::is_sorted(extents.begin(), extents.end())) << "extents in path-table order";
    EXPECT_EQ(extents[0], img.Root().extent);
    auto root = img.RootDirectory();
    // An empty file is recorded with size 0.
    EXPECT_EQ(Find(root, "empty.txt;1")->size, 0u);
}

TEST_F(IsoBuilder, DatesComeFromTheMarkerAndTheFoldersOwnTimes) {
    const time_t markerTime = 1700000000;
    const time_t folderTime = 1600000000;
    const time_t innerMarker = 1500000000;
    WriteFile(Src(kDateMarker), "");
    WriteFile(Src("dated/file"), "x");
    WriteFile(Src("marked/" + std::string(kDateMarker)), "");
    WriteFile(Src("marked/file"), "y");
    SetTime(Src(kDateMarker), markerTime);
    SetTime(Src("marked/" + std::string(kDateMarker)), innerMarker);
    SetTime(Src("dated"), folderTime);

    auto expect = [](const Record& r, time_t when) {
        struct tm t {};
        ASSERT_TRUE(localtime_r(&when, &t));
        // tm_year is already years since 1900, the one-byte form the image stores.
        const uint8_t want[7] = {uint8_t(t.tm_year),
                                 uint8_t(t.tm_mon + 1),
                                 uint8_t(t.tm_mday),
                                 uint8_t(t.tm_hour),
                                 uint8_t(t.tm_min),
                                 uint8_t(t.tm_sec),
                                 0};
        EXPECT_TRUE(std::equal(r.date, r.date + 7, want)) << r.id;
    };
    ASSERT_TRUE(Build());
    Image img(Img());
    auto root = img.RootDirectory();
    EXPECT_EQ(Ids(root), (std::vector<std::string>{"dated", "marked"}))
        << "the marker is not in it";
    // The root's marker dates the root, including its self record inside the descriptor.
    expect(img.Root(), markerTime);
    expect(root[0], markerTime);
    expect(root[1], markerTime);  // the root's ".."
    // A folder without a marker keeps its own modification time; a marker inside a folder
    // overrides it.
    expect(*Find(root, "dated"), folderTime);
    expect(*Find(root, "marked"), innerMarker);
    // The folder's self record in its own extent carries the same date as its record in the root.
    expect(img.Directory(Find(root, "dated")->extent, 2048)[0], folderTime);
}

TEST_F(IsoBuilder, HiddenFilesAreFlaggedAndLinksSpecialsAndHiddenFoldersLeftOut) {
    WriteFile(Src(".profile"), "p");
    WriteFile(Src("shown"), "s");
    // Contents of a hidden folder, links to a file and to a folder, and a FIFO must all be absent
    // from the image.
    WriteFile(Src(".git/config"), "secret");
    WriteFile(Src(".git/sub/more"), "more");
    fs::create_symlink("shown", Src("link"));
    fs::create_directory_symlink("/etc", Src("etc"));
    ASSERT_EQ(::mkfifo(Src("pipe").c_str(), 0600), 0);
    ASSERT_TRUE(Build());
    Image img(Img());
    auto root = img.RootDirectory();
    EXPECT_EQ(Ids(root), (std::vector<std::string>{".profile;1", "shown;1"}));
    EXPECT_EQ(Find(root, ".profile;1")->flags, 1);
    // A 10-byte path table holds the root's entry alone, so the hidden folder was not added.
    EXPECT_EQ(le32(img.Sector(16) + 132), 10u) << "one folder: the root";
}

TEST_F(IsoBuilder, NamesUpToTheRecordsRoomAreKeptLongerOnesRefused) {
    // 219 characters and ";1" fill a record to 254 bytes; 221 is the longest folder name.
    const std::string longest(219, 'f');
    const std::string folder(221, 'd');
    WriteFile(Src(longest), "long");
    // 215 g's plus ".ab" plus ";1" make 220 bytes; with its pad byte the record is again 254, this
    // time inside a subfolder.
    WriteFile(Src(folder + "/" + std::string(215, 'g') + ".ab"), "inner");
    // Enough long names that records meet the end of a sector.
    for (int i = 0; i < 40; ++i) WriteFile(Src(std::string(100 + i, 'a' + i % 26) + ".txt"), "n");
    ASSERT_TRUE(Build()) << Build().error;
    Image img(Img());
    auto root = img.RootDirectory();
    // 42 = the long file, the long folder and the 40 .txt files.
    ASSERT_EQ(root.size(), 2u + 42u);
    EXPECT_EQ(Find(root, longest + ";1")->length, 254u);
    EXPECT_EQ(Find(root, folder)->length, 254u);
    EXPECT_GT(img.Root().size, 2048u) << "the root takes more than one sector";
    EXPECT_EQ(XorrisoTree(Img()).size(), 42u) << "xorriso reads every record";

    struct Case {
        const char* what;
        std::string relative;
        bool folder;
    } cases[] = {
        {"file of 220 characters", std::string(220, 'f'), false},
        {"file whose extension makes it too long",
         std::string(200, 'e') + "." + std::string(19, 'x'), false},
        {"folder of 222 characters", std::string(222, 'd'), true},
        {"folder name deeper down", "sub/" + std::string(230, 'd'), true},
    };
    // Each case adds one over-long name: a 220-character file gives a 222-byte identifier, and so
    // does 200 + 1 + 19 + ";1". The earlier image must survive every refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = ReadFile(Img());
        const fs::path path = Src(c.relative);
        if (c.folder) {
            fs::create_directories(path);
        } else {
            WriteFile(path, "x");
        }
        IsoStatus s = Build();
        EXPECT_EQ(s.error, "File name is too long: " + path.string());
        EXPECT_EQ(ReadFile(Img()), before) << "the image stays as it was";
        // For folder cases, only the top folder created is removed, such as "sub" in the deeper
        // case.
        fs::remove_all(c.folder ? Src(c.relative.substr(0, c.relative.find('/'))) : path);
    }
}

// The root is level 1, so 129 nested "d" folders reach level 130; one more folder is refused.
TEST_F(IsoBuilder, FoldersNestDownToLevel130) {
    fs::path deepest = src_;
    for (int level = 2; level <= 130; ++level) deepest /= "d";
    fs::create_directories(deepest);
    WriteFile(deepest / "bottom.txt", "bottom");
    ASSERT_TRUE(Build()) << "129 levels below the root";
    Image img(Img());
    // Each "d" adds a 10-byte entry (8 + 1 + 1) to the root's 10.
    EXPECT_EQ(le32(img.Sector(16) + 132), 10u + 129u * 10u);

    // With the image removed, ExpectNoImageFiles can tell whether the refused build left anything
    // behind.
    fs::remove(Img());
    fs::create_directory(deepest / "one_more");
    EXPECT_EQ(Build().error, "Directory is nested too deep");
    ExpectNoImageFiles();
}

TEST_F(IsoBuilder, RefusesInputItCannotRecord) {
    WriteFile(Src("x"), "plain");
    WriteFile(Src("x."), "dot");
    // "x." splits to name "x", so both are recorded as "x;1". The message names the identifier of
    // the later of the pair after sorting.
    EXPECT_EQ(Build().error, "Duplicate file name: " + Src("x;1").string()) << "both are x;1";
    fs::remove(Src("x."));

    {
        const fs::path big = Src("big.bin");
        std::ofstream(big).close();
        // A sparse file of exactly 4 GiB is already refused.
        fs::resize_file(big, uint64_t(4) << 30);  // sparse
        EXPECT_EQ(Build().error, "File is too large: " + big.string());
        fs::remove(big);
    }
    EXPECT_EQ(BuildIsoImage("", Img()).error, "Missing source directory");
    EXPECT_EQ(BuildIsoImage(src_, "").error, "Missing image file path");
    // A source that cannot be listed builds no empty image.
    EXPECT_EQ(BuildIsoImage(src_ / "missing", Img()).error,
              "Can't open source directory " + (src_ / "missing").string());
    // A regular file cannot be opened as a source folder.
    std::ofstream(Src("plain")).close();
    EXPECT_EQ(BuildIsoImage(Src("plain"), Img()).error,
              "Can't open source directory " + Src("plain").string());
    fs::remove(Src("plain"));
    // The scan succeeds; the build fails only when the image's writer cannot be created in a
    // missing folder.
    EXPECT_EQ(BuildIsoImage(src_, work_.path() / "no/such/folder/image.iso").error,
              "Can't open image file " + (work_.path() / "no/such/folder/image.iso").string());
    ExpectNoImageFiles();
}

TEST_F(IsoBuilder, SourceChangesAfterTheWalkFailTheBuildAndKeepTheOldImage) {
    WriteFile(Img(), "previous image");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        const char* message;
    } cases[] = {
        {"file removed", [](const fs::path& f) { fs::remove(f); }, "Can't open "},
        {"file shrunk", [](const fs::path& f) { fs::resize_file(f, 100); }, "Read error in file "},
        {"file made a pipe",
         [](const fs::path& f) {
             fs::remove(f);
             ::mkfifo(f.c_str(), 0600);
         },
         "Can't open "},
        {"file made a link",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_symlink("/etc/hostname", f);
         },
         "Can't open "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(src_);
        WriteFile(Src("keep.txt"), "kept");
        const fs::path file = Src("sub/Vaultora.exe");
        WriteFile(file, Pattern(50000, 9));
        // Scanning before the change leaves the writer with a tree that no longer matches the
        // disk.
        IsoTree tree;
        ASSERT_TRUE(ScanIsoTree(src_, tree));
        c.change(file);
        EXPECT_EQ(WriteIsoImage(tree, Img()).error, c.message + file.string());
        EXPECT_EQ(ReadFile(Img()), "previous image");
    }
    // Only the old image: no temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(work_.path()), fs::directory_iterator()), 2);

    fs::remove_all(src_);
    WriteFile(Src("new.txt"), "new");
    ASSERT_TRUE(Build());
    // After a successful build, the old content is gone and the first file record holds the new
    // data.
    EXPECT_EQ(Image(Img()).Data(Image(Img()).RootDirectory()[2]), "new") << "replaced whole";
}

TEST_F(IsoBuilder, AFailedImageWriteLeavesNothing) {
    // A 1 MiB file against a 256 KiB size limit makes the image's writes fail part way.
    WriteFile(Src("large.bin"), Pattern(1 << 20, 4));
    // The file-size limit makes the image's writes fail part way (EFBIG).
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limit = old;
    limit.rlim_cur = 256 * 1024;
    // SIGXFSZ is ignored, so an over-limit write returns an error instead of ending the test
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    IsoStatus s = Build();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // The failure comes from ImageSink::Flush, whose message has no path.
    EXPECT_EQ(s.error, "File write error");
    ExpectNoImageFiles();
}

TEST_F(IsoBuilder, MakeIsoImageAnswersTrueOnFailureAndPrintsTheMessage) {
    WriteFile(Src("a"), "a");
    testing::internal::CaptureStderr();
    // false means success here; nothing is printed, and the image exists.
    EXPECT_FALSE(MakeIsoImage(src_.string(), Img().string()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::exists(Img()));

    testing::internal::CaptureStderr();
    // A failure returns true and prints the message with a line end.
    EXPECT_TRUE(MakeIsoImage("", Img().string()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Missing source directory\n");
}

}  // namespace

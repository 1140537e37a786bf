// Hostile and damaged archives: deterministic mutations of a valid archive
// (bit flips, cut and grown files, header fields, entry names) must be
// refused cleanly or extracted whole, never written outside the destination,
// never leave a half-written file, never crash or read out of bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "testsupport/test_folder.h"
#include "updater/src/unzipper.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using updater::Unzipper;
using ziptest::EntrySpec;

namespace {

using Bytes = std::string;

std::string pseudoText(size_t n, uint32_t seed) {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s += static_cast<char>('a' + (seed >> 16) % 26);
    }
    return s;
}

// The valid archive every mutation starts from: folders, deflated and stored
// entries, an empty file.
std::vector<EntrySpec> baseEntries() {
    return {
        {"update/", ""},
        {"update/app.bin", pseudoText(3000, 7)},
        {"update/stored.txt", pseudoText(200, 9), 0, "", ziptest::kDosDate, true},
        {"update/sub/lib.so", std::string(1000, 'x') + pseudoText(50, 3)},
        {"update/empty.txt", ""},
        {"readme.txt", "read me", 0100644, "", ziptest::kDosDate, true},
    };
}

using ziptest::get16;
using ziptest::get32;
using ziptest::put16;
using ziptest::put32;

// Where the headers of one entry sit in the archive.
struct EntryLayout {
    size_t central = 0;  // central directory header
    size_t local = 0;    // local header
    uint16_t nameLength = 0;
};

// The layout of an archive this test wrote itself (no comment, no zip64).
std::vector<EntryLayout> layoutOf(const Bytes& zip) {
    // The end record is the one whose comment runs to the end of the file.
    size_t eocd = zip.size() < 22 ? std::string::npos : zip.size() - 22;
    while (eocd != std::string::npos &&
           (get32(zip, eocd) != 0x06054b50 || eocd + 22 + get16(zip, eocd + 20) != zip.size())) {
        eocd = eocd == 0 ? std::string::npos : eocd - 1;
    }
    if (eocd == std::string::npos) throw std::runtime_error("no end record");
    const uint16_t count = get16(zip, eocd + 10);
    size_t at = get32(zip, eocd + 16);
    std::vector<EntryLayout> out;
    for (uint16_t i = 0; i < count; ++i) {
        if (get32(zip, at) != 0x02014b50) throw std::runtime_error("bad central header");
        EntryLayout e;
        e.central = at;
        e.local = get32(zip, at + 42);
        e.nameLength = get16(zip, at + 28);
        out.push_back(e);
        at += 46 + e.nameLength + get16(zip, at + 30) + get16(zip, at + 32);
    }
    return out;
}

// Header fields by offset: central and local forms of one field.
struct Field {
    const char* name;
    int central;  // offset in the central header, -1: none
    int local;    // offset in the local header, -1: none
    int width;
};

constexpr Field kFields[] = {
    {"version made by", 4, -1, 2},
    {"version needed", 6, 4, 2},
    {"flags", 8, 6, 2},
    {"method", 10, 8, 2},
    {"time", 12, 10, 2},
    {"date", 14, 12, 2},
    {"crc", 16, 14, 4},
    {"compressed size", 20, 18, 4},
    {"uncompressed size", 24, 22, 4},
    {"name length", 28, 26, 2},
    {"extra length", 30, 28, 2},
    {"comment length", 32, -1, 2},
    {"disk", 34, -1, 2},
    {"internal attributes", 36, -1, 2},
    {"external attributes", 38, -1, 4},
    {"local offset", 42, -1, 4},
};

void setField(Bytes& zip, const EntryLayout& e, const Field& f, uint32_t v, bool central,
              bool local) {
    auto put = [&](size_t at) { f.width == 2 ? put16(zip, at, v) : put32(zip, at, v); };
    if (central && f.central >= 0) put(e.central + static_cast<size_t>(f.central));
    if (local && f.local >= 0) put(e.local + static_cast<size_t>(f.local));
}

uint32_t getField(const Bytes& zip, const EntryLayout& e, const Field& f) {
    const size_t at = e.central + static_cast<size_t>(f.central);
    return f.width == 2 ? get16(zip, at) : get32(zip, at);
}

// The entry's name replaced in both headers by one of the same length, so
// every offset stays valid.
void setName(Bytes& zip, const EntryLayout& e, const std::string& name) {
    ASSERT_EQ(name.size(), e.nameLength);
    zip.replace(e.central + 46, name.size(), name);
    zip.replace(e.local + 30, name.size(), name);
}

const Field& fieldNamed(const char* name) {
    for (const auto& f : kFields) {
        if (std::strcmp(f.name, name) == 0) return f;
    }
    throw std::logic_error(name);
}

// The outcome of one archive: what the code did and whether it kept the rules.
struct Outcome {
    bool opened = false;
    bool extracted = false;  // extract() returned true
    std::string error;
};

class UnzipperRobustness : public ::testing::Test {
  protected:
    void SetUp() override {
        dest_ = root_.path() / "dest";
        ziptest::writeAll(root_.path() / "canary.txt", "keep");
        ziptest::writeZip(root_.path() / "base.zip", baseEntries());
        base_ = ziptest::readAll(root_.path() / "base.zip");
        fs::remove(root_.path() / "base.zip");
        layout_ = layoutOf(base_);
        for (const auto& e : baseEntries()) contents_.insert(e.content);
        outside_ = outsideSnapshot();
    }

    // Everything under the sandbox but the destination and the archive file.
    std::map<std::string, std::string> outsideSnapshot() const {
        std::map<std::string, std::string> out;
        for (auto it = fs::recursive_directory_iterator(root_.path());
             it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = it->path().lexically_relative(root_.path()).string();
            if (rel == "dest") {
                it.disable_recursion_pending();
                continue;
            }
            if (rel == "in.zip") continue;
            out[rel] = it->is_directory() ? "<dir>" : ziptest::readAll(it->path());
        }
        return out;
    }

    // Runs every reading form over the archive and checks the rules; the
    // return value tells what happened, for the cases that expect more.
    Outcome run(const Bytes& zip, const std::string& label, bool fromFile = false) {
        SCOPED_TRACE(label);
        Outcome o;
        std::error_code ec;
        fs::remove_all(dest_, ec);
        // Failures are answered, never thrown: an exception fails the test.
        if (fromFile) ziptest::writeAll(root_.path() / "in.zip", zip);
        Unzipper::Opened archive =
            fromFile ? Unzipper::open((root_.path() / "in.zip").string())
                     : Unzipper::open(std::vector<unsigned char>(zip.begin(), zip.end()));
        if (!archive) {
            EXPECT_FALSE(archive.status.message.empty());
            checkTree(o);
            return o;
        }
        const std::unique_ptr<Unzipper> u = std::move(archive.value);
        o.opened = true;

        std::vector<updater::ZipEntry> list;
        if (auto entries = u->entries()) list = std::move(entries.value);
        EXPECT_LE(list.size(), 100u);

        const platform::Status extracted = u->extract(dest_.string());
        o.extracted = extracted.ok();
        if (!o.extracted) {
            EXPECT_FALSE(extracted.message.empty());
            o.error = extracted.message;
        }
        checkTree(o);

        // Single entries to memory and to a stream: bounded, whole or refused.
        for (const auto& entry : list) {
            const std::vector<unsigned char> held = {'h', 'e', 'l', 'd'};
            std::vector<unsigned char> mem = held;
            if (u->extractEntryToMemory(entry.name, mem)) {
                EXPECT_EQ(contents_.count(std::string(mem.begin() + 4, mem.end())), 1u)
                    << "entry " << entry.name << " read to memory as " << mem.size() - 4
                    << " bytes that no entry holds";
            } else {
                // A failed read leaves the caller's bytes as they were.
                EXPECT_EQ(mem, held)
                    << "entry " << entry.name << " left " << mem.size() << " bytes";
            }
            std::ostringstream stream;
            if (u->extractEntryToStream(entry.name, stream)) {
                EXPECT_EQ(contents_.count(stream.str()), 1u)
                    << "entry " << entry.name << " read to a stream partly";
            }
        }
        return o;
    }

    // Nothing changed outside the destination; inside it only whole files
    // that the valid archive holds, no temporaries and no links.
    void checkTree(const Outcome& o) {
        EXPECT_EQ(outsideSnapshot(), outside_) << "written outside the destination";
        if (!fs::exists(dest_)) return;
        for (auto& e : fs::recursive_directory_iterator(dest_)) {
            const std::string name = e.path().filename().string();
            EXPECT_NE(name.rfind(".~unz", 0), 0u) << "temporary left: " << e.path();
            EXPECT_FALSE(e.is_symlink()) << e.path();
            if (e.is_regular_file()) {
                const std::string content = ziptest::readAll(e.path());
                EXPECT_EQ(contents_.count(content), 1u)
                    << "partial or foreign file " << e.path() << " (" << content.size()
                    << " bytes) after " << (o.extracted ? "success" : "failure");
            }
        }
    }

    TestFolder root_;
    fs::path dest_;
    Bytes base_;
    std::vector<EntryLayout> layout_;
    std::set<std::string> contents_;
    std::map<std::string, std::string> outside_;
};

uint32_t interesting(std::mt19937& rng, uint32_t original, int width) {
    const uint32_t max = width == 2 ? 0xffffu : 0xffffffffu;
    switch (rng() % 8) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return max;
        case 3:
            return original / 2;
        case 4:
            return (original + 1) & max;
        case 5:
            return (original - 1) & max;
        case 6:
            return (original * 2) & max;
        default:
            return rng() & max;
    }
}

}  // namespace

// The inputs that once showed a fault, kept by name.
TEST_F(UnzipperRobustness, RegressionCases) {
    ASSERT_EQ(layout_.size(), 6u);
    const EntryLayout& folder = layout_[0];
    const EntryLayout& app = layout_[1];     // deflated
    const EntryLayout& stored = layout_[2];  // stored
    const Field& csize = fieldNamed("compressed size");
    const Field& usize = fieldNamed("uncompressed size");
    const Field& method = fieldNamed("method");

    struct Case {
        const char* name;
        std::function<void(Bytes&)> mutate;
        bool mayExtract;  // false: the archive must be refused
    } cases[] = {
        // The data ended before the size the header gives: the checksum was
        // never compared, and half a file was reported as extracted.
        {"stored entry whose compressed size is cut in half",
         [&](Bytes& z) { setField(z, stored, csize, getField(z, stored, csize) / 2, true, true); },
         false},
        {"deflated entry relabelled as stored",
         [&](Bytes& z) { setField(z, app, method, 0, true, true); }, false},
        {"deflated entry claiming one byte more than it holds",
         [&](Bytes& z) { setField(z, app, usize, getField(z, app, usize) + 1, true, true); },
         false},
        {"stored entry claiming one byte more than it holds",
         [&](Bytes& z) { setField(z, stored, usize, getField(z, stored, usize) + 1, true, true); },
         false},
        {"deflated entry claiming one byte less than it holds",
         [&](Bytes& z) { setField(z, app, usize, getField(z, app, usize) - 1, true, true); },
         false},
        {"name patched to climb out",
         [&](Bytes& z) {
             std::string n = "../../../" + std::string(app.nameLength - 9, 'e');
             setName(z, app, n);
         },
         false},
        {"name patched to an absolute path",
         [&](Bytes& z) { setName(z, app, "/" + std::string(app.nameLength - 1, 'e')); }, false},
        {"name patched to hold a zero byte",
         [&](Bytes& z) {
             std::string n(app.nameLength, 'e');
             n[3] = '\0';
             setName(z, app, n);
         },
         false},
        {"folder name patched to climb out",
         [&](Bytes& z) { setName(z, folder, std::string("../....").substr(0, folder.nameLength)); },
         false},
        {"archive cut inside the central directory",
         [&](Bytes& z) { z.resize(layout_[3].central + 10); }, false},
        {"central directory count says more than there are",
         [&](Bytes& z) {
             const size_t eocd = z.rfind(std::string("PK\5\6", 4));
             put16(z, eocd + 8, 60);
             put16(z, eocd + 10, 60);
         },
         false},
    };
    for (const auto& c : cases) {
        for (bool fromFile : {false, true}) {
            Bytes z = base_;
            c.mutate(z);
            const Outcome o = run(z, c.name, fromFile);
            if (!c.mayExtract) {
                EXPECT_FALSE(o.extracted) << c.name << (fromFile ? " (file)" : " (memory)");
            }
        }
    }
}

// Every header field of every entry set to values at its edges.
TEST_F(UnzipperRobustness, HeaderFieldsAtTheirEdges) {
    std::mt19937 rng(20261214);
    int cases = 0;
    for (size_t e = 0; e < layout_.size(); ++e) {
        for (const Field& f : kFields) {
            for (int where = 0; where < 3; ++where) {  // central, local, both
                for (int k = 0; k < (where == 2 ? 2 : 1); ++k) {
                    Bytes z = base_;
                    const uint32_t v = interesting(rng, getField(base_, layout_[e], f), f.width);
                    setField(z, layout_[e], f, v, where != 1, where != 0);
                    run(z, std::string(f.name) + " of entry " + std::to_string(e) + " = " +
                               std::to_string(v) + " at " + std::to_string(where));
                    ++cases;
                    if (HasFailure()) return;
                }
            }
        }
    }
    EXPECT_GT(cases, 350);
}

// Random bit flips, byte values, cuts, insertions and appended bytes.
TEST_F(UnzipperRobustness, RandomByteMutations) {
    std::mt19937 rng(1214);
    for (int i = 0; i < 500; ++i) {
        Bytes z = base_;
        const int kind = static_cast<int>(rng() % 6);
        const int rounds = 1 + static_cast<int>(rng() % 4);
        for (int r = 0; r < rounds; ++r) {
            const size_t at = rng() % z.size();
            switch (kind) {
                case 0:
                    z[at] = static_cast<char>(z[at] ^ (1u << (rng() % 8)));
                    break;
                case 1: {
                    static const char values[] = {
                        0,   1,   0x7f, static_cast<char>(0x80), static_cast<char>(0xff),
                        '/', '.', '\\'};
                    z[at] = values[rng() % sizeof values];
                    break;
                }
                case 2:
                    z.resize(at);
                    break;
                case 3:
                    z.insert(at, std::string(1 + rng() % 16, static_cast<char>(rng())));
                    break;
                case 4:
                    z.append(std::string(1 + rng() % 64, static_cast<char>(rng())));
                    break;
                default:
                    z.erase(at, 1 + rng() % 16);
                    break;
            }
            if (z.empty()) break;
        }
        run(z, "mutation " + std::to_string(i) + " kind " + std::to_string(kind), i % 16 == 0);
        if (HasFailure()) return;
    }
}

// Entry names patched in place (same length): climbing steps, absolute
// paths, zero bytes, separators of both kinds, drive letters.
TEST_F(UnzipperRobustness, HostileNamesPatchedIn) {
    std::mt19937 rng(77);
    const std::string pieces[] = {"..", "/", "\\", ".", "\0", "a", "C:", "../", "..\\", " "};
    for (int i = 0; i < 400; ++i) {
        Bytes z = base_;
        const EntryLayout& e = layout_[rng() % layout_.size()];
        std::string name;
        while (name.size() < e.nameLength) name += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        name.resize(e.nameLength);
        setName(z, e, name);
        // The same name in one header only, as a tampered archive may have it.
        if (i % 5 == 0)
            z.replace(e.local + 30, e.nameLength, base_.substr(e.local + 30, e.nameLength));
        const Outcome o = run(z, "name #" + std::to_string(i));
        if (name.find("..") != std::string::npos && o.extracted) {
            // Accepted only when no component is ".." (e.g. "a..b").
            std::string text = name;
            for (char& c : text) {
                if (c == '\\') c = '/';
            }
            EXPECT_EQ(("/" + text + "/").find("/../"), std::string::npos) << "accepted " << text;
        }
        if (HasFailure()) return;
    }
}

// Names written by the archive writer itself: each hostile one refuses the
// whole archive before anything is written, however long the name.
TEST_F(UnzipperRobustness, HostileAndLongNamesFromTheWriter) {
    const std::string inside = (root_.path() / "abs-evil").string();
    std::string kDeepButShort;  // longer than the name buffer, yet a usable path
    while (kDeepButShort.size() < 1100) kDeepButShort += "k/";
    std::string deep;  // longer than any path the system takes
    while (deep.size() < 6000) deep += std::string(200, 'd') + "/";
    const std::vector<std::pair<std::string, bool>> names = {
        {"../evil", false},
        {"update/../../evil", false},
        {"update\\..\\..\\evil", false},
        {"./../evil", false},
        {"update/./../../evil", false},
        {inside, false},
        {"\\evil", false},
        {"C:\\evil", false},
        {"c:evil", false},
        {"update/..", false},
        {"update/" + std::string(255, 'n'), true},
        {"update/" + std::string(256, 'n'), false},
        {std::string(4096, 'n'), false},
        {std::string(65535, 'n'), false},
        {deep + "f", false},
        {"update/" + std::string(60000, '/') + "f", true},
        {"update/" + std::string(1023, 'k'), false},
        {"update/" + kDeepButShort + "f", true},
    };
    for (const auto& [name, fine] : names) {
        const std::string label = name.substr(0, 60) + " (" + std::to_string(name.size()) + ")";
        ziptest::writeZip(root_.path() / "hostile.zip",
                          {{"update/good.txt", "read me"}, {name, "read me"}});
        const Bytes z = ziptest::readAll(root_.path() / "hostile.zip");
        fs::remove(root_.path() / "hostile.zip");
        const Outcome o = run(z, label);
        EXPECT_EQ(o.extracted, fine) << label << ": " << o.error;
        if (!fine && o.error.find("cannot create") == std::string::npos) {
            // Refused by name: nothing at all was written.
            EXPECT_FALSE(fs::exists(dest_)) << label;
        }
        EXPECT_FALSE(fs::exists(root_.path() / "evil")) << label;
        EXPECT_FALSE(fs::exists(root_.path() / "abs-evil")) << label;
    }
}

// Extra fields of any shape (zip64 blocks too short or too long, lengths that
// run past the header) and archive comments holding a second end record.
TEST_F(UnzipperRobustness, ExtraFieldsAndCommentsOfAnyShape) {
    std::mt19937 rng(5150);
    const fs::path file = root_.path() / "extra.zip";
    for (int i = 0; i < 120; ++i) {
        std::string extra;
        const int blocks = static_cast<int>(rng() % 4);
        for (int b = 0; b < blocks; ++b) {
            const uint16_t ids[] = {0x0001, 0x5455, 0x7875, static_cast<uint16_t>(rng())};
            std::string data(rng() % 40, '\0');
            for (char& c : data) c = static_cast<char>(rng() % 3 ? 0xff : rng());
            std::string head(4, '\0');
            put16(head, 0, ids[rng() % 4]);
            // The stated length is the real one, or any other.
            put16(head, 2, rng() % 3 ? static_cast<uint32_t>(data.size()) : rng() % 0x10000);
            extra += head + data;
        }
        std::string comment;
        if (rng() % 4 == 0) {
            // A fake end record inside the comment, pointing anywhere.
            comment = std::string("PK\5\6", 4) + std::string(18, '\0');
            put32(comment, 16, rng());
            put16(comment, 10, rng() % 200);
        }

        zipFile zf = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
        ASSERT_NE(zf, nullptr);
        const std::string content = pseudoText(300 + rng() % 300, rng());
        contents_.insert(content);
        zip_fileinfo info{};
        info.dosDate = ziptest::kDosDate;
        const bool stored = rng() % 2;
        ASSERT_EQ(zipOpenNewFileInZip4_64(
                      zf, "update/e.bin", &info, extra.data(), static_cast<uInt>(extra.size()),
                      extra.data(), static_cast<uInt>(extra.size()), nullptr,
                      stored ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                      Z_DEFAULT_STRATEGY, nullptr, 0, 20, 0, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, content.data(), static_cast<unsigned>(content.size())),
                  ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
        zipClose(zf, comment.empty() ? nullptr : comment.c_str());
        Bytes z = ziptest::readAll(file);
        fs::remove(file);

        // Sizes that send the reader to the zip64 block.
        if (rng() % 2) {
            const auto layout = layoutOf(z);
            for (const char* name : {"compressed size", "uncompressed size", "local offset"}) {
                if (rng() % 2) setField(z, layout[0], fieldNamed(name), 0xffffffffu, true, false);
            }
        }
        run(z, "extra #" + std::to_string(i), i % 8 == 0);
        if (HasFailure()) return;
    }
}

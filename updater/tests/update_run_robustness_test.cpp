// The updater's own inputs from outside: its command line and the archive it
// applies. Deterministic mutations; every run must end in a clean refusal or
// a whole update, never in a half-placed file or a write outside the sandbox.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "fake_processes.h"
#include "testsupport/test_folder.h"
#include "updater/src/update_run.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace updater;
using ziptest::EntrySpec;

namespace {

// Returns 0 to 8 arguments (rng() % 9), each drawn from a fixed vocabulary. That vocabulary holds
// option spellings with and without values, bare paths and dot names, stray quotes, a
// 5000-character word, a word with an embedded NUL and words with bytes above 0x7f. The empty
// command line is among the draws.
std::vector<std::string> randomArgs(std::mt19937& rng) {
    // Built once because it is static. The NUL word is built with an explicit length of 10, so the
    // characters after the NUL stay in the string instead of ending it.
    static const std::vector<std::string> words = {"-e",
                                                   "-z",
                                                   "-d",
                                                   "--exeName",
                                                   "--zipFile",
                                                   "--dstPath",
                                                   "--help",
                                                   "-h",
                                                   "--",
                                                   "-",
                                                   "--exeName=",
                                                   "--zipFile=",
                                                   "--dstPath=",
                                                   "--exeName=app",
                                                   "--dstPath=/opt/x\"",
                                                   "--zipFile=\"\"\"",
                                                   "app",
                                                   "..",
                                                   ".",
                                                   "a/b",
                                                   "/",
                                                   "\"",
                                                   "\"\"",
                                                   "",
                                                   "--=",
                                                   "--help=1",
                                                   "-ez",
                                                   "x=y",
                                                   "--exeName=..",
                                                   "--exeName=a/../b",
                                                   "--dstPath=\"",
                                                   "--unknown",
                                                   std::string(5000, 'L'),
                                                   std::string("nul\0inside", 10),
                                                   "\xff\xfe",
                                                   "-\xc3\xa9"};
    std::vector<std::string> args(rng() % 9);
    for (auto& a : args) a = words[rng() % words.size()];
    return args;
}

}  // namespace

// 4000 command lines from a fixed seed, so any failing input comes back on the next run. Each must
// either be refused with a usage message or give options that name one file and carry no trailing
// quote.
TEST(UpdateCommandLineRobustness, AnyArgumentsGiveOptionsThatAreSafeOrAClearRefusal) {
    std::mt19937 rng(4242);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::vector<std::string> args = randomArgs(rng);
        std::string shown;
        // Brackets make empty arguments visible in the trace. The cut at 20 characters keeps the
        // 5000-character word from flooding it.
        for (const auto& a : args) shown += "[" + a.substr(0, 20) + "]";
        SCOPED_TRACE(shown);
        CommandLine cl;
        // parseCommandLine must report every problem in its result. A throw counts as a failure,
        // and the loop goes on with the next input.
        try {
            cl = parseCommandLine(args);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "exception: " << e.what();
            continue;
        }
        // Every refusal carries one of the two refusal codes and a message that contains the usage
        // text.
        if (!cl.options) {
            EXPECT_TRUE(cl.exitCode == kExitUsage || cl.exitCode == kExitBadCommandLine)
                << cl.exitCode;
            EXPECT_NE(cl.message.find("usage: update"), std::string::npos) << cl.message;
            continue;
        }
        // Counted so the final check can prove the random inputs do not all end in refusals.
        ++accepted;
        EXPECT_EQ(cl.exitCode, kExitApplied);
        const Options& o = *cl.options;
        // The program name is one file name inside the installation.
        EXPECT_FALSE(o.exeName.empty());
        EXPECT_NE(o.exeName, ".");
        EXPECT_NE(o.exeName, "..");
        EXPECT_EQ(o.exeName.find('/'), std::string::npos) << o.exeName;
        EXPECT_FALSE(o.dstPath.empty());
        // Paths lose a trailing quote (see DropsTrailingQuotesOfPathsOnly), so an accepted dstPath
        // never ends in one.
        EXPECT_TRUE(o.dstPath.back() != '"') << o.dstPath;
        EXPECT_TRUE(o.zipFile.empty() || o.zipFile.back() != '"') << o.zipFile;
        // Stops at the first bad input, so one fault does not report thousands of times.
        if (HasFailure()) return;
    }
    EXPECT_GT(accepted, 0);  // the vocabulary does reach the accepting path
}

namespace {

using ziptest::get16;
using ziptest::get32;
using ziptest::put32;

}  // namespace

// Damaged update archives through the whole run: the installation is either
// left exactly as it was, or holds only whole files of the old or new version.
TEST(UpdateRunRobustness, DamagedArchivesNeverPlaceAPartialFile) {
    TestFolder dir;
    const fs::path install = dir.path() / "install";
    const fs::path zip = dir.path() / "pkg.zip";
    const std::vector<EntrySpec> update = {
        {"update/", ""},
        {"update/app", std::string(600, 'n') + "new app"},
        {"update/lib.so", std::string(300, 'l') + "new lib", 0, "", ziptest::kDosDate, true},
        {"update/sub/x.bin", "x"},
    };
    const std::map<std::string, std::string> old = {
        {"app", "old app"}, {"lib.so", "old lib"}, {"keep.txt", "kept"}};
    // Every content a whole file may have: each entry of the update, each old file, and "<dir>",
    // which snapshot gives for folders. Any placed content outside this set was cut short or
    // mixed.
    std::set<std::string> whole = {"<dir>"};
    for (const auto& e : update) whole.insert(e.content);
    for (const auto& [name, content] : old) whole.insert(content);

    ziptest::writeZip(zip, update);
    // The pristine archive bytes. Each iteration mutates its own copy, so the damage never piles
    // up.
    const std::string base = ziptest::readAll(zip);
    // A file beside the installation, listed among the known names, so the outside check also sees
    // that nothing near the installation is touched.
    ziptest::writeAll(dir.path() / "canary", "c");

    // Offsets of each entry's size fields, central and local, from the
    // archive's own directory.
    const size_t eocd = base.rfind(std::string("PK\5\6", 4));
    std::vector<std::pair<size_t, size_t>> headers;  // central, local
    // Walks central directory records while their signature holds. Each record is 46 fixed bytes
    // plus its name, extra and comment lengths (offsets 28, 30 and 32), and offset 42 gives the
    // entry's local header.
    for (size_t at = get32(base, eocd + 16); get32(base, at) == 0x02014b50;
         at += 46 + get16(base, at + 28) + get16(base, at + 30) + get16(base, at + 32)) {
        headers.emplace_back(at, get32(base, at + 42));
    }
    // One record per entry proves the walk found every header before any of them is damaged.
    ASSERT_EQ(headers.size(), update.size());

    std::mt19937 rng(99);
    for (int i = 0; i < 150; ++i) {
        std::string z = base;
        // The first 40 archives change one header field in both copies alike, so the directory
        // stays consistent. The other 110 flip random bits anywhere.
        if (i < 40) {
            // Sizes and method of one entry, changed in both headers alike.
            const auto [central, local] = headers[1 + rng() % 2];
            const int field = static_cast<int>(rng() % 3);  // compressed, uncompressed, method
            // ZIP header offsets: central compressed size 20, uncompressed size 24, method 10;
            // local header 18, 22, 8.
            const size_t c = central + (field == 0 ? 20 : field == 1 ? 24 : 10);
            const size_t l = local + (field == 0 ? 18 : field == 1 ? 22 : 8);
            // The old size divided by 1, 2 or 3, plus 0 or 1. For update/app's 607 uncompressed
            // bytes, a divisor of 3 and +1 gives 203. Divisor 1 with +0 leaves that archive
            // unchanged.
            const uint32_t v = field == 2 ? 0 : get32(z, c) / (1 + rng() % 3) + rng() % 2;
            // Only the method's low byte is cleared, in both headers; method 0 is stored in ZIP.
            if (field == 2) {
                z[c] = z[l] = 0;
            } else {
                put32(z, c, v);
                put32(z, l, v);
            }
        } else {
            // Flips one or more single bits at random offsets; the bound is drawn again at each
            // check.
            for (int r = 0; r < 1 + static_cast<int>(rng() % 3); ++r) {
                const size_t at = rng() % z.size();
                z[at] = static_cast<char>(z[at] ^ (1u << (rng() % 8)));
            }
        }
        SCOPED_TRACE("archive " + std::to_string(i));
        std::error_code ec;
        // Every archive meets a fresh copy of the old installation. The error_code keeps a missing
        // folder from throwing.
        fs::remove_all(install, ec);
        for (const auto& [name, content] : old) ziptest::writeAll(install / name, content);
        ziptest::writeAll(zip, z);

        FakeProcesses processes;
        std::ostringstream err;
        RunHooks hooks;
        hooks.flush = [](const fs::path&) { return true; };  // durability is not what is tested
        // The arguments are exe name, archive path and installation folder.
        const int rc = runUpdate({"app", zip.string(), install.string()}, processes, err, hooks);
        auto now = ziptest::snapshot(install);
        // Drops names beginning with "temp", the updater's work folder, whose content is not part
        // of the installation.
        for (auto it = now.begin(); it != now.end();) {
            it = it->first.rfind("temp", 0) == 0 ? now.erase(it) : std::next(it);
        }
        // A run that never extracted must not have stopped the application or left extracted
        // files.
        if (rc == kExitNotExtracted) {
            EXPECT_TRUE(processes.calls.empty());
            EXPECT_TRUE(!fs::exists(install / "temp") || fs::is_empty(install / "temp"));
        }
        // Any refusal leaves the installation byte for byte as it was. A success may only hold
        // whole contents from the set above.
        if (rc != kExitApplied) {
            EXPECT_EQ(now, old) << err.str();
        } else {
            for (const auto& [name, content] : now) {
                EXPECT_EQ(whole.count(content), 1u) << "partial file placed: " << name;
            }
        }
        // Only the canary, the archive and the installation tree may exist in the test folder.
        const auto outside = ziptest::snapshot(dir.path());
        for (const auto& [rel, content] : outside) {
            const bool known = rel == "canary" || rel == "pkg.zip" || rel == "install" ||
                               rel.rfind("install/", 0) == 0;
            EXPECT_TRUE(known) << "written outside the installation: " << rel;
        }
        if (HasFailure()) return;
    }
}

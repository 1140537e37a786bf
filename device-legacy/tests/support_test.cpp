// The older library's small services: version texts, blanks, conversions,
// the INI accessor, the version description file, the trace file, the
// program and "Logs" folders.
#include <gtest/gtest.h>

#include <fstream>

#include "files/ini_file.h"
#include "files/program_files.h"
#include "files/trace_file.h"
#include "files/ver_magent.h"
#include "platform/paths.h"
#include "testsupport/test_folder.h"
#include "wire/text_functions.h"

using namespace glimora;
namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders first, so a test can write straight into a folder that does
// not exist yet; binary mode keeps the bytes exactly as given.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file in binary, so trace output compares byte for byte; a file that cannot be
// opened yields an empty string.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program folder of the test's own for the scope.
class ProgramFolder {
  public:
    // Points the shared program folder at a fresh test folder, and the destructor sets it back to
    // an empty path so that later tests do not inherit it.
    ProgramFolder() { platform::setProgramFolder(folder_.path()); }
    ~ProgramFolder() { platform::setProgramFolder({}); }
    const fs::path& path() const { return folder_.path(); }

  private:
    TestFolder folder_;
};

}  // namespace

TEST(TextFunctions, VersionTexts) {
    struct Case {
        const char* text;
        Version4 want;
    } cases[] = {
        {"V1.2.3.4", {1, 2, 3, 4}},
        {"1.2", {1, 2, 0, 0}},
        {"v3.7", {3, 7, 0, 0}},
        {"10.20.30.40.50", {10, 20, 30, 40}},
        {"", {0, 0, 0, 0}},
        {"1.x.3", {1, 0, 3, 0}},
        {"1.123456789.2", {1, 1234567, 2, 0}},  // a part keeps 7 characters
    };
    // All four parts are compared at once, so a failure shows the whole version. Missing parts
    // become 0, a part that is not a number becomes 0, and parts past the fourth are dropped.
    for (const auto& c : cases) {
        const Version4 v = ParseVersion4(c.text);
        EXPECT_EQ(std::vector<int>({v.a, v.b, v.c, v.d}),
                  std::vector<int>({c.want.a, c.want.b, c.want.c, c.want.d}))
            << c.text;
    }
}

TEST(TextFunctions, BlanksPairsAndConversions) {
    std::string s = " \t name with\tinside \t ";
    // Only blanks and tabs at the two ends are removed, so the inner tab survives; a string of
    // blanks alone becomes empty.
    TrimBlanks(s);
    EXPECT_EQ(s, "name with\tinside");
    std::string blank = " \t ";
    TrimBlanks(blank);
    EXPECT_EQ(blank, "");

    uint8_t pairs[5] = {'B', 'A', 'D', 'C', 'E'};
    // Bytes are swapped two by two. With five bytes the last has no partner and stays put, so B A
    // D C E becomes A B C D E.
    SwapBytePairs(pairs, sizeof pairs);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pairs), 5), "ABCDE");

    wchar_t out[4];
    // The room of 4 holds three characters and the terminator, and the returned count includes the
    // terminator.
    EXPECT_EQ(AnsiToWide("h\xC3\xA9llo", out, 4), 4);  // cut to the room, terminated
    EXPECT_EQ(std::wstring(out), L"h\u00e9l");
    EXPECT_EQ(AnsiToWide(nullptr, out, 4), 0);
    EXPECT_EQ(AnsiToWideString("\xE4\xB8\xAD"), L"\u4e2d");
    EXPECT_EQ(WideToAnsiString(L"\u4e2d"), "\xE4\xB8\xAD");
}

TEST(IniFile, DottedNamesDefaultsAndStrictIntegers) {
    TestFolder folder;
    const fs::path file = folder.path() / "config.ini";
    WriteText(file, "[Config]\nDbglog=2\nName=drive one\nZero=0\n");
    IniFile ini;
    EXPECT_FALSE(ini.SetFile(folder.path() / "missing.ini"));
    ASSERT_TRUE(ini.SetFile(std::wstring(file.wstring())));
    // A failing SetFile after a good one returns false but keeps the earlier file.
    EXPECT_FALSE(ini.SetFile(folder.path() / "missing.ini"));
    EXPECT_EQ(ini.File(), file);  // the old path stays

    std::wstring value;
    EXPECT_TRUE(ini.GetString(L"Config.Name", L"x", value));
    EXPECT_EQ(value, L"drive one");
    // A missing key is not a failure: GetString returns true and hands back the default.
    EXPECT_TRUE(ini.GetString(L"config.missing", L"fallback", value));
    EXPECT_EQ(value, L"fallback");
    // A name needs a dot with a non-empty section before it and a non-empty key after it; each of
    // these breaks that rule.
    for (const wchar_t* bad : {L"", L"NoDot", L".Key", L"Section."}) {
        EXPECT_FALSE(ini.GetString(bad, L"", value)) << bad;
    }

    int n = -1;
    // In strict mode a missing key returns false with the default, and so does a stored 0.
    EXPECT_TRUE(ini.GetInt(L"Config.Dbglog", n, 0, true));
    EXPECT_EQ(n, 2);
    EXPECT_FALSE(ini.GetInt(L"Config.Missing", n, 0, true));  // the default came back
    EXPECT_EQ(n, 0);
    // In non-strict mode a missing key returns true with the default.
    EXPECT_TRUE(ini.GetInt(L"Config.Missing", n, 5, false));
    EXPECT_EQ(n, 5);
    EXPECT_FALSE(ini.GetInt(L"Config.Zero", n, 0, true));
}

TEST(ProgramFiles, FoldersOfTheRunningProgram) {
    ProgramFolder program;
    const std::wstring folder = GetModuleFolder();
    // The module folder ends in a slash, so file names are appended directly.
    EXPECT_EQ(folder, program.path().wstring() + L"/");
    EXPECT_EQ(GetLogsFolder(), folder + L"Logs/");
    EXPECT_EQ(ConfigIniPath(), program.path() / "Logs" / "config.ini");
    WriteText(program.path() / "a file", "x");
    // FileExists is true only for a file and DirectoryExists only for a folder; each is false for
    // the other kind and for a missing name.
    EXPECT_TRUE(FileExists(folder + L"a file"));
    EXPECT_FALSE(DirectoryExists(folder + L"a file"));
    EXPECT_TRUE(DirectoryExists(folder));
    EXPECT_FALSE(FileExists(folder));
    EXPECT_FALSE(FileExists(folder + L"none"));
}

TEST(VerMagent, SectionsKeysAndTheFirstLineAnywhere) {
    ProgramFolder program;
    EXPECT_EQ(VerMagentLookup(L"5236", L"3.7.J.C1"), L"");  // no file
    WriteText(program.path() / "verMagent.def",
              "[First]\n"
              "other=1\n"
              "[Second]\n"
              "; comment=no\n"
              "3.7.J.C1 = yes=really\n"
              "[Third]\n"
              "3.7.J.C1=later\n"
              "upper=x\n");
    // The value is everything after the first '=' with blanks trimmed, so "yes=really" keeps its
    // own '='. The line starting with ';' is skipped.
    EXPECT_EQ(VerMagentLookup(L"Second", L"3.7.J.C1"), L"yes=really");
    // Section names match regardless of case: "third" finds [Third].
    EXPECT_EQ(VerMagentLookup(L"third", L"3.7.J.C1"), L"later");
    EXPECT_EQ(VerMagentLookup(L"Second", L""), L"");
    // No section: the first line anywhere whose key is the key exactly.
    EXPECT_EQ(VerMagentLookup(L"", L"3.7.J.C1"), L"yes=really");
    EXPECT_EQ(VerMagentLookup(L"", L"upper"), L"x");
    // Keys match exactly, so UPPER misses the line "upper".
    EXPECT_EQ(VerMagentLookup(L"", L"UPPER"), L"");
    EXPECT_EQ(VerMagentLookup(L"", L"missing"), L"");
}

TEST(TraceFile, SilentAtLevelZeroAppendedUnderLogsOtherwise) {
    ProgramFolder program;
    const fs::path logs = program.path() / "Logs";
    EXPECT_EQ(TraceFileState().level, 0);
    // At level 0 nothing is written, the call returns 0, and not even the Logs folder is created.
    EXPECT_EQ(TraceFile("[rc]:DataRecover() start...\n"), 0);
    EXPECT_FALSE(fs::exists(logs));

    SetTraceFileLevel(2);
    SetTraceFileSizeLimit(30);
    EXPECT_GT(TraceFile("[rc]:rc blk=0x%X, au=0x%X\n", 5, 6), 0);
    EXPECT_GT(TraceFile("second line\n"), 0);
    // The limit is checked before a line is written. The first line is 24 bytes, under 30, so the
    // 12-byte second line still joins it, making 36.
    EXPECT_EQ(ReadText(logs / "trace_0.log"), "[rc]:rc blk=0x5, au=0x6\nsecond line\n");
    // A full file: the next lines go to the next one.
    EXPECT_GT(TraceFile("third\n"), 0);
    // trace_0.log now holds 36 bytes, past the limit of 30, so "third" opens trace_1.log.
    EXPECT_EQ(ReadText(logs / "trace_1.log"), "third\n");
    // Level and size limit are process-wide, so they are put back for the tests that follow.
    SetTraceFileLevel(0);
    SetTraceFileSizeLimit(64 << 20);
}

/*
 * Tests logging at two levels. logfmt builds a line, a folder and a day-file name from the values
 * it is given, and the writer appends such lines to one file per day under a root set by
 * setLogRoot. The LogWriter fixture moves that process-wide root to a fresh folder and back.
 * Writer tests check file modes, reopening after removal, and whole ordered lines from threads,
 * forked processes and LogLines batches. The LibraryInit tests run library start-up with a keys
 * file named by OUR_KEYS_FILE, then restore the program folder, current directory, locale and log
 * root.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/keys.h"
#include "platform/paths.h"
#include "testsupport/test_folder.h"
#include "utility/aes.h"
#include "utility/log.h"
#include "utility/src/internal.h"
#include "utility/src/log_format.h"

namespace fs = std::filesystem;
using namespace utility;

namespace {

// Fills only the calendar fields that logfmt reads. tm_year counts from 1900 and tm_mon from 0, so
// at(2024, 1, 5, ...) stores 124 and 0.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// A binary read returns the file's bytes as stored, multi-byte text included.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// getline drops each '\n', so text ending in a newline gives no empty last entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// How many write() calls this thread made so far. The address sanitizer
// makes some of its own (to a pipe, as it checks memory), so that the
// count is ours only without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWritesAreOurs = false;
#else
constexpr bool kWritesAreOurs = true;
#endif
// Reads the per-thread counter of write system calls from Linux's /proc. The file holds key-value
// pairs, read in turn until the key "syscw:" appears.
uint64_t writeCalls() {
    std::ifstream io("/proc/thread-self/io");
    for (std::string key; io >> key;) {
        uint64_t value = 0;
        io >> value;
        if (key == "syscw:") return value;
    }
    // If that key never appears, the test fails rather than passing on a count of zero.
    ADD_FAILURE() << "no write count in /proc/thread-self/io";
    return 0;
}

// Sends the log to a fresh folder and restores the root afterwards.
class LogWriter : public testing::Test {
  protected:
    void SetUp() override { setLogRoot(dir_.path().string()); }
    // The root is process-wide, so the next test must not inherit this test's folder.
    void TearDown() override { setLogRoot(platform::programFolder().string() + "/"); }

    // The day file of the current date (tests do not cross midnight in practice;
    // the file name is taken after writing).
    std::vector<fs::path> dayFiles(const fs::path& folder) {
        std::vector<fs::path> out;
        // A folder that is not made yet means no day file yet; returning early avoids an iterator
        // error.
        if (!fs::exists(folder)) return out;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.is_regular_file()) out.push_back(e.path());
        }
        return out;
    }

    // Built with the fixture, before SetUp reads its path.
    TestFolder dir_;
};

}  // namespace

TEST(LogFormat, LineLayout) {
    const std::tm t = at(2024, 1, 5, 9, 5, 3);
    // The hour has no leading zero, while minutes, seconds and the three-digit milliseconds do.
    // The level name sits in corner brackets, followed by function, line number and text with
    // single spaces between.
    EXPECT_EQ(logfmt::line(t, 42, LOG_INFO, "ApiRouter::cefQueryRequest", 100, "hello"),
              "20240105-9:05:03.042【信息】ApiRouter::cefQueryRequest 100 hello\n");
    struct Case {
        unsigned level;
        const char* name;
    };
    const Case cases[] = {{0, "跟踪"}, {1, "调试"}, {2, "信息"}, {3, "警告"},
                          {4, "错误"}, {5, "提醒"}, {6, "严重"}, {9, "9"}};
    // Levels 0 to 6 have names; any other level, 9 here, prints as its number.
    for (const auto& c : cases) {
        EXPECT_EQ(logfmt::line(at(2023, 12, 31, 23, 59, 59), 999, c.level, "f", 1, "x"),
                  std::string("20231231-23:59:59.999【") + c.name + "】f 1 x\n");
    }
    // A null function and a null text print as empty, which leaves the spaces on both sides of the
    // line number.
    EXPECT_EQ(logfmt::line(t, 0, LOG_ERROR, nullptr, 7, nullptr),
              "20240105-9:05:03.000【错误】 7 \n");
}

TEST(LogFormat, LongLineIsCutAndStaysALine) {
    const std::tm t = at(2024, 1, 5, 9, 5, 3);
    const std::string longText(5000, 'x');
    const std::string line = logfmt::line(t, 0, LOG_INFO, "f", 1, longText.c_str());
    // A line over the limit is cut to kMaxLine - 1 bytes and still ends in its newline.
    EXPECT_EQ(line.size(), logfmt::kMaxLine - 1);
    EXPECT_EQ(line.back(), '\n');
    // A cut never splits a character.
    std::string wide;
    while (wide.size() < 5000) wide += "中";
    // Zero, one or two leading 'a's move the limit to each possible position inside a three-byte
    // character. Each time, the kept body without its newline is a whole number of characters.
    for (int shift = 0; shift < 3; ++shift) {
        const std::string text = std::string(shift, 'a') + wide;
        const std::string cut = logfmt::line(t, 0, LOG_INFO, "f", 1, text.c_str());
        ASSERT_EQ(cut.back(), '\n');
        const std::string body = cut.substr(cut.find("1 ") + 2 + shift);
        EXPECT_EQ((body.size() - 1) % 3, 0u) << shift;
    }
}

// Where the cut starts: a line that just fits is kept whole, one with a byte
// more loses that byte. Numbers as printf writes them.
TEST(LogFormat, LineLengthsAtTheLimitAndNumbers) {
    const std::tm t = at(2024, 1, 5, 9, 5, 3);
    const std::string head = "20240105-9:05:03.000【信息】f 1 ";
    // The head has 36 bytes: 20 for the time, 3 for each corner bracket, 6 for the two-character
    // level name and 4 for "f 1 ". The text that just fits is then 4095 - 36 - 1 = 4058 bytes.
    const size_t fits = logfmt::kMaxLine - 1 - head.size() - 1;  // text + head + "\n" = 4095
    const std::string kept = logfmt::line(t, 0, LOG_INFO, "f", 1, std::string(fits, 'k').c_str());
    EXPECT_EQ(kept, head + std::string(fits, 'k') + "\n");
    // The one byte too many is taken from the text, never from the newline.
    const std::string cut =
        logfmt::line(t, 0, LOG_INFO, "f", 1, std::string(fits + 1, 'k').c_str());
    EXPECT_EQ(cut, head + std::string(fits, 'k') + "\n");

    // Year 987 prints as three digits with no padding, and the level 12345 and the line number -42
    // print as plain numbers.
    EXPECT_EQ(logfmt::line(at(987, 12, 1, 0, 0, 0), 7, 12345, "g", -42, "t"),
              "9871201-0:00:00.007【12345】g -42 t\n");
}

TEST(LogFormat, FoldersAndFileNames) {
    // The folder is the root as given plus "/log/", so a root ending in '/' yields a double slash.
    // A channel of 0 or more adds a subfolder of at least two digits; -1 adds none.
    EXPECT_EQ(logfmt::folder("/opt/app/", -1), "/opt/app//log/");
    EXPECT_EQ(logfmt::folder("/opt/app/", 7), "/opt/app//log/07/");
    EXPECT_EQ(logfmt::folder("/opt/app/", 123), "/opt/app//log/123/");
    // An empty root gives "/log/".
    EXPECT_EQ(logfmt::folder("", -1), "/log/");
    // The day file is "log_" plus the date as yyyymmdd plus ".txt".
    EXPECT_EQ(logfmt::fileName("/x/log/", at(2024, 1, 5, 0, 0, 0)), "/x/log/log_20240105.txt");
    EXPECT_EQ(logfmt::fileName("/x/log/", at(2024, 12, 25, 0, 0, 0)), "/x/log/log_20241225.txt");
}

TEST_F(LogWriter, AppendsLinesToTheDayFile) {
    // Channel -1 is the main log, written into the log folder itself.
    writeLogLine(-1, LOG_INFO, "Test::first", 10, "one");
    writeLogLine(-1, LOG_ERROR, "Test::second", 20, "two 中文");
    const auto files = dayFiles(dir_.path() / "log");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(log_\d{8}\.txt)")));
    const auto got = lines(readAll(files[0]));
    ASSERT_EQ(got.size(), 2u);
    const std::regex shape(R"(\d{8}-\d{1,2}:\d{2}:\d{2}\.\d{3}【(信息|错误)】Test::\w+ \d+ .*)");
    EXPECT_TRUE(std::regex_match(got[0], shape)) << got[0];
    EXPECT_NE(got[0].find("【信息】Test::first 10 one"), std::string::npos);
    EXPECT_NE(got[1].find("【错误】Test::second 20 two 中文"), std::string::npos);
}

// A debug line still opens, and so creates, the day file, but its text is left out. Trace, the
// level below it, is written.
TEST_F(LogWriter, DebugLinesCreateTheFileButWriteNothing) {
    writeLogLine(-1, LOG_DEBUG, "f", 1, "not in the file");
    const auto files = dayFiles(dir_.path() / "log");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::file_size(files[0]), 0u);
    writeLogLine(-1, LOG_TRACE, "f", 2, "trace is written");
    EXPECT_NE(readAll(files[0]).find("【跟踪】f 2 trace is written"), std::string::npos);
}

TEST_F(LogWriter, ChannelsGetTheirOwnFolder) {
    // Channel 7 goes to log/07, and its lines stay out of the main day file.
    writeLogLine(7, LOG_INFO, "f", 1, "seven");
    writeLogLine(-1, LOG_INFO, "f", 1, "main");
    const auto seven = dayFiles(dir_.path() / "log" / "07");
    ASSERT_EQ(seven.size(), 1u);
    EXPECT_NE(readAll(seven[0]).find("seven"), std::string::npos);
    const auto main = dayFiles(dir_.path() / "log");
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(readAll(main[0]).find("seven"), std::string::npos);
}

TEST_F(LogWriter, MissingParentsAreCreated) {
    // The parents a and b do not exist yet; the first line makes them.
    setLogRoot((dir_.path() / "a" / "b").string());
    writeLogLine(-1, LOG_WARNING, "f", 1, "deep");
    EXPECT_EQ(dayFiles(dir_.path() / "a" / "b" / "log").size(), 1u);
}

TEST_F(LogWriter, FilesAndFoldersAreTheUsersAlone) {
    // Masking keeps only the permission bits, leaving out any special bits.
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    const fs::perms file = fs::perms::owner_read | fs::perms::owner_write;
    writeLogLine(3, LOG_INFO, "f", 1, "new");
    const auto channel = dayFiles(dir_.path() / "log" / "03");
    ASSERT_EQ(channel.size(), 1u);
    EXPECT_EQ(mode(channel[0]), file);
    // Files get owner read and write only, and folders get owner-only access, 0600 and 0700.
    EXPECT_EQ(mode(dir_.path() / "log" / "03"), fs::perms::owner_all);
    EXPECT_EQ(mode(dir_.path() / "log"), fs::perms::owner_all);

    // What an older build left open to others is narrowed at the next line.
    const fs::path old = dir_.path() / "old";
    fs::create_directories(old / "log");
    // The log folder is made readable by group and others beforehand. After the next line both the
    // folder and the file are back to owner-only, and earlier lines are kept.
    fs::permissions(old / "log", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    setLogRoot(old.string());
    writeLogLine(-1, LOG_INFO, "f", 1, "first");
    const auto files = dayFiles(old / "log");
    ASSERT_EQ(files.size(), 1u);
    // The file is widened after it was made, so the check below shows the writer narrows it again
    // when it writes a later line, not only on creation.
    fs::permissions(files[0], fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);
    writeLogLine(-1, LOG_INFO, "f", 2, "second");
    EXPECT_EQ(mode(files[0]), file);
    EXPECT_EQ(mode(old / "log"), fs::perms::owner_all);
    EXPECT_EQ(lines(readAll(files[0])).size(), 2u);
}

// The day file is held open across lines, but a removed file is neither
// written into nor kept open: the next line makes a new one, 0600. (Renamed
// files: AppendingFile's tests.)
TEST_F(LogWriter, OneOpenDayFileThatFollowsRemoval) {
    const fs::path folder = dir_.path() / "log";
    writeLogLine(-1, LOG_INFO, "f", 1, "one");
    writeLogLine(-1, LOG_INFO, "f", 2, "two");
    const auto files = dayFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    const fs::path day = files[0];
    // A count of one after two lines shows the day file held open across them.
    EXPECT_EQ(openDescriptorsUnder(folder), 1);
    EXPECT_EQ(lines(readAll(day)).size(), 2u);

    // After removal the next line must not land in the unlinked file. The count staying at one
    // shows the old descriptor was given up for the new file.
    fs::remove(day);
    writeLogLine(-1, LOG_INFO, "f", 3, "after removal");
    ASSERT_TRUE(fs::exists(day));
    EXPECT_EQ(lines(readAll(day)).size(), 1u);
    EXPECT_NE(readAll(day).find("after removal"), std::string::npos);
    EXPECT_EQ(fs::status(day).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(openDescriptorsUnder(folder), 1);

    // A removed folder is made again, as private as before.
    fs::remove_all(folder);
    // With the whole folder gone, the next line makes it again with mode 0700 and leaves a single
    // open file.
    writeLogLine(-1, LOG_INFO, "f", 5, "after the folder went");
    ASSERT_EQ(dayFiles(folder).size(), 1u);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all);
    EXPECT_EQ(openDescriptorsUnder(folder), 1);
}

TEST_F(LogWriter, UnwritableFolderIsASilentNoOp) {
    // The "log" folder cannot be made where a file stands.
    std::ofstream(dir_.path() / "log") << "a file";
    // Nothing is reported and nothing is thrown, and the file standing where the folder should be
    // is left unchanged.
    writeLogLine(-1, LOG_ERROR, "f", 1, "lost");
    EXPECT_EQ(readAll(dir_.path() / "log"), "a file");
}

TEST_F(LogWriter, TwoProcessesAppendWholeLines) {
    constexpr int kLines = 400;
    // Long lines make torn writes visible if a writer ever split one.
    const std::string payload(1500, 'p');
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        // Each child writes its lines and leaves through _exit, so it runs none of the atexit
        // handlers or destructors it copied from the parent.
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            for (int i = 0; i < kLines; ++i) {
                const std::string text =
                    "child" + std::to_string(c) + " " + std::to_string(i) + " " + payload + " end";
                writeLogLine(-1, LOG_INFO, "Child::run", i, text.c_str());
            }
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto files = dayFiles(dir_.path() / "log");
    ASSERT_EQ(files.size(), 1u);
    const auto got = lines(readAll(files[0]));
    // Exactly 800 lines: a torn write would split or merge lines, changing the count or failing
    // the pattern below.
    ASSERT_EQ(got.size(), 2u * kLines);
    const std::regex shape(
        R"(\d{8}-\d{1,2}:\d{2}:\d{2}\.\d{3}【信息】Child::run (\d+) child([01]) (\d+) p{1500} end)");
    int seen[2] = {0, 0};
    int next[2] = {0, 0};
    for (const auto& l : got) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, shape)) << l.substr(0, 80);
        const int c = std::stoi(m[2]);
        EXPECT_EQ(std::stoi(m[3]), next[c]);  // each writer's lines in its own order
        next[c] = std::stoi(m[3]) + 1;
        ++seen[c];
    }
    EXPECT_EQ(seen[0], kLines);
    EXPECT_EQ(seen[1], kLines);
}

TEST_F(LogWriter, ManyThreadsOneFile) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                // Each thread writes its own letter, 'a' to 'd', so a line mixed from two threads
                // fails the check below that its last 300 bytes are all one letter.
                writeLogLine(-1, LOG_NOTICE, "T", t, std::string(300, 'a' + t).c_str());
            }
        });
    }
    for (auto& t : threads) t.join();
    const auto got = lines(readAll(dayFiles(dir_.path() / "log").at(0)));
    ASSERT_EQ(got.size(), 400u);
    for (const auto& l : got) {
        const char c = l.back();
        EXPECT_EQ(l.substr(l.size() - 300), std::string(300, c));
    }
}

// Lines written together reach the file at write() or at the end of their
// object, in the order added, a debug line left out; and they stay together
// beside another process's lines.
TEST_F(LogWriter, LinesWrittenTogether) {
    const fs::path folder = dir_.path() / "log";
    {
        LogLines batch;
        batch.add(LOG_TRACE, "Batch::one", 1, "first");
        batch.add(LOG_DEBUG, "Batch::one", 2, "not in the file");
        batch.add(LOG_INFO, "Batch::one", 3, "second");
        // Adding lines writes nothing, so the day file does not exist yet.
        EXPECT_TRUE(dayFiles(folder).empty());
        const uint64_t before = writeCalls();
        batch.write();
        // All three kept lines go out in one write() call, so no other process's write can fall
        // between them. The count is checked only when the sanitizer adds no writes of its own.
        if (kWritesAreOurs) {
            EXPECT_EQ(writeCalls() - before, 1u);
        }
        ASSERT_EQ(dayFiles(folder).size(), 1u);
        // With nothing pending, a second write does nothing. A line added after write waits for
        // the next write or for the destructor.
        batch.write();  // nothing more
        batch.add(LOG_ERROR, "Batch::two", 4, "third");
        EXPECT_EQ(lines(readAll(dayFiles(folder)[0])).size(), 2u);
    }
    // The destructor flushed the third line when the block ended.
    const auto got = lines(readAll(dayFiles(folder).at(0)));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find("【跟踪】Batch::one 1 first"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find("【信息】Batch::one 3 second"), std::string::npos) << got[1];
    EXPECT_NE(got[2].find("【错误】Batch::two 4 third"), std::string::npos) << got[2];

    // Only a debug line: the day's file is made, empty.
    TestFolder other;
    setLogRoot(other.path().string());
    // The temporary batch writes at the end of the full expression. Channel 7 puts its file in
    // log/07, empty because the only line is a debug line.
    LogLines(7).add(LOG_DEBUG, "f", 1, "shown only");
    const auto made = dayFiles(other.path() / "log" / "07");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(fs::file_size(made[0]), 0u);
}

TEST_F(LogWriter, LinesWrittenTogetherStayTogether) {
    constexpr int kBatches = 300;
    const std::string payload(1500, 'p');
    // Both start at once, so that their writes overlap.
    int start[2];
    // Each child blocks on reading one byte, and the parent sends two, so both begin writing at
    // about the same moment.
    ASSERT_EQ(pipe(start), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            char go = 0;
            if (read(start[0], &go, 1) != 1) _exit(2);
            for (int i = 0; i < kBatches; ++i) {
                // Each batch is written by its destructor at the end of the loop body, three lines
                // at a time.
                LogLines batch;
                for (int part = 0; part < 3; ++part) {
                    const std::string text = "child" + std::to_string(c) + " " + std::to_string(i) +
                                             " " + payload + " end";
                    batch.add(LOG_INFO, "Child::run", part, text.c_str());
                }
            }
            _exit(0);
        }
    }
    ASSERT_EQ(write(start[1], "gg", 2), 2);
    // The parent closes both ends; the children hold their own copies.
    close(start[0]);
    close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto got = lines(readAll(dayFiles(dir_.path() / "log").at(0)));
    ASSERT_EQ(got.size(), 2u * 3 * kBatches);
    const std::regex shape(
        R"(\d{8}-\d{1,2}:\d{2}:\d{2}\.\d{3}【信息】Child::run ([012]) child([01]) (\d+) p{1500} end)");
    // Lines are taken in threes. Each triple must hold parts 0, 1 and 2 with the same child and
    // batch number, so no other batch fell between them.
    for (size_t at = 0; at < got.size(); at += 3) {
        std::smatch first;
        ASSERT_TRUE(std::regex_match(got[at], first, shape)) << got[at].substr(0, 80);
        for (size_t part = 0; part < 3; ++part) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(got[at + part], m, shape)) << at + part;
            EXPECT_EQ(std::stoul(m[1]), part) << at + part;
            EXPECT_EQ(m[2], first[2]) << at + part;
            EXPECT_EQ(m[3], first[3]) << at + part;
        }
    }
}

TEST(LibraryInit, FillsStateAndCanRunAgain) {
    TestFolder dir;
    // The keys file is pointed at a path in the test folder where no file is made.
    ScopedEnv keys("OUR_KEYS_FILE", (dir.path() / "keys.ini").string());
    const fs::path cwd = fs::current_path();
    // Set before start-up, which takes the app folder, the current directory and the default log
    // root from it.
    platform::setProgramFolder(dir.path());

    testing::internal::CaptureStdout();
    initUtilityLibrary();
    const std::string printed = testing::internal::GetCapturedStdout();
    // The first start builds the cipher and announces it on stdout.
    EXPECT_EQ(printed, "开始初始化AES\n");
    EXPECT_EQ(getAppDir(), dir.path().string() + "/");
    // The name comes from the test executable's file name.
    EXPECT_EQ(getAppName(), "utility_unit_tests");
    // Start-up also moves the current directory into the program folder.
    EXPECT_EQ(fs::current_path(), dir.path());
    const std::string one = "x";
    // One byte encrypts to one 16-byte block, which shows a cipher exists even with no keys file
    // present.
    EXPECT_EQ(aesEncryptBytes(reinterpret_cast<const unsigned char*>(one.data()), 1).size(), 16u);

    // The log goes under the program folder until setLogRoot says otherwise,
    // and back there after the next start-up.
    writeLogLine(-1, LOG_INFO, "f", 1, "a");
    EXPECT_TRUE(fs::is_directory(dir.path() / "log"));
    TestFolder other;
    setLogRoot(other.path().string());
    writeLogLine(-1, LOG_INFO, "f", 1, "b");
    EXPECT_TRUE(fs::is_directory(other.path() / "log"));

    testing::internal::CaptureStdout();
    initUtilityLibrary();  // the cipher stays: nothing announced
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    fs::remove_all(dir.path() / "log");
    // A second start puts the log root back under the program folder, overriding the earlier
    // setLogRoot.
    writeLogLine(-1, LOG_INFO, "f", 1, "c");
    EXPECT_TRUE(fs::is_directory(dir.path() / "log"));

    // The cipher, program folder, current directory and locale are all process-wide, so each is
    // reset for later tests.
    destroyGlobalAes();
    platform::setProgramFolder({});
    fs::current_path(cwd);
    std::setlocale(LC_ALL, "C");
}

// A keys file that is ignored says why in the log as well, also when it
// was looked at before the log was there.
TEST(LibraryInit, WhyAKeysFileIsIgnoredGoesIntoTheLog) {
    TestFolder dir;
    const fs::path fifo = dir.path() / "keys.ini";
    // A FIFO stands where the keys file is expected, and the keys code declines to use it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ScopedEnv keys("OUR_KEYS_FILE", fifo.string());
    const fs::path cwd = fs::current_path();
    platform::setProgramFolder(dir.path());
    // With no sink set, the notice goes to stderr, which is captured below.
    platform::keys::setNoticeSink(nullptr);

    testing::internal::CaptureStderr();
    // This first lookup comes before any log exists; its notice must still reach the log once
    // start-up makes one.
    EXPECT_FALSE(platform::keys::text(platform::keys::kBridgeTextKey));  // before the log
    testing::internal::CaptureStdout();
    initUtilityLibrary();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(platform::keys::text(platform::keys::kBridgeTextKey));  // said once only
    const std::string said = testing::internal::GetCapturedStderr();
    // One stderr line across both lookups: the reason is given once.
    EXPECT_EQ(lines(said).size(), 1u) << said;

    std::string logged;
    for (const auto& e : fs::directory_iterator(dir.path() / "log")) logged += readAll(e.path());
    // The log holds exactly one line, the notice kept from before the log existed.
    ASSERT_EQ(lines(logged).size(), 1u) << logged;
    EXPECT_NE(logged.find("WARNING: the keys file " + fifo.string() + " is a FIFO"),
              std::string::npos)
        << logged;

    platform::keys::setNoticeSink(nullptr);
    platform::setProgramFolder({});
    setLogRoot(platform::programFolder().string() + "/");
    fs::current_path(cwd);
    std::setlocale(LC_ALL, "C");
}

// A key of the cipher that is no key is said at start in the log as well,
// by its name alone.
TEST(LibraryInit, AMalformedCipherKeyIsSaidInTheLog) {
    TestFolder dir;
    const fs::path file = dir.path() / "keys.ini";
    // The key's value is not 32 hex digits, so start-up leaves the cipher unset and warns.
    std::ofstream(file) << "[keys]\nUtilityAesKey=0011223344556677zz\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ScopedEnv keys("OUR_KEYS_FILE", file.string());
    const fs::path cwd = fs::current_path();
    platform::setProgramFolder(dir.path());
    platform::keys::setNoticeSink(nullptr);
    // Start-up keeps a cipher it already has, so any cipher left by an earlier test is dropped
    // first.
    destroyGlobalAes();

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    initUtilityLibrary();
    testing::internal::GetCapturedStdout();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line = "WARNING: the keys file " + file.string() +
                             " has a UtilityAesKey that is not 32 hex digits; the utility "
                             "library's AES functions give nothing.";
    EXPECT_EQ(said, line + "\n");
    std::string logged;
    for (const auto& e : fs::directory_iterator(dir.path() / "log")) logged += readAll(e.path());
    ASSERT_EQ(lines(logged).size(), 1u) << logged;
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
    // The log names the key but never holds its value.
    EXPECT_EQ(logged.find("0011223344556677zz"), std::string::npos);

    destroyGlobalAes();
    platform::keys::setNoticeSink(nullptr);
    platform::setProgramFolder({});
    setLogRoot(platform::programFolder().string() + "/");
    fs::current_path(cwd);
    std::setlocale(LC_ALL, "C");
}

// The router and the plugin start the library too. After the program's
// start-up theirs leaves the process as the program has it: its log root,
// current directory, locale and keys notices, also where it changed them.
TEST(LibraryInit, ALibraryStartAfterTheProgramsChangesNothing) {
    TestFolder dir;
    ScopedEnv keys("OUR_KEYS_FILE", (dir.path() / "keys.ini").string());
    // Start-up takes the locale from the environment, so C.UTF-8 is in force after it.
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    const fs::path cwd = fs::current_path();
    platform::setProgramFolder(dir.path());
    testing::internal::CaptureStdout();
    initUtilityLibrary();
    testing::internal::GetCapturedStdout();
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");

    TestFolder other;
    setLogRoot(other.path().string());
    fs::current_path(other.path());
    // The program now changes the root, the directory and the locale and sets its own sink; the
    // once-only start below must leave each as it is.
    std::setlocale(LC_ALL, "C");
    // Static, so the lambda can reach it without a capture.
    static std::vector<std::string> noticed;
    platform::keys::setNoticeSink([](const std::string& line) { noticed.push_back(line); });

    // After initUtilityLibrary has run, this call changes nothing, as the checks below show.
    initUtilityLibraryOnce();
    EXPECT_EQ(fs::current_path(), other.path());
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    EXPECT_EQ(getAppDir(), dir.path().string() + "/");
    writeLogLine(-1, LOG_INFO, "f", 1, "after the router's start");
    const auto logged = [](const fs::path& root) {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(root / "log", ec)) {
            if (e.is_regular_file()) all += readAll(e.path());
        }
        return all;
    };
    EXPECT_NE(logged(other.path()).find("after the router's start"), std::string::npos);
    EXPECT_EQ(logged(dir.path()).find("after the router's start"), std::string::npos);

    // A keys file ignored from now on is told to the sink the program chose.
    const fs::path fifo = other.path() / "keys.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ScopedEnv fifoKeys("OUR_KEYS_FILE", fifo.string());
    testing::internal::CaptureStderr();
    // The notice for a newly ignored keys file goes to the program's sink and not into the log.
    EXPECT_FALSE(platform::keys::text(platform::keys::kBridgeTextKey));
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(noticed.empty());
    EXPECT_NE(noticed.back().find(fifo.string()), std::string::npos) << noticed.back();
    EXPECT_EQ(logged(other.path()).find(fifo.string()), std::string::npos);

    platform::keys::setNoticeSink(nullptr);
    platform::setProgramFolder({});
    setLogRoot(platform::programFolder().string() + "/");
    fs::current_path(cwd);
    std::setlocale(LC_ALL, "C");
}

// In a host that set nothing up (a test, a plain Qt program loading the
// plugin), the first library start sets up as the program's would, and the
// next one changes nothing. The scene runs in a process of its own, in which
// nothing has started the library yet; it says what it found on its error
// stream.
TEST(LibraryInit, TheFirstLibraryStartSetsUpAsTheProgramsWould) {
    // The threadsafe style runs the scene in a freshly started copy of the test program, where
    // nothing has started the library yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string found;
            const auto note = [&found](const char* what, bool holds) {
                // Each check adds a "yes" or "NO" to the report that the parent matches on stderr.
                found += std::string(what) + (holds ? " yes, " : " NO, ");
            };
            {
                TestFolder dir;
                TestFolder other;
                ScopedEnv keys("OUR_KEYS_FILE", (dir.path() / "keys.ini").string());
                ScopedEnv locale("LC_ALL", "C.UTF-8");
                platform::setProgramFolder(dir.path());
                testing::internal::CaptureStdout();
                initUtilityLibraryOnce();
                note("cipher", testing::internal::GetCapturedStdout() == "开始初始化AES\n");
                note("folder", getAppDir() == dir.path().string() + "/");
                note("current", fs::current_path() == dir.path());
                note("locale", std::string(std::setlocale(LC_ALL, nullptr)) == "C.UTF-8");
                writeLogLine(-1, LOG_INFO, "f", 1, "first");
                note("log", fs::is_directory(dir.path() / "log"));

                setLogRoot(other.path().string());
                fs::current_path(other.path());
                std::setlocale(LC_ALL, "C");
                testing::internal::CaptureStdout();
                initUtilityLibraryOnce();
                note("then nothing", testing::internal::GetCapturedStdout().empty() &&
                                         fs::current_path() == other.path() &&
                                         std::string(std::setlocale(LC_ALL, nullptr)) == "C");
                writeLogLine(-1, LOG_INFO, "f", 1, "second");
                note("log kept", fs::is_directory(other.path() / "log"));
            }
            std::fputs(found.c_str(), stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        testing::HasSubstr("cipher yes, folder yes, current yes, locale yes, log yes, "
                           "then nothing yes, log kept yes, "));
}

// Everything from the first '.' is cut, so "a.b.c" gives "a" and a name without a dot stays whole.
TEST(LibraryInit, ProgramNames) {
    struct Case {
        const char *file, *name;
    };
    const Case cases[] = {
        {"update.exe", "update"}, {"Belkara_Quindle_ZUZU", "Belkara_Quindle_ZUZU"},
        {"update", "update"},     {"abc", "abc"},
        {"a.b.c", "a"},           {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(internal::programNameOf(c.file), c.name) << c.file;
}

// The remembered backup pairs and their file: what old files read as, the ids
// new pairs get, fields that hold the separator, and whole-file writes.
#include "backup/backup_folder_list.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>

#include "backup/list_file_fields.h"
#include "platform/atomic_file.h"
#include "plugin_fixture.h"
#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;

// Parses the store's JSON for one serial into an array. Text that is not a JSON array comes back
// as an empty array, so a malformed answer shows up as a size mismatch rather than a crash.
QJsonArray history(BackupFolderList& store, const std::string& sn) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(store.getListJson(sn))).array();
}

class BackupFolderListTest : public ::testing::Test {
  protected:
    // The Config folder is not created here; it appears only through writeFile or a save.
    // TheFileIsWrittenWholeWithItsFolder depends on it starting out absent.
    fs::path file() const { return folder_.path() / "Config" / "BackupFoldList.txt"; }
    void writeFile(const std::string& content) {
        fs::create_directories(file().parent_path());
        // Binary mode keeps "\r\n" exactly as given. Each call truncates, so a loop that calls
        // this again replaces the earlier contents.
        std::ofstream(file(), std::ios::binary) << content;
    }

  private:
    TestFolder folder_;
};

TEST_F(BackupFolderListTest, GoodLinesAreReadDamagedOnesKeptAsideAndReportedOnce) {
    const std::string damaged =
        "5,C:\\a,b,E:\\x,0,SN1\n"  // a comma in an unescaped path: the status is no number
        "7,,,,\n"                  // an id and four empty fields
        "9,/a,/b,2\n"              // four fields
        "x,/c,/d,0,SNX\n"          // an id that is no number
        "12x,/c,/d,0,SNX\n"        //
        "-1,/neg,/t,-1,SN\n"       // ids from 1 up only
        "0,/zero,/t,0,SN\n"        //
        "99999999999,/big,/t,0,SN\n"
        "8, 3,/t,0 ,SN\n";  // a status with a blank
    // The "\r\n" ending must not end up inside the serial: SN0001 has to match without a trailing
    // "\r". The save later writes that line back with "\n" only.
    writeFile(
        "4,/first,/t,0,SN\n"  // the same id twice: the second wins
        "4,/second,/t,100101,SN\n"
        "3,D:\\Photos,E:\\Backup,0,SN0001\r\n"
        "2147483647,/last,/t,-1,SN\n" +
        damaged);
    // Captures only log lines written while it exists, so it must be created before load().
    plugintest::CapturedLog log;
    BackupFolderList store(file());
    store.load();

    const struct {
        const char* sn;
        const char* json;
    } cases[] = {
        {"SN",
         R"([{"ID":4,"errMsg":"user stop","source":"/second","status":100101,"target":"/t"},)"
         R"({"ID":2147483647,"errMsg":"not start","source":"/last","status":-1,"target":"/t"}])"},
        {"SN0001", R"([{"ID":3,"errMsg":"backup success","source":"D:\\Photos","status":0,)"
                   R"("target":"E:\\Backup"}])"},
        {"0", "[]"},
        {"", "[]"},
        {"SNX", "[]"},
    };
    // Within a serial, pairs come out in ascending id order. "SNX" appears only on damaged lines,
    // and no good line has serial "0" or an empty serial, so all three give "[]".
    for (const auto& c : cases) EXPECT_EQ(store.getListJson(c.sn), c.json) << c.sn;
    // One line names them all.
    std::vector<std::string> warnings;
    for (const std::string& line : log.lines()) {
        if (line.find("damaged lines") != std::string::npos) warnings.push_back(line);
    }
    // Exactly one warning is allowed; one warning per damaged line would fail this check.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("9 damaged lines not used"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(": 5, 6, 7, 8, 9, 10, 11, 12, 13"), std::string::npos)
        << warnings[0];

    // Nothing is lost: the damaged lines stay, after the pairs, as they were.
    ASSERT_TRUE(store.save());
    // Good pairs are written back sorted by id (3, 4, 2147483647) with "\n" endings. The first
    // line with id 4 is gone, and the damaged lines follow byte for byte.
    EXPECT_EQ(platform::readFile(file()).value,
              "3,D:\\Photos,E:\\Backup,0,SN0001\n4,/second,/t,100101,SN\n"
              "2147483647,/last,/t,-1,SN\n" +
                  damaged);
}

// With 2147483647 taken, "largest plus one" would overflow. New ids instead fill the gaps: 1 and 3
// are taken, so the first gets 2, then 4, and the batch gets 5 and 6. Ids are shared across
// serials, so OTHER does not start again at 1.
TEST_F(BackupFolderListTest, AnIdAtTheTopOfTheRangeBlocksNoNewPair) {
    writeFile("2147483647,/x,/y,0,S\n1,/a,/b,0,S\n3,/c,/d,0,OTHER\n");
    BackupFolderList store(file());
    store.load();
    EXPECT_EQ(store.addItem("SN", "/p", "/q", -1), 2);
    EXPECT_EQ(store.addItem("SN", "/p2", "/q", -1), 4);
    EXPECT_EQ(store.addItems("OTHER", {{"/r", "/q", -1}, {"/s", "/q", -1}}),
              (std::vector<int>{5, 6}));
}

TEST_F(BackupFolderListTest, AMissingOrUnreadableFileIsAnEmptyList) {
    // Loading a file that does not exist must leave the store empty, not fail.
    BackupFolderList missing(file());
    missing.load();
    EXPECT_EQ(missing.getListJson(""), "[]");
    // A directory at the file's path cannot be read as a file, yet load still yields an empty
    // list.
    fs::create_directories(file());  // a folder where the file belongs
    BackupFolderList folder(file());
    folder.load();
    EXPECT_EQ(folder.getListJson(""), "[]");
}

// A list that is there but cannot be read (here larger than the store reads)
// holds pairs this process never saw: saving over it would lose them.
TEST_F(BackupFolderListTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    // 17u << 20 is 17,825,792 bytes. The resize pads the 13-byte line with zero bytes until the
    // store will not read the file.
    writeFile("1,/a,/b,0,SN\n");
    fs::resize_file(file(), 17u << 20);
    BackupFolderList store(file());
    store.load();
    // The failed load left the store empty, so id 1 is handed out again even though the file holds
    // id 1.
    EXPECT_EQ(store.addItem("SN", "/c", "/d", -1), std::optional<int>(1));
    EXPECT_FALSE(store.save());
    EXPECT_EQ(fs::file_size(file()), 17u << 20);
    // The original first line must still be intact, proving the file was left alone and not merely
    // kept at the same size.
    std::string start(13, '\0');
    std::ifstream(file(), std::ios::binary).read(start.data(), 13);
    EXPECT_EQ(start, "1,/a,/b,0,SN\n");
}

TEST_F(BackupFolderListTest, IdsOfPairs) {
    const struct {
        const char* what;
        const char* file;
        int id;
    } cases[] = {
        {"an empty list", "", 1},
        {"after the largest id", "2,/x,/y,0,S\n9,/u,/v,0,S\n", 10},
        {"only damaged lines", "-5,/x,/y,0,S\n0,/x,/y,0,S\n", 1},
        {"the same folders keep their id", "2,/src,/dst,0,OTHER\n9,/u,/v,0,S\n", 2},
        {"a line with id -1 is none", "-1,/src,/dst,0,S\n", 1},
    };
    for (const auto& c : cases) {
        // Each case rewrites the same file and loads a fresh store, so cases do not see one
        // another's pairs.
        writeFile(c.file);
        BackupFolderList store(file());
        store.load();
        // Lines with id -5, 0 or -1 count for nothing, so 1 is free. A pair with the same folders
        // under OTHER is taken over with its id 2.
        EXPECT_EQ(store.addItem("SN", "/src", "/dst", 300113), c.id) << c.what;
        const QJsonArray list = history(store, "SN");
        ASSERT_FALSE(list.isEmpty()) << c.what;
        bool found = false;
        for (const auto& v : list) {
            const QJsonObject o = v.toObject();
            if (o["ID"].toInt() != c.id) continue;
            found = true;
            EXPECT_EQ(o["status"].toInt(), 300113) << c.what;  // status and serial replaced
            // 300113 has no text of its own, so the message falls back to "unknown status".
            EXPECT_EQ(o["errMsg"].toString(), "unknown status") << c.what;
        }
        EXPECT_TRUE(found) << c.what;
    }
}

// Stored fields escape ',' as %2C, '\n' as %0A, '\r' as %0D and '%' as %25. For example, "SN,1 %25
// 100%" becomes "SN%2C1 %2525 100%25", while blanks are kept.
TEST_F(BackupFolderListTest, FieldsWithTheSeparatorLineBreaksOrBlanksReadBackAsWritten) {
    const std::string source = "/home/me/Photos, 2023";
    const std::string target = "/media/a\nb\rc";
    const std::string sn = "SN,1 %25 100%";
    {
        // There is no load() here and the file does not exist yet, so the store starts empty and
        // the ids begin at 1.
        BackupFolderList store(file());
        ASSERT_EQ(store.addItem(sn, source, target, 0), 1);
        ASSERT_EQ(store.addItem(sn, "/home/me/My Photos", "/media/x", -1), 2);
        ASSERT_TRUE(store.save());
    }
    const std::string content = platform::readFile(file()).value;
    // Two '\n' characters mean exactly two records. The line breaks inside the target must not
    // have split a record.
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2) << content;
    EXPECT_EQ(content.find('\r'), std::string::npos) << content;
    EXPECT_EQ(content.substr(0, content.find('\n') + 1),
              "1,/home/me/Photos%2C 2023,/media/a%0Ab%0Dc,0,SN%2C1 %2525 100%25\n");

    // A fresh store decodes the fields, so reading back must give the original strings, in id
    // order.
    BackupFolderList again(file());
    again.load();
    const QJsonArray list = history(again, sn);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject()["source"].toString().toStdString(), source);
    EXPECT_EQ(list[0].toObject()["target"].toString().toStdString(), target);
    EXPECT_EQ(list[1].toObject()["source"].toString().toStdString(), "/home/me/My Photos");
}

// Only the upper-case %2C, %0A, %0D and %25 are decoded. A lower-case "%2c", a lone "%" or "%2"
// stay as they are.
TEST(ListFileFields, OnlyTheFourSequencesAreDecoded) {
    const struct {
        const char* stored;
        const char* field;
    } cases[] = {
        {"/data/50% off", "/data/50% off"},
        {"/data/%2c", "/data/%2c"},  // lower case: written by hand, kept
        {"/a%2C%0A%0D%25b", "/a,\n\r%b"},
        {"%", "%"},
        {"%2", "%2"},
        {"D:\\Photos", "D:\\Photos"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unescapeListField(c.stored), c.field) << c.stored;
    }
    // Escaping and then unescaping must give back every field, including "%25" and non-ASCII
    // bytes. The escaped form must contain no ',', '\r' or '\n'.
    for (const char* field : {"", "plain", "a,b", "%25", "x\r\ny", "ü,%"}) {
        EXPECT_EQ(unescapeListField(escapeListField(field)), field) << field;
        EXPECT_EQ(escapeListField(field).find_first_of(",\r\n"), std::string::npos) << field;
    }
}

TEST_F(BackupFolderListTest, TheFileIsWrittenWholeWithItsFolder) {
    BackupFolderList store(file());
    // save() must create the missing Config folder itself.
    ASSERT_FALSE(fs::exists(file().parent_path()));
    ASSERT_EQ(store.addItem("SN", "/a", "/b", -1), 1);
    ASSERT_EQ(store.addItem("SN", "/c", "/d", 0), 2);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(platform::readFile(file()).value, "1,/a,/b,-1,SN\n2,/c,/d,0,SN\n");
    // Nothing beside it: no temporary file left.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(BackupFolderListTest, ChangesNotYetSavedAreSavedAtTheEnd) {
    {
        BackupFolderList store(file());
        // addItem alone does not write; the file appears only when the store is destroyed.
        store.addItem("SN", "/a", "/b", -1);
        EXPECT_FALSE(fs::exists(file()));
    }
    EXPECT_EQ(platform::readFile(file()).value, "1,/a,/b,-1,SN\n");
    // A store that changed nothing does not write.
    fs::remove(file());
    { BackupFolderList store(file()); }
    EXPECT_FALSE(fs::exists(file()));
}

// /s0 through /s29 receive ids 1 to 30, so re-adding /s3 returns 4. OTHER's first pair gets 31
// because ids are shared across serials.
TEST_F(BackupFolderListTest, ADriveKeepsAtMostThirtyPairs) {
    BackupFolderList store(file());
    std::vector<BackupPair> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back({"/s" + std::to_string(i), "/t", -1});
    ASSERT_TRUE(store.addItems("SN", thirty));
    EXPECT_FALSE(store.addItem("SN", "/one-more", "/t", -1));
    EXPECT_EQ(history(store, "SN").size(), 30);
    // A pair it has already is written again; another drive is not affected.
    EXPECT_EQ(store.addItem("SN", "/s3", "/t", 0), 4);
    EXPECT_EQ(store.addItem("OTHER", "/one-more", "/t", -1), 31);
    // A batch that would cross the limit writes none of its pairs.
    std::vector<BackupPair> many;
    for (int i = 0; i < 30; ++i) many.push_back({"/m" + std::to_string(i), "/t", -1});
    // OTHER already has one pair, and 1 + 30 exceeds the limit of 30, so the whole batch is
    // refused with nullopt and none of it is stored.
    EXPECT_EQ(store.addItems("OTHER", many), std::nullopt);
    EXPECT_EQ(history(store, "OTHER").size(), 1);
    // A file that holds more already (written by hand) still takes known pairs.
    {
        std::string lines;
        for (int i = 1; i <= 32; ++i)
            lines += std::to_string(i) + ",/f" + std::to_string(i) + ",/t,0,BIG\n";
        writeFile(lines);
    }
    BackupFolderList big(file());
    big.load();
    EXPECT_EQ(big.addItem("BIG", "/f7", "/t", -1), 7);
    // BIG already holds 32 pairs. A known pair such as /f7 is still accepted under its id 7, but a
    // new pair is refused.
    EXPECT_EQ(big.addItem("BIG", "/new", "/t", -1), std::nullopt);
}

TEST_F(BackupFolderListTest, StatusByIdWhileTheEntryHoldsTheSameFolders) {
    BackupFolderList store(file());
    ASSERT_EQ(store.addItem("SN", "/a", "/b", -1), 1);
    // setStatus needs both a matching id and the same source and target. It also sets the text
    // shown for the pair.
    EXPECT_TRUE(store.setStatus(1, "/a", "/b", 200139));
    EXPECT_FALSE(store.setStatus(2, "/a", "/b", 0));  // no such id
    EXPECT_FALSE(store.setStatus(1, "/a", "/c", 0));  // the id holds other folders
    EXPECT_EQ(history(store, "SN")[0].toObject()["status"].toInt(), 200139);
    EXPECT_EQ(history(store, "SN")[0].toObject()["errMsg"].toString(), "backup status exception");
}

TEST_F(BackupFolderListTest, RemovingSavesAndAnUnknownIdChangesNothing) {
    writeFile("1,/a,/b,0,SN\n2,/c,/d,0,SN\n");
    BackupFolderList store(file());
    store.load();
    // An unknown id counts as success and leaves the file untouched.
    EXPECT_TRUE(store.removeItem(7));
    EXPECT_EQ(platform::readFile(file()).value, "1,/a,/b,0,SN\n2,/c,/d,0,SN\n");
    EXPECT_TRUE(store.removeItem(1));
    // A removal is saved immediately, without an explicit save().
    EXPECT_EQ(platform::readFile(file()).value, "2,/c,/d,0,SN\n");
}

TEST_F(BackupFolderListTest, ARemovalThatCannotBeWrittenKeepsTheEntry) {
    writeFile("1,/a,/b,0,SN\n");
    BackupFolderList store(file());
    store.load();
    fs::remove(file());
    // With a directory in its place, the save cannot succeed, so removeItem reports failure.
    fs::create_directories(file());  // the file's place is taken: no rename onto it
    EXPECT_FALSE(store.removeItem(1));
    // Because the save failed, the entry is still in memory.
    EXPECT_EQ(history(store, "SN").size(), 1);
}

TEST(BackupStatusText, EveryStoredStatusHasItsText) {
    const struct {
        int status;
        const char* text;
    } cases[] = {{0, "backup success"},
                 {1, "source path is not exist"},
                 {2, "target path is not exist"},
                 {100101, "user stop"},
                 {200139, "backup status exception"},
                 {-1, "not start"},
                 {200138, "unknown status"},
                 {300113, "unknown status"}};
    // Any status not in the table, such as 200138 or 300113, reads as "unknown status".
    for (const auto& c : cases) EXPECT_STREQ(backupStatusText(c.status), c.text) << c.status;
}

}  // namespace

/*
 * Exercises the file and path helpers on real folders made under a fresh TestFolder per test, and
 * the pure path functions on string tables. The write helper makes the parent folders, then writes
 * through the platform's atomic writer. BaseDirGuard reads the base folder when it is made and
 * restores it when it goes, so the base-folder tests can change that process-wide value without
 * leaking it into later tests. The cases fix how both slash kinds split paths, what counts as a
 * file, and the order of listings. They also show that symlinked folders are neither deleted
 * through nor listed twice.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/atomic_file.h"
#include "testsupport/test_folder.h"
#include "utility/files.h"

namespace fs = std::filesystem;
using namespace utility;

namespace {

// ASSERT_TRUE in a void helper returns from this helper only; the calling test goes on after the
// recorded failure.
void write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(platform::writeFileAtomic(p, content));
}

std::vector<std::string> names(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// Restores the base folder a test changed.
struct BaseDirGuard {
    // The default member initializer reads the base folder when the guard is made, before the
    // test's first setBaseDir.
    std::string saved = getBaseDir();
    ~BaseDirGuard() { setBaseDir(saved); }
};

}  // namespace

TEST(CreateDirectoryTree, CreatesEveryMissingLevel) {
    TestFolder dir;
    const std::string deep = dir.path().string() + "/a/b/c";
    EXPECT_TRUE(createDirectoryTree(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    // A trailing separator on a tree that already exists still gives success, and so does the
    // empty path.
    EXPECT_TRUE(createDirectoryTree(deep + "/"));  // exists already
    EXPECT_TRUE(createDirectoryTree(""));

    // Backslashes count as separators.
    EXPECT_TRUE(createDirectoryTree(dir.path().string() + "\\x\\y"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "x" / "y"));
}

TEST(CreateDirectoryTree, StopsAtTheFirstFailure) {
    TestFolder dir;
    write(dir.path() / "file", "x");
    // A regular file stands where a folder is needed, so creation fails at that level and nothing
    // deeper is made.
    EXPECT_FALSE(createDirectoryTree((dir.path() / "file" / "sub" / "deeper").string()));
    EXPECT_FALSE(fs::exists(dir.path() / "file" / "sub"));
}

TEST(DeleteFilesInTree, LeavesTheEmptyTree) {
    TestFolder dir;
    write(dir.path() / "a.txt", "1");
    write(dir.path() / "sub" / "b.txt", "2");
    write(dir.path() / "sub" / "deep" / "c.txt", "3");
    fs::create_directories(dir.path() / "empty");
    // Only regular files are removed; every folder, the empty one included, stays in place.
    EXPECT_TRUE(deleteFilesInTree(dir.path().string()));
    EXPECT_TRUE(fs::is_directory(dir.path() / "sub" / "deep"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "empty"));
    size_t files = 0;
    // is_regular_file gives a bool, added as 0 or 1, to count files left anywhere in the tree.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
    // A root that does not exist reports failure.
    EXPECT_FALSE(deleteFilesInTree((dir.path() / "missing").string()));
}

TEST(DeleteFilesInTree, DoesNotFollowLinksOutOfTheTree) {
    TestFolder dir;
    write(dir.path() / "outside" / "keep.txt", "precious");
    write(dir.path() / "tree" / "gone.txt", "x");
    // The link leads into "outside", so deleting through it would remove keep.txt.
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "tree" / "link");
    EXPECT_TRUE(deleteFilesInTree((dir.path() / "tree").string()));
    EXPECT_FALSE(fs::exists(dir.path() / "tree" / "gone.txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "outside" / "keep.txt"));
}

TEST(ReadFileContents, SplitsPathAndReadsBytes) {
    TestFolder dir;
    const fs::path folder = dir.path() / "dir.old";
    const std::string data("a\r\nb\0c", 6);
    write(folder / "data", data);
    const std::string path = (folder / "data").string();

    // Mode 0 returns the bytes as stored, the CR and the embedded zero included.
    FileContents f = readFileContents(path.c_str(), 0);
    EXPECT_EQ(f.name, "data");
    // The folder keeps its trailing separator.
    EXPECT_EQ(f.folder, folder.string() + "/");
    // The extension is taken after the last '.' in the whole path, so "dir.old/data" yields
    // "old/data".
    EXPECT_EQ(f.extension, "old/data");  // a "." in a folder name counts
    EXPECT_EQ(f.contents, data);

    // Text mode drops the CR of CR LF and keeps the size with zeros at the end.
    f = readFileContents(path.c_str(), 1);
    // The six input bytes lose the CR, which leaves five. A zero then pads the contents back to
    // the file's size of six.
    EXPECT_EQ(f.contents, std::string("a\nb\0c\0", 6));

    // Mode 2 still splits the path but reads no contents.
    f = readFileContents(path.c_str(), 2);
    EXPECT_EQ(f.name, "data");
    EXPECT_TRUE(f.contents.empty());
}

TEST(ReadFileContents, MissingFileOrFolderGivesNothing) {
    TestFolder dir;
    // Both a missing file and a folder give a result in which every field is empty.
    for (const std::string& path : {(dir.path() / "none.bin").string(), dir.path().string()}) {
        FileContents f = readFileContents(path.c_str(), 0);
        EXPECT_TRUE(f.name.empty() && f.folder.empty() && f.extension.empty() && f.contents.empty())
            << path;
    }
    EXPECT_TRUE(readFileContents(nullptr, 0).name.empty());
}

TEST(ReadFileContents, WindowsStylePathIsSplitAtBackslash) {
    TestFolder dir;
    // A file whose name holds a backslash stands in for a Windows path.
    const std::string winPath = dir.path().string() + "/C:\\dir.old\\data";
    // Here a backslash is an ordinary file-name character, so this makes one file with backslashes
    // in its name inside the test folder.
    write(winPath, "x");
    FileContents f = readFileContents(winPath.c_str(), 0);
    EXPECT_EQ(f.name, "data");
    // The split falls at the last backslash, as it would for a Windows path.
    EXPECT_EQ(f.folder, dir.path().string() + "/C:\\dir.old\\");
    EXPECT_EQ(f.extension, "old\\data");
}

TEST(FileTests, ExistsAndIsDirectory) {
    TestFolder dir;
    write(dir.path() / "f", "x");
    EXPECT_TRUE(fileExists((dir.path() / "f").c_str()));
    EXPECT_FALSE(fileExists(dir.path().c_str()));  // a folder is no file
    EXPECT_FALSE(fileExists((dir.path() / "g").c_str()));
    EXPECT_FALSE(fileExists(nullptr));
    EXPECT_TRUE(isDirectory(dir.path().string()));
    EXPECT_FALSE(isDirectory((dir.path() / "f").string()));
    EXPECT_FALSE(isDirectory(""));
    // Only exactly "." and ".." count, and a null name does not.
    EXPECT_TRUE(isDotEntry("."));
    EXPECT_TRUE(isDotEntry(".."));
    EXPECT_FALSE(isDotEntry("..."));
    EXPECT_FALSE(isDotEntry(".a"));
    EXPECT_FALSE(isDotEntry(nullptr));
}

TEST(ListFiles, FilesFirstThenEachSubFolder) {
    TestFolder dir;
    write(dir.path() / "b.bin", "");
    write(dir.path() / "a.bin", "");
    write(dir.path() / "sub1" / "c.bin", "");
    write(dir.path() / "sub1" / "deep" / "d.bin", "");
    write(dir.path() / "sub2" / "e.bin", "");
    // sub3 links to sub1; the recursive listing below does not give c.bin and d.bin a second time
    // through it.
    fs::create_directory_symlink(dir.path() / "sub1", dir.path() / "sub3");

    // Only this folder's files come back, sorted by name even though b.bin was written first.
    const auto flat = listFiles(dir.path().string(), false);
    EXPECT_EQ(names(flat), (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(flat[0].fullName, (dir.path() / "a.bin").string());

    // The files of a folder come first and then those of each subfolder in turn, depth first, so
    // d.bin from sub1/deep precedes e.bin from sub2.
    EXPECT_EQ(names(listFiles(dir.path().string(), true)),
              (std::vector<std::string>{"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}));
    // A path that is a file, or one that does not exist, lists nothing.
    EXPECT_TRUE(listFiles((dir.path() / "a.bin").string(), true).empty());
    EXPECT_TRUE(listFiles((dir.path() / "none").string(), true).empty());
}

TEST(ListFilesByExtension, MatchesLikeTheSearchPattern) {
    TestFolder dir;
    write(dir.path() / "a.txt", "");
    write(dir.path() / "B.TXT", "");
    write(dir.path() / "c.txt.bak", "");
    write(dir.path() / "d.bin", "");
    fs::create_directories(dir.path() / "folder.txt");
    const std::string folder = dir.path().string();
    // Matching ignores case and takes the folder folder.txt as well; c.txt.bak is left out.
    // Results are sorted by byte order, so "B.TXT" precedes "a.txt".
    EXPECT_EQ(
        listFilesByExtension(folder, "txt"),
        (std::vector<std::string>{folder + "/B.TXT", folder + "/a.txt", folder + "/folder.txt"}));
    // A trailing slash on the folder is not doubled in the results.
    EXPECT_EQ(listFilesByExtension(folder + "/", "bin"),
              (std::vector<std::string>{folder + "/d.bin"}));
    EXPECT_TRUE(listFilesByExtension(folder, "zip").empty());
    EXPECT_TRUE(listFilesByExtension(folder + "/none", "txt").empty());
}

TEST(PathTexts, Table) {
    struct Case {
        std::string path, dropped, last, parent;
    };
    const Case cases[] = {
        {"C:\\a\\b\\", "C:\\a\\b", "b", "C:\\a"},
        {"C:\\a\\b", "C:\\a\\b", "b", "C:\\a"},
        {"/usr/lib/", "/usr/lib", "lib", "/usr"},
        {"name", "name", "name", ""},
        {"a/b\\c", "a/b\\c", "c", "a/b"},
        {"", "", "", ""},
        {"/", "", "", ""},
    };
    // A lone "/" reduces to empty, so all three results are empty; a bare name has no parent.
    for (const auto& c : cases) {
        EXPECT_EQ(dropTrailingSeparator(c.path), c.dropped) << c.path;
        EXPECT_EQ(getLastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(getParentPath(c.path), c.parent) << c.path;
    }
}

TEST(PathTexts, ForwardSlashes) {
    struct Case {
        std::string path;
        bool append;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\a\\b", false, "C:/a/b"},
        {"C:\\a\\b", true, "C:/a/b/"},
        {"a/", true, "a/"},
        {"", true, ""},
    };
    for (auto c : cases) {
        // toForwardSlashes edits the string in place, which is why each case is a copy. With
        // append set it adds a '/' unless one ends the string already or the string is empty.
        toForwardSlashes(c.path, c.append);
        EXPECT_EQ(c.path, c.expected);
    }
}

TEST(PathTexts, FileDirectoryOnlyForReadableFiles) {
    TestFolder dir;
    write(dir.path() / "f.txt", "x");
    // The folder comes back without a trailing separator; a file that does not exist gives an
    // empty string.
    EXPECT_EQ(getFileDirectory((dir.path() / "f.txt").string()), dir.path().string());
    EXPECT_EQ(getFileDirectory((dir.path() / "g.txt").string()), "");
}

TEST(BaseDir, RelativeAndAbsoluteWindowsStyle) {
    BaseDirGuard guard;
    // setBaseDir appends a separator of the path's own kind, here a backslash.
    setBaseDir("C:\\base");
    EXPECT_EQ(getBaseDir(), "C:\\base\\");
    struct Case {
        std::string path, relative, absolute;
    };
    const Case cases[] = {
        {"C:\\base", ".\\", "C:\\base"},
        {"C:\\base\\x\\y", ".\\x\\y", "C:\\base\\x\\y"},
        {"D:\\other", "D:\\other", "D:\\other"},
        {".\\x\\y", ".\\x\\y", "C:\\base\\x\\y"},
        {"..\\x", "..\\x", "C:\\base\\..\\x"},
        {"x\\y", ".\\x\\y", "C:\\base\\x\\y"},
        {"x\\", ".\\x\\", "x\\"},
        {"\\x", ".\\\\x", "C:\\base\\x"},
        {"\\\\server\\share", "\\\\server\\share", "C:\\base\\\\server\\share"},
        {"", "", ""},
    };
    // A path equal to the base becomes ".\\", and one below it has the base replaced by ".". A
    // path on another drive is returned as given. toAbsolutePath puts the base before relative
    // forms and leaves ".." unresolved.
    for (const auto& c : cases) {
        EXPECT_EQ(toRelativePath(c.path), c.relative) << c.path;
        EXPECT_EQ(toAbsolutePath(c.path), c.absolute) << c.path;
    }
    // An empty base stays empty; no lone separator is added.
    setBaseDir("");
    EXPECT_EQ(getBaseDir(), "");
}

TEST(BaseDir, RelativeAndAbsoluteNative) {
    BaseDirGuard guard;
    setBaseDir("/opt/app");
    // With a base written with '/', the separator added is '/'.
    EXPECT_EQ(getBaseDir(), "/opt/app/");
    struct Case {
        std::string path, relative, absolute;
    };
    const Case cases[] = {
        {"/opt/app", "./", "/opt/app"},   {"/opt/app/x/y", "./x/y", "/opt/app/x/y"},
        {"/etc/x", "/etc/x", "/etc/x"},   {"./x", "./x", "/opt/app/x"},
        {"x/y", "./x/y", "/opt/app/x/y"}, {"x", "./x", "/opt/app/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toRelativePath(c.path), c.relative) << c.path;
        EXPECT_EQ(toAbsolutePath(c.path), c.absolute) << c.path;
    }
    // Without a base folder an absolute path is relative to nothing.
    setBaseDir("");
    EXPECT_EQ(toRelativePath("/etc/x"), "/etc/x");
}

// Documents handed to the desktop's viewer as private copies.
#include "outside_documents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "testsupport/test_folder.h"

using namespace vaultora;

// Three opens share one OutsideDocuments; the test checks the paths handed to the callback, the
// copy's contents, the permission bits, and that the folder is gone once the object is destroyed.
TEST(OutsideDocuments, CopiesArePrivateNamedByLanguageAndGoAtTheEnd) {
    TestFolder tmp;
    std::vector<std::filesystem::path> opened;
    std::filesystem::path folder;
    {
        // The callback records each path it is given and returns true, so every Open in this scope
        // is expected to succeed.
        OutsideDocuments docs(tmp.path(), [&](const std::filesystem::path& file) {
            opened.push_back(file);
            return true;
        });
        // Checked before any Open: the folder is expected to be made only when the first document
        // is written.
        EXPECT_TRUE(docs.Folder().empty()) << "nothing made before a document";
        ASSERT_TRUE(docs.Open("resources/lang/en_US/eula.pdf", "%PDF-1.4 en"));
        // Backslash separators are expected to give the same language-plus-file name as forward
        // slashes, here zh_TW_eula.pdf.
        ASSERT_TRUE(docs.Open("resources\\lang\\zh_TW\\eula.pdf", "%PDF-1.4 tw"));
        // Opening the same path again is expected to reuse its copy, so opened[2] equals opened[0]
        // and the file holds this third call's text.
        ASSERT_TRUE(docs.Open("resources/lang/en_US/eula.pdf", "%PDF-1.4 again"));
        folder = docs.Folder();
        ASSERT_EQ(opened.size(), 3u);
        EXPECT_EQ(opened[0], folder / "en_US_eula.pdf");
        EXPECT_EQ(opened[1], folder / "zh_TW_eula.pdf");
        EXPECT_EQ(opened[2], opened[0]);
        std::ifstream in(opened[0]);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "%PDF-1.4 again");

        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        // Only the permission bits are compared: 0700 for the folder and 0600 for each copy, owner
        // access only.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(opened[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The private folder sits directly inside the base directory passed to the constructor.
        EXPECT_EQ(folder.parent_path(), tmp.path());
    }
    // Leaving the inner scope destroys docs, which is expected to remove the folder together with
    // its copies.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Open returns false when the callback refuses, when the name is empty, when the path ends in
// "..", or when the base directory does not exist.
TEST(OutsideDocuments, FailuresAreReported) {
    TestFolder tmp;
    OutsideDocuments refusing(tmp.path(), [](const std::filesystem::path&) { return false; });
    EXPECT_FALSE(refusing.Open("resources/lang/en_US/eula.pdf", "%PDF"));
    OutsideDocuments docs(tmp.path(), [](const std::filesystem::path&) { return true; });
    EXPECT_FALSE(docs.Open("", "%PDF"));
    EXPECT_FALSE(docs.Open("resources/lang/en_US/..", "%PDF"));
    OutsideDocuments nowhere(tmp.path() / "missing",
                             [](const std::filesystem::path&) { return true; });
    EXPECT_FALSE(nowhere.Open("resources/lang/en_US/eula.pdf", "%PDF"));
}

// The tool's settings store: where it lies, what it holds, who may read it.
#include "settings/app_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "testsupport/test_folder.h"

using namespace vaultora;

namespace {

// Each test gets a fresh temporary home with XDG_CONFIG_HOME pointed into it, so the store's file
// lands inside that folder and no test sees another's values.
class Settings : public ::testing::Test {
  protected:
    TestFolder home_;
    // This needs home_.path(), so home_ must stay declared above it: members are built in
    // declaration order, and config_ must exist before registry_ is built.
    ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
    AppRegistry registry_{"Vaultora"};

    std::filesystem::path File() const {
        // The file where the store under program name Vaultora is expected to keep its values; the
        // tests check its existence, mode and text.
        return home_.path() / "config/our-registry/software/Vaultora/Vaultora.ini";
    }
    std::string FileText() const {
        std::ifstream in(File());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace

TEST_F(Settings, KeyIsPerProgramName) {
    // The key is software\Vaultora followed by the program name; an empty name gives no key at
    // all, which is why every write through AppRegistry("") fails further down.
    EXPECT_EQ(registry_.OpenKey(), "software\\Vaultora\\Vaultora");
    EXPECT_EQ(AppRegistry("mytool").OpenKey(), "software\\Vaultora\\mytool");
    EXPECT_EQ(AppRegistry("").OpenKey(), std::nullopt);
    // The directory part and an ".exe" ending are both dropped; an empty path gives an empty name.
    EXPECT_EQ(ProgramBaseName("/opt/tool/Vaultora"), "Vaultora");
    EXPECT_EQ(ProgramBaseName("/opt/tool/mytool.exe"), "mytool");
    EXPECT_EQ(ProgramBaseName(""), "");

    ASSERT_TRUE(AppRegistry("mytool").SetValue("Lang", "zh_TW"));
    // A value written under mytool's key is not visible through Vaultora's key, so two program
    // names never share settings.
    EXPECT_EQ(registry_.GetValue("Lang"), "") << "another program's settings";
    EXPECT_EQ(AppRegistry("mytool").GetValue("Lang"), "zh_TW");
}

TEST_F(Settings, FirstStartReadsEmptyAndAcceptsNothing) {
    EXPECT_EQ(registry_.GetValue("Lang"), "");
    EXPECT_FALSE(registry_.IsDisclaimerAccepted());
    // Reads on a first start must not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(File())) << "reading writes nothing";
    EXPECT_FALSE(AppRegistry("").SetValue("Lang", "en_US"));
    EXPECT_FALSE(AppRegistry("").SetDisclaimer());
}

TEST_F(Settings, LanguageAndAgreementAreStoredForTheUserAlone) {
    ASSERT_TRUE(registry_.SetValue("Lang", "en_US"));
    ASSERT_TRUE(registry_.SetDisclaimer());
    EXPECT_EQ(registry_.GetValue("Lang"), "en_US");
    EXPECT_EQ(registry_.GetDword("Disclaimer"), 1u);
    EXPECT_TRUE(registry_.IsDisclaimerAccepted());

    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    // Only the owner's read and write bits may be set: 0600, with no group or other access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Confirming without the tick deletes the value; the language stays.
    ASSERT_TRUE(registry_.SetValue("Disclaimer", std::nullopt));
    EXPECT_FALSE(registry_.IsDisclaimerAccepted());
    EXPECT_EQ(registry_.GetDword("Disclaimer"), std::nullopt);
    EXPECT_EQ(registry_.GetValue("Lang"), "en_US");
}

TEST_F(Settings, ValuesOfTheWrongKindReadAsMissing) {
    auto key = *registry_.OpenKey();
    // The raw platform writers bypass the store, so a value can be planted with the wrong type
    // under a name the store reads.
    ASSERT_TRUE(platform::registry::writeString(key, "Disclaimer", "1"));
    EXPECT_FALSE(registry_.IsDisclaimerAccepted()) << "a text is no accepted agreement";
    ASSERT_TRUE(platform::registry::writeDword(key, "Disclaimer", 0));
    EXPECT_FALSE(registry_.IsDisclaimerAccepted());
    // A number stored where the store expects text reads as missing, that is, as an empty string.
    ASSERT_TRUE(platform::registry::writeDword(key, "Lang", 7));
    EXPECT_EQ(registry_.GetValue("Lang"), "");
    // The explicit length 7 keeps the embedded zero and the trailing x in the written value; the
    // store's read stops at the zero and yields "zh_TW".
    ASSERT_TRUE(platform::registry::writeString(key, "Lang", std::string("zh_TW\0x", 7)));
    EXPECT_EQ(registry_.GetValue("Lang"), "zh_TW") << "a text ends at a zero";
}

TEST_F(Settings, DriveDigestsAreNamedBySerialAndDeletedWhenUntucked) {
    const std::string digest = "0123456789abcdef0123456789abcdef";
    // A drive's digest is stored under the drive's serial as the value name.
    ASSERT_TRUE(registry_.SetValue("KRE24010000000001", digest));
    EXPECT_EQ(registry_.GetValue("KRE24010000000001"), digest);
    ASSERT_TRUE(registry_.SetValue("KRE24010000000001", std::nullopt));
    EXPECT_EQ(registry_.GetValue("KRE24010000000001"), "");
    // Deleting the value must remove the digest text from the file itself, not only hide it from
    // GetValue.
    EXPECT_EQ(FileText().find(digest), std::string::npos);
}

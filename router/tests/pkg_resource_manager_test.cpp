// The package store: what the library's resource holds, the lookup by
// capacity and edition, and the cache file a firmware update reads.
#include "router/embedded/pkg_resource_manager.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <fstream>

#include "platform/atomic_file.h"
#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;

// The six names the store is expected to list; each joins a version, a capacity and an edition
// with underscores, and the lookup cases below read the version as the text before the first
// underscore.
const QStringList kPackages = {
    "V1.4.10_1TB_KRV70002.pkg", "V1.4.10_2TB_KRV70002.pkg", "V2.4.3_4TB_KRV70002.pkg",
    "V1.4.10_1TB_KRV71001.pkg", "V1.4.10_2TB_KRV71001.pkg", "V2.4.3_4TB_KRV71001.pkg",
};

// Returns the inode number of the path, or 0 when stat fails; comparing two calls tells whether
// the same file stayed in place or a new one took its path.
ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Members are built in declaration order: the folder exists before XDG_DATA_HOME points inside it,
// and the application exists before the store, whose cache path then contains the name "pkg_store"
// from argv.
class PackageStore : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(store.loadPackages()); }

    TestFolder folder_;
    ScopedEnv dataEnv_{"XDG_DATA_HOME", (folder_.path() / "data").string()};
    int argc_ = 1;
    // "pkg_store" is 9 characters plus the terminating NUL, which fills the 10-byte array exactly.
    char name_[10] = "pkg_store";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    PkgResourceManager store;
};

TEST_F(PackageStore, HoldsTheSixPackagesOfTheResource) {
    QStringList listed = store.packageList();
    listed.sort();
    QStringList expected = kPackages;
    expected.sort();
    EXPECT_EQ(listed, expected);
    for (const QString& name : kPackages) {
        QFile file(":/pkg/" + name);
        // Each package is read back through its ":/pkg/" resource path and must be 837120 bytes
        // long.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(file.size(), 837120) << name.toStdString();
    }
    // The wildcard picks the three names with the KRV71 edition and the result holds full resource
    // paths, not bare names.
    QStringList second = store.listResourceFiles("*_KRV71*.pkg");
    second.sort();
    EXPECT_EQ(second,
              (QStringList{":/pkg/V1.4.10_1TB_KRV71001.pkg", ":/pkg/V1.4.10_2TB_KRV71001.pkg",
                           ":/pkg/V2.4.3_4TB_KRV71001.pkg"}));
    // An unknown name fails to load and leaves the list at six.
    EXPECT_FALSE(store.loadPackage("V9.9.9_1TB_KRV70002.pkg"));
    EXPECT_EQ(store.packageList().size(), 6);
}

TEST_F(PackageStore, FindsThePackageOfACapacityAndEdition) {
    struct Case {
        QString capacity, edition, package;
    } cases[] = {
        {"1TB", "KRV70", "V1.4.10_1TB_KRV70002.pkg"},
        {"2TB", "KRV70", "V1.4.10_2TB_KRV70002.pkg"},
        {"4TB", "KRV70", "V2.4.3_4TB_KRV70002.pkg"},
        {"1TB", "KRV71", "V1.4.10_1TB_KRV71001.pkg"},
        {"2TB", "KRV71", "V1.4.10_2TB_KRV71001.pkg"},
        {"4TB", "KRV71", "V2.4.3_4TB_KRV71001.pkg"},
        {"8TB", "KRV70", ""},
        {"1TB", "KRV72", ""},
        {"", "KRV70", ""},
        {"1TB", "", ""},
        {"1T", "KRV70", ""},
    };
    // Only an exact capacity and edition match yields a package: "8TB", "KRV72", an empty field or
    // "1T", a prefix of "1TB", all give an empty name, and findVersion then gives an empty QString
    // instead of "V1.4.10" or "V2.4.3".
    for (const Case& c : cases) {
        const std::string what = (c.capacity + " " + c.edition).toStdString();
        EXPECT_EQ(store.findPackage(c.capacity, c.edition), c.package) << what;
        EXPECT_EQ(store.findVersion(c.capacity, c.edition),
                  c.package.isEmpty() ? QString() : c.package.section('_', 0, 0))
            << what;
    }
}

TEST_F(PackageStore, ACachedPackageIsWrittenOnceAndWhole) {
    const QString name = "V2.4.3_4TB_KRV70002.pkg";
    QFile resource(":/pkg/" + name);
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const QByteArray bytes = resource.readAll();
    // The hex MD5 of the resource's bytes names the cached file, so equal bytes always map to the
    // same path.
    const std::string digest =
        QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();

    // The cache sits under the data folder, then the application name, then ".system_pkg_cache".
    const fs::path path = store.extractPackage(name).toStdString();
    EXPECT_EQ(path,
              folder_.path() / "data" / "pkg_store" / ".system_pkg_cache" / (digest + ".pkg"));
    EXPECT_EQ(platform::readFile(path).value, bytes.toStdString());

    // Asked again, the file a firmware update may be reading stays as it is.
    const ino_t first = inodeOf(path);
    EXPECT_EQ(store.extractPackage(name).toStdString(), path);
    EXPECT_EQ(inodeOf(path), first);

    // A file with other bytes is replaced by a new one; who has the old one
    // open keeps reading the old bytes.
    ASSERT_TRUE(platform::writeFileAtomic(path, "damaged", 0600, true));
    // Opened on the damaged file before the next extraction; since the store puts a new file at
    // the path instead of overwriting this one, the stream still reads "damaged" afterwards.
    std::ifstream reader(path, std::ios::binary);
    EXPECT_EQ(store.extractPackage(name).toStdString(), path);
    EXPECT_EQ(platform::readFile(path).value, bytes.toStdString());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "damaged");

    // An unknown name gives an empty path instead of a cache file.
    EXPECT_TRUE(store.extractPackage("V9.9.9_1TB_KRV70002.pkg").isEmpty());
}

}  // namespace

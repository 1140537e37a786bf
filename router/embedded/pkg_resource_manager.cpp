/*
 * Keeps firmware packages compiled in as Qt resources under ":/pkg". loadPackages lists the .pkg
 * files there and keeps each one's bytes, keyed by its name, in load order. findPackage and
 * findVersion return the first loaded name whose parsed form fits the capacity and edition.
 * extractPackage writes a package's bytes to a file named by their MD5 digest in a private cache
 * folder. The lookups read only what loadPackages stored, so it must run first.
 */
#include "pkg_resource_manager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QStandardPaths>
#include <QtDebug>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/atomic_file.h"
#include "updates/package_names.h"
#include "utility/md5.h"

namespace fs = std::filesystem;

// The resource lives in a static library: naming it keeps it linked.
static void initPackageResource() {
    Q_INIT_RESOURCE(pkg);
}

namespace {

constexpr const char* kResourceRoot = ":/pkg";

bool holdsDigest(const fs::path& file, const std::string& digest) {
    std::ifstream in(file, std::ios::binary);
    return in && utility::md5OfStream(in) == digest;
}

// The folder and everything in it are the user's alone.
bool makePrivateFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return false;
    // The permissions are replaced with owner-only access even when the folder already existed,
    // and a failure to set them counts as failure.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    return !ec;
}

}  // namespace

PkgResourceManager::PkgResourceManager(QObject* parent) : QObject(parent) {}

PkgResourceManager::~PkgResourceManager() = default;

bool PkgResourceManager::loadPackages() {
    initPackageResource();
    // Both are cleared so that a second load does not hold duplicate names.
    packages_.clear();
    data_.clear();
    for (const QString& name : scanPackages()) loadPackage(name);
    qDebug() << "Loaded" << packages_.size() << "files from resources";
    return !packages_.isEmpty();
}

QStringList PkgResourceManager::listResourceFiles(const QString& wildcard) const {
    QStringList paths;
    QDirIterator it(kResourceRoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The wildcard is matched against the file name alone, in subfolders too, and a path
        // already listed is not added again.
        if (QDir::match(wildcard, it.fileName()) && !paths.contains(path)) paths.append(path);
    }
    return paths;
}

QStringList PkgResourceManager::scanPackages() const {
    QStringList names;
    for (const QString& path : listResourceFiles("*.pkg")) names.append(QFileInfo(path).fileName());
    return names;
}

bool PkgResourceManager::loadPackage(const QString& name) {
    const QString path = QString(kResourceRoot) + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Failed to load pkg file:" << name << "from path:" << path;
        return false;
    }
    packages_.append(name);
    // Stored uncompressed, a package is taken as the library's own bytes, not
    // copied: nothing of it is read into memory before it is extracted.
    const QResource resource(path);
    // fromRawData does not copy, so the array points into the resource's own memory; a compressed
    // resource is decompressed by readAll instead.
    if (resource.compressionAlgorithm() == QResource::NoCompression && resource.data()) {
        data_.insert(name, QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                                   int(resource.size())));
    } else {
        data_.insert(name, file.readAll());
    }
    return true;
}

QStringList PkgResourceManager::packageList() const {
    return packages_;
}

QString PkgResourceManager::findPackage(const QString& capacityKey,
                                        const QString& productKeyPrefix) const {
    // The first fit in load order wins; when nothing fits, a warning is logged and an empty name
    // is returned.
    for (const QString& name : packages_) {
        const auto package = fwpackage::parsePackageName(name.toStdString());
        if (package && fwpackage::packageFits(*package, capacityKey.toStdString(),
                                              productKeyPrefix.toStdString())) {
            return name;
        }
    }
    qWarning() << "No matching version found for cap_key:" << capacityKey
               << "product_key:" << productKeyPrefix;
    return {};
}

QString PkgResourceManager::findVersion(const QString& capacityKey,
                                        const QString& productKeyPrefix) const {
    const QString name = findPackage(capacityKey, productKeyPrefix);
    if (name.isEmpty()) return {};
    return QString::fromStdString(fwpackage::parsePackageName(name.toStdString())->version);
}

QString PkgResourceManager::cacheFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without a writable data location the folder is empty, and extractPackage then returns an
    // empty path.
    return data.isEmpty() ? QString() : data + "/.system_pkg_cache";
}

QString PkgResourceManager::extractPackage(const QString& name) const {
    const auto found = data_.constFind(name);
    if (found == data_.constEnd()) return {};
    const QString folder = cacheFolder();
    if (folder.isEmpty() || !makePrivateFolder(folder.toStdString())) {
        qWarning() << "Failed to create hidden directory:" << folder;
        return {};
    }
    const std::string bytes = found->toStdString();
    const std::string digest = utility::md5OfString(bytes);
    // Naming the file by its digest means identical bytes always map to one file, whatever the
    // package's name.
    const QString path = QString("%1/%2.pkg").arg(folder, QString::fromStdString(digest));
    const fs::path file = path.toStdString();
    // An existing file is reused only if its contents still hash to the digest; a missing, partial
    // or altered file is rewritten atomically with mode 0600.
    if (!holdsDigest(file, digest)) {
        if (platform::Status written = platform::writeFileAtomic(file, bytes, 0600, true);
            !written) {
            qWarning() << "Failed to write file to hidden directory:"
                       << QString::fromStdString(written.message);
            return {};
        }
    }
    qDebug() << "Extracted file to hidden AppData directory:" << name << "->"
             << QDir::toNativeSeparators(path);
    // The path is returned with forward slashes.
    return QDir::fromNativeSeparators(path);
}

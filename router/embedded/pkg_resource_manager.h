// The firmware update packages this library carries as the Qt resource
// ":/pkg", loaded at start (the library's own bytes, not a copy) and written
// on demand into a hidden per-user cache folder, where the firmware update
// can read them.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class PkgResourceManager : public QObject {
  public:
    explicit PkgResourceManager(QObject* parent = nullptr);
    ~PkgResourceManager() override;

    // Loads every "*.pkg" under ":/pkg"; true when at least one loaded.
    bool loadPackages();
    // Resource paths under ":/pkg" (sub-folders included) whose file names
    // match the wildcard.
    QStringList listResourceFiles(const QString& wildcard) const;
    // File names of the "*.pkg" resources.
    QStringList scanPackages() const;
    // Puts ":/pkg/<name>" into the store; false when there is no such resource.
    bool loadPackage(const QString& name);
    QStringList packageList() const;

    // The first package, in list order, made for the capacity key and the
    // edition (product key prefix); empty when none is, or either is empty.
    QString findPackage(const QString& capacityKey, const QString& productKeyPrefix) const;
    // That package's version ("V1.4.10"); empty when there is none.
    QString findVersion(const QString& capacityKey, const QString& productKeyPrefix) const;

    // The path (forward slashes) of the package's file in the cache folder,
    // named by the MD5 of its bytes; empty when the name is not loaded or the
    // file cannot be written. A file already there with those bytes is left
    // alone (a firmware update may be reading it); another is replaced whole.
    QString extractPackage(const QString& name) const;

    // ".system_pkg_cache" in the user's application-data folder.
    static QString cacheFolder();

  private:
    QStringList packages_;
    QMap<QString, QByteArray> data_;
};

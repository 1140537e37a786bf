#include "hostrack/qt_plugins_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QLibrary>
#include <QMutexLocker>
#include <QtDebug>
#include <memory>

#include "platform/paths.h"

QtPluginsManager* QtPluginsManager::getInstance() {
    static QtPluginsManager manager;
    return &manager;
}

QtPluginsManager::~QtPluginsManager() {
    // The libraries stay loaded: the objects they made live to the process's end.
    qDeleteAll(loaders_);
}

void QtPluginsManager::loadAllPlugins() {
    const QDir folder(QString::fromStdString((platform::programFolder() / "plugins").string()));
    QMutexLocker lock(&mutex_);
    // A plugin's threads must end while the application and the libraries they
    // call still stand, not in the process's exit handlers.
    if (!cleanupRegistered_) {
        qAddPostRoutine(&QtPluginsManager::deleteInstances);
        cleanupRegistered_ = true;
    }
    for (const QString& file : folder.entryList(QDir::Files, QDir::Name)) {
        if (!QLibrary::isLibrary(file)) continue;
        auto loader = std::make_unique<QPluginLoader>(folder.absoluteFilePath(file));
        // Unloading deletes the instance but leaves the code mapped: what the
        // library made at load time stays valid.
        loader->setLoadHints(QLibrary::PreventUnloadHint);
        const QString name =
            loader->metaData().value("MetaData").toObject().value("name").toString();
        if (name.isEmpty() || loaders_.contains(name)) continue;
        if (!loader->load()) {
            qWarning().noquote() << "plugin" << file << "not loaded:" << loader->errorString();
            continue;
        }
        loaders_.insert(name, loader.release());
    }
}

QPluginLoader* QtPluginsManager::getPlugin(const QString& name) {
    QMutexLocker lock(&mutex_);
    return loaders_.value(name, nullptr);
}

void QtPluginsManager::deleteInstances() {
    QtPluginsManager* manager = getInstance();
    QMutexLocker lock(&manager->mutex_);
    manager->cleanupRegistered_ = false;
    // An instance never asked for is not made here; a later request makes a new one.
    for (QPluginLoader* loader : qAsConst(manager->loaders_)) loader->unload();
}

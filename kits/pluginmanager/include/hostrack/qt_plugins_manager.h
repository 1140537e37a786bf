// Stand-in for the maker's plugin manager: loads every Qt plugin of the
// program's plugins/ folder and hands out a plugin's loader by the "name" of
// its metadata. One manager per process.
#pragma once

#include <QMap>
#include <QMutex>
#include <QPluginLoader>
#include <QString>

class __attribute__((visibility("default"))) QtPluginsManager {
  public:
    static QtPluginsManager* getInstance();

    // Loads the libraries (a plugin's instance is made at its first request);
    // files that are no Qt plugin are passed over, a name already known is
    // kept. The instances are deleted when the application object goes, the
    // libraries stay mapped.
    void loadAllPlugins();

    // The loader of the plugin with that metadata name; null when none is loaded.
    QPluginLoader* getPlugin(const QString& name);

  private:
    QtPluginsManager() = default;
    ~QtPluginsManager();
    static void deleteInstances();

    QMutex mutex_;
    QMap<QString, QPluginLoader*> loaders_;  // owned
    bool cleanupRegistered_ = false;
};

// The settings library's process-wide object: the settings record, the
// application's folder and the version report.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "basalt/basalt_export.h"
#include "basalt/hesk_option.h"

class BASALT_EXPORT CHeskSystem {
  public:
    static CHeskSystem* getHeskInstance();

    // Loads the settings record, and the package folder, from "basalt.ini" in
    // the application's folder; flags are reserved (0). 0 on success, 1 when
    // the file could not be read (the record then holds its defaults).
    int Initialize(int flags);
    int Uninitialize(int flags);

    CHeskOption* getOption() { return &option_; }

    // The application's folder with a trailing separator.
    std::string getAppPath() const;
    // The running program's file name, for the start-up log line.
    std::string getSystemName() const;
    // The folder of firmware packages the installation keeps, as set (key
    // "packagePath" of section "Path"; "pkg" when not set), normally
    // relative to the application's folder. Taken as it stands: its readers
    // check where it leads.
    std::string getPackagePath() const;

    // Records the version an application reports of itself (section "version"
    // of the settings file, key = the application's name). False when the
    // file cannot be written.
    static bool UpdateAppVersion(const std::string& appName, const std::string& version);

    static std::filesystem::path settingsFile();

  private:
    CHeskSystem();
    CHeskSystem(const CHeskSystem&) = delete;
    CHeskSystem& operator=(const CHeskSystem&) = delete;

    CHeskOption option_;
    mutable std::mutex mutex_;  // the package path is read from the router's workers
    std::string packagePath_;
};

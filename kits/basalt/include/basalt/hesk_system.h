// The settings library's process-wide object: the settings record, the
// application's folder and the version report.
#pragma once

#include <filesystem>
#include <string>

#include "basalt/basalt_export.h"
#include "basalt/hesk_option.h"

class BASALT_EXPORT CHeskSystem {
  public:
    static CHeskSystem* getHeskInstance();

    // Loads the settings record from "basalt.ini" in the application's folder;
    // flags are reserved (0). 0 on success, 1 when the file could not be read
    // (the record then holds its defaults).
    int Initialize(int flags);
    int Uninitialize(int flags);

    CHeskOption* getOption() { return &option_; }

    // The application's folder with a trailing separator.
    std::string getAppPath() const;
    // The running program's file name, for the start-up log line.
    std::string getSystemName() const;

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
};

// The settings record of the management suite: the values the router and the
// application read and write, loaded from and saved to one INI file.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "basalt/basalt_export.h"

class BASALT_EXPORT CHeskOption {
  public:
    CHeskOption() = default;
    explicit CHeskOption(std::filesystem::path file);
    CHeskOption(const CHeskOption& other);
    CHeskOption& operator=(const CHeskOption& other);

    int GethttpTimeOut() const;
    void SethttpTimeOut(int value);
    std::string Getserverip() const;
    void Setserverip(std::string value);
    std::string Getserverport() const;
    void Setserverport(std::string value);
    std::string GetremoteServer() const;
    void SetremoteServer(std::string value);
    int Getdebug() const;  // 1: debug mode
    void Setdebug(int value);
    // The user-interface language as a Windows language id; 0 while none was stored.
    int Getlanguage() const;
    void Setlanguage(int value);
    std::string GetfwVersion() const;
    void SetfwVersion(std::string value);

    // Reads the file; missing keys keep their defaults. False when the file is
    // absent or unreadable (the defaults stay).
    bool Load();
    // Writes every field to the file (each write replaces the file whole).
    bool Save() const;

    const std::filesystem::path& file() const { return file_; }

  private:
    struct Fields {
        int httpTimeOut = 3000;  // milliseconds
        std::string serverip;
        std::string serverport;
        std::string remoteServer;
        int debug = 0;
        int language = 0;
        std::string fwVersion;
    };

    Fields snapshot() const;

    mutable std::mutex mutex_;  // the record is read from every thread of the router
    std::filesystem::path file_;
    Fields fields_;
};

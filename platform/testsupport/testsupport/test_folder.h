// Test helpers: a temporary folder removed at scope end, a scoped env variable,
// the open descriptors on files of a folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

class TestFolder {
  public:
    TestFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ourtest.XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TestFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// How many descriptors of this process name files under folder, removed ones
// included ("... (deleted)").
inline int openDescriptorsUnder(const std::filesystem::path& folder) {
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(folder.string() + "/", 0) == 0) ++count;
    }
    return count;
}

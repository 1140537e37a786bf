/*
 * Implements the settings record: each getter and setter takes the mutex for one field, Load reads
 * every key of the "Option" section into a fresh Fields and swaps it in under the lock so readers
 * never see a half-loaded record, and Save copies the fields under the lock and writes them
 * without holding it. Copies go through snapshot() as well.
 */
#include "basalt/hesk_option.h"

#include <string_view>

#include "platform/profile.h"

namespace {

// The INI section every key is read from and written to.
constexpr std::string_view kSection = "Option";
// Settings are the user's own: nobody else reads or edits them.
constexpr mode_t kFileMode = 0600;

}  // namespace

CHeskOption::CHeskOption(std::filesystem::path file) : file_(std::move(file)) {}

CHeskOption::CHeskOption(const CHeskOption& other)
    : file_(other.file_), fields_(other.snapshot()) {}

// Taking the snapshot before locking this object's mutex means the two mutexes are never held
// together.
CHeskOption& CHeskOption::operator=(const CHeskOption& other) {
    if (this == &other) return *this;
    Fields copy = other.snapshot();
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = other.file_;
    fields_ = std::move(copy);
    return *this;
}

CHeskOption::Fields CHeskOption::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fields_;
}

// Defines one locked Get/Set pair per field of Fields.
#define HESK_FIELD(Type, name)                    \
    Type CHeskOption::Get##name() const {         \
        std::lock_guard<std::mutex> lock(mutex_); \
        return fields_.name;                      \
    }                                             \
    void CHeskOption::Set##name(Type value) {     \
        std::lock_guard<std::mutex> lock(mutex_); \
        fields_.name = std::move(value);          \
    }

HESK_FIELD(int, httpTimeOut)
HESK_FIELD(std::string, serverip)
HESK_FIELD(std::string, serverport)
HESK_FIELD(std::string, remoteServer)
HESK_FIELD(int, debug)
HESK_FIELD(int, language)
HESK_FIELD(std::string, fwVersion)

#undef HESK_FIELD

bool CHeskOption::Load() {
    namespace profile = platform::profile;
    std::error_code ec;
    // An empty path or anything not a regular file returns false with the fields untouched; the
    // error_code overload keeps the check from throwing.
    if (file_.empty() || !std::filesystem::is_regular_file(file_, ec)) return false;
    Fields loaded;
    // Passing the Fields defaults means a missing key keeps them, e.g. httpTimeOut stays 3000.
    loaded.httpTimeOut = profile::getInt(file_, kSection, "httpTimeOut", loaded.httpTimeOut);
    loaded.serverip = profile::getString(file_, kSection, "serverip", "");
    loaded.serverport = profile::getString(file_, kSection, "serverport", "");
    loaded.remoteServer = profile::getString(file_, kSection, "remoteServer", "");
    loaded.debug = profile::getInt(file_, kSection, "debug", loaded.debug);
    loaded.language = profile::getInt(file_, kSection, "language", loaded.language);
    loaded.fwVersion = profile::getString(file_, kSection, "fwVersion", "");
    std::lock_guard<std::mutex> lock(mutex_);
    fields_ = std::move(loaded);
    return true;
}

bool CHeskOption::Save() const {
    namespace profile = platform::profile;
    const Fields f = snapshot();
    if (file_.empty()) return false;
    const std::pair<std::string_view, std::string> values[] = {
        {"httpTimeOut", std::to_string(f.httpTimeOut)},
        {"serverip", f.serverip},
        {"serverport", f.serverport},
        {"remoteServer", f.remoteServer},
        {"debug", std::to_string(f.debug)},
        {"language", std::to_string(f.language)},
        {"fwVersion", f.fwVersion},
    };
    bool ok = true;
    for (const auto& [key, value] : values) {
        // Putting the write before && ok attempts every key even after one fails; the result is
        // false if any write failed.
        ok = profile::writeString(file_, kSection, key, value, kFileMode) && ok;
    }
    return ok;
}

#include "platform/keys.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "bytes/hex.h"
#include "bytes/ini_text.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace platform::keys {
namespace {

constexpr std::string_view kSection = "keys";

struct Default {
    std::string_view name;
    std::string_view value;
};

// Values the suite once built in. Entries the bridge firmware must agree
// with (kBridgeTextKey, kSecureChannelMask), and the update server's name
// and signing secret, deliberately have no default.
constexpr Default kDefaults[] = {
    {kPackageKey, "d41e9c07f3a85b2d"},
    {kUtilityAesKey, "5e2f71c0a94d8b36e7c1f0a2d5b94e83"},
    // The update server's.
    {kUpdateServerPort, "443"},
    {kUpdateAppId, "q7mw2p9x4c8v1nz"},
    {kUpdateBrandPrefix, "tamrin"},
    {kUpdateProductId, "DESKTOP(A.01)"},
};

struct Notices {
    std::mutex mutex;
    std::set<std::string> said;  // file and reason
    std::vector<std::string> lines;
    NoticeSink sink = nullptr;
};

Notices& notices() {
    static Notices n;
    return n;
}

// Says line unless what tells it apart (subject) was said before.
void sayOnceFor(const std::string& subject, const std::string& line) {
    NoticeSink sink = nullptr;
    {
        Notices& n = notices();
        std::lock_guard<std::mutex> lock(n.mutex);
        if (!n.said.insert(subject).second) return;
        n.lines.push_back(line);
        sink = n.sink;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (sink) sink(line);
}

// Says why a keys file is ignored, once per file and kind of reason (what
// tells them apart); never a value.
void sayIgnored(const std::filesystem::path& path, const char* kind, const std::string& reason) {
    sayOnceFor(path.string() + '\0' + kind,
               "WARNING: the keys file " + path.string() + " " + reason + "; it is ignored.");
}

std::string errorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Whether a keys file that stat found may be used: a private regular file of
// sane size. Looked at without opening: a FIFO or device is never opened.
bool acceptable(const std::filesystem::path& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        sayIgnored(path, "kind", std::string("is ") + kindOf(st.st_mode) + ", not a regular file");
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > profile::kMaxFileBytes) {
        sayIgnored(path, "size",
                   "has " + std::to_string(st.st_size) +
                       " bytes, more than the 1 MiB a keys file may have");
        return false;
    }
    // As ssh treats a private key.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        sayIgnored(
            path, "mode",
            std::string("has mode ") + mode + ": group or others may use it (run chmod 600 on it)");
        return false;
    }
    return true;
}

using Entries = std::vector<profile::Entry>;

// What a keys file holds: its [keys] lines, and enough to say why it gives
// no value.
struct KeysText {
    bool exists = false;
    bool empty = true;
    bool section = false;  // a [keys] line, with or without entries
    Entries entries;
};

// What a file was when it was read: another content shows in one of these.
struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    int64_t mtimeNs;
    mode_t mode;  // also a read permission taken away
    bool operator==(const Identity& o) const {
        return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs &&
               mode == o.mode;
    }
};

int64_t nanoseconds(const timespec& t) {
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A login reads a dozen entries: the file is read when it has changed, not
// for each. A file changed in the last seconds is read again each time
// (file systems keep times in steps of up to 2 s, so a second change within
// a step would not show in its time).
class Cache {
  public:
    std::shared_ptr<const KeysText> find(const std::filesystem::path& path, const Identity& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = files_.find(path.string());
        if (it == files_.end() || !(it->second.id == id)) return nullptr;
        return it->second.entries;
    }
    void keep(const std::filesystem::path& path, const Identity& id,
              std::shared_ptr<const KeysText> entries) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::lock_guard<std::mutex> lock(mutex_);
        if (nanoseconds(now) - id.mtimeNs <= kSettledNs) {
            files_.erase(path.string());
            return;
        }
        if (files_.size() >= kFiles) files_.clear();
        files_[path.string()] = {id, std::move(entries)};
    }
    void forget(const std::filesystem::path& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        files_.erase(path.string());
    }

  private:
    static constexpr int64_t kSettledNs = int64_t(3) * 1000000000;
    static constexpr size_t kFiles = 16;
    struct Read {
        Identity id;
        std::shared_ptr<const KeysText> entries;
    };
    std::mutex mutex_;
    std::map<std::string, Read> files_;
};

Cache& cache() {
    static Cache c;
    return c;
}

// The keys file at path, read again only when it has changed since it was
// last read (one stat). Not there when there is no file (the defaults apply);
// null when it is ignored.
std::shared_ptr<const KeysText> keysIn(const std::filesystem::path& path) {
    static const auto kNone = std::make_shared<const KeysText>();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return kNone;
        sayIgnored(path, "stat", "cannot be looked at (" + errorText(errno) + ")");
        return nullptr;
    }
    if (!acceptable(path, st)) return nullptr;
    const Identity id{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), st.st_mode};
    if (auto entries = cache().find(path, id)) return entries;
    const Result<std::string> text = readRegularFile(path, profile::kMaxFileBytes);
    if (!text) {
        sayIgnored(path, "read", "cannot be read (" + errorText(text.status.error) + ")");
        return nullptr;
    }
    KeysText read;
    read.exists = true;
    read.empty = text.value.empty();
    const std::vector<std::string> sections = profile::sectionNamesInText(text.value);
    read.section = std::any_of(sections.begin(), sections.end(), [](const std::string& name) {
        return bytes::ini::sameName(name, kSection);
    });
    read.entries = profile::sectionEntriesInText(text.value, kSection);
    auto entries = std::make_shared<const KeysText>(std::move(read));
    cache().keep(path, id, entries);
    return entries;
}

// The file's own value of an entry: nullopt when it lacks the entry or has it
// empty.
std::optional<std::string> valueIn(const KeysText& keys, std::string_view name) {
    // As the profile reader looks a key up: the first of its name, in any case.
    name = bytes::ini::trim(name);
    for (const auto& e : keys.entries) {
        if (!bytes::ini::sameName(e.key, name)) continue;
        const std::string_view value = bytes::ini::unquote(e.value);
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path file() {
    if (const char* env = std::getenv("OUR_KEYS_FILE"); env && *env) return env;
    return programFolder() / "Config" / "keys.ini";
}

std::optional<std::string> textIn(const std::filesystem::path& path, std::string_view name) {
    const auto keys = keysIn(path);
    if (!keys) return std::nullopt;
    return valueIn(*keys, name);
}

std::optional<std::string> whyNoValue(std::string_view name) {
    const auto keys = keysIn(file());
    if (!keys) return std::string("is ignored");
    if (!keys->exists) return std::string("does not exist");
    if (keys->empty) return std::string("is empty");
    if (!keys->section) return "has no [" + std::string(kSection) + "] section";
    if (valueIn(*keys, name)) return std::nullopt;
    return "has no " + std::string(name) + " value";
}

void sayOnce(const std::string& line) {
    sayOnceFor(line, line);
}

std::optional<std::string> text(std::string_view name) {
    if (auto value = textIn(file(), name)) return value;
    for (const auto& d : kDefaults) {
        if (d.name == name) return std::string(d.value);
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> bytes(std::string_view name, size_t expectedSize) {
    auto hex = text(name);
    if (!hex || hex->size() != expectedSize * 2) return std::nullopt;
    std::vector<uint8_t> out(expectedSize);
    if (!bytes::bytesFromHex(*hex, out.data(), out.size())) return std::nullopt;
    return out;
}

void sayIfNotHex(std::string_view name, size_t expectedSize, const std::string& consequence) {
    const std::filesystem::path path = file();
    if (!textIn(path, name) || bytes(name, expectedSize)) return;
    sayOnce("WARNING: the keys file " + path.string() + " has a " + std::string(name) +
            " that is not " + std::to_string(2 * expectedSize) + " hex digits; " + consequence +
            ".");
}

bool set(std::string_view name, std::string_view value) {
    std::error_code ec;
    const std::filesystem::path path = file();
    if (!keysIn(path)) return false;  // a secret is not added to an open file
    std::filesystem::create_directories(path.parent_path(), ec);
    const bool written = profile::writeString(path, kSection, name, value, 0600);
    cache().forget(path);
    return written;
}

void setNoticeSink(NoticeSink sink) {
    std::vector<std::string> said;
    {
        Notices& n = notices();
        std::lock_guard<std::mutex> lock(n.mutex);
        n.sink = sink;
        if (sink) said = n.lines;
    }
    for (const std::string& line : said) sink(line);
}

}  // namespace platform::keys

#include "unzipper.h"

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <istream>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>

#include "bytes/utf16.h"
#include "bytes/zip_memory.h"
#include "entry_path.h"
#include "utility/text.h"

namespace fs = std::filesystem;

namespace updater {
namespace {

constexpr size_t kChunk = 8192;
// The name and extra-field buffers that fit nearly every entry; longer ones
// are read again whole.
constexpr size_t kNameBuffer = 1024;
constexpr size_t kExtraBuffer = 1024;
// A header may claim any size; memory grows with the data actually read.
constexpr uint64_t kMaxReserve = 16u << 20;

// Hosts whose entries carry Unix file modes in the high 16 bits of the
// external attributes.
bool hasUnixMode(const unz_file_info64& info) {
    const unsigned host = (info.version >> 8) & 0xff;
    return host == 3 || host == 19;
}

unsigned unixMode(const unz_file_info64& info) {
    return (info.external_fa >> 16) & 0xffff;
}

bool isLink(const unz_file_info64& info) {
    return hasUnixMode(info) && (unixMode(info) & 0170000) == 0120000;
}

bool isFolderEntry(const unz_file_info64& info) {
    if (info.external_fa & 0x10) return true;  // MS-DOS directory attribute
    return hasUnixMode(info) && (unixMode(info) & 0170000) == 0040000;
}

bool isEncrypted(const unz_file_info64& info) {
    return (info.flag & 1) != 0;
}

bool isUtf8(const std::string& text) {
    uint32_t state = bytes::kUtf8Accept;
    uint32_t codePoint = 0;
    for (char c : text) {
        if (bytes::utf8DecodeStep(state, codePoint, static_cast<uint8_t>(c)) == bytes::kUtf8Reject)
            return false;
    }
    return state == bytes::kUtf8Accept;
}

uint32_t le(const std::string& data, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= uint32_t(static_cast<uint8_t>(data[at + i])) << (8 * i);
    return value;
}

// The UTF-8 name of an entry's Info-ZIP Unicode Path field (0x7075, version
// 1) in its extra fields, taken only while the field's CRC is that of the
// stored name (an archiver that renamed the entry left it stale); empty
// without one.
std::string unicodePathName(const std::string& extra, const std::string& raw) {
    constexpr uint32_t kUnicodePath = 0x7075;
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint32_t id = le(extra, at, 2);
        const size_t size = le(extra, at + 2, 2);
        if (at + 4 + size > extra.size()) break;
        if (id == kUnicodePath && size > 5 && extra[at + 4] == 1) {
            const uLong crc =
                crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(raw.data()),
                      static_cast<uInt>(raw.size()));
            std::string name = extra.substr(at + 9, size - 5);
            if (le(extra, at + 5, 4) == crc && isUtf8(name)) return name;
        }
        at += 4 + size;
    }
    return {};
}

// An entry's name in UTF-8: as stored when the UTF-8 flag (bit 11) is set,
// else the Unicode Path field's, else as stored when it is valid UTF-8 (as
// archivers on Linux write names), and only otherwise read as code page 437,
// the zip format's own rule (as old DOS and Windows archivers wrote names).
constexpr int kCodePage437 = 437;
std::string nameAsUtf8(const std::string& raw, const std::string& extra,
                       const unz_file_info64& info) {
    if (info.flag & (1u << 11)) return raw;
    if (std::string unicode = unicodePathName(extra, raw); !unicode.empty()) return unicode;
    if (isUtf8(raw)) return raw;
    const int units = utility::multiByteToWide(raw.c_str(), nullptr, kCodePage437);
    if (units <= 0) return raw;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    utility::multiByteToWide(raw.c_str(), wide.data(), kCodePage437);
    wide.resize(static_cast<size_t>(units - 1));
    const int bytes = utility::wideToMultiByte(wide.c_str(), nullptr, utility::kCodePageUtf8);
    if (bytes <= 0) return raw;
    std::string out(static_cast<size_t>(bytes), '\0');
    utility::wideToMultiByte(wide.c_str(), out.data(), utility::kCodePageUtf8);
    out.resize(static_cast<size_t>(bytes - 1));
    return out;
}

// The system's minizip takes no size from the zip64 field: it reads an entry
// of 4 GiB - 1 bytes or more as one of 4 GiB - 1 (all ones, the field's
// marker) and a larger one wrongly (a checksum error at its end, -105). Such
// an archive is refused before anything is written.
constexpr uint64_t kLargestEntry = 0xFFFFFFFEull;
constexpr const char* kTooLargeText =
    ": entries of 4294967295 bytes (4 GiB - 1) or more cannot be read";
bool tooLarge(const unz_file_info64& info) {
    return info.uncompressed_size > kLargestEntry || info.compressed_size > kLargestEntry;
}

// The file clock and the system clock both count real time; their epochs
// differ by whole seconds, which C++17 gives no name for.
fs::file_time_type toFileTime(std::time_t t) {
    using FileDuration = fs::file_time_type::duration;
    static const auto offset = std::chrono::round<std::chrono::seconds>(
        fs::file_time_type::clock::now().time_since_epoch() -
        std::chrono::duration_cast<FileDuration>(
            std::chrono::system_clock::now().time_since_epoch()));
    return fs::file_time_type(
        std::chrono::duration_cast<FileDuration>(std::chrono::seconds(t) + offset));
}

// A DOS date and time, taken as local time.
std::time_t fromDosDate(uint32_t dos) {
    const unsigned date = dos >> 16;
    const unsigned time = dos & 0xffff;
    std::tm tm{};
    tm.tm_year = static_cast<int>((date >> 9) + 1980 - 1900);
    tm.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
    tm.tm_mday = static_cast<int>(date & 31);
    tm.tm_hour = static_cast<int>(time >> 11);
    tm.tm_min = static_cast<int>((time >> 5) & 63);
    tm.tm_sec = static_cast<int>((time & 31) * 2);
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::string randomTag() {
    static std::mt19937_64 engine{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(engine()));
    return text;
}

// A file being written beside its final name; removed unless committed.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        closeFile();
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }

    // Creates a new, exclusive file in folder; errno tells why not.
    bool create(const fs::path& folder) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            fs::path p = folder / (".~unz" + randomTag() + ".tmp");
            file_ = std::fopen(p.c_str(), "wbx");
            if (file_) {
                path_ = std::move(p);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    std::FILE* file() const { return file_; }
    const fs::path& path() const { return path_; }
    bool closeFile() {
        if (!file_) return true;
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }
    bool commit(const fs::path& target, std::error_code& ec) {
        fs::rename(path_, target, ec);
        if (ec) return false;
        path_.clear();
        return true;
    }

  private:
    std::FILE* file_ = nullptr;
    fs::path path_;
};

}  // namespace

struct Unzipper::Reader {
    unzFile handle = nullptr;
    std::vector<char> bytes;  // private copy for the in-memory forms
    std::unique_ptr<bytes::ZipMemory> memory;
    zlib_filefunc64_def io{};  // the archive file's table

    ~Reader() {
        if (handle) unzClose(handle);
    }

    bool openMemory() {
        memory = std::make_unique<bytes::ZipMemory>(bytes.data(), bytes.size());
        handle = memory->open();
        return handle != nullptr;
    }
};

struct Unzipper::Item {
    std::string name;
    unz_file_info64 info{};
    unz64_file_pos position{};
};

Unzipper::Unzipper(const std::string& zipFile, const std::string& password)
    : reader_(std::make_unique<Reader>()), zipFile_(zipFile), password_(password) {
    fill_fopen64_filefunc(&reader_->io);
    reader_->handle = unzOpen2_64(zipFile.c_str(), &reader_->io);
    if (!reader_->handle) throw std::runtime_error("Error loading zip file!");
}

Unzipper::Unzipper(std::istream& stream, const std::string& password)
    : reader_(std::make_unique<Reader>()), password_(password) {
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    if (size < 0) throw std::runtime_error("Error loading zip in memory!");
    stream.seekg(0, std::ios::beg);
    reader_->bytes.resize(static_cast<size_t>(size));
    stream.read(reader_->bytes.data(), size);
    if (stream.gcount() != size || !reader_->openMemory()) {
        throw std::runtime_error("Error loading zip in memory!");
    }
}

Unzipper::Unzipper(const std::vector<unsigned char>& buffer, const std::string& password)
    : reader_(std::make_unique<Reader>()), password_(password) {
    reader_->bytes.assign(buffer.begin(), buffer.end());
    if (!reader_->openMemory()) throw std::runtime_error("Error loading zip in memory!");
}

Unzipper::~Unzipper() = default;

void Unzipper::close() {
    reader_.reset();
    zipFile_.clear();
    password_.clear();
}

bool Unzipper::fail(std::string why) {
    lastError_ = std::move(why);
    return false;
}

bool Unzipper::readItem(Item& item) {
    char name[kNameBuffer];
    char extra[kExtraBuffer];
    unzFile h = reader_->handle;
    if (unzGetCurrentFileInfo64(h, &item.info, name, sizeof name, extra, sizeof extra, nullptr,
                                0) != UNZ_OK) {
        return false;
    }
    if (item.info.size_filename <= sizeof name && item.info.size_file_extra <= sizeof extra) {
        item.name = nameAsUtf8(std::string(name, item.info.size_filename),
                               std::string(extra, item.info.size_file_extra), item.info);
        return true;
    }
    // Long names and extra fields are read whole, never cut.
    std::vector<char> longName(std::max<size_t>(item.info.size_filename, 1));
    std::vector<char> longExtra(std::max<size_t>(item.info.size_file_extra, 1));
    if (unzGetCurrentFileInfo64(h, &item.info, longName.data(), longName.size(), longExtra.data(),
                                longExtra.size(), nullptr, 0) != UNZ_OK) {
        return false;
    }
    item.name = nameAsUtf8(std::string(longName.data(), item.info.size_filename),
                           std::string(longExtra.data(), item.info.size_file_extra), item.info);
    return true;
}

std::vector<ZipEntry> Unzipper::entries() {
    std::vector<ZipEntry> out;
    if (!reader_ || unzGoToFirstFile(reader_->handle) != UNZ_OK) return out;
    do {
        Item item;
        if (!readItem(item)) throw std::runtime_error("Error, couln't get the current entry info");
        if (item.name.empty()) break;
        const tm_unz& t = item.info.tmu_date;
        ZipEntry e;
        e.name = item.name;
        e.timestamp = std::to_string(t.tm_year) + "-" + std::to_string(t.tm_mon) + "-" +
                      std::to_string(t.tm_mday) + " " + std::to_string(t.tm_hour) + ":" +
                      std::to_string(t.tm_min) + ":" + std::to_string(t.tm_sec);
        e.compressedSize = item.info.compressed_size;
        e.uncompressedSize = item.info.uncompressed_size;
        e.dosDate = static_cast<uint32_t>(item.info.dosDate);
        e.second = t.tm_sec;
        e.minute = t.tm_min;
        e.hour = t.tm_hour;
        e.day = t.tm_mday;
        e.month = t.tm_mon;
        e.year = t.tm_year;
        out.push_back(std::move(e));
    } while (unzGoToNextFile(reader_->handle) == UNZ_OK);
    return out;
}

bool Unzipper::checkItem(const Item& item, const std::string& target) {
    const NameProblem problem = entryTarget(target).problem;
    if (problem != NameProblem::None) return fail("'" + target + "': " + describe(problem));
    if (isLink(item.info)) return fail("'" + item.name + "': links are not extracted");
    if (isEncrypted(item.info) && password_.empty()) {
        return fail("'" + item.name + "': entry is encrypted and no password was given");
    }
    if (tooLarge(item.info)) return fail("'" + item.name + "'" + kTooLargeText);
    return true;
}

bool Unzipper::locate(const std::string& name, Item& item) {
    unzFile h = reader_->handle;
    for (int rc = unzGoToFirstFile(h); rc == UNZ_OK; rc = unzGoToNextFile(h)) {
        if (!readItem(item)) throw std::runtime_error("Error, couln't get the current entry info");
        if (item.name == name) return true;
    }
    return false;
}

bool Unzipper::extract(const std::string& destination) {
    return extract(destination, {});
}

bool Unzipper::extract(const std::string& destination,
                       const std::map<std::string, std::string>& alternativeNames) {
    lastError_.clear();
    if (!reader_) return fail("archive is closed");
    unzFile h = reader_->handle;

    // Every entry is checked before the first is written: a refused archive
    // leaves nothing behind.
    std::vector<std::pair<Item, std::string>> plan;
    // Two entries for one path would leave whichever came last: which one the
    // archive meant cannot be told, so neither is taken.
    std::set<fs::path> targets;
    int rc = unzGoToFirstFile(h);
    while (rc == UNZ_OK) {
        Item item;
        if (!readItem(item)) throw std::runtime_error("Error, couln't get the current entry info");
        auto mapped = alternativeNames.find(item.name);
        std::string target = mapped == alternativeNames.end() ? item.name : mapped->second;
        if (!checkItem(item, target)) return false;
        const fs::path relative = entryTarget(target).relative;
        if (!relative.empty() && !targets.insert(relative).second) {
            return fail("'" + item.name + "': duplicate entry for '" + relative.string() + "'");
        }
        unzGetFilePos64(h, &item.position);
        plan.emplace_back(std::move(item), std::move(target));
        rc = unzGoToNextFile(h);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        return fail("the archive's list of entries is damaged (error " + std::to_string(rc) + ")");
    }

    for (auto& [item, target] : plan) {
        if (unzGoToFilePos64(h, &item.position) != UNZ_OK) {
            return fail("'" + item.name + "': entry not found again");
        }
        if (!extractItem(item, target, destination)) return false;
    }
    return true;
}

bool Unzipper::extractEntry(const std::string& name, const std::string& destination) {
    lastError_.clear();
    if (!reader_) return fail("archive is closed");
    Item item;
    if (!locate(name, item)) return fail("'" + name + "': no such entry");
    if (!checkItem(item, item.name)) return false;
    return extractItem(item, item.name, destination);
}

bool Unzipper::extractItem(const Item& item, const std::string& target,
                           const std::string& destination) {
    const EntryTarget t = entryTarget(target);
    const fs::path path = destination.empty() ? t.relative : fs::path(destination) / t.relative;
    // A size of 0 alone does not make a folder: empty files stay files.
    if (t.folder || t.relative.empty() ||
        (item.info.uncompressed_size == 0 && isFolderEntry(item.info))) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec && !fs::is_directory(path)) {
            return fail("'" + item.name + "': cannot create folder: " + ec.message());
        }
        return true;
    }
    return extractToFile(item, path.string());
}

void Unzipper::openCurrent(const Item& item) {
    const char* password = isEncrypted(item.info) ? password_.c_str() : nullptr;
    const int rc = unzOpenCurrentFilePassword(reader_->handle, password);
    if (rc != UNZ_OK) {
        throw std::runtime_error("Error " + std::to_string(rc) + " opening internal file '" +
                                 item.name + "' in zip");
    }
}

void Unzipper::closeCurrent(const Item& item, const char* what) {
    const int rc = unzCloseCurrentFile(reader_->handle);
    if (rc != UNZ_OK) {
        throw std::runtime_error("Error " + std::to_string(rc) + what + item.name + "' in zip");
    }
}

bool Unzipper::readCurrent(const Item& item, const std::function<bool(const char*, size_t)>& sink) {
    char buffer[kChunk];
    uint64_t total = 0;
    for (;;) {
        const int n = unzReadCurrentFile(reader_->handle, buffer, sizeof buffer);
        // Data that ends before its stated size is never checksummed by the
        // reader: a short entry is damaged, not complete.
        if (n == 0 && total != item.info.uncompressed_size) {
            unzCloseCurrentFile(reader_->handle);
            return fail("'" + item.name + "': damaged data (" + std::to_string(total) + " of " +
                        std::to_string(item.info.uncompressed_size) + " bytes)");
        }
        if (n == 0) return true;
        if (n < 0) {
            unzCloseCurrentFile(reader_->handle);
            return fail("'" + item.name + "': damaged data (error " + std::to_string(n) + ")");
        }
        total += static_cast<uint64_t>(n);
        if (!sink(buffer, static_cast<size_t>(n))) {
            unzCloseCurrentFile(reader_->handle);
            if (lastError_.empty()) lastError_ = "'" + item.name + "': cannot write the data";
            return false;
        }
    }
}

bool Unzipper::extractToFile(const Item& item, const std::string& pathText) {
    const fs::path path(pathText);
    const fs::path folder = path.parent_path();
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec);

    TempFile temp;
    if (!temp.create(folder)) {
        return fail("'" + item.name + "': cannot create a file in '" + folder.string() +
                    "': " + std::strerror(errno));
    }
    openCurrent(item);
    const bool read = readCurrent(item, [&](const char* data, size_t n) {
        if (std::fwrite(data, 1, n, temp.file()) == n) return true;
        lastError_ = "'" + item.name + "': cannot write: " + std::strerror(errno);
        return false;
    });
    if (!read) return false;
    if (!temp.closeFile()) {
        unzCloseCurrentFile(reader_->handle);
        return fail("'" + item.name + "': cannot write: " + std::strerror(errno));
    }
    // Checks the CRC: corrupt data never reaches its final name.
    closeCurrent(item, " opening internal file '");

    if (hasUnixMode(item.info) && (unixMode(item.info) & 0777)) {
        const auto mode = static_cast<fs::perms>((unixMode(item.info) & 0755) | 0600);
        fs::permissions(temp.path(), mode, fs::perm_options::replace, ec);
    }
    const std::time_t when = fromDosDate(static_cast<uint32_t>(item.info.dosDate));
    if (when != static_cast<std::time_t>(-1))
        fs::last_write_time(temp.path(), toFileTime(when), ec);

    if (!temp.commit(path, ec)) {
        return fail("'" + item.name + "': cannot create '" + path.string() + "': " + ec.message());
    }
    return true;
}

bool Unzipper::extractEntryTo(const std::string& name, const std::function<void(uint64_t)>& prepare,
                              const std::function<bool(const char*, size_t)>& sink) {
    lastError_.clear();
    if (!reader_) return fail("archive is closed");
    Item item;
    if (!locate(name, item)) return fail("'" + name + "': no such entry");
    if (item.name.empty()) return fail("empty entry name");
    if (isEncrypted(item.info) && password_.empty()) {
        return fail("'" + item.name + "': entry is encrypted and no password was given");
    }
    if (tooLarge(item.info)) return fail("'" + item.name + "'" + kTooLargeText);
    prepare(item.info.uncompressed_size);
    openCurrent(item);
    if (!readCurrent(item, sink)) return false;
    closeCurrent(item, " opening internal file '");
    return true;
}

bool Unzipper::extractEntryToMemory(const std::string& name, std::vector<unsigned char>& buffer) {
    // The caller's bytes are kept as they were unless the entry is read whole.
    const size_t kept = buffer.size();
    struct Restore {
        std::vector<unsigned char>& buffer;
        size_t kept;
        bool done = false;
        ~Restore() {
            if (!done) buffer.resize(kept);
        }
    } restore{buffer, kept};
    restore.done = extractEntryTo(
        name,
        [&](uint64_t size) {
            buffer.reserve(buffer.size() + std::min<uint64_t>(size, kMaxReserve));
        },
        [&](const char* data, size_t n) {
            buffer.insert(buffer.end(), data, data + n);
            return true;
        });
    return restore.done;
}

bool Unzipper::extractEntryToStream(const std::string& name, std::ostream& stream) {
    const bool done = extractEntryTo(
        name, [](uint64_t) {},
        [&](const char* data, size_t n) {
            stream.write(data, static_cast<std::streamsize>(n));
            return stream.good();
        });
    stream.flush();
    return done;
}

}  // namespace updater

#include "unzipper.h"

#include <sched.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <istream>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "archive_file.h"
#include "bytes/utf16.h"
#include "bytes/zip_memory.h"
#include "entry_path.h"
#include "utility/text.h"

namespace fs = std::filesystem;

namespace updater {
namespace {

// What one read of an entry yields: inflate then works in long runs, and a
// file is written in as few calls.
constexpr size_t kChunk = 64 << 10;
// inflate takes its input length as an unsigned int.
constexpr uint64_t kLongestRun = 1u << 30;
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

// Stored and deflated entries are read. The system's minizip, built without
// bzip2, hands out a bzip2 entry's compressed bytes as its data, unchecked,
// and refuses other methods only once extraction is under way.
bool isReadableMethod(const unz_file_info64& info) {
    return info.compression_method == 0 || info.compression_method == Z_DEFLATED;
}

std::string unreadableMethodText(const unz_file_info64& info) {
    return ": compression method " + std::to_string(info.compression_method) +
           " cannot be read (only stored and deflated entries)";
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

// The data of each of an entry's extra fields with this id, in their order,
// until found says it has what it looked for; fields that overrun the whole
// end the walk.
void findExtraField(const std::string& extra, uint32_t id,
                    const std::function<bool(const std::string& data)>& found) {
    for (size_t at = 0; at + 4 <= extra.size();) {
        const size_t size = le(extra, at + 2, 2);
        if (at + 4 + size > extra.size()) return;
        if (le(extra, at, 2) == id && found(extra.substr(at + 4, size))) return;
        at += 4 + size;
    }
}

// The UTF-8 name of an entry's Info-ZIP Unicode Path field (0x7075, version
// 1) in its extra fields, taken only while the field's CRC is that of the
// stored name (an archiver that renamed the entry left it stale); empty
// without one.
std::string unicodePathName(const std::string& extra, const std::string& raw) {
    constexpr uint32_t kUnicodePath = 0x7075;
    std::string name;
    findExtraField(extra, kUnicodePath, [&](const std::string& data) {
        if (data.size() <= 5 || data[0] != 1) return false;
        const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(raw.data()),
                                static_cast<uInt>(raw.size()));
        name = data.substr(5);
        if (le(data, 1, 4) == crc && isUtf8(name)) return true;
        name.clear();
        return false;
    });
    return name;
}

// An entry's name in UTF-8: as stored when the UTF-8 flag (bit 11) is set
// and it is UTF-8, else the Unicode Path field's, else as stored when it is
// valid UTF-8 (as archivers on Linux write names), and only otherwise read as
// code page 437, the zip format's own rule (as old DOS and Windows archivers
// wrote names); a flag on bytes that are no UTF-8 is a wrong flag.
constexpr int kCodePage437 = 437;
std::string nameAsUtf8(const std::string& raw, const std::string& extra,
                       const unz_file_info64& info) {
    if ((info.flag & (1u << 11)) && isUtf8(raw)) return raw;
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

// A size of all ones in the 32-bit fields says the real one is in the entry's
// zip64 field (0x0001), which holds, in this order, each size so marked
// (original, then compressed) as 64 bits. The system's minizip, built for
// 32-bit longs, never takes them there: it gives the marker as the size.
constexpr uint64_t kZip64Marker = 0xFFFFFFFFull;
void takeZip64Sizes(const std::string& extra, unz_file_info64& info) {
    constexpr uint32_t kZip64 = 0x0001;
    findExtraField(extra, kZip64, [&](const std::string& data) {
        size_t next = 0;
        for (ZPOS64_T* field : {&info.uncompressed_size, &info.compressed_size}) {
            if (*field != kZip64Marker || next + 8 > data.size()) continue;
            *field = le(data, next, 4) | uint64_t(le(data, next + 4, 4)) << 32;
            next += 8;
        }
        return true;
    });
}

// The largest entry read. minizip cannot follow an archive of 4 GiB or more,
// where entries' places are given in the zip64 field as well, and an entry
// of this size rarely lies in a smaller one. Such an archive is refused
// before anything is written.
constexpr uint64_t kLargestEntry = 0xFFFFFFFEull;
bool tooLarge(const unz_file_info64& info) {
    return info.uncompressed_size > kLargestEntry || info.compressed_size > kLargestEntry;
}

std::string tooLargeText(const unz_file_info64& info) {
    const bool packed = info.compressed_size > info.uncompressed_size;
    return ": " + std::to_string(packed ? info.compressed_size : info.uncompressed_size) +
           (packed ? " compressed" : "") +
           " bytes; entries of 4294967295 bytes (4 GiB - 1) or more are not read";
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

// As above, for the entries of one archive: they mostly share a few dates,
// and mktime looks at the time zone's file on every call.
class DosClock {
  public:
    std::time_t toTime(uint32_t dos) {
        if (!known_ || dos != dos_) {
            time_ = fromDosDate(dos);
            dos_ = dos;
            known_ = true;
        }
        return time_;
    }

  private:
    bool known_ = false;
    uint32_t dos_ = 0;
    std::time_t time_ = 0;
};

std::string randomTag() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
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

    // Creates a new, exclusive file in folder, and the folder when it is
    // missing; errno tells why not.
    bool create(const fs::path& folder) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            fs::path p = folder / (".~unz" + randomTag() + ".tmp");
            file_ = std::fopen(p.c_str(), "wbx");
            if (!file_ && errno == ENOENT && !folder.empty()) {
                std::error_code ec;
                fs::create_directories(folder, ec);
                file_ = std::fopen(p.c_str(), "wbx");
            }
            if (file_) {
                // The data comes in long runs: each goes out in one call,
                // with no copy through a buffer.
                std::setvbuf(file_, nullptr, _IONBF, 0);
                path_ = std::move(p);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    // All of data, or false with errno.
    bool write(const char* data, size_t size) { return std::fwrite(data, 1, size, file_) == size; }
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

// What reading entries' data takes of its own: a view of the archive, an
// inflater and a run of output. Entries are extracted side by side, each
// thread with a lane of its own.
struct Lane {
    ArchiveFile file;                          // the archive, when it is a file
    const std::vector<char>* bytes = nullptr;  // the archive, when it is in memory
    // Left unfilled: a lane that reads only stored entries never touches it.
    std::unique_ptr<char[]> chunk{new char[kChunk]};
    z_stream inflater{};
    bool inflating = false;  // inflater is set up
    DosClock clock;

    Lane() = default;
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
    ~Lane() {
        if (inflating) inflateEnd(&inflater);
    }

    // The inflater, ready for an entry's data.
    bool startInflating() {
        if (inflating) return inflateReset(&inflater) == Z_OK;
        inflating = inflateInit2(&inflater, -MAX_WBITS) == Z_OK;
        return inflating;
    }

    // The archive's bytes from offset on: a window's worth of the file, the
    // rest of those in memory; none past the end. False on a read error (errno).
    bool view(uint64_t offset, const char*& data, size_t& length) {
        if (!bytes) return file.view(offset, data, length);
        length = offset < bytes->size() ? static_cast<size_t>(bytes->size() - offset) : 0;
        if (length) data = bytes->data() + offset;
        return true;
    }
};

using DataSink = std::function<platform::Status(const char*, size_t)>;
using platform::Status;

// The data of an entry that is not encrypted, from at on in the archive, read
// here rather than by minizip: inflate takes a window of the file at a time
// and stored data reaches sink uncopied, where minizip copies all in 16 KiB
// pieces. A refusal of sink is the read's failure; crcMatches tells whether
// the bytes have the entry's checksum.
Status readData(Lane& lane, const std::string& name, const unz_file_info64& info, uint64_t at,
                const DataSink& sink, bool& crcMatches) {
    const bool stored = info.compression_method == 0;
    if (!stored && !lane.startInflating()) {
        return Status::failure(ENOMEM, "'" + name + "': cannot inflate: out of memory");
    }
    z_stream& z = lane.inflater;
    z.avail_in = 0;
    uint64_t packedLeft = info.compressed_size;
    const uint64_t size = info.uncompressed_size;
    uint64_t total = 0;  // handed to sink
    size_t held = 0;     // inflated into chunk, not yet handed on
    uLong crc = crc32(0, nullptr, 0);
    auto handOn = [&](const char* data, size_t n) {
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), n);
        total += n;
        return n == 0 ? Status::success() : sink(data, n);
    };
    auto damaged = [&](const std::string& what) {
        return Status::failure(EIO, "'" + name + "': damaged data (" + what + ")");
    };
    bool ended = false;
    // As minizip: no more than the stated size is read, and data that ends
    // before it is damaged.
    while (total + held < size && !ended) {
        if (z.avail_in == 0) {
            const char* packed = nullptr;
            size_t length = 0;
            if (packedLeft > 0 && !lane.view(at, packed, length)) {
                const int error = errno;
                return Status::failure(
                    error, "'" + name + "': cannot read the archive: " + std::strerror(error));
            }
            length = static_cast<size_t>(std::min<uint64_t>({length, packedLeft, kLongestRun}));
            if (length == 0) break;
            at += length;
            packedLeft -= length;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed));
            z.avail_in = static_cast<uInt>(length);
        }
        if (stored) {
            // Straight from the window to the sink.
            const auto n = static_cast<uInt>(std::min<uint64_t>(z.avail_in, size - total));
            const char* data = reinterpret_cast<const char*>(z.next_in);
            z.next_in += n;
            z.avail_in -= n;
            if (Status handed = handOn(data, n); !handed) return handed;
            continue;
        }
        char* chunk = lane.chunk.get();
        const uInt before = z.avail_in;
        z.next_out = reinterpret_cast<Bytef*>(chunk + held);
        z.avail_out = static_cast<uInt>(std::min<uint64_t>(kChunk - held, size - total - held));
        const int rc = inflate(&z, Z_NO_FLUSH);
        const auto got = static_cast<size_t>(reinterpret_cast<char*>(z.next_out) - (chunk + held));
        held += got;
        ended = rc == Z_STREAM_END;
        // Z_BUF_ERROR: nothing could be done with what was given; more data
        // may help, when there is more.
        const bool stuck = got == 0 && z.avail_in == before && z.avail_in > 0;
        if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || stuck) {
            return damaged("error " + std::to_string(rc));
        }
        // Whole runs go on, and the last.
        if (held == kChunk || ended || total + held == size) {
            if (Status handed = handOn(chunk, held); !handed) return handed;
            held = 0;
        }
    }
    if (total + held != size) {
        return damaged(std::to_string(total + held) + " of " + std::to_string(size) + " bytes");
    }
    crcMatches = crc == info.crc;
    return Status::success();
}

std::string crcErrorText(const std::string& name) {
    return "Error " + std::to_string(UNZ_CRCERROR) + " opening internal file '" + name + "' in zip";
}

// Hands an entry's bytes to sink, as readData.
using Producer = std::function<Status(const DataSink& sink, bool& crcMatches)>;

// An entry's file, written under a temporary name beside path and renamed
// once whole, with its mode and time: a failed entry leaves no file behind.
Status writeEntryFile(const std::string& name, const unz_file_info64& info, const fs::path& path,
                      DosClock& clock, const Producer& produce) {
    const fs::path folder = path.parent_path();
    TempFile temp;
    if (!temp.create(folder)) {
        const int error = errno;
        return Status::failure(error, "'" + name + "': cannot create a file in '" +
                                          folder.string() + "': " + std::strerror(error));
    }
    auto cannotWrite = [&] {
        const int error = errno;
        return Status::failure(error, "'" + name + "': cannot write: " + std::strerror(error));
    };
    bool crcMatches = false;
    const DataSink sink = [&](const char* data, size_t n) {
        return temp.write(data, n) ? Status::success() : cannotWrite();
    };
    if (Status produced = produce(sink, crcMatches); !produced) return produced;
    if (!temp.closeFile()) return cannotWrite();
    // Corrupt data never reaches its final name.
    if (!crcMatches) return Status::failure(EIO, crcErrorText(name));

    // Mode and time are kept where the file system keeps them.
    std::error_code ec;
    if (hasUnixMode(info) && (unixMode(info) & 0777)) {
        const auto mode = static_cast<fs::perms>((unixMode(info) & 0755) | 0600);
        fs::permissions(temp.path(), mode, fs::perm_options::replace, ec);
    }
    const std::time_t when = clock.toTime(static_cast<uint32_t>(info.dosDate));
    if (when != static_cast<std::time_t>(-1))
        fs::last_write_time(temp.path(), toFileTime(when), ec);
    if (!temp.commit(path, ec)) {
        return Status::failure(
            ec.value(), "'" + name + "': cannot create '" + path.string() + "': " + ec.message());
    }
    return Status::success();
}

// The threads that extract an archive's files side by side: two where the
// process may run on two cores or more. A second halves the wait on large
// entries; more would take cores from a busy machine for little.
unsigned lanesToUse() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
    return CPU_COUNT(&cores) >= 2 ? 2 : 1;
}

fs::path entryPath(const std::string& destination, const EntryTarget& target) {
    return destination.empty() ? target.relative : fs::path(destination) / target.relative;
}

}  // namespace

struct Unzipper::Reader {
    unzFile handle = nullptr;
    std::vector<char> bytes;  // private copy for the in-memory forms
    std::unique_ptr<bytes::ZipMemory> memory;
    Lane lane;  // this thread's

    ~Reader() {
        if (handle) unzClose(handle);
    }

    bool openMemory() {
        memory = std::make_unique<bytes::ZipMemory>(bytes.data(), bytes.size());
        lane.bytes = &bytes;
        handle = memory->open();
        return handle != nullptr;
    }
};

struct Unzipper::Item {
    std::string name;
    unz_file_info64 info{};
    unz64_file_pos position{};
};

Unzipper::Unzipper() : reader_(std::make_unique<Reader>()) {}

Unzipper::Opened Unzipper::open(const std::string& zipFile, const std::string& password) {
    std::unique_ptr<Unzipper> u(new Unzipper());
    platform::Result<unzFile> handle = u->reader_->lane.file.open(zipFile);
    if (!handle) {
        return Opened::failure(handle.status.error,
                               "Error loading zip file! (" + handle.status.message + ")");
    }
    u->reader_->handle = handle.value;
    u->zipFile_ = zipFile;
    u->password_ = password;
    return Opened::of(std::move(u));
}

namespace {

Unzipper::Opened notInMemory(int error, const std::string& why) {
    return Unzipper::Opened::failure(error, "Error loading zip in memory! (" + why + ")");
}

constexpr const char* kNoArchiveText =
    "no zip archive: its directory at the end is missing or damaged";

}  // namespace

Unzipper::Opened Unzipper::open(std::istream& stream, const std::string& password) {
    std::unique_ptr<Unzipper> u(new Unzipper());
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    if (size < 0) return notInMemory(EIO, "the stream cannot be read");
    stream.seekg(0, std::ios::beg);
    u->reader_->bytes.resize(static_cast<size_t>(size));
    stream.read(u->reader_->bytes.data(), size);
    if (stream.gcount() != size) return notInMemory(EIO, "the stream cannot be read");
    if (!u->reader_->openMemory()) return notInMemory(EINVAL, kNoArchiveText);
    u->password_ = password;
    return Opened::of(std::move(u));
}

Unzipper::Opened Unzipper::open(const std::vector<unsigned char>& buffer,
                                const std::string& password) {
    std::unique_ptr<Unzipper> u(new Unzipper());
    u->reader_->bytes.assign(buffer.begin(), buffer.end());
    if (!u->reader_->openMemory()) return notInMemory(EINVAL, kNoArchiveText);
    u->password_ = password;
    return Opened::of(std::move(u));
}

Unzipper::~Unzipper() = default;

void Unzipper::close() {
    reader_.reset();
    zipFile_.clear();
    password_.clear();
}

Status Unzipper::readItem(Item& item) {
    auto unreadable = [](int rc) {
        return Status::failure(
            EIO, "Error, couln't get the current entry info (error " + std::to_string(rc) + ")");
    };
    char name[kNameBuffer];
    char extra[kExtraBuffer];
    unzFile h = reader_->handle;
    if (const int rc = unzGetCurrentFileInfo64(h, &item.info, name, sizeof name, extra,
                                               sizeof extra, nullptr, 0);
        rc != UNZ_OK) {
        return unreadable(rc);
    }
    if (item.info.size_filename <= sizeof name && item.info.size_file_extra <= sizeof extra) {
        const std::string extraField(extra, item.info.size_file_extra);
        takeZip64Sizes(extraField, item.info);
        item.name = nameAsUtf8(std::string(name, item.info.size_filename), extraField, item.info);
        return Status::success();
    }
    // Long names and extra fields are read whole, never cut.
    std::vector<char> longName(std::max<size_t>(item.info.size_filename, 1));
    std::vector<char> longExtra(std::max<size_t>(item.info.size_file_extra, 1));
    if (const int rc = unzGetCurrentFileInfo64(h, &item.info, longName.data(), longName.size(),
                                               longExtra.data(), longExtra.size(), nullptr, 0);
        rc != UNZ_OK) {
        return unreadable(rc);
    }
    const std::string extraField(longExtra.data(), item.info.size_file_extra);
    takeZip64Sizes(extraField, item.info);
    item.name =
        nameAsUtf8(std::string(longName.data(), item.info.size_filename), extraField, item.info);
    return Status::success();
}

platform::Result<std::vector<ZipEntry>> Unzipper::entries() {
    using R = platform::Result<std::vector<ZipEntry>>;
    std::vector<ZipEntry> out;
    if (!reader_) return R::of(std::move(out));
    int rc = unzGoToFirstFile(reader_->handle);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(reader_->handle)) {
        Item item;
        if (Status read = readItem(item); !read) return R::failure(std::move(read));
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
    }
    // A list cut short by damage is no list: the free-space check counts on it.
    if (rc != UNZ_OK && rc != UNZ_END_OF_LIST_OF_FILE) {
        return R::failure(
            EIO, "the archive's list of entries is damaged (error " + std::to_string(rc) + ")");
    }
    return R::of(std::move(out));
}

namespace {

Status refusedAs(std::string why) {
    return Status::failure(EINVAL, std::move(why));
}

Status closedArchive() {
    return Status::failure(EBADF, "archive is closed");
}

// What keeps an entry from being read at all, whatever its name.
Status unreadable(const std::string& name, const unz_file_info64& info, bool noPassword) {
    if (isEncrypted(info) && noPassword) {
        return refusedAs("'" + name + "': entry is encrypted and no password was given");
    }
    if (tooLarge(info)) return refusedAs("'" + name + "'" + tooLargeText(info));
    if (!isReadableMethod(info)) return refusedAs("'" + name + "'" + unreadableMethodText(info));
    return Status::success();
}

}  // namespace

Status Unzipper::checkItem(const Item& item, const std::string& target) {
    const NameProblem problem = entryTarget(target).problem;
    if (problem != NameProblem::None) return refusedAs("'" + target + "': " + describe(problem));
    if (isLink(item.info)) return refusedAs("'" + item.name + "': links are not extracted");
    return unreadable(item.name, item.info, password_.empty());
}

Status Unzipper::locate(const std::string& name, Item& item) {
    unzFile h = reader_->handle;
    for (int rc = unzGoToFirstFile(h); rc == UNZ_OK; rc = unzGoToNextFile(h)) {
        if (Status read = readItem(item); !read) return read;
        if (item.name == name) return Status::success();
    }
    return Status::failure(ENOENT, "'" + name + "': no such entry");
}

Status Unzipper::extract(const std::string& destination) {
    return extract(destination, {});
}

Status Unzipper::extract(const std::string& destination,
                         const std::map<std::string, std::string>& alternativeNames) {
    if (!reader_) return closedArchive();
    unzFile h = reader_->handle;

    // Every entry is checked before the first is written: a refused archive
    // leaves nothing behind.
    std::vector<std::pair<Item, std::string>> plan;
    // Two entries for one path would leave whichever came last: which one the
    // archive meant cannot be told, so neither is taken. Relative paths are
    // made of their parts and single separators, so their texts compare as
    // the paths do (at a small part of a path's memory).
    std::set<std::string> targets;
    int rc = unzGoToFirstFile(h);
    while (rc == UNZ_OK) {
        Item item;
        if (Status read = readItem(item); !read) return read;
        auto mapped = alternativeNames.find(item.name);
        std::string target = mapped == alternativeNames.end() ? item.name : mapped->second;
        if (Status checked = checkItem(item, target); !checked) return checked;
        const fs::path relative = entryTarget(target).relative;
        if (!relative.empty() && !targets.insert(relative.string()).second) {
            return refusedAs("'" + item.name + "': duplicate entry for '" + relative.string() +
                             "'");
        }
        unzGetFilePos64(h, &item.position);
        plan.emplace_back(std::move(item), std::move(target));
        rc = unzGoToNextFile(h);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        return Status::failure(
            EIO, "the archive's list of entries is damaged (error " + std::to_string(rc) + ")");
    }

    // Encrypted entries are read by minizip, one after the other.
    const bool sideBySide =
        !reader_->memory && std::none_of(plan.begin(), plan.end(), [](const auto& planned) {
            return isEncrypted(planned.first.info);
        });
    std::vector<Job> jobs;
    if (sideBySide) jobs.reserve(plan.size());
    for (auto& [item, target] : plan) {
        if (unzGoToFilePos64(h, &item.position) != UNZ_OK) {
            return Status::failure(EIO, "'" + item.name + "': entry not found again");
        }
        if (!sideBySide) {
            if (Status extracted = extractItem(item, target, destination); !extracted)
                return extracted;
            continue;
        }
        // Folders are made and every file's local header is checked
        // (minizip) here, in the archive's order, before any file is written.
        fs::path path;
        bool folder = false;
        if (Status placed = placeItem(item, target, destination, path, folder); !placed)
            return placed;
        if (folder) continue;
        if (Status opened = openCurrent(item); !opened) return opened;
        const uint64_t at = unzGetCurrentFileZStreamPos64(h);
        unzCloseCurrentFile(h);
        jobs.push_back({&item, &target, at});
    }
    return sideBySide ? extractFiles(jobs, destination) : Status::success();
}

Status Unzipper::extractFiles(const std::vector<Job>& jobs, const std::string& destination) {
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failureLock;
    size_t failedAt = jobs.size();  // the first failed job in the archive's order
    Status failure;
    auto run = [&](Lane& lane) {
        for (size_t i = next++; i < jobs.size() && !stop; i = next++) {
            const Job& job = jobs[i];
            const Item& item = *job.item;
            const fs::path path = entryPath(destination, entryTarget(*job.target));
            Status written = writeEntryFile(item.name, item.info, path, lane.clock,
                                            [&](const DataSink& sink, bool& crcMatches) {
                                                return readData(lane, item.name, item.info, job.at,
                                                                sink, crcMatches);
                                            });
            if (written) continue;
            stop = true;
            const std::lock_guard<std::mutex> hold(failureLock);
            if (i < failedAt) {
                failedAt = i;
                failure = std::move(written);
            }
        }
    };
    std::unique_ptr<Lane> second;
    std::thread helper;
    // The second lane's buffers come from this thread's heap, as the first's.
    if (jobs.size() > 1 && lanesToUse() > 1) {
        second = std::make_unique<Lane>();
        if (!second->file.openForViews(zipFile_) || !second->startInflating()) second.reset();
    }
    if (second) {
        try {
            helper = std::thread(run, std::ref(*second));
        } catch (const std::system_error&) {
            // No thread to be had: this one reads them all.
        }
    }
    run(reader_->lane);
    if (helper.joinable()) helper.join();
    return failure;
}

Status Unzipper::extractEntry(const std::string& name, const std::string& destination) {
    if (!reader_) return closedArchive();
    Item item;
    if (Status found = locate(name, item); !found) return found;
    if (Status checked = checkItem(item, item.name); !checked) return checked;
    return extractItem(item, item.name, destination);
}

Status Unzipper::placeItem(const Item& item, const std::string& target,
                           const std::string& destination, fs::path& path, bool& folder) {
    const EntryTarget t = entryTarget(target);
    path = entryPath(destination, t);
    // A size of 0 alone does not make a folder: empty files stay files.
    folder = t.folder || t.relative.empty() ||
             (item.info.uncompressed_size == 0 && isFolderEntry(item.info));
    if (!folder) return Status::success();
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec && !fs::is_directory(path)) {
        return Status::failure(ec.value(),
                               "'" + item.name + "': cannot create folder: " + ec.message());
    }
    return Status::success();
}

Status Unzipper::extractItem(const Item& item, const std::string& target,
                             const std::string& destination) {
    fs::path path;
    bool folder = false;
    if (Status placed = placeItem(item, target, destination, path, folder); !placed) return placed;
    return folder ? Status::success() : extractToFile(item, path);
}

Status Unzipper::openCurrent(const Item& item) {
    // minizip checks the local header of every entry; it reads the data only
    // of an encrypted one (readCurrent reads the others' itself).
    const int rc = isEncrypted(item.info)
                       ? unzOpenCurrentFilePassword(reader_->handle, password_.c_str())
                       : unzOpenCurrentFile2(reader_->handle, nullptr, nullptr, 1);
    if (rc != UNZ_OK) {
        return Status::failure(EIO, "Error " + std::to_string(rc) + " opening internal file '" +
                                        item.name + "' in zip");
    }
    return Status::success();
}

Status Unzipper::closeCurrent(const Item& item, const char* what, bool crcMatches) {
    int rc = unzCloseCurrentFile(reader_->handle);
    if (rc == UNZ_OK && !crcMatches) rc = UNZ_CRCERROR;
    if (rc != UNZ_OK) {
        return Status::failure(EIO, "Error " + std::to_string(rc) + what + item.name + "' in zip");
    }
    return Status::success();
}

Status Unzipper::readCurrent(const Item& item, const Sink& sink, bool& crcMatches) {
    unzFile h = reader_->handle;
    auto closed = [h](Status failure) {
        unzCloseCurrentFile(h);
        return failure;
    };
    if (!isEncrypted(item.info)) {
        const uint64_t at = unzGetCurrentFileZStreamPos64(h);
        Status read = readData(reader_->lane, item.name, item.info, at, sink, crcMatches);
        return read ? read : closed(std::move(read));
    }
    // minizip decrypts. Its checksum test at the close counts on the sizes it
    // read, which miss those of the zip64 field: the bytes are checked here.
    char* buffer = reader_->lane.chunk.get();
    uint64_t total = 0;
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
        const int n = unzReadCurrentFile(h, buffer, kChunk);
        // Data that ends before its stated size is never checksummed by the
        // reader: a short entry is damaged, not complete; so is a longer one.
        if ((n == 0 && total != item.info.uncompressed_size) ||
            (n > 0 && uint64_t(n) > item.info.uncompressed_size - total)) {
            return closed(
                Status::failure(EIO, "'" + item.name + "': damaged data (" +
                                         std::to_string(total + uint64_t(std::max(n, 0))) + " of " +
                                         std::to_string(item.info.uncompressed_size) + " bytes)"));
        }
        if (n == 0) {
            crcMatches = crc == item.info.crc;
            return Status::success();
        }
        if (n < 0) {
            return closed(Status::failure(
                EIO, "'" + item.name + "': damaged data (error " + std::to_string(n) + ")"));
        }
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<size_t>(n));
        total += static_cast<uint64_t>(n);
        if (Status handed = sink(buffer, static_cast<size_t>(n)); !handed)
            return closed(std::move(handed));
    }
}

Status Unzipper::extractToFile(const Item& item, const fs::path& path) {
    return writeEntryFile(item.name, item.info, path, reader_->lane.clock,
                          [&](const DataSink& sink, bool& crcMatches) {
                              if (Status opened = openCurrent(item); !opened) return opened;
                              if (Status read = readCurrent(item, sink, crcMatches); !read)
                                  return read;
                              // minizip's own checks; the checksum is
                              // judged with the file.
                              return closeCurrent(item, " opening internal file '", true);
                          });
}

Status Unzipper::extractEntryTo(const std::string& name,
                                const std::function<void(uint64_t)>& prepare, const Sink& sink) {
    if (!reader_) return closedArchive();
    Item item;
    if (Status found = locate(name, item); !found) return found;
    if (item.name.empty()) return refusedAs("empty entry name");
    if (Status refused = unreadable(item.name, item.info, password_.empty()); !refused)
        return refused;
    prepare(item.info.uncompressed_size);
    if (Status opened = openCurrent(item); !opened) return opened;
    bool crcMatches = false;
    if (Status read = readCurrent(item, sink, crcMatches); !read) return read;
    return closeCurrent(item, " opening internal file '", crcMatches);
}

Status Unzipper::extractEntryToMemory(const std::string& name, std::vector<unsigned char>& buffer) {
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
    Status read = extractEntryTo(
        name,
        [&](uint64_t size) {
            buffer.reserve(buffer.size() + std::min<uint64_t>(size, kMaxReserve));
        },
        [&](const char* data, size_t n) {
            buffer.insert(buffer.end(), data, data + n);
            return Status::success();
        });
    restore.done = read.ok();
    return read;
}

Status Unzipper::extractEntryToStream(const std::string& name, std::ostream& stream) {
    Status read = extractEntryTo(
        name, [](uint64_t) {},
        [&](const char* data, size_t n) {
            stream.write(data, static_cast<std::streamsize>(n));
            return stream.good() ? Status::success()
                                 : Status::failure(EIO, "'" + name + "': cannot write the data");
        });
    stream.flush();
    return read;
}

}  // namespace updater

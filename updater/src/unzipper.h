// Reader of zip archives (minizip over zlib): lists entries and extracts
// them to a folder, a byte buffer or a stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace updater {

struct ZipEntry {
    std::string name;       // as stored in the archive, whole
    std::string timestamp;  // "year-month-day hour:minute:second", month from 0
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t dosDate = 0;  // date in the high 16 bits, time in the low 16
    uint32_t second = 0;
    uint32_t minute = 0;
    uint32_t hour = 0;
    uint32_t day = 0;
    uint32_t month = 0;  // 0 = January
    uint32_t year = 0;
};

// Entry names are UTF-8: a name without the archive's UTF-8 flag is taken
// from its Info-ZIP Unicode Path field (when that field's CRC matches the
// name), else kept when it is valid UTF-8, else read as code page 437.
// Constructors open the archive or throw std::runtime_error. Extraction
// refuses the whole archive, before writing anything, when an entry name would
// leave the destination, two entries name the same path, an entry is a link,
// an entry is encrypted and no password was given, an entry holds 4 GiB - 1
// bytes or more (which the system's zip reader cannot tell from a larger
// one), or an entry is compressed other than stored or deflated. Each file
// is written under a temporary name and renamed when complete, so a failed
// entry leaves no partial file. Corrupt data (a failed open or checksum of an
// entry) throws std::runtime_error.
class Unzipper {
  public:
    explicit Unzipper(const std::string& zipFile, const std::string& password = {});
    explicit Unzipper(std::istream& stream, const std::string& password = {});
    explicit Unzipper(const std::vector<unsigned char>& buffer, const std::string& password = {});
    ~Unzipper();
    Unzipper(const Unzipper&) = delete;
    Unzipper& operator=(const Unzipper&) = delete;

    std::vector<ZipEntry> entries();

    // Every entry under destination (empty = the current folder).
    bool extract(const std::string& destination);
    // As above; an entry named in alternativeNames is written under the mapped name.
    bool extract(const std::string& destination,
                 const std::map<std::string, std::string>& alternativeNames);
    bool extractEntry(const std::string& name, const std::string& destination = {});
    // Appends the entry to buffer; a failed read leaves buffer as it was.
    bool extractEntryToMemory(const std::string& name, std::vector<unsigned char>& buffer);
    bool extractEntryToStream(const std::string& name, std::ostream& stream);

    // Only destruction may follow.
    void close();

    // Why the last extraction returned false; empty after a success.
    const std::string& lastError() const { return lastError_; }

  private:
    struct Reader;
    struct Item;
    // A file entry to write under its target's name: its data start at `at`
    // in the archive.
    struct Job {
        const Item* item;
        const std::string* target;
        uint64_t at;
    };

    bool fail(std::string why);
    // Reads the current entry; its name in UTF-8.
    bool readItem(Item& item);
    // Goes to the entry called name (UTF-8, as entries() names it).
    bool locate(const std::string& name, Item& item);
    bool checkItem(const Item& item, const std::string& target);
    // Where the entry goes; a folder entry's folder is made.
    bool placeItem(const Item& item, const std::string& target, const std::string& destination,
                   std::filesystem::path& path, bool& folder);
    bool extractItem(const Item& item, const std::string& target, const std::string& destination);
    bool extractToFile(const Item& item, const std::filesystem::path& path);
    // The files of an archive with no encrypted entry, written side by side;
    // on a failure the rest are left unwritten and the first failure in the
    // archive's order is the one told.
    bool extractFiles(const std::vector<Job>& jobs, const std::string& destination);
    // Takes the bytes of an entry; false stops the reading.
    using Sink = std::function<bool(const char*, size_t)>;
    // Hands the opened entry's bytes to sink; crcMatches tells whether they
    // have the entry's checksum, for closeCurrent.
    bool readCurrent(const Item& item, const Sink& sink, bool& crcMatches);
    // Failures of a read: the entry is closed.
    bool damaged(const Item& item, uint64_t total);
    bool refused(const Item& item);
    // Finds one entry by name and hands its bytes to sink; prepare learns
    // the entry's size first.
    bool extractEntryTo(const std::string& name, const std::function<void(uint64_t)>& prepare,
                        const Sink& sink);
    void openCurrent(const Item& item);
    // Raises a read that failed its checksum too.
    void closeCurrent(const Item& item, const char* what, bool crcMatches);

    std::unique_ptr<Reader> reader_;
    std::string zipFile_;
    std::string password_;
    std::string lastError_;
};

}  // namespace updater

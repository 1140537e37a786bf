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

#include "platform/status.h"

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

// Entry names are UTF-8: a name without the archive's UTF-8 flag, or with
// the flag on bytes that are no UTF-8, is taken from its Info-ZIP Unicode
// Path field (when that field's CRC matches the name), else kept when it is
// valid UTF-8, else read as code page 437. Sizes given in an entry's zip64
// field are its sizes.
// Extraction refuses the whole archive, before writing anything, when an
// entry name would leave the destination, two entries name the same path, an
// entry is a link, an entry is encrypted and no password was given, an entry
// holds 4 GiB - 1 bytes or more, or an entry is compressed other than stored
// or deflated. Each file is written under a temporary name and renamed when
// complete, so a failed entry leaves no partial file.
// A failure's error is the errno of what the system refused (ENOENT, EISDIR,
// ENOSPC, EACCES, ...), EINVAL for an archive or entry refused as it is,
// ENOENT for an entry that is not there, and EIO for damaged data (a failed
// read or checksum of an entry); its message says which entry and why.
class Unzipper {
  public:
    using Opened = platform::Result<std::unique_ptr<Unzipper>>;
    static Opened open(const std::string& zipFile, const std::string& password = {});
    static Opened open(std::istream& stream, const std::string& password = {});
    static Opened open(const std::vector<unsigned char>& buffer, const std::string& password = {});
    ~Unzipper();
    Unzipper(const Unzipper&) = delete;
    Unzipper& operator=(const Unzipper&) = delete;

    platform::Result<std::vector<ZipEntry>> entries();

    // Every entry under destination (empty = the current folder).
    platform::Status extract(const std::string& destination);
    // As above; an entry named in alternativeNames is written under the mapped name.
    platform::Status extract(const std::string& destination,
                             const std::map<std::string, std::string>& alternativeNames);
    platform::Status extractEntry(const std::string& name, const std::string& destination = {});
    // Appends the entry to buffer; a failed read leaves buffer as it was.
    platform::Status extractEntryToMemory(const std::string& name,
                                          std::vector<unsigned char>& buffer);
    platform::Status extractEntryToStream(const std::string& name, std::ostream& stream);

    // Only destruction may follow.
    void close();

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

    Unzipper();
    // Reads the current entry; its name in UTF-8.
    platform::Status readItem(Item& item);
    // Goes to the entry called name (UTF-8, as entries() names it).
    platform::Status locate(const std::string& name, Item& item);
    platform::Status checkItem(const Item& item, const std::string& target);
    // Where the entry goes; a folder entry's folder is made.
    platform::Status placeItem(const Item& item, const std::string& target,
                               const std::string& destination, std::filesystem::path& path,
                               bool& folder);
    platform::Status extractItem(const Item& item, const std::string& target,
                                 const std::string& destination);
    platform::Status extractToFile(const Item& item, const std::filesystem::path& path);
    // The files of an archive with no encrypted entry, written side by side;
    // on a failure the rest are left unwritten and the first failure in the
    // archive's order is the one told.
    platform::Status extractFiles(const std::vector<Job>& jobs, const std::string& destination);
    // Takes the bytes of an entry; a failure stops the reading and is the read's.
    using Sink = std::function<platform::Status(const char*, size_t)>;
    // Hands the opened entry's bytes to sink; crcMatches tells whether they
    // have the entry's checksum, for closeCurrent. A failure closes the entry.
    platform::Status readCurrent(const Item& item, const Sink& sink, bool& crcMatches);
    // Finds one entry by name and hands its bytes to sink; prepare learns
    // the entry's size first.
    platform::Status extractEntryTo(const std::string& name,
                                    const std::function<void(uint64_t)>& prepare, const Sink& sink);
    platform::Status openCurrent(const Item& item);
    // A read that failed its checksum fails here too.
    platform::Status closeCurrent(const Item& item, const char* what, bool crcMatches);

    std::unique_ptr<Reader> reader_;
    std::string zipFile_;
    std::string password_;
};

}  // namespace updater

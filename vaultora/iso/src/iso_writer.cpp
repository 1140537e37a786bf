/*
 * Writes an IsoTree as an ISO 9660 image by running the same Layout code twice. The first run uses
 * an ImageSink with no file, which only counts bytes; it fixes each folder's extent and size, each
 * file's extent, the path-table places and size, and the total sector count. The second run writes
 * those numbers into the primary descriptor and writes every byte through a buffered sink into an
 * AtomicFileWriter, which is committed only after the final flush. Path tables and parent records
 * are written before the folders they point to are laid out. So they are correct only in the
 * second run, which requires both runs to emit identical byte counts.
 */
#include "iso/iso_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "bytes/order.h"
#include "platform/atomic_file.h"
#include "platform/file_tree.h"

namespace vaultora::iso {
namespace {

namespace fs = std::filesystem;

// This is the buffer's length, and also the most CopyFile asks read() for at once.
constexpr size_t kBufferSize = 16384;

// Appends bytes at the image's current position and keeps the position. With
// no file it only counts, so one layout code serves both passes: the first
// fixes every number, the second writes them.
class ImageSink {
  public:
    // Only a writing sink allocates the buffer; a counting sink never touches it.
    explicit ImageSink(platform::AtomicFileWriter* file) : file_(file) {
        if (file_) buffer_.resize(kBufferSize);
    }

    // Sector() and Offset() together give the position: Sector() * kSectorSize + Offset().
    uint64_t Sector() const { return sector_; }
    uint32_t Offset() const { return offset_; }
    bool Writing() const { return file_ != nullptr; }
    // The first write error; later bytes are only counted.
    const IsoStatus& Status() const { return status_; }

    void Byte(uint8_t b) { Put(&b, 1); }
    void Le16(uint16_t v) {
        uint8_t b[2];
        bytes::putLe16(b, v);
        Put(b, 2);
    }
    void Be16(uint16_t v) {
        uint8_t b[2];
        bytes::putBe16(b, v);
        Put(b, 2);
    }
    void Both16(uint16_t v) {
        Le16(v);
        Be16(v);
    }
    void Le32(uint32_t v) {
        uint8_t b[4];
        bytes::putLe32(b, v);
        Put(b, 4);
    }
    void Be32(uint32_t v) {
        uint8_t b[4];
        bytes::putBe32(b, v);
        Put(b, 4);
    }
    void Both32(uint32_t v) {
        Le32(v);
        Be32(v);
    }
    void String(std::string_view s) { Put(s.data(), s.size()); }
    void Fill(uint8_t value, size_t count) {
        while (count > 0) {
            // While writing, each step takes at most the room left in the buffer, so Advance
            // flushes exactly when the buffer is full. When counting, the whole count goes in one
            // step.
            const size_t n = file_ ? std::min(count, buffer_.size() - fill_) : count;
            if (file_) std::memset(buffer_.data() + fill_, value, n);
            Advance(n);
            count -= n;
        }
    }
    // Does nothing at a sector boundary, so a second PadSector in a row adds no empty sector.
    void PadSector() {
        if (offset_ != 0) Fill(0, kSectorSize - offset_);
    }

    // size bytes of an open file, read straight into the buffer; counted only
    // when not writing.
    IsoStatus CopyFile(int fd, uint64_t size, const fs::path& path) {
        // Advance counts exactly size bytes, so the counting run and the writing run reach the
        // same position.
        while (size > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(size, kBufferSize));
            if (file_) {
                want = std::min(want, buffer_.size() - fill_);
                // Reads into the free tail of the buffer, so Advance accounts for the bytes
                // without a second copy.
                const ssize_t n = ::read(fd, buffer_.data() + fill_, want);
                if (n < 0 && errno == EINTR) continue;
                // End of file before size bytes, as with a file that shrank after the walk, ends
                // the copy here, as does a read error.
                if (n <= 0) return IsoStatus::Fatal("Read error in file " + path.string());
                // After a short read, only what arrived is counted, and the loop asks again for
                // the rest.
                want = static_cast<size_t>(n);
            }
            Advance(want);
            size -= want;
        }
        // Carries a write failure recorded by a Flush that Advance triggered during the copy.
        return status_;
    }

    IsoStatus Flush() {
        // After the first failure nothing more reaches the file, but fill_ is still reset so the
        // pass can go on counting.
        if (file_ && fill_ > 0 && status_) {
            if (!file_->write(buffer_.data(), fill_))
                status_ = IsoStatus::Fatal("File write error");
        }
        fill_ = 0;
        return status_;
    }

  private:
    void Put(const void* data, size_t length) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (length > 0) {
            const size_t n = file_ ? std::min(length, buffer_.size() - fill_) : length;
            if (file_) std::memcpy(buffer_.data() + fill_, p, n);
            Advance(n);
            p += n;
            length -= n;
        }
    }

    // Counts n bytes that are already in place in the buffer.
    void Advance(size_t n) {
        // Example: offset 2040 plus 20 bytes is 2060, so sector_ grows by 1 and offset_ becomes
        // 12.
        const uint64_t offset = offset_ + n;
        sector_ += offset / kSectorSize;
        offset_ = static_cast<uint32_t>(offset % kSectorSize);
        if (!file_) return;
        fill_ += n;
        // Flush sets fill_ back to 0, so Put, Fill and CopyFile find room again.
        if (fill_ == buffer_.size()) Flush();
    }

    platform::AtomicFileWriter* file_;
    std::vector<uint8_t> buffer_;
    size_t fill_ = 0;
    uint64_t sector_ = 0;
    uint32_t offset_ = 0;
    IsoStatus status_;
};

// The numbers the descriptor carries, known only after a whole pass.
struct VolumeNumbers {
    // Sectors in the whole image; WriteIsoImage refuses a count beyond 32 bits.
    uint64_t totalSectors = 0;
    // Length in bytes of one path table without its sector padding; both tables have this length.
    uint32_t pathTableSize = 0;
    // First sectors of the little-endian and big-endian tables, taken as each table begins.
    uint32_t lPathTable = 0;
    uint32_t mPathTable = 0;
};

// kSelf and kParent get the one-byte identifiers '\0' and '\1'; kDirectory and kFile use
// RecordIdentifier.
enum class RecordKind { kSelf, kParent, kDirectory, kFile };

// The path of an entry below the source folder, for messages.
fs::path SourcePath(const IsoTree& tree, const IsoEntry& entry) {
    // The root has no parent and adds nothing, so the root maps to tree.source. Deeper entries
    // append each ancestor's sourceName from the top down.
    std::vector<const IsoEntry*> chain;
    for (const IsoEntry* e = &entry; e && e->parent; e = e->parent) chain.push_back(e);
    fs::path path = tree.source;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) path /= (*it)->sourceName;
    return path;
}

// Emits one whole image through sink_. previous_ holds the numbers of the pass before, which go
// into the descriptor; during counting they are all zero. numbers_ collects this pass's own
// numbers.
class Layout {
  public:
    Layout(IsoTree& tree, const VolumeNumbers& previous, ImageSink& sink)
        : tree_(tree), previous_(previous), sink_(sink) {}

    // One pass over the whole image; numbers() then holds what it found.
    IsoStatus Run() {
        // The 16 zero sectors put the primary descriptor at sector 16 and the terminator at 17.
        sink_.Fill(0, 16 * kSectorSize);  // system area
        PrimaryDescriptor();
        Terminator();
        // Each table starts on a sector boundary because everything before it ends with PadSector.
        numbers_.lPathTable = static_cast<uint32_t>(sink_.Sector());
        PathTable(false);
        numbers_.mPathTable = static_cast<uint32_t>(sink_.Sector());
        PathTable(true);
        // Folders are laid out in path-table order, each extent followed by its files' data, so
        // extents grow in that order.
        for (IsoEntry* dir : tree_.directories) {
            if (IsoStatus s = Directory(*dir); !s) return s;
        }
        numbers_.totalSectors = sink_.Sector();
        return sink_.Status();
    }

    const VolumeNumbers& Numbers() const { return numbers_; }

  private:
    void PrimaryDescriptor() {
        sink_.Byte(1);
        sink_.String("CD001");
        sink_.Byte(1);
        sink_.Byte(0);
        sink_.Fill(' ', 32);  // system identifier
        const std::string_view label = kVolumeLabel;
        sink_.String(label);
        sink_.Fill(' ', 32 - label.size());
        sink_.Fill(0, 8);
        // During counting these are zero, but they take the same bytes, so positions match the
        // writing run.
        sink_.Both32(static_cast<uint32_t>(previous_.totalSectors));
        sink_.Fill(0, 32);
        sink_.Both16(1);  // volume set size
        sink_.Both16(1);  // volume sequence number
        sink_.Both16(kSectorSize);
        sink_.Both32(previous_.pathTableSize);
        sink_.Le32(previous_.lPathTable);
        sink_.Le32(0);
        sink_.Be32(previous_.mPathTable);
        sink_.Be32(0);
        // The root record inside the descriptor uses the root's extent and size set by the
        // counting run.
        Record(*tree_.root, RecordKind::kSelf);
        sink_.Fill(' ', 4 * 128);  // volume set, publisher, preparer, application
        sink_.Fill(' ', 3 * 37);   // copyright, abstract, bibliographic files
        // Four 17-byte date fields, each sixteen '0' characters and a zero byte.
        for (int i = 0; i < 4; ++i) {
            sink_.String("0000000000000000");
            sink_.Byte(0);
        }
        sink_.Byte(1);  // file structure version
        // Zero fill to the end of sector 16.
        sink_.PadSector();
    }

    void Terminator() {
        sink_.Byte(255);
        sink_.String("CD001");
        sink_.Byte(1);
        sink_.PadSector();
    }

    void PathTable(bool bigEndian) {
        // Measured from the table's start, so pathTableSize leaves out the padding that follows.
        const uint64_t start = Position();
        for (const IsoEntry* dir : tree_.directories) {
            const bool root = dir->parent == nullptr;
            // The root's entry has a one-byte name, a zero byte; the others use the bare folder
            // name.
            const size_t n = root ? 1 : dir->name.size();
            sink_.Byte(static_cast<uint8_t>(n));
            sink_.Byte(0);
            // The root is its own parent, number 1.
            const uint16_t parent = root ? 1 : dir->parent->pathNumber;
            if (bigEndian) {
                // During counting the extents are still zero; when writing they hold what counting
                // set.
                sink_.Be32(dir->extent);
                sink_.Be16(parent);
            } else {
                sink_.Le32(dir->extent);
                sink_.Le16(parent);
            }
            if (root) {
                sink_.Byte(0);
            } else {
                sink_.String(dir->name);
            }
            // An odd name length gets a pad byte, so each entry is 8 + n rounded up to even. The
            // root alone gives 8 + 1 + 1 = 10 bytes.
            if (n % 2 == 1) sink_.Byte(0);
        }
        numbers_.pathTableSize = static_cast<uint32_t>(Position() - start);
        sink_.PadSector();
    }

    IsoStatus Directory(IsoEntry& dir) {
        // Both runs set the same value here, but the path tables and the parent's records were
        // already written using the counting run's value.
        dir.extent = static_cast<uint32_t>(sink_.Sector());
        Record(dir, RecordKind::kSelf);
        // The root has no parent, so its ".." record points at itself.
        Record(dir.parent ? *dir.parent : dir, RecordKind::kParent);
        for (const auto& child : dir.children) {
            Record(*child, child->IsDirectory() ? RecordKind::kDirectory : RecordKind::kFile);
        }
        sink_.PadSector();
        // Folder sizes are whole sectors: one sector of records gives 2048.
        const uint64_t bytes = (sink_.Sector() - dir.extent) * kSectorSize;
        if (bytes > kMaxFileSize) return IsoStatus::Fatal("Image is too large");
        dir.size = bytes;

        platform::Folder folder;
        bool folderOpen = false;
        for (const auto& child : dir.children) {
            if (child->IsDirectory()) continue;
            // The last PadSector left offset 0, so each file starts a sector. A zero-length file
            // takes no sector, so the next file gets the same extent number.
            child->extent = static_cast<uint32_t>(sink_.Sector());
            if (sink_.Writing()) {
                // The folder is opened lazily, once per directory, only in the writing run and
                // only if the directory has a file.
                if (!folderOpen) folderOpen = OpenFolder(dir, folder);
                // If the open failed, FileData gets null and reports the file as unopenable.
                if (IsoStatus s = FileData(folderOpen ? &folder : nullptr, *child); !s) return s;
            } else {
                // Counting counts the walked size in place of the data, so the writing run must
                // then read that many bytes.
                sink_.Fill(0, child->size);
            }
            sink_.PadSector();
        }
        return sink_.Status();
    }

    IsoStatus FileData(const platform::Folder* folder, const IsoEntry& file) {
        const fs::path path = SourcePath(tree_, file);
        // Only what the walk saw: a link, a FIFO or a folder put in its place is refused.
        int fd = -1;
        // A folder that could not be opened and a file that could not be opened give the same
        // message.
        if (!folder || folder->openFileChild(file.sourceName, fd) != 0)
            return IsoStatus::Fatal("Can't open " + path.string());
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // Copies exactly the walked size; a file that grew since the walk gives only its first
        // file.size bytes.
        IsoStatus s = sink_.CopyFile(fd, file.size, path);
        ::close(fd);
        return s;
    }

    // The folder of dir, reached from the source folder without following links.
    bool OpenFolder(const IsoEntry& dir, platform::Folder& out) {
        std::vector<const IsoEntry*> chain;
        // Collects the ancestors below the root, then opens them from the top down, one name at a
        // time.
        for (const IsoEntry* e = &dir; e->parent; e = e->parent) chain.push_back(e);
        if (platform::Folder::open(tree_.source, out) != 0) return false;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            platform::Folder next;
            if (out.openChild((*it)->sourceName, false, next) != 0) return false;
            // On success out ends as dir's own folder; a false return tells the caller to ignore
            // out.
            out = std::move(next);
        }
        return true;
    }

    // A directory record; one that would cross the sector's end starts the next sector.
    void Record(const IsoEntry& target, RecordKind kind) {
        std::string id;
        switch (kind) {
            case RecordKind::kSelf:
                id.assign(1, '\0');
                break;
            case RecordKind::kParent:
                id.assign(1, '\1');
                break;
            default:
                id = RecordIdentifier(target);
        }
        const size_t n = id.size();
        // The fixed part is 33 bytes, and an even identifier length gets a pad byte so the length
        // stays even. Example: "readme;1" has 8 bytes, giving 33 + 8 + 1 = 42; a self record gives
        // 34.
        const size_t length = 33 + n + (n % 2 == 0 ? 1 : 0);
        // A record never crosses a sector's end. The zero bytes it leaves behind make a zero
        // length byte, which the test reader takes as the end of that sector's records.
        if (sink_.Offset() + length > kSectorSize) sink_.PadSector();
        sink_.Byte(static_cast<uint8_t>(length));
        sink_.Byte(0);
        sink_.Both32(target.extent);
        // Folder sizes were set by the counting run; file sizes come from the walk.
        sink_.Both32(static_cast<uint32_t>(target.size));
        const IsoDate& d = target.date;
        // The year is stored as years since 1900 in one byte: 2023 is stored as 123.
        sink_.Byte(static_cast<uint8_t>(int(d.year) - 1900));
        sink_.Byte(d.month);
        sink_.Byte(d.day);
        sink_.Byte(d.hour);
        sink_.Byte(d.minute);
        sink_.Byte(d.second);
        sink_.Byte(0);  // the times are local times
        // kHidden or kDirectory, as set by the walk; 0 for a plain file.
        sink_.Byte(target.flags);
        sink_.Byte(0);
        sink_.Byte(0);
        sink_.Both16(1);
        sink_.Byte(static_cast<uint8_t>(n));
        sink_.String(id);
        if (n % 2 == 0) sink_.Byte(0);
    }

    uint64_t Position() const { return sink_.Sector() * kSectorSize + sink_.Offset(); }

    IsoTree& tree_;
    const VolumeNumbers& previous_;
    ImageSink& sink_;
    VolumeNumbers numbers_;
};

}  // namespace

IsoStatus WriteIsoImage(IsoTree& tree, const fs::path& image) {
    // Requires a tree filled by ScanIsoTree, which puts the root first in directories.
    if (!tree.root || tree.directories.empty()) return IsoStatus::Fatal("Missing source directory");

    VolumeNumbers numbers;
    {
        // The counting sink has no file, so a failure in this run creates nothing on disk.
        ImageSink counter(nullptr);
        Layout counting(tree, numbers, counter);
        if (IsoStatus s = counting.Run(); !s) return s;
        numbers = counting.Numbers();
    }
    // The descriptor's sector count and every extent are 32-bit fields.
    if (numbers.totalSectors > 0xFFFFFFFFull) return IsoStatus::Fatal("Image is too large");

    // Every early return below leaves the writer uncommitted; the tests then find the earlier
    // image unchanged and no extra file.
    auto file = platform::AtomicFileWriter::create(image);
    if (!file) return IsoStatus::Fatal("Can't open image file " + image.string());
    ImageSink sink(file.value.get());
    Layout writing(tree, numbers, sink);
    if (IsoStatus s = writing.Run(); !s) return s;
    // Writes the last partly filled buffer, up to kBufferSize - 1 bytes that Advance has not yet
    // flushed.
    if (IsoStatus s = sink.Flush(); !s) return s;
    if (!file.value->commit())
        return IsoStatus::Fatal("File write error in image file " + image.string());
    return {};
}

}  // namespace vaultora::iso

/*
 * Reads a deciphered, sector-padded update package. ParseFamilyPackage checks the header, then
 * copies up to 48 fixed-size entries that follow it into PackageEntry objects, and finally moves
 * the whole buffer into an UpdatePackage. Each PackageEntry keeps its own 776-byte copy and reads
 * fields at fixed offsets from it. Image takes one of an entry's update-type records and copies
 * that byte range out of the package buffer, but only after bounding it by both the file length
 * and the buffer size.
 */
#include "wire/family_package.h"

#include <algorithm>
#include <cstring>

#include "bytes/order.h"
#include "device/wire/update_package.h"

namespace glimora {

// The caller must supply at least 776 readable bytes; exactly that many are copied.
PackageEntry::PackageEntry(const uint8_t* bytes776) {
    std::memcpy(raw_.data(), bytes776, raw_.size());
}

std::string PackageEntry::Field(size_t offset, size_t length) const {
    // An offset past the entry gives an empty string. A length that runs past the end is clipped,
    // so Field(770, 16) returns 6 bytes. Embedded NULs are kept.
    if (offset >= raw_.size()) return {};
    length = std::min(length, raw_.size() - offset);
    return std::string(reinterpret_cast<const char*>(raw_.data() + offset), length);
}

std::string PackageEntry::Name() const {
    const auto* begin = reinterpret_cast<const char*>(raw_.data());
    // The 260-byte bound stops the name at the target version field even when it has no NUL.
    return std::string(begin, strnlen(begin, 260));
}

std::vector<std::string> PackageEntry::SourceVersions() const {
    // The list area runs from byte 300 to byte 683, holding 48 narrow items or 24 wide ones. A
    // stored count of 30 with the wide flag set yields 24 items.
    const size_t width = WideVersions() ? 16 : 8;
    const size_t room = 384 / width;
    const size_t count = std::min<size_t>(bytes::le16(raw_.data() + 684), room);
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back(Field(300 + i * width, width));
    return out;
}

UpdateTypeRecord PackageEntry::Record(size_t type) const {
    UpdateTypeRecord r;
    if (type >= kUpdateTypeRecords) return r;
    // Records are 24 bytes each from byte 688, so the three records end at byte 760. A type of 3
    // or more returns an absent, zero record.
    const uint8_t* p = raw_.data() + 688 + 24 * type;
    r.size = bytes::le32(p);
    r.offset = bytes::le32(p + 4);
    r.present = p[8] != 0;
    return r;
}

std::optional<std::vector<uint8_t>> UpdatePackage::Image(const PackageEntry& entry,
                                                         size_t type) const {
    const UpdateTypeRecord r = entry.Record(type);
    if (!r.present || r.size == 0) return std::nullopt;
    // The sum is taken in 64 bits so that an offset near 2^32 cannot wrap. Checking fileLength as
    // well as the buffer keeps zero padding past the real file out of any image.
    if (uint64_t(r.offset) + r.size > fileLength || uint64_t(r.offset) + r.size > buffer.size())
        return std::nullopt;
    return std::vector<uint8_t>(buffer.begin() + r.offset, buffer.begin() + r.offset + r.size);
}

bool UpdatePackage::ImagesInside(const PackageEntry& entry) const {
    for (size_t type = 0; type < kUpdateTypeRecords; ++type) {
        // A present record of size zero also fails here, because Image gives nullopt for it.
        if (entry.Record(type).present && !Image(entry, type)) return false;
    }
    return true;
}

uint8_t ParseFamilyPackage(std::vector<uint8_t> padded, uint64_t fileLength, UpdatePackage& out) {
    uint32_t declared = 0;
    if (const sealcore::UpdatePackageFault fault =
            sealcore::CheckPackageHeader(padded, fileLength, declared);
        fault != sealcore::UpdatePackageFault::None) {
        return uint8_t(sealcore::UpdatePackageReadCode(fault));
    }
    // The original declared count is still kept in declaredEntries, even when it exceeds the 48
    // entries read.
    const size_t count = std::min<size_t>(declared, kPackageEntriesRead);
    UpdatePackage p;
    p.declaredEntries = declared;
    p.matchByFlashId = bytes::le32(padded.data() + 16) != 0;
    p.fileLength = fileLength;
    for (size_t i = 0; i < count; ++i) {
        p.entries.emplace_back(padded.data() + sealcore::kPackageHeaderSize +
                               i * kPackageEntryBytes);
    }
    // The buffer is moved only after the entries have been copied out of padded.data().
    p.buffer = std::move(padded);
    // Because the package is built locally and assigned only here, out stays unchanged on any
    // failure.
    out = std::move(p);
    return 0;
}

}  // namespace glimora

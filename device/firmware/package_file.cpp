/*
 * Reads an update package file whole, deciphers it under the package key and hands it to the
 * parser. ReadDecipheredPackage checks the file, fetches the key and reads into a zero-filled
 * buffer rounded up to whole sectors. It then deciphers every sector in place and wipes the key.
 * ReadUpdatePackage chains that step to ParseUpdatePackage. Both directions of the cipher go
 * through processSectors, which walks the sector-aligned prefix DES block by block.
 */
#include "package_file.h"

#include <fstream>
#include <new>

#include "bytes/secret.h"
#include "des_cipher.h"
#include "platform/keys.h"

namespace sealcore {

namespace {

// With 512-byte sectors, 1000 rounds to 1024 and 0 stays 0.
uint64_t roundUpToSector(uint64_t n) {
    return (n + kPackageSectorSize - 1) / kPackageSectorSize * kPackageSectorSize;
}

void processSectors(int mode, uint8_t* buffer, size_t length, const uint8_t key[kPackageKeySize]) {
    DesCipher des;
    // Only whole sectors count: a 1000-byte length processes bytes 0 to 511, and 512 to 999 stay
    // as they are.
    const size_t whole = length / kPackageSectorSize * kPackageSectorSize;
    for (size_t off = 0; off < whole; off += DesCipher::kBlockSize) {
        des.ProcessBlock(mode, buffer + off, key);
    }
}

}  // namespace

void DecipherUpdateImage(uint8_t* buffer, size_t length, const uint8_t key[kPackageKeySize]) {
    processSectors(DesCipher::kDecipher, buffer, length, key);
}

void EncipherUpdateImage(uint8_t* buffer, size_t length, const uint8_t key[kPackageKeySize]) {
    // Mode 0 enciphers, because only kDecipher deciphers.
    processSectors(0, buffer, length, key);
}

UpdatePackageFault ReadDecipheredPackage(const std::filesystem::path& path,
                                         std::vector<uint8_t>& padded, uint64_t& fileLength) {
    std::error_code ec;
    // A directory, a missing path or an error from the check all count as unopenable.
    if (!std::filesystem::is_regular_file(path, ec)) return UpdatePackageFault::CannotOpen;
    std::ifstream file(path, std::ios::binary);
    if (!file) return UpdatePackageFault::CannotOpen;
    const uint64_t length = std::filesystem::file_size(path, ec);
    if (ec) return UpdatePackageFault::CannotRead;
    // The empty case is checked before the size cap, so a zero-length file reports TooShort.
    if (length == 0) return UpdatePackageFault::TooShort;
    if (length > kMaxPackageBytes) return UpdatePackageFault::TooLarge;

    auto key = platform::keys::bytes(platform::keys::kPackageKey, kPackageKeySize);
    if (!key) return UpdatePackageFault::NoPackageKey;

    UpdatePackageFault fault = UpdatePackageFault::None;
    try {
        // The buffer holds the file rounded up to whole sectors, so the zero-padded last sector is
        // deciphered too. The kMaxPackageBytes cap bounds the allocation, and an allocation
        // failure still ends as CannotRead.
        std::vector<uint8_t> buffer(size_t(roundUpToSector(length)), 0);
        file.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(length));
        // One byte more must not come: a file that grew while read is not the
        // file whose length was taken.
        if (!file || uint64_t(file.gcount()) != length || file.peek() != EOF) {
            fault = UpdatePackageFault::CannotRead;
        } else {
            DecipherUpdateImage(buffer.data(), buffer.size(), key->data());
            padded = std::move(buffer);
            fileLength = length;
        }
    } catch (const std::bad_alloc&) {
        fault = UpdatePackageFault::CannotRead;
    }
    // The key is wiped on every path after it was obtained, the failed read included.
    bytes::wipe(key->data(), key->size());
    return fault;
}

UpdatePackageFault ReadUpdatePackage(const std::filesystem::path& path, UpdatePackage& out) {
    std::vector<uint8_t> padded;
    uint64_t length = 0;
    const UpdatePackageFault fault = ReadDecipheredPackage(path, padded, length);
    if (fault != UpdatePackageFault::None) return fault;
    return ParseUpdatePackage(padded, length, out);
}

}  // namespace sealcore

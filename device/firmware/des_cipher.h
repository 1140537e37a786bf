// DES (FIPS 46-3) in ECB mode on 8-byte blocks: the cipher of firmware packages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sealcore {

class DesCipher {
  public:
    static constexpr int kDecipher = 1;  // any other mode enciphers
    static constexpr size_t kBlockSize = 8;

    // One block in place; the key schedule is derived for every block. Returns
    // 1; 0 (the block zeroed) when the system's crypto library is missing.
    int ProcessBlock(int mode, uint8_t block[kBlockSize], const uint8_t key[kBlockSize]);

    // The input, zero-padded to a multiple of 8, block by block into output.
    // Returns 1; 0 (nothing written) when outputCapacity cannot hold the
    // rounded length, the length is over kMaxLength or the crypto library is
    // missing. The vector form is empty in the last two cases.
    int ProcessBuffer(int mode, const uint8_t* input, size_t length, uint8_t* output,
                      size_t outputCapacity, const uint8_t key[kBlockSize]);
    std::vector<uint8_t> ProcessBuffer(int mode, const uint8_t* input, size_t length,
                                       const uint8_t key[kBlockSize]);

    // The longest input that still rounds up to a whole block without wrapping.
    static constexpr size_t kMaxLength = SIZE_MAX - (kBlockSize - 1);
    // Only for lengths up to kMaxLength; the buffer forms refuse longer ones.
    static size_t RoundedLength(size_t length) {
        return (length + kBlockSize - 1) / kBlockSize * kBlockSize;
    }
};

}  // namespace sealcore

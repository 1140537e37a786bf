/*
 * Runs DES in ECB mode through two functions looked up at run time in the system's crypto library.
 * ProcessBlock derives a key schedule for one 8-byte block, transforms the block in place and
 * wipes its copies of the key and schedule. The vector ProcessBuffer zero-pads the input to whole
 * blocks and feeds each block to ProcessBlock. The pointer form checks the lengths first, then
 * copies the vector's result out.
 */
#include "des_cipher.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // DES lives on only in the low-level API
#include <openssl/des.h>

#include <cstring>

#include "bytes/secret.h"
#include "platform/crypto_library.h"

namespace sealcore {

int DesCipher::ProcessBlock(int mode, uint8_t block[kBlockSize], const uint8_t key[kBlockSize]) {
    // Both pointers are resolved once, on the first call, and are null when the library lacks the
    // symbol; every later call reuses them.
    static auto* const setKey =
        platform::cryptoFunction<decltype(DES_set_key_unchecked)>("DES_set_key_unchecked");
    static auto* const ecb = platform::cryptoFunction<decltype(DES_ecb_encrypt)>("DES_ecb_encrypt");
    if (!setKey || !ecb) {
        std::memset(block, 0, kBlockSize);  // no clear text passes for the cipher's output
        return 0;
    }
    DES_cblock keyBlock;
    std::memcpy(keyBlock, key, kBlockSize);
    DES_key_schedule schedule;
    setKey(&keyBlock, &schedule);  // parity bits are ignored, as in the standard
    DES_cblock in;
    DES_cblock out;
    std::memcpy(in, block, kBlockSize);
    // Only kDecipher deciphers; every other mode value enciphers.
    ecb(&in, &out, &schedule, mode == kDecipher ? DES_DECRYPT : DES_ENCRYPT);
    std::memcpy(block, out, kBlockSize);
    bytes::wipe(&schedule, sizeof schedule);
    bytes::wipe(keyBlock, sizeof keyBlock);
    return 1;
}

int DesCipher::ProcessBuffer(int mode, const uint8_t* input, size_t length, uint8_t* output,
                             size_t outputCapacity, const uint8_t key[kBlockSize]) {
    if (length > kMaxLength) return 0;
    size_t rounded = RoundedLength(length);
    // All checks run before any work, so a refused call writes nothing to output.
    if (!output || outputCapacity < rounded || (!input && length > 0)) return 0;
    std::vector<uint8_t> work = ProcessBuffer(mode, input, length, key);
    // An empty vector marks failure. A zero length is the exception: rounded and size are both 0,
    // so it returns 1 and writes nothing.
    if (work.size() != rounded) return 0;
    if (rounded > 0) std::memcpy(output, work.data(), rounded);
    return 1;
}

std::vector<uint8_t> DesCipher::ProcessBuffer(int mode, const uint8_t* input, size_t length,
                                              const uint8_t key[kBlockSize]) {
    if (length > kMaxLength || (!input && length > 0)) return {};
    // A 13-byte input becomes 16 bytes, the last 3 zero.
    std::vector<uint8_t> work(RoundedLength(length), 0);
    if (length > 0) std::memcpy(work.data(), input, length);
    for (size_t off = 0; off < work.size(); off += kBlockSize) {
        if (!ProcessBlock(mode, work.data() + off, key)) {
            // Blocks already processed are wiped, so no partial result is left behind.
            bytes::wipe(work.data(), work.size());
            return {};
        }
    }
    return work;
}

}  // namespace sealcore

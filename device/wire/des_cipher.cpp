/*
 * Runs single DES in ECB mode through OpenSSL's low-level API, over one block or over a buffer.
 * The buffer forms copy the input into a zero-filled work vector of the rounded length. They then
 * cipher it block by block under the same key, each block independently. The pointer form checks
 * its arguments first and copies the result out.
 */
#include "des_cipher.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // DES lives on only in the low-level API
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

// A fresh key schedule is built on every call. The schedule and the key copy are wiped before
// returning, so no key material stays behind on the stack. Any mode other than kDecipher
// enciphers.
int DesCipher::ProcessBlock(int mode, uint8_t block[kBlockSize], const uint8_t key[kBlockSize]) {
    DES_cblock keyBlock;
    std::memcpy(keyBlock, key, kBlockSize);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&keyBlock, &schedule);  // parity bits are ignored, as in the standard
    DES_cblock in;
    DES_cblock out;
    std::memcpy(in, block, kBlockSize);
    DES_ecb_encrypt(&in, &out, &schedule, mode == kDecipher ? DES_DECRYPT : DES_ENCRYPT);
    std::memcpy(block, out, kBlockSize);
    OPENSSL_cleanse(&schedule, sizeof schedule);
    OPENSSL_cleanse(keyBlock, sizeof keyBlock);
    return 1;
}

int DesCipher::ProcessBuffer(int mode, const uint8_t* input, size_t length, uint8_t* output,
                             size_t outputCapacity, const uint8_t key[kBlockSize]) {
    size_t rounded = RoundedLength(length);
    // Returns 0 without touching the output when output is null, when it is smaller than the
    // rounded length, or when input is null but has bytes to read. A null input of length 0
    // passes.
    if (!output || outputCapacity < rounded || (!input && length > 0)) return 0;
    std::vector<uint8_t> work = ProcessBuffer(mode, input, length, key);
    if (!work.empty()) std::memcpy(output, work.data(), rounded);
    return 1;
}

std::vector<uint8_t> DesCipher::ProcessBuffer(int mode, const uint8_t* input, size_t length,
                                              const uint8_t key[kBlockSize]) {
    std::vector<uint8_t> work(RoundedLength(length), 0);
    // Bytes past length stay zero, so a tail shorter than a block is ciphered with zero padding.
    if (length > 0) std::memcpy(work.data(), input, length);
    for (size_t off = 0; off < work.size(); off += kBlockSize) {
        ProcessBlock(mode, work.data() + off, key);
    }
    return work;
}

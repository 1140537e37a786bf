// AES (FIPS-197) with ECB, CBC and CTR modes, CBC-MAC and CCM (SP 800-38C),
// and the wrappers around the library's one global cipher.
//
// Cipher checks throw an int, as callers of this library expect:
//   464 key length not 128/192/256, 490/512 ECB encrypt/decrypt, 534/553 CBC
//   encrypt/decrypt, 581/572 CTR encrypt/decrypt length not a multiple of 16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utility/export.h"

namespace utility {

inline constexpr int kAesErrorKeyLength = 464;
inline constexpr int kAesErrorEncryptEcb = 490;
inline constexpr int kAesErrorDecryptEcb = 512;
inline constexpr int kAesErrorEncryptCbc = 534;
inline constexpr int kAesErrorDecryptCbc = 553;
inline constexpr int kAesErrorDecryptCtr = 572;
inline constexpr int kAesErrorEncryptCtr = 581;

// One AES key. Operations only read the object, so one cipher may be used
// from several threads at once. dst and src may be the same buffer.
class OUR_UTILITY_API AesCipher {
  public:
    AesCipher(const void* key, int bits);
    ~AesCipher();
    AesCipher(const AesCipher&) = delete;
    AesCipher& operator=(const AesCipher&) = delete;

    void encryptEcb(void* dst, const void* src, size_t length) const;
    void decryptEcb(void* dst, const void* src, size_t length) const;

    // Whole blocks as ECB; a last partial block is zero-filled, encrypted
    // (or decrypted) and cut back to its length, so it cannot be undone.
    void encryptEcbTail(void* dst, const void* src, size_t length) const;
    void decryptEcbTail(void* dst, const void* src, size_t length) const;

    // The caller's 16-byte iv / counter block is not updated.
    void encryptCbc(void* dst, const void* src, size_t length, const uint8_t* iv) const;
    void decryptCbc(void* dst, const void* src, size_t length, const uint8_t* iv) const;
    void encryptCtr(void* dst, const void* src, size_t length, const uint8_t* counter) const;
    void decryptCtr(void* dst, const void* src, size_t length, const uint8_t* counter) const;

    // FIPS-197 key schedule: 60 words, each four schedule bytes big-endian;
    // 44, 52 or 60 of them are used.
    const uint32_t* schedule() const { return schedule_.get(); }
    int bits() const { return bits_; }

  private:
    struct Engine;
    std::unique_ptr<uint32_t[]> schedule_;
    int bits_;
    std::unique_ptr<Engine> engine_;
};

// Last CBC block of data under iv: 0 (nothing written) when length is not a
// multiple of 16; 16 zero bytes for length 0; else 1.
OUR_UTILITY_API int aesCbcMac(const uint8_t* data, size_t length, uint8_t* out,
                              const uint32_t* schedule, int bits, const uint8_t* iv);

// CCM: tag of 4-16 bytes (even), nonce of 7-13 bytes, associated data of at
// most 32768 bytes, a message that fits the length field (15 - nonce bytes).
// Writes the ciphertext and the encrypted tag; 1 on success, 0 for
// parameters outside these ranges.
OUR_UTILITY_API int aesCcmEncrypt(const uint8_t* plain, size_t length, const uint8_t* assoc,
                                  size_t assocLength, const uint8_t* nonce, size_t nonceLength,
                                  uint8_t* out, size_t* outLength, size_t tagLength,
                                  const uint32_t* schedule, int bits);

// Decrypts input (message then tag). With verified given, the tag is checked:
// 1 when it matches, else 0 and the output is cleared. Returns 1, or 0 for bad
// parameters (the same ranges; a tag not shorter than the input).
OUR_UTILITY_API int aesCcmDecrypt(const uint8_t* input, size_t inputLength, const uint8_t* assoc,
                                  size_t assocLength, const uint8_t* nonce, size_t nonceLength,
                                  uint8_t* out, size_t* outLength, size_t tagLength, int* verified,
                                  const uint32_t* schedule, int bits);

// ---- The global cipher (the stored key of the keys file, 128 bits) ---------
// Each wrapper does nothing, or returns an empty result, while there is none.

// A length that is not a multiple of 16 is padded with spaces first.
OUR_UTILITY_API std::vector<uint8_t> aesEncryptBytes(const unsigned char* data, int length);
// Empty unless the length is a multiple of 16; the padding is not removed.
OUR_UTILITY_API std::vector<uint8_t> aesDecryptBytes(const unsigned char* data, int length);
// base64 of aesEncryptBytes; and back, with trailing spaces removed.
OUR_UTILITY_API std::string aesEncryptBase64(const std::string& text);
OUR_UTILITY_API std::string aesDecryptBase64(const std::string& text);

OUR_UTILITY_API void aesCbcEncrypt(void* dst, const void* src, size_t length, const uint8_t* iv);
OUR_UTILITY_API void aesCbcDecrypt(void* dst, const void* src, size_t length, const uint8_t* iv);
OUR_UTILITY_API void aesCtrEncrypt(void* dst, const void* src, size_t length,
                                   const uint8_t* counter);
OUR_UTILITY_API void aesCtrDecrypt(void* dst, const void* src, size_t length,
                                   const uint8_t* counter);

// A new cipher on the stored key, 128 bits; null when the key setting is
// unusable or memory runs out. Free it with deleteAesCipher.
OUR_UTILITY_API AesCipher* createAesCipher();
OUR_UTILITY_API void deleteAesCipher(AesCipher* cipher);
// Deletes the global cipher; the wrappers do nothing afterwards.
OUR_UTILITY_API void destroyGlobalAes();

}  // namespace utility

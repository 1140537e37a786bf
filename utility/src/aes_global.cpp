// The library's one AES object on the stored key, and its wrappers.
#include <atomic>
#include <cstdio>
#include <new>

#include "internal.h"
#include "platform/keys.h"
#include "utility/aes.h"
#include "utility/text.h"

namespace utility {
namespace {

// Null until ensureGlobalAes installs a cipher and again after destroyGlobalAes; every wrapper
// below loads it once per call and returns empty output or does nothing while it is null.
std::atomic<AesCipher*> g_cipher{nullptr};

constexpr size_t kBlock = 16;

}  // namespace

AesCipher* createAesCipher() {
    std::printf("开始初始化AES\n");
    std::fflush(stdout);
    // The key must come back as 16 bytes to match the 128-bit size passed to AesCipher; otherwise
    // no cipher is made and the wrappers stay inert.
    auto key = platform::keys::bytes(platform::keys::kUtilityAesKey, 16);
    if (!key) {
        // Said in the log as well, once the log is there.
        platform::keys::sayIfNotHex(platform::keys::kUtilityAesKey, 16,
                                    "the utility library's AES functions give nothing");
        return nullptr;
    }
    // A failed allocation becomes the same null result as a missing key, so initialization does
    // not throw.
    try {
        return new AesCipher(key->data(), 128);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void deleteAesCipher(AesCipher* cipher) {
    delete cipher;
}

void destroyGlobalAes() {
    // exchange clears the pointer and takes the old value in one step, so a second call deletes
    // null and does nothing.
    delete g_cipher.exchange(nullptr);
}

namespace internal {

void ensureGlobalAes() {
    if (g_cipher.load()) return;
    AesCipher* fresh = createAesCipher();
    AesCipher* expected = nullptr;
    // If two threads get past the check together, each builds a cipher; only the first
    // compare-exchange installs its cipher and the other deletes its copy. A null from
    // createAesCipher is stored as null, so a later call tries again.
    if (!g_cipher.compare_exchange_strong(expected, fresh)) delete fresh;
}

}  // namespace internal

std::vector<uint8_t> aesEncryptBytes(const unsigned char* data, int length) {
    AesCipher* cipher = g_cipher.load();
    if (!cipher || !data || length <= 0) return {};
    // Example: 20 bytes round up to 32, so bytes 20 to 31 are spaces; 16 bytes fill one block
    // exactly and get no padding.
    const auto n = static_cast<size_t>(length);
    // Short input is padded with spaces to whole blocks.
    std::vector<uint8_t> buffer((n + kBlock - 1) / kBlock * kBlock, ' ');
    std::copy(data, data + n, buffer.begin());
    cipher->encryptEcb(buffer.data(), buffer.data(), buffer.size());
    return buffer;
}

std::vector<uint8_t> aesDecryptBytes(const unsigned char* data, int length) {
    AesCipher* cipher = g_cipher.load();
    // Ciphertext that is not whole 16-byte blocks gives an empty result without decrypting.
    if (!cipher || !data || length <= 0 || length % kBlock) return {};
    std::vector<uint8_t> buffer(data, data + length);
    cipher->decryptEcb(buffer.data(), buffer.data(), buffer.size());
    return buffer;
}

std::string aesEncryptBase64(const std::string& text) {
    if (text.empty()) return {};
    auto bytes = aesEncryptBytes(reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
    return base64Encode(bytes.data(), static_cast<int>(bytes.size()));
}

std::string aesDecryptBase64(const std::string& text) {
    if (text.empty()) return {};
    auto raw = base64DecodeBytes(text.data(), static_cast<int>(text.size()));
    // If the decoded bytes are not whole blocks, aesDecryptBytes returns empty and so does this.
    auto plain = aesDecryptBytes(raw.data(), static_cast<int>(raw.size()));
    // Trailing spaces are then removed, undoing the padding added by aesEncryptBytes.
    std::string result(plain.begin(), plain.end());
    while (!result.empty() && result.back() == ' ') result.pop_back();
    return result;
}

void aesCbcEncrypt(void* dst, const void* src, size_t length, const uint8_t* iv) {
    // The CBC and CTR wrappers write nothing to dst when no cipher is installed, and give no sign
    // of it.
    if (AesCipher* cipher = g_cipher.load()) cipher->encryptCbc(dst, src, length, iv);
}

void aesCbcDecrypt(void* dst, const void* src, size_t length, const uint8_t* iv) {
    if (AesCipher* cipher = g_cipher.load()) cipher->decryptCbc(dst, src, length, iv);
}

void aesCtrEncrypt(void* dst, const void* src, size_t length, const uint8_t* counter) {
    if (AesCipher* cipher = g_cipher.load()) cipher->encryptCtr(dst, src, length, counter);
}

void aesCtrDecrypt(void* dst, const void* src, size_t length, const uint8_t* counter) {
    if (AesCipher* cipher = g_cipher.load()) cipher->decryptCtr(dst, src, length, counter);
}

}  // namespace utility

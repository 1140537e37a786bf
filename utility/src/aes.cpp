// AES on OpenSSL's EVP ciphers (the same bytes, with hardware support), the
// FIPS-197 key schedule kept by the object, and CBC-MAC/CCM on top.
#include "utility/aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

namespace utility {
namespace {

// The AES block size in bytes. Every ECB, CBC and CTR length is checked against it, and all CCM
// buffers are padded to it.
constexpr size_t kBlock = 16;

// ---- FIPS-197 key expansion -------------------------------------------------

constexpr uint8_t gfMul(uint8_t a, uint8_t b) {
    // Shift-and-add multiplication in GF(2^8). Each set bit of b adds the current a, and a is
    // doubled with reduction by 0x1B when its top bit carries out. The FIPS-197 example is
    // gfMul(0x57, 0x83) = 0xC1. The key schedule also uses it to double rcon: 0x80 doubled gives
    // 0x1B.
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) p ^= a;
        const bool carry = a & 0x80;
        a = static_cast<uint8_t>(a << 1);
        if (carry) a ^= 0x1B;
        b >>= 1;
    }
    return p;
}

constexpr uint8_t rotl8(uint8_t x, int s) {
    return static_cast<uint8_t>(x << s | x >> (8 - s));
}

// Multiplicative inverse in GF(2^8), then the affine map.
constexpr std::array<uint8_t, 256> makeSbox() {
    std::array<uint8_t, 256> box{};
    for (int x = 0; x < 256; ++x) {
        uint8_t inv = 0;
        // This is a brute-force search for y with x*y == 1. It runs at compile time because kSbox
        // is constexpr. x = 0 has no inverse and keeps inv = 0.
        for (int y = 1; y < 256 && x != 0; ++y) {
            if (gfMul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                inv = static_cast<uint8_t>(y);
                break;
            }
        }
        // The affine map XORs inv with four rotations of itself and 0x63. For inv = 0 it yields
        // 0x63, which is the value the static_assert below checks for kSbox[0x00].
        box[x] = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
                                      rotl8(inv, 4) ^ 0x63);
    }
    return box;
}

constexpr std::array<uint8_t, 256> kSbox = makeSbox();
// These three spot checks against the published S-box stop the build if the generator ever
// changes.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16);

// Substitutes each of the four bytes of a big-endian word through the S-box.
uint32_t subWord(uint32_t w) {
    return uint32_t(kSbox[w >> 24]) << 24 | uint32_t(kSbox[(w >> 16) & 0xFF]) << 16 |
           uint32_t(kSbox[(w >> 8) & 0xFF]) << 8 | kSbox[w & 0xFF];
}

// Fills total = 4 * (nk + 7) words, which is 4 * (rounds + 1). That gives 128 -> 44, 192 -> 52 and
// 256 -> 60. w must hold that many words; the constructor allocates 60 for every key size.
void expandKey(const uint8_t* key, int bits, uint32_t* w) {
    const int nk = bits / 32;
    const int total = 4 * (nk + 7);
    uint32_t rcon = 0x01;
    // Key bytes are packed big-endian, so word 0 of a 128-bit key 00 01 02 03 ... is 0x00010203.
    for (int i = 0; i < nk; ++i) {
        w[i] = uint32_t(key[4 * i]) << 24 | uint32_t(key[4 * i + 1]) << 16 |
               uint32_t(key[4 * i + 2]) << 8 | key[4 * i + 3];
    }
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        // Every nk-th word gets RotWord (t << 8 | t >> 24), then SubWord, then the round constant
        // in its top byte. rcon runs 01, 02, 04 ... 80, 1B, 36.
        if (i % nk == 0) {
            t = subWord(t << 8 | t >> 24) ^ (rcon << 24);
            rcon = gfMul(static_cast<uint8_t>(rcon), 2);
        } else if (nk > 6 && i % nk == 4) {
            t = subWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
}

bool validBits(int bits) {
    return bits == 128 || bits == 192 || bits == 256;
}

// The caller has already validated bits, so default stands for 256. Any mode other than 0 or 1
// selects CTR.
const EVP_CIPHER* evpCipher(int bits, int mode) {
    // mode: 0 ECB, 1 CBC, 2 CTR
    switch (bits) {
        case 128:
            return mode == 0   ? EVP_aes_128_ecb()
                   : mode == 1 ? EVP_aes_128_cbc()
                               : EVP_aes_128_ctr();
        case 192:
            return mode == 0   ? EVP_aes_192_ecb()
                   : mode == 1 ? EVP_aes_192_cbc()
                               : EVP_aes_192_ctr();
        default:
            return mode == 0   ? EVP_aes_256_ecb()
                   : mode == 1 ? EVP_aes_256_cbc()
                               : EVP_aes_256_ctr();
    }
}

}  // namespace

namespace {

// This must equal the number of Engine::Kind values, since ThreadContexts is indexed by them.
constexpr int kContextKinds = 5;

// This thread's working copies, for the cipher it used last.
struct ThreadContexts {
    // Engine ids start at 1, so a thread's fresh zero never matches a real engine.
    uint64_t engine = 0;
    EVP_CIPHER_CTX* ctx[kContextKinds] = {};
    ~ThreadContexts() { clear(); }
    void clear() {
        for (auto*& c : ctx) {
            EVP_CIPHER_CTX_free(c);
            c = nullptr;
        }
    }
};

// Each thread owns its working copies. The destructor frees them when the thread exits.
thread_local ThreadContexts t_contexts;
std::atomic<uint64_t> g_nextEngineId{1};

}  // namespace

// Keyed OpenSSL contexts, one kind per mode and direction. A context holds
// chaining state while in use, so each thread works on copies of its own
// (a copy needs no key set-up); they are kept per thread for the cipher it
// used last.
struct AesCipher::Engine {
    enum Kind { kEcbEnc, kEcbDec, kCbcEnc, kCbcDec, kCtr, kKinds = kContextKinds };

    // Each Engine takes a unique id from the atomic counter. A new engine allocated where an old
    // one was freed still gets a new id, so a thread never reuses copies keyed for another key.
    const uint64_t id = g_nextEngineId++;
    EVP_CIPHER_CTX* keyed[kKinds] = {};

    // Keys one context per Kind; modes[] and enc[] are indexed in Kind order. Padding is turned
    // off so each update returns exactly its input with nothing buffered. On failure, the contexts
    // made so far are freed here, because the destructor does not run when a constructor throws.
    Engine(const uint8_t* key, int bits) {
        const int modes[kKinds] = {0, 0, 1, 1, 2};
        const int enc[kKinds] = {1, 0, 1, 0, 1};
        for (int k = 0; k < kKinds; ++k) {
            keyed[k] = EVP_CIPHER_CTX_new();
            if (!keyed[k] ||
                EVP_CipherInit_ex(keyed[k], evpCipher(bits, modes[k]), nullptr, key, nullptr,
                                  enc[k]) != 1 ||
                EVP_CIPHER_CTX_set_padding(keyed[k], 0) != 1) {
                release();
                throw std::bad_alloc();
            }
        }
    }
    ~Engine() { release(); }

    void release() {
        for (auto*& c : keyed) {
            EVP_CIPHER_CTX_free(c);
            c = nullptr;
        }
    }

    // Copies are made lazily, one per kind. When the thread last used a different engine, all its
    // copies are freed first. A thread that alternates between two ciphers therefore copies a
    // context on every switch.
    EVP_CIPHER_CTX* contextFor(Kind kind) {
        if (t_contexts.engine != id) {
            t_contexts.clear();
            t_contexts.engine = id;
        }
        EVP_CIPHER_CTX*& c = t_contexts.ctx[kind];
        if (!c) {
            c = EVP_CIPHER_CTX_new();
            if (!c || EVP_CIPHER_CTX_copy(c, keyed[kind]) != 1) {
                EVP_CIPHER_CTX_free(c);
                c = nullptr;
                throw std::bad_alloc();
            }
        }
        return c;
    }

    // A zero length returns before any context is fetched. A non-null iv resets the copy's
    // chaining state to that iv or counter, keeping its key, and -1 keeps its direction. Each CBC
    // or CTR call therefore starts afresh from the caller's block and never updates it.
    void run(Kind kind, void* dst, const void* src, size_t length, const uint8_t* iv) {
        if (length == 0) return;
        EVP_CIPHER_CTX* c = contextFor(kind);
        bool ok = !iv || EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, iv, -1) == 1;
        auto* out = static_cast<unsigned char*>(dst);
        const auto* in = static_cast<const unsigned char*>(src);
        // EVP takes int lengths; whole blocks per step keep the chaining intact.
        constexpr size_t kStep = size_t(1) << 30;
        while (ok && length > 0) {
            const size_t n = std::min(length, kStep);
            int written = 0;
            ok = EVP_CipherUpdate(c, out, &written, in, static_cast<int>(n)) == 1 &&
                 static_cast<size_t>(written) == n;
            out += n;
            in += n;
            length -= n;
        }
        // The failed copy's state is unknown, so it is dropped. The next call copies a fresh one
        // from the keyed context.
        if (!ok) {
            EVP_CIPHER_CTX_free(c);
            t_contexts.ctx[kind] = nullptr;
            throw std::runtime_error("AES: cipher operation failed");
        }
    }
};

// The schedule is zero-filled to 60 words whatever the key size. If bits is invalid, the int error
// is thrown and the unique_ptr member frees the array.
AesCipher::AesCipher(const void* key, int bits) : schedule_(new uint32_t[60]()), bits_(bits) {
    if (!validBits(bits)) throw kAesErrorKeyLength;
    const auto* k = static_cast<const uint8_t*>(key);
    // The schedule is kept for schedule() and for CCM, which rebuilds a cipher from it. Encryption
    // itself uses only the engine.
    expandKey(k, bits, schedule_.get());
    engine_ = std::make_unique<Engine>(k, bits);
}

AesCipher::~AesCipher() = default;

void AesCipher::encryptEcb(void* dst, const void* src, size_t length) const {
    // The block check throws its int code before any data is touched, so dst is left unchanged.
    if (length % kBlock) throw kAesErrorEncryptEcb;
    engine_->run(Engine::kEcbEnc, dst, src, length, nullptr);
}

void AesCipher::decryptEcb(void* dst, const void* src, size_t length) const {
    if (length % kBlock) throw kAesErrorDecryptEcb;
    engine_->run(Engine::kEcbDec, dst, src, length, nullptr);
}

// For example, length 20 gives whole = 16 and rest = 4. The tail is copied into a zeroed local
// block first, so dst may equal src. Only 4 of the 16 transformed bytes are kept.
void AesCipher::encryptEcbTail(void* dst, const void* src, size_t length) const {
    const size_t whole = length - length % kBlock;
    engine_->run(Engine::kEcbEnc, dst, src, whole, nullptr);
    if (const size_t rest = length - whole) {
        uint8_t block[kBlock] = {};
        std::memcpy(block, static_cast<const uint8_t*>(src) + whole, rest);
        engine_->run(Engine::kEcbEnc, block, block, kBlock, nullptr);
        std::memcpy(static_cast<uint8_t*>(dst) + whole, block, rest);
    }
}

void AesCipher::decryptEcbTail(void* dst, const void* src, size_t length) const {
    const size_t whole = length - length % kBlock;
    engine_->run(Engine::kEcbDec, dst, src, whole, nullptr);
    if (const size_t rest = length - whole) {
        uint8_t block[kBlock] = {};
        std::memcpy(block, static_cast<const uint8_t*>(src) + whole, rest);
        engine_->run(Engine::kEcbDec, block, block, kBlock, nullptr);
        std::memcpy(static_cast<uint8_t*>(dst) + whole, block, rest);
    }
}

void AesCipher::encryptCbc(void* dst, const void* src, size_t length, const uint8_t* iv) const {
    if (length % kBlock) throw kAesErrorEncryptCbc;
    engine_->run(Engine::kCbcEnc, dst, src, length, iv);
}

void AesCipher::decryptCbc(void* dst, const void* src, size_t length, const uint8_t* iv) const {
    if (length % kBlock) throw kAesErrorDecryptCbc;
    engine_->run(Engine::kCbcDec, dst, src, length, iv);
}

void AesCipher::encryptCtr(void* dst, const void* src, size_t length,
                           const uint8_t* counter) const {
    if (length % kBlock) throw kAesErrorEncryptCtr;
    engine_->run(Engine::kCtr, dst, src, length, counter);
}

void AesCipher::decryptCtr(void* dst, const void* src, size_t length,
                           const uint8_t* counter) const {
    if (length % kBlock) throw kAesErrorDecryptCtr;
    engine_->run(Engine::kCtr, dst, src, length, counter);
}

// ---- CBC-MAC and CCM ----------------------------------------------------------

namespace {

// The key is the first words of its own schedule.
std::unique_ptr<AesCipher> cipherFromSchedule(const uint32_t* schedule, int bits) {
    if (!schedule || !validBits(bits)) return nullptr;
    uint8_t key[32];
    for (int i = 0; i < bits / 32; ++i) {
        key[4 * i] = static_cast<uint8_t>(schedule[i] >> 24);
        key[4 * i + 1] = static_cast<uint8_t>(schedule[i] >> 16);
        key[4 * i + 2] = static_cast<uint8_t>(schedule[i] >> 8);
        key[4 * i + 3] = static_cast<uint8_t>(schedule[i]);
    }
    auto cipher = std::make_unique<AesCipher>(key, bits);
    OPENSSL_cleanse(key, sizeof key);
    return cipher;
}

// A nonce of 7-13 bytes leaves a length field of l = 2-8 bytes. With nonce 13, l = 2, so a
// 65536-byte message gives 65536 >> 16 = 1 and is refused. When l is at least sizeof(size_t),
// every length fits, and the shift is skipped because it would exceed the type's width. Associated
// data is capped at 32768 bytes so the two-byte length encoding always applies.
bool ccmParamsOk(size_t tagLength, size_t nonceLength, const uint8_t* nonce, size_t assocLength,
                 const uint8_t* assoc, size_t messageLength) {
    if (tagLength < 4 || tagLength > 16 || tagLength % 2) return false;
    if (nonceLength < 7 || nonceLength > 13 || !nonce) return false;
    if (assocLength > 32768 || (assocLength && !assoc)) return false;
    const size_t l = 15 - nonceLength;
    // The message length must fit the L-byte length field.
    if (l < sizeof(size_t) && messageLength >> (8 * l)) return false;
    return true;
}

// B0 | encoded associated data | message, each part padded to 16 bytes.
std::vector<uint8_t> ccmMacInput(const uint8_t* message, size_t length, const uint8_t* assoc,
                                 size_t assocLength, const uint8_t* nonce, size_t nonceLength,
                                 size_t tagLength) {
    const size_t l = 15 - nonceLength;
    std::vector<uint8_t> in(kBlock);
    // The flags byte holds bit 6 for associated data present, (tag - 2) / 2 in bits 3-5 and l - 1
    // in bits 0-2. For tag 8, nonce 13 and associated data present, that is 0x40 | 3 << 3 | 1 =
    // 0x59.
    in[0] = static_cast<uint8_t>(((tagLength - 2) / 2) << 3 | (l - 1) | (assocLength ? 0x40 : 0));
    std::memcpy(&in[1], nonce, nonceLength);
    // The message length fills the last l bytes, big-endian. The sizeof bound avoids shifting by
    // the full width, and higher bytes stay zero.
    for (size_t i = 0; i < l && i < sizeof(size_t); ++i) {
        in[15 - i] = static_cast<uint8_t>(length >> (8 * i));
    }
    if (assocLength) {
        // The associated-data length is stored as two big-endian bytes ahead of the data. The
        // whole part is then zero-padded to a block boundary.
        in.push_back(static_cast<uint8_t>(assocLength >> 8));
        in.push_back(static_cast<uint8_t>(assocLength));
        in.insert(in.end(), assoc, assoc + assocLength);
        in.resize((in.size() + kBlock - 1) / kBlock * kBlock, 0);
    }
    // An empty message adds nothing. The result is always a non-empty multiple of 16, as cbcMac
    // requires.
    if (length) in.insert(in.end(), message, message + length);
    in.resize((in.size() + kBlock - 1) / kBlock * kBlock, 0);
    return in;
}

// This builds counter block A0: flags l - 1, then the nonce, then a zero counter. Counter 0 gives
// the tag mask S0, and the message starts at counter 1.
void ccmCounter(uint8_t* a, const uint8_t* nonce, size_t nonceLength) {
    std::memset(a, 0, kBlock);
    a[0] = static_cast<uint8_t>(15 - nonceLength - 1);
    std::memcpy(a + 1, nonce, nonceLength);
}

// Big-endian increment with carry across all 16 bytes, the same way the CTR context advances once
// per block.
void incrementBlock(uint8_t* block) {
    for (int i = 15; i >= 0; --i) {
        if (++block[i] != 0) break;
    }
}

// CTR over any length: whole blocks by the cipher, the rest by one key block.
void ctrAnyLength(const AesCipher& cipher, uint8_t* dst, const uint8_t* src, size_t length,
                  const uint8_t* counter) {
    // The whole blocks go through the CTR context. The tail's key block is the counter advanced
    // once per whole block, then encrypted. For length 20 and counter c, the tail XORs the first 4
    // bytes of E(c + 1).
    const size_t whole = length - length % kBlock;
    cipher.encryptCtr(dst, src, whole, counter);
    if (const size_t rest = length - whole) {
        uint8_t block[kBlock];
        std::memcpy(block, counter, kBlock);
        for (size_t i = 0; i < whole / kBlock; ++i) incrementBlock(block);
        cipher.encryptEcb(block, block, kBlock);
        for (size_t i = 0; i < rest; ++i) dst[whole + i] = src[whole + i] ^ block[i];
    }
}

// The MAC is the last block of CBC under a zero iv.
void cbcMac(const AesCipher& cipher, const std::vector<uint8_t>& in, uint8_t* mac) {
    static const uint8_t kZero[kBlock] = {};
    std::vector<uint8_t> chained(in.size());
    cipher.encryptCbc(chained.data(), in.data(), in.size(), kZero);
    std::memcpy(mac, chained.data() + chained.size() - kBlock, kBlock);
}

}  // namespace

// A length that is not a multiple of 16 returns 0 before anything else is checked. Length 0 writes
// the zero block without using schedule, bits or iv.
int aesCbcMac(const uint8_t* data, size_t length, uint8_t* out, const uint32_t* schedule, int bits,
              const uint8_t* iv) {
    if (length % kBlock) return 0;
    if (length < kBlock) {
        std::memset(out, 0, kBlock);
        return 1;
    }
    // Only bad_alloc is turned into 0. A cipher run failure escapes as std::runtime_error.
    try {
        auto cipher = cipherFromSchedule(schedule, bits);
        if (!cipher || !data || !iv) return 0;
        std::vector<uint8_t> chained(length);
        cipher->encryptCbc(chained.data(), data, length, iv);
        std::memcpy(out, chained.data() + length - kBlock, kBlock);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int aesCcmEncrypt(const uint8_t* plain, size_t length, const uint8_t* assoc, size_t assocLength,
                  const uint8_t* nonce, size_t nonceLength, uint8_t* out, size_t* outLength,
                  size_t tagLength, const uint32_t* schedule, int bits) {
    if (!ccmParamsOk(tagLength, nonceLength, nonce, assocLength, assoc, length)) return 0;
    // out must hold length + tagLength bytes: the ciphertext followed by the tag.
    if ((length && !plain) || !out || !outLength) return 0;
    try {
        auto cipher = cipherFromSchedule(schedule, bits);
        if (!cipher) return 0;
        uint8_t mac[kBlock];
        // The MAC is taken over the plaintext before it is encrypted, so out may share its buffer
        // with plain.
        cbcMac(*cipher,
               ccmMacInput(plain, length, assoc, assocLength, nonce, nonceLength, tagLength), mac);
        uint8_t a[kBlock];
        ccmCounter(a, nonce, nonceLength);
        uint8_t s0[kBlock];
        cipher->encryptEcb(s0, a, kBlock);
        incrementBlock(a);
        ctrAnyLength(*cipher, out, plain, length, a);
        // The tag is the first tagLength bytes of the MAC XORed with S0.
        for (size_t i = 0; i < tagLength; ++i) out[length + i] = mac[i] ^ s0[i];
        *outLength = length + tagLength;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int aesCcmDecrypt(const uint8_t* input, size_t inputLength, const uint8_t* assoc,
                  size_t assocLength, const uint8_t* nonce, size_t nonceLength, uint8_t* out,
                  size_t* outLength, size_t tagLength, int* verified, const uint32_t* schedule,
                  int bits) {
    // The tag must be shorter than the input, which also refuses an empty input. The remaining
    // message therefore has at least one byte before ccmParamsOk sees it.
    if (tagLength >= inputLength || !input || !out || !outLength) return 0;
    const size_t length = inputLength - tagLength;
    if (!ccmParamsOk(tagLength, nonceLength, nonce, assocLength, assoc, length)) return 0;
    try {
        auto cipher = cipherFromSchedule(schedule, bits);
        if (!cipher) return 0;
        uint8_t a[kBlock];
        ccmCounter(a, nonce, nonceLength);
        uint8_t s0[kBlock];
        cipher->encryptEcb(s0, a, kBlock);
        incrementBlock(a);
        // This is the same key stream as encryption, from counter 1, so XOR undoes it.
        ctrAnyLength(*cipher, out, input, length, a);
        *outLength = length;
        // With verified null, no MAC is computed: the decrypted bytes are returned unchecked, and
        // the result is 1.
        if (verified) {
            uint8_t tag[kBlock];
            for (size_t i = 0; i < tagLength; ++i) tag[i] = input[length + i] ^ s0[i];
            uint8_t mac[kBlock];
            cbcMac(*cipher,
                   ccmMacInput(out, length, assoc, assocLength, nonce, nonceLength, tagLength),
                   mac);
            // CRYPTO_memcmp takes the same time wherever the first difference lies.
            const bool same = CRYPTO_memcmp(tag, mac, tagLength) == 0;
            *verified = same ? 1 : 0;
            // On a mismatch the plaintext is cleared, but the function still returns 1, so only
            // *verified reports the failure.
            if (!same) std::memset(out, 0, length);
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace utility

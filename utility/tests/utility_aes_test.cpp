/*
 * Checks AesCipher and the free AES helpers against published vectors and against OpenSSL's CCM,
 * comparing byte vectors built from hex text. Most tests build a cipher from a key and a bit
 * count, then run block, ECB, CBC, CTR, tail, CBC-MAC or CCM calls on it. Failures show up either
 * as an int a call throws, read back through thrown, or as a 0 return. The GlobalAes fixture
 * creates the shared cipher before each test and destroys it after. It points the keys-file
 * variable at a file in a fresh folder, so the default key applies until a test writes that file.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "testsupport/test_folder.h"
#include "utility/aes.h"
#include "utility/src/internal.h"
#include "utility/text.h"

using namespace utility;
using Bytes = std::vector<uint8_t>;

namespace {

// Spaces are dropped first so long vectors can be written in 16-byte groups, as in the SP 800-38A
// plaintext; hexTextToBytes then decodes the digits.
Bytes hex(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits.push_back(c);
    }
    return hexTextToBytes(digits);
}

// Throws-int helper: which value a call threw, 0 when none.
template <typename F>
int thrown(F f) {
    // Only an int is caught; any other exception leaves the lambda and fails the calling test.
    try {
        f();
    } catch (int e) {
        return e;
    }
    return 0;
}

Bytes randomBytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    // Each byte takes the low eight bits of one generator output, and the fixed seed in the caller
    // makes every round repeat exactly.
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

}  // namespace

// FIPS-197 Appendix C and the Appendix B example.
TEST(AesBlock, Fips197) {
    struct Case {
        const char *key, *plain, *cipher;
    };
    const Case cases[] = {
        {"009e604a6e419cd6a010ed980eea3d8a", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"009e604a6e419cd6a010ed980eea3d8a1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"009e604a6e419cd6a010ed980eea3d8a101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
    };
    // Each case runs on one 16-byte block in place, so a decrypt that did not invert the encrypt
    // shows on the second check.
    for (const auto& c : cases) {
        const Bytes key = hex(c.key);
        // The bit count comes from the key length: 16, 24 and 32 bytes give 128, 192 and 256.
        AesCipher aes(key.data(), static_cast<int>(key.size() * 8));
        Bytes block = hex(c.plain);
        aes.encryptEcb(block.data(), block.data(), 16);
        EXPECT_EQ(block, hex(c.cipher)) << c.key;
        aes.decryptEcb(block.data(), block.data(), 16);
        EXPECT_EQ(block, hex(c.plain)) << c.key;
    }
}

// FIPS-197 Appendix A: words of the expanded keys.
TEST(AesBlock, KeySchedule) {
    struct Case {
        const char* key;
        int index;
        uint32_t word;
    };
    // A 128-bit key expands to 44 words, a 192-bit key to 52 and a 256-bit key to 60, so indexes
    // 43, 51 and 59 are the last word of each schedule.
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 0, 0x2b7e1516},
        {"2b7e151628aed2a6abf7158809cf4f3c", 4, 0xa0fafe17},
        {"2b7e151628aed2a6abf7158809cf4f3c", 43, 0xb6630ca6},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 6, 0xfe0c91f7},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 51, 0x01002202},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 8, 0x9ba35411},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 12, 0xa8b09c1a},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 59, 0x706c631e},
    };
    for (const auto& c : cases) {
        const Bytes key = hex(c.key);
        AesCipher aes(key.data(), static_cast<int>(key.size() * 8));
        // Word 0 of the first key equals its first four bytes read big-endian, 2b 7e 15 16 giving
        // 0x2b7e1516, which pins the byte order of the schedule.
        EXPECT_EQ(aes.schedule()[c.index], c.word) << c.key << " w" << c.index;
    }
    // Words past the key size stay zero.
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    AesCipher aes(key.data(), 128);
    // The schedule is read up to word 59 even for a 128-bit key, so it has room for the 60 words
    // of the longest schedule.
    for (int i = 44; i < 60; ++i) EXPECT_EQ(aes.schedule()[i], 0u);
    EXPECT_EQ(aes.bits(), 128);
}

// SP 800-38A Appendix F: ECB, CBC and CTR for each key size.
TEST(AesModes, Sp800_38A) {
    // Four 16-byte blocks, 64 bytes in all, so CBC chaining and the CTR counter step are each
    // exercised three times.
    const Bytes plain =
        hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
    const Bytes iv = hex("009e604a6e419cd6a010ed980eea3d8a");
    const Bytes counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    struct Case {
        const char *key, *ecb, *cbc, *ctr;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4",
         "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7",
         "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "bd334f1d6e45f25ff712a214571fa5cc 974104846d0ad3ad7734ecb3ecee4eef"
         "ef7afd2270e2e60adce0ba2face6444e 9a4b41ba738d6c72fb16691603c18e0e",
         "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd",
         "1abc932417521ca24f2b0459fe7e6e0b 090339ec0aa6faefd5ccc2c6f4ce8e94"
         "1e36b26bd1ebc670d1bd1d665620abf7 4f78a7f6d29809585a97daec58c6b050"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
         "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b",
         "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6"},
    };
    for (const auto& c : cases) {
        const Bytes key = hex(c.key);
        AesCipher aes(key.data(), static_cast<int>(key.size() * 8));
        // out and back are reused by every mode; each call writes all 64 bytes, so nothing from
        // the previous mode can leak into the next check.
        Bytes out(plain.size());
        Bytes back(plain.size());

        aes.encryptEcb(out.data(), plain.data(), plain.size());
        EXPECT_EQ(out, hex(c.ecb)) << c.key;
        aes.decryptEcb(back.data(), out.data(), out.size());
        EXPECT_EQ(back, plain);

        // The same iv buffer serves both calls; the next test checks that encryption leaves it
        // unchanged.
        aes.encryptCbc(out.data(), plain.data(), plain.size(), iv.data());
        EXPECT_EQ(out, hex(c.cbc)) << c.key;
        aes.decryptCbc(back.data(), out.data(), out.size(), iv.data());
        EXPECT_EQ(back, plain);

        // CTR decryption XORs the same keystream again, so it is checked as a round trip rather
        // than against its own vector.
        aes.encryptCtr(out.data(), plain.data(), plain.size(), counter.data());
        EXPECT_EQ(out, hex(c.ctr)) << c.key;
        aes.decryptCtr(back.data(), out.data(), out.size(), counter.data());
        EXPECT_EQ(back, plain);
    }
}

// Two calls with the same iv and counter must give the same output and leave the caller's buffer
// as it was. This shows the cipher neither advances the caller's iv nor carries chaining state
// from one call to the next.
TEST(AesModes, CallersIvAndCounterStayAndEachCallStartsAfresh) {
    const Bytes key(16, 0x11);
    AesCipher aes(key.data(), 128);
    const Bytes plain(48, 0x5A);
    Bytes iv(16, 0x01);
    const Bytes ivCopy = iv;
    Bytes first(48), second(48);
    aes.encryptCbc(first.data(), plain.data(), 48, iv.data());
    aes.encryptCbc(second.data(), plain.data(), 48, iv.data());
    EXPECT_EQ(iv, ivCopy);
    EXPECT_EQ(first, second);

    aes.encryptCtr(first.data(), plain.data(), 48, iv.data());
    aes.encryptCtr(second.data(), plain.data(), 48, iv.data());
    EXPECT_EQ(iv, ivCopy);
    EXPECT_EQ(first, second);
}

TEST(AesModes, CounterCarriesThroughAllBytes) {
    const Bytes key(16, 0x22);
    AesCipher aes(key.data(), 128);
    Bytes counter(16, 0x00);
    // The low two bytes are 07 FF, so the increment to the second block has to carry into byte 14.
    counter[14] = 0x07;
    counter[15] = 0xFF;
    const Bytes zeros(32, 0);
    Bytes stream(32);
    // Encrypting zeros makes the output the raw keystream, one encrypted counter per block.
    aes.encryptCtr(stream.data(), zeros.data(), 32, counter.data());

    // The second key block is the encryption of ...08 00.
    Bytes next = counter;
    next[14] = 0x08;
    next[15] = 0x00;
    Bytes expected(16);
    aes.encryptEcb(expected.data(), next.data(), 16);
    EXPECT_EQ(Bytes(stream.begin() + 16, stream.end()), expected);

    // All 0xFF wraps to all zeros.
    const Bytes ones(16, 0xFF);
    aes.encryptCtr(stream.data(), zeros.data(), 32, ones.data());
    // zeros doubles as the wrapped counter value, whose encryption the second keystream block must
    // equal.
    aes.encryptEcb(expected.data(), zeros.data(), 16);
    EXPECT_EQ(Bytes(stream.begin() + 16, stream.end()), expected);
}

// CBC decryption in place has to keep each ciphertext block before its plaintext overwrites it,
// because that block chains into the next. This test checks that in-place runs match runs with
// separate buffers.
TEST(AesModes, InPlace) {
    const Bytes key(32, 0x33);
    AesCipher aes(key.data(), 256);
    const Bytes plain = hex("00112233445566778899aabbccddeeff 0f0e0d0c0b0a09080706050403020100");
    const Bytes iv(16, 0x44);
    Bytes separate(32), buffer = plain;
    aes.encryptCbc(separate.data(), plain.data(), 32, iv.data());
    aes.encryptCbc(buffer.data(), buffer.data(), 32, iv.data());
    EXPECT_EQ(buffer, separate);
    aes.decryptCbc(buffer.data(), buffer.data(), 32, iv.data());
    EXPECT_EQ(buffer, plain);
    // iv doubles as the CTR counter here; a CTR round trip in place must bring back the plaintext.
    aes.encryptCtr(buffer.data(), buffer.data(), 32, iv.data());
    aes.decryptCtr(buffer.data(), buffer.data(), 32, iv.data());
    EXPECT_EQ(buffer, plain);
}

TEST(AesModes, TailFormsKeepTheLength) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    AesCipher aes(key.data(), 128);
    // 21 bytes are one whole block plus a 5-byte tail.
    Bytes plain(21);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i + 1);

    Bytes out(21);
    aes.encryptEcbTail(out.data(), plain.data(), 21);
    Bytes head(16);
    aes.encryptEcb(head.data(), plain.data(), 16);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), head);
    Bytes last(16, 0);  // the 5 remaining bytes in a zero block
    std::copy(plain.begin() + 16, plain.end(), last.begin());
    aes.encryptEcb(last.data(), last.data(), 16);
    // The tail is encrypted as a zero-filled block and only its first 5 output bytes are kept, so
    // the output stays 21 bytes long.
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(last.begin(), last.begin() + 5));

    Bytes dec(21);
    aes.decryptEcbTail(dec.data(), out.data(), 21);
    // Only the whole block is compared after decryption: with 11 bytes of the tail block dropped,
    // its 5 ciphertext bytes cannot decrypt back.
    EXPECT_EQ(Bytes(dec.begin(), dec.begin() + 16), Bytes(plain.begin(), plain.begin() + 16));

    Bytes inPlace = plain;
    aes.encryptEcbTail(inPlace.data(), inPlace.data(), 21);
    EXPECT_EQ(inPlace, out);
    // Length zero must return without throwing; a thrown int here would fail the test.
    aes.encryptEcbTail(out.data(), plain.data(), 0);  // nothing
}

TEST(AesErrors, ThrownValues) {
    const Bytes key(32, 0);
    // The exact thrown values are pinned, so renumbering any of them breaks these checks; 100 and
    // 0 are not accepted key sizes.
    EXPECT_EQ(thrown([&] { AesCipher a(key.data(), 100); }), kAesErrorKeyLength);
    EXPECT_EQ(thrown([&] { AesCipher a(key.data(), 0); }), 464);
    AesCipher aes(key.data(), 192);
    Bytes buf(32);
    const Bytes iv(16);
    struct Case {
        std::function<void()> call;
        int value;
    };
    // Lengths 15, 17, 31, 1 and 20 are not multiples of 16 and throw in each mode tested, CTR
    // included. Lengths 0 and 32 throw nothing, which thrown reports as 0.
    const Case cases[] = {
        {[&] { aes.encryptEcb(buf.data(), buf.data(), 15); }, 490},
        {[&] { aes.decryptEcb(buf.data(), buf.data(), 15); }, 512},
        {[&] { aes.encryptCbc(buf.data(), buf.data(), 17, iv.data()); }, 534},
        {[&] { aes.decryptCbc(buf.data(), buf.data(), 31, iv.data()); }, 553},
        {[&] { aes.decryptCtr(buf.data(), buf.data(), 1, iv.data()); }, 572},
        {[&] { aes.encryptCtr(buf.data(), buf.data(), 20, iv.data()); }, 581},
        {[&] { aes.encryptEcb(buf.data(), buf.data(), 0); }, 0},
        {[&] { aes.encryptCbc(buf.data(), buf.data(), 32, iv.data()); }, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(thrown(c.call), c.value);
}

TEST(AesCbcMac, LastCbcBlock) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    AesCipher aes(key.data(), 128);
    const Bytes data(48, 0x61);
    const Bytes iv(16, 0x07);
    Bytes cbc(48);
    // The MAC must equal the last block of a CBC encryption with the same key and iv: 16 bytes
    // written to the out pointer, with 1 returned for success.
    aes.encryptCbc(cbc.data(), data.data(), 48, iv.data());
    Bytes mac(16, 0xEE);
    // aesCbcMac takes the raw schedule and its bit count rather than the cipher object.
    EXPECT_EQ(aesCbcMac(data.data(), 48, mac.data(), aes.schedule(), 128, iv.data()), 1);
    EXPECT_EQ(mac, Bytes(cbc.begin() + 32, cbc.end()));

    Bytes untouched(16, 0xEE);
    // 20 bytes are not whole blocks, so it returns 0 and writes nothing; the 0xEE fill shows the
    // buffer stayed untouched.
    EXPECT_EQ(aesCbcMac(data.data(), 20, untouched.data(), aes.schedule(), 128, iv.data()), 0);
    EXPECT_EQ(untouched, Bytes(16, 0xEE));
    // Empty input returns 1 and writes a zero block, not the iv, which turns the 0xEE buffer into
    // all zeros.
    EXPECT_EQ(aesCbcMac(data.data(), 0, untouched.data(), aes.schedule(), 128, iv.data()), 1);
    EXPECT_EQ(untouched, Bytes(16, 0));
}

// SP 800-38C Appendix C, examples 1-3.
TEST(AesCcm, Sp800_38C) {
    const Bytes key = hex("404142434445464748494a4b4c4d4e4f");
    AesCipher aes(key.data(), 128);
    struct Case {
        const char *nonce, *assoc, *plain, *expected;
        size_t tag;
    };
    // Each expected string is the ciphertext followed by the tag: example 1 has 4 message bytes
    // and a 4-byte tag, 8 bytes or 16 hex digits.
    const Case cases[] = {
        {"10111213141516", "0001020304050607", "20212223", "7162015b4dac255d", 4},
        {"1011121314151617", "009e604a6e419cd6a010ed980eea3d8a", "202122232425262728292a2b2c2d2e2f",
         "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd", 6},
        {"101112131415161718191a1b", "009e604a6e419cd6a010ed980eea3d8a10111213",
         "202122232425262728292a2b2c2d2e2f3031323334353637",
         "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951", 8},
    };
    for (const auto& c : cases) {
        const Bytes nonce = hex(c.nonce), assoc = hex(c.assoc), plain = hex(c.plain);
        Bytes out(plain.size() + c.tag);
        size_t outLength = 0;
        ASSERT_EQ(
            aesCcmEncrypt(plain.data(), plain.size(), assoc.data(), assoc.size(), nonce.data(),
                          nonce.size(), out.data(), &outLength, c.tag, aes.schedule(), 128),
            1);
        EXPECT_EQ(outLength, plain.size() + c.tag);
        EXPECT_EQ(out, hex(c.expected));

        Bytes back(plain.size());
        size_t backLength = 0;
        // verified starts at -1 so the check proves decryption set it rather than left it alone.
        int verified = -1;
        ASSERT_EQ(aesCcmDecrypt(out.data(), out.size(), assoc.data(), assoc.size(), nonce.data(),
                                nonce.size(), back.data(), &backLength, c.tag, &verified,
                                aes.schedule(), 128),
                  1);
        EXPECT_EQ(verified, 1);
        EXPECT_EQ(back, plain);
        EXPECT_EQ(backLength, plain.size());

        // A changed byte fails the check and clears the output.
        out[0] ^= 1;
        ASSERT_EQ(aesCcmDecrypt(out.data(), out.size(), assoc.data(), assoc.size(), nonce.data(),
                                nonce.size(), back.data(), &backLength, c.tag, &verified,
                                aes.schedule(), 128),
                  1);
        // The call above still returned 1: the return value reports valid parameters, while
        // verified carries the result of the tag check.
        EXPECT_EQ(verified, 0);
        EXPECT_EQ(back, Bytes(plain.size(), 0));

        // Without the flag nothing is checked and the text comes back.
        out[0] ^= 1;
        ASSERT_EQ(aesCcmDecrypt(out.data(), out.size(), assoc.data(), assoc.size(), nonce.data(),
                                nonce.size(), back.data(), &backLength, c.tag, nullptr,
                                aes.schedule(), 128),
                  1);
        EXPECT_EQ(back, plain);
    }
}

// Random parameters against OpenSSL's own CCM.
TEST(AesCcm, MatchesOpenSsl) {
    // The fixed seed makes every round repeatable, and a mismatch prints its round number.
    std::mt19937 rng(1234);
    for (int round = 0; round < 60; ++round) {
        // Key sizes cycle 128, 192, 256; nonces run 7 to 13 bytes and tags 4 to 16 in even steps,
        // the ranges the next test treats as valid.
        const int bits = 128 + 64 * (round % 3);
        const size_t nonceLength = 7 + rng() % 7;
        const size_t tag = 4 + 2 * (rng() % 7);
        // Every fifth round has no associated data and every seventh an empty message, so rounds 0
        // and 35 have neither.
        const size_t assocLength = round % 5 == 0 ? 0 : rng() % 300;
        const size_t length = round % 7 == 0 ? 0 : rng() % 700;
        const Bytes key = randomBytes(rng, bits / 8), nonce = randomBytes(rng, nonceLength),
                    assoc = randomBytes(rng, assocLength), plain = randomBytes(rng, length);
        AesCipher aes(key.data(), bits);

        Bytes ours(length + tag);
        size_t oursLength = 0;
        ASSERT_EQ(aesCcmEncrypt(plain.data(), length, assoc.data(), assocLength, nonce.data(),
                                nonceLength, ours.data(), &oursLength, tag, aes.schedule(), bits),
                  1);

        const EVP_CIPHER* cipher = bits == 128   ? EVP_aes_128_ccm()
                                   : bits == 192 ? EVP_aes_192_ccm()
                                                 : EVP_aes_256_ccm();
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        Bytes theirs(length + tag);
        // OpenSSL's CCM takes this order: the cipher, then the nonce and tag lengths, then key and
        // nonce, then the total message length through a null-pointer update, then associated
        // data, then the message.
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr), 1);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_IVLEN, static_cast<int>(nonceLength), nullptr);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, static_cast<int>(tag), nullptr);
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()), 1);
        ASSERT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(length)), 1);
        // An empty associated-data update is skipped rather than passed with length zero.
        if (assocLength) {
            ASSERT_EQ(
                EVP_EncryptUpdate(ctx, nullptr, &n, assoc.data(), static_cast<int>(assocLength)),
                1);
        }
        // CCM reads a null output pointer as "this is the length or the associated
        // data", so an empty text still needs real pointers or no tag is made.
        unsigned char none[1] = {0};
        unsigned char* out = length ? theirs.data() : none;
        const unsigned char* in = length ? plain.data() : none;
        ASSERT_EQ(EVP_EncryptUpdate(ctx, out, &n, in, static_cast<int>(length)), 1);
        // The final call writes after the n message bytes the update reported, and the tag is read
        // into the bytes after the message, matching the layout of our output.
        ASSERT_EQ(EVP_EncryptFinal_ex(ctx, theirs.data() + n, &n), 1);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_GET_TAG, static_cast<int>(tag),
                            theirs.data() + length);
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(ours, theirs) << "round " << round;
    }
}

// Valid are even tags from 4 to 16 bytes and nonces of 7 to 13 bytes; each rejected call returns 0
// rather than throwing.
TEST(AesCcm, RejectsParametersOutsideTheRanges) {
    const Bytes key(16, 1);
    AesCipher aes(key.data(), 128);
    const Bytes nonce(13, 2), data(32, 3), big(32769, 4);
    Bytes out(100);
    size_t outLength = 0;
    int verified = 0;
    auto enc = [&](size_t length, size_t assocLength, const Bytes& assoc, size_t nonceLength,
                   size_t tag) {
        return aesCcmEncrypt(data.data(), length, assoc.data(), assocLength, nonce.data(),
                             nonceLength, out.data(), &outLength, tag, aes.schedule(), 128);
    };
    EXPECT_EQ(enc(16, 0, data, 13, 16), 1);
    EXPECT_EQ(enc(16, 0, data, 13, 3), 0);   // tag too short
    EXPECT_EQ(enc(16, 0, data, 13, 5), 0);   // odd tag
    EXPECT_EQ(enc(16, 0, data, 13, 18), 0);  // tag too long
    EXPECT_EQ(enc(16, 0, data, 6, 8), 0);    // nonce too short
    EXPECT_EQ(enc(16, 0, data, 14, 8), 0);   // nonce too long
    // 32769 bytes of associated data are refused.
    EXPECT_EQ(enc(16, big.size(), big, 13, 8), 0);
    // A bad bit count is reported here by a 0 return, not by the throw the AesCipher constructor
    // uses.
    EXPECT_EQ(aesCcmEncrypt(data.data(), 16, nullptr, 0, nonce.data(), 13, out.data(), &outLength,
                            8, aes.schedule(), 100),
              0);

    // Decryption: a tag not shorter than the input, and the same ranges (a
    // 15-byte nonce would not even fit the first block).
    EXPECT_EQ(aesCcmDecrypt(data.data(), 8, nullptr, 0, nonce.data(), 13, out.data(), &outLength, 8,
                            &verified, aes.schedule(), 128),
              0);
    // A 15-byte nonce also lies outside the range of 7 to 13 bytes.
    const Bytes longNonce(15, 9);
    EXPECT_EQ(aesCcmDecrypt(data.data(), 32, nullptr, 0, longNonce.data(), 15, out.data(),
                            &outLength, 8, &verified, aes.schedule(), 128),
              0);
}

TEST(AesCcm, MessageMustFitTheLengthField) {
    // A 13-byte nonce leaves two length bytes: at most 65535 message bytes.
    const Bytes key(16, 1), nonce(13, 2);
    AesCipher aes(key.data(), 128);
    const Bytes plain(65536, 0);
    Bytes out(65536 + 16);
    size_t outLength = 0;
    EXPECT_EQ(aesCcmEncrypt(plain.data(), 65536, nullptr, 0, nonce.data(), 13, out.data(),
                            &outLength, 16, aes.schedule(), 128),
              0);
    // A 12-byte nonce leaves three length bytes, up to 16777215, so the same 65536 bytes are
    // accepted.
    EXPECT_EQ(aesCcmEncrypt(plain.data(), 65536, nullptr, 0, nonce.data(), 12, out.data(),
                            &outLength, 16, aes.schedule(), 128),
              1);
}

class GlobalAes : public testing::Test {
  protected:
    // The shared cipher is built before each test; the destroy in TearDown keeps a test that
    // changes the key from affecting the next one.
    void SetUp() override { internal::ensureGlobalAes(); }
    void TearDown() override { destroyGlobalAes(); }
    // dir_ must stay declared before keys_, since members are built in declaration order and keys_
    // reads dir_'s path.
    TestFolder dir_;
    // No keys file: the stored key is the built-in default.
    ScopedEnv keys_{"OUR_KEYS_FILE", (dir_.path() / "keys.ini").string()};
};

TEST_F(GlobalAes, EncryptsWithTheStoredKey) {
    // The reference cipher holds the key the default is expected to be, which ties aesEncryptBytes
    // to that key.
    const Bytes key = hex("5e2f71c0a94d8b36e7c1f0a2d5b94e83");
    AesCipher reference(key.data(), 128);
    const std::string text = "0123456789abcdef";
    Bytes expected(16);
    reference.encryptEcb(expected.data(), text.data(), 16);
    const auto out = aesEncryptBytes(reinterpret_cast<const unsigned char*>(text.data()), 16);
    EXPECT_EQ(out, expected);  // a whole block gets no extra block
    const auto back = aesDecryptBytes(out.data(), 16);
    EXPECT_EQ(std::string(back.begin(), back.end()), text);
}

TEST_F(GlobalAes, PadsWithSpaces) {
    const std::string text(17, 'x');
    const auto out = aesEncryptBytes(reinterpret_cast<const unsigned char*>(text.data()), 17);
    // 17 bytes pad to two blocks, the text plus 15 spaces, 32 bytes.
    ASSERT_EQ(out.size(), 32u);
    const auto back = aesDecryptBytes(out.data(), 32);
    EXPECT_EQ(std::string(back.begin(), back.end()), text + std::string(15, ' '));
    // A length that is not whole blocks decrypts to nothing, and null input of length 0 encrypts
    // to nothing.
    EXPECT_TRUE(aesDecryptBytes(out.data(), 15).empty());
    EXPECT_TRUE(aesEncryptBytes(nullptr, 0).empty());
}

TEST_F(GlobalAes, Base64RoundTripLosesTrailingSpaces) {
    struct Case {
        std::string text, back;
    };
    const Case cases[] = {
        {"secret text", "secret text"},
        {"ends with blanks  ", "ends with blanks"},
        {"exactly sixteen!", "exactly sixteen!"},
        {"中文", "中文"},
        {"", ""},
    };
    // Padding spaces cannot be told apart from spaces the text ended with, so both are lost, as
    // the second case shows; multibyte UTF-8 text and the empty string come back unchanged.
    for (const auto& c : cases) EXPECT_EQ(aesDecryptBase64(aesEncryptBase64(c.text)), c.back);
    // One 16-byte block encodes to 24 Base64 characters, four for every three bytes rounded up.
    EXPECT_EQ(aesEncryptBase64("0123456789abcdef").size(), 24u);
    // Text that is not Base64 of whole blocks gives an empty string rather than an error.
    EXPECT_EQ(aesDecryptBase64("not base64 of whole blocks"), "");
}

TEST_F(GlobalAes, CbcAndCtrWrappersUseTheGlobalCipher) {
    const Bytes key = hex("5e2f71c0a94d8b36e7c1f0a2d5b94e83");
    AesCipher reference(key.data(), 128);
    const Bytes plain(32, 0x42), iv(16, 0x24);
    Bytes ours(32), theirs(32);
    aesCbcEncrypt(ours.data(), plain.data(), 32, iv.data());
    reference.encryptCbc(theirs.data(), plain.data(), 32, iv.data());
    EXPECT_EQ(ours, theirs);
    aesCbcDecrypt(ours.data(), ours.data(), 32, iv.data());
    EXPECT_EQ(ours, plain);
    aesCtrEncrypt(ours.data(), plain.data(), 32, iv.data());
    reference.encryptCtr(theirs.data(), plain.data(), 32, iv.data());
    EXPECT_EQ(ours, theirs);
    aesCtrDecrypt(ours.data(), ours.data(), 32, iv.data());
    EXPECT_EQ(ours, plain);
    // The wrapper passes on the same value encryptCbc throws for a length of 20.
    EXPECT_EQ(thrown([&] { aesCbcEncrypt(ours.data(), plain.data(), 20, iv.data()); }), 534);
}

TEST_F(GlobalAes, WrappersDoNothingWithoutTheCipher) {
    // With the cipher gone, each wrapper gives an empty result or leaves its buffer as it was;
    // TearDown destroys it again afterwards.
    destroyGlobalAes();
    const std::string text = "abc";
    EXPECT_TRUE(aesEncryptBytes(reinterpret_cast<const unsigned char*>(text.data()), 3).empty());
    EXPECT_EQ(aesEncryptBase64("abc"), "");
    Bytes buf(16, 7);
    const Bytes iv(16);
    aesCbcEncrypt(buf.data(), buf.data(), 16, iv.data());
    EXPECT_EQ(buf, Bytes(16, 7));
    destroyGlobalAes();  // twice is fine
}

TEST_F(GlobalAes, KeyComesFromTheKeysFile) {
    destroyGlobalAes();
    // The keys file names the first FIPS-197 key, so the expected block is that vector's
    // ciphertext, showing the file's key replaced the default.
    std::ofstream(dir_.path() / "keys.ini")
        << "[keys]\nUtilityAesKey=009e604a6e419cd6a010ed980eea3d8a\n";
    std::filesystem::permissions(dir_.path() / "keys.ini", std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
    internal::ensureGlobalAes();
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    const auto out = aesEncryptBytes(plain.data(), 16);
    EXPECT_EQ(out, hex("69c4e0d86a7b0430d8cdb78070b4c55a"));

    // A malformed setting leaves no cipher rather than a wrong one.
    destroyGlobalAes();
    // Rewriting the file keeps its permissions and changes only its contents.
    std::ofstream(dir_.path() / "keys.ini") << "[keys]\nUtilityAesKey=00zz\n";
    testing::internal::CaptureStderr();
    // createAesCipher gives null for the malformed key, and unique_ptr runs deleteAesCipher only
    // when it holds a cipher; stderr is captured so the test can show the bad value never appears.
    std::unique_ptr<AesCipher, void (*)(AesCipher*)> c(createAesCipher(), deleteAesCipher);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(c);
    EXPECT_EQ(err.find("00zz"), std::string::npos);  // the value is never shown
}

// Eight threads each run 200 CBC encryptions on one shared cipher and compare with a result made
// before they start; any difference means the calls share state.
TEST(AesThreads, OneCipherSharedByManyThreads) {
    const Bytes key(16, 0x5C);
    AesCipher aes(key.data(), 128);
    const Bytes plain(4096, 0x3C), iv(16, 0x01);
    Bytes expected(4096);
    aes.encryptCbc(expected.data(), plain.data(), plain.size(), iv.data());
    // The counter is atomic because all threads may increment it at once.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            Bytes out(4096);
            for (int i = 0; i < 200; ++i) {
                aes.encryptCbc(out.data(), plain.data(), out.size(), iv.data());
                if (out != expected) ++mismatches;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

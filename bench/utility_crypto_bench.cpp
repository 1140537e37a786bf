// Our AES modes and MD5 beside OpenSSL used directly (one keyed context kept
// across calls, the cheapest way to call it), for small and large buffers.
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "support/google_bench.h"
#include "utility/aes.h"
#include "utility/md5.h"

namespace {

// Fixed 16-byte key and IV, so both implementations do AES-128 on the same inputs.
const std::vector<uint8_t> kKey(16, 0x5E);
const std::vector<uint8_t> kIv(16, 0x01);

enum Mode { kEcb, kCbc, kCtr };

const EVP_CIPHER* evpFor(Mode mode) {
    return mode == kEcb ? EVP_aes_128_ecb() : mode == kCbc ? EVP_aes_128_cbc() : EVP_aes_128_ctr();
}

void ours(benchmark::State& state, Mode mode) {
    // The key schedule is built once outside the timed loop; each iteration encrypts range(0)
    // bytes of 0x42, passing kIv again for CBC and CTR.
    utility::AesCipher aes(kKey.data(), 128);
    std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0x42), out(in.size());
    for (auto _ : state) {
        switch (mode) {
            case kEcb:
                aes.encryptEcb(out.data(), in.data(), in.size());
                break;
            case kCbc:
                aes.encryptCbc(out.data(), in.data(), in.size(), kIv.data());
                break;
            case kCtr:
                aes.encryptCtr(out.data(), in.data(), in.size(), kIv.data());
                break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Iterations times the buffer size gives the bytes-per-second figure reported for each size.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void openssl(benchmark::State& state, Mode mode) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // No IV here: for CBC and CTR it is set inside the loop so each iteration starts from kIv, as
    // ours does, while ECB keeps this single init.
    EVP_EncryptInit_ex(ctx, evpFor(mode), nullptr, kKey.data(), nullptr);
    // No Final call is made, so padding is off; every size is a whole number of 16-byte blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0x42), out(in.size());
    for (auto _ : state) {
        int n = 0;
        if (mode != kEcb) EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv.data());
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void oursMd5(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state) benchmark::DoNotOptimize(utility::md5OfString(text));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void opensslMd5(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    for (auto _ : state) {
        // A one-shot digest, so setting up and freeing its context is part of each timed
        // iteration.
        EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Each benchmark runs at 16 B, 1 KiB and 64 KiB, with withRange adding min and max beside the
// median.
#define SIZES Arg(16)->Arg(1024)->Arg(64 * 1024)->Apply(bench::withRange)

// Ours and OpenSSL are registered in pairs per mode; random interleaving mixes their order across
// repetitions.
BENCHMARK_CAPTURE(ours, ecb, kEcb)->SIZES;
BENCHMARK_CAPTURE(openssl, ecb, kEcb)->SIZES;
BENCHMARK_CAPTURE(ours, cbc, kCbc)->SIZES;
BENCHMARK_CAPTURE(openssl, cbc, kCbc)->SIZES;
BENCHMARK_CAPTURE(ours, ctr, kCtr)->SIZES;
BENCHMARK_CAPTURE(openssl, ctr, kCtr)->SIZES;
BENCHMARK(oursMd5)->SIZES;
BENCHMARK(opensslMd5)->SIZES;

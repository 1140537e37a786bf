#include "drive_core.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace drivesim {
namespace {

namespace fs = std::filesystem;

std::array<uint8_t, 32> sha256(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
    std::array<uint8_t, 32> out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, a, an);
    EVP_DigestUpdate(ctx, b, bn);
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    return out;
}

}  // namespace

Bytes16 randomBytes16() {
    Bytes16 b{};
    size_t got = 0;
    while (got < b.size()) {
        ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
        if (n > 0) got += size_t(n);
    }
    return b;
}

BridgeKeys DriveCore::effectiveKeys() const {
    BridgeKeys k = keys ? keys() : BridgeKeys{};
    if (id.bridgeTextKey) k.bridgeTextKey = id.bridgeTextKey;
    if (id.secureChannelMask) k.secureChannelMask = id.secureChannelMask;
    return k;
}

bool DriveCore::wipeDataArea() {
    if (ftruncate(dataFd, 0) != 0) return false;
    if (ftruncate(dataFd, off_t(id.capacityBytes)) != 0) return false;
    std::error_code ec;
    fs::remove_all(folder / "volume", ec);
    fs::remove_all(folder / ".volume", ec);
    st.fileSystem.reset();
    dirty = true;
    return true;
}

void DriveCore::setPassword(const uint8_t* digest16) {
    Bytes16 salt = randomBytes16();
    auto h = sha256(salt.data(), salt.size(), digest16, 16);
    st.passwordSalt = hexOf(salt.data(), salt.size());
    st.passwordHash = hexOf(h.data(), h.size());
    dirty = true;
}

bool DriveCore::passwordMatches(const uint8_t* digest16) const {
    if (!st.hasPassword()) return false;
    Bytes16 salt{};
    std::array<uint8_t, 32> want{};
    if (!bytesFromHex(st.passwordSalt, salt.data(), salt.size()) ||
        !bytesFromHex(st.passwordHash, want.data(), want.size())) {
        return false;
    }
    auto h = sha256(salt.data(), salt.size(), digest16, 16);
    return CRYPTO_memcmp(h.data(), want.data(), h.size()) == 0;
}

void DriveCore::clearPassword() {
    st.passwordSalt.clear();
    st.passwordHash.clear();
    st.locked = false;
    st.verified = false;
    st.lastVerifyFailed = false;
    st.failedUnlocks = 0;
    dirty = true;
}

bool DriveCore::volumeMounted() const {
    if (!st.attached || st.dataLocked() || !st.fileSystem) return false;
    bool heldByLiveProcess = st.unmountedBy > 0 && (kill(st.unmountedBy, 0) == 0 || errno == EPERM);
    return !heldByLiveProcess;
}

void DriveCore::powerOn() {
    st.attached = true;
    st.unmountedBy = 0;
    st.locked = st.hasPassword();
    st.verified = false;
    st.lastVerifyFailed = false;
    st.authorization = 0;
    st.challenge = randomBytes16();
    st.sessionValue = randomBytes16();
    st.updateResult = kUpdateNone;
    st.downloadReceived = -1;
    dirty = true;
}

void DriveCore::powerOff() {
    st.attached = false;
    st.authorization = 0;
    st.verified = false;
    st.downloadReceived = -1;
    dirty = true;
}

CommandResult replyIn(const Exchange& x, const uint8_t* reply, size_t replyLength) {
    if (x.direction != Direction::In) return check(sense::kInvalidFieldInCdb);
    size_t n = std::min(x.length, replyLength);
    if (n) std::memcpy(x.data, reply, n);
    return good(n);
}

bool allZero(const uint8_t* p, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (p[i]) return false;
    }
    return true;
}

std::string hexOf(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool bytesFromHex(std::string_view hex, uint8_t* out, size_t n) {
    auto val = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        int hi = val(hex[2 * i]), lo = val(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

std::string utf8FromUtf16le(const uint8_t* p, size_t bytes) {
    std::string out;
    auto put = [&out](uint32_t cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | cp >> 6);
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | cp >> 12);
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | cp >> 18);
            out += char(0x80 | (cp >> 12 & 0x3F));
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    };
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint32_t u = le16(p + i);
        if (u == 0) break;
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes) {
            uint32_t lo = le16(p + i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return out;
}

std::vector<uint8_t> utf16leFromUtf8(std::string_view text) {
    std::vector<uint8_t> out;
    auto unit = [&out](uint32_t u) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    };
    for (size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            cp = (c & 0x1F) << 6 | (text[i + 1] & 0x3F), len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            cp = (c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F), len = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < text.size()) {
            cp = (c & 0x07) << 18 | (text[i + 1] & 0x3F) << 12 | (text[i + 2] & 0x3F) << 6 |
                 (text[i + 3] & 0x3F);
            len = 4;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

}  // namespace drivesim

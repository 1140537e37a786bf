#include "drive_core.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bytes/utf16.h"
#include "firmware_image.h"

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

Bytes16 randomBytes16();

namespace {

// A secret kept as a salted hash, never as itself.
void storeSalted(const uint8_t* secret, size_t length, std::string& saltHex, std::string& hashHex) {
    Bytes16 salt = randomBytes16();
    auto h = sha256(salt.data(), salt.size(), secret, length);
    saltHex = hexOf(salt.data(), salt.size());
    hashHex = hexOf(h.data(), h.size());
}

bool matchesSalted(const uint8_t* secret, size_t length, const std::string& saltHex,
                   const std::string& hashHex) {
    Bytes16 salt{};
    std::array<uint8_t, 32> want{};
    if (!bytesFromHex(saltHex, salt.data(), salt.size()) ||
        !bytesFromHex(hashHex, want.data(), want.size())) {
        return false;
    }
    auto h = sha256(salt.data(), salt.size(), secret, length);
    return CRYPTO_memcmp(h.data(), want.data(), h.size()) == 0;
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
    storeSalted(digest16, 16, st.passwordSalt, st.passwordHash);
    dirty = true;
}

bool DriveCore::passwordMatches(const uint8_t* digest16) const {
    return st.hasPassword() && matchesSalted(digest16, 16, st.passwordSalt, st.passwordHash);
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

void DriveCore::setAtaPassword(const uint8_t* password32) {
    storeSalted(password32, 32, st.ataPasswordSalt, st.ataPasswordHash);
    dirty = true;
}

bool DriveCore::ataPasswordMatches(const uint8_t* password32) const {
    return st.ataSecurityEnabled() &&
           matchesSalted(password32, 32, st.ataPasswordSalt, st.ataPasswordHash);
}

void DriveCore::powerOn() {
    st.attached = true;
    st.ataLocked = st.ataSecurityEnabled();
    st.ataErasePrepared = false;
    st.unmountedBy = 0;
    st.locked = st.hasPassword();
    st.verified = false;
    st.lastVerifyFailed = false;
    st.authorization = 0;
    st.challenge = randomBytes16();
    st.sessionValue = randomBytes16();
    st.updateResult = kUpdateNone;
    st.downloadReceived = -1;
    st.controller.authorised = false;
    st.controller.codeSubType = -1;
    // An image committed for activation at the next reset starts now.
    if (st.controller.activateAtReset) firmware::installSaved(*this);
    dirty = true;
}

void DriveCore::powerOff() {
    st.attached = false;
    st.authorization = 0;
    st.verified = false;
    st.downloadReceived = -1;
    st.controller.authorised = false;
    exchange.reset();
    vendorDownload.reset();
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

// The bridge keeps the name zero-padded; what is not a pair becomes U+FFFD.
std::string utf8FromUtf16le(const uint8_t* p, size_t length) {
    return bytes::utf8FromUtf16(bytes::utf16FromLeBytes(p, length), {true, true, U'\xFFFD'});
}

std::vector<uint8_t> utf16leFromUtf8(std::string_view text) {
    return bytes::leBytesOf(bytes::utf16FromUtf8(text));
}

}  // namespace drivesim

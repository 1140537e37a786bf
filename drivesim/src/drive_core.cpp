/*
 * Keeps the drive's secrets only as a random 16-byte salt plus the SHA-256 of salt followed by
 * secret, both stored as hex in State, and checks a secret by hashing it again with the stored
 * salt. The crypto library's digest functions are looked up by name once. When they are missing,
 * sha256 yields nullopt, so setting a password fails and no stored secret matches. Power-on and
 * power-off reset what lasts only for a session. Each method that changes state sets dirty when it
 * succeeds, so the caller writes the state at the end of the command.
 */
#include "drive_core.h"

#include <openssl/evp.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bytes/secret.h"
#include "firmware_image.h"
#include "platform/crypto_library.h"

namespace drivesim {
namespace {

namespace fs = std::filesystem;

// A secret kept as a salted hash, never as itself.
std::optional<Sha256> saltedHash(const Bytes16& salt, const uint8_t* secret, size_t length) {
    // The buffer holds the 16-byte salt and then at most 32 secret bytes, so both the 16-byte
    // password digest and the 32-byte ATA password fit; a longer secret yields nullopt.
    std::array<uint8_t, 16 + 32> both;
    if (length > both.size() - salt.size()) return std::nullopt;
    std::memcpy(both.data(), salt.data(), salt.size());
    std::memcpy(both.data() + salt.size(), secret, length);
    auto h = sha256(both.data(), salt.size() + length);
    // The whole buffer is wiped, not just the used prefix, so no copy of the secret stays on the
    // stack whatever its length.
    bytes::wipe(both.data(), both.size());
    return h;
}

bool storeSalted(const uint8_t* secret, size_t length, std::string& saltHex, std::string& hashHex) {
    // A fresh salt on every store means the same password stored twice gives two different hashes.
    Bytes16 salt = randomBytes16();
    auto h = saltedHash(salt, secret, length);
    if (!h) return false;
    saltHex = hexOf(salt.data(), salt.size());
    hashHex = hexOf(h->data(), h->size());
    return true;
}

bool matchesSalted(const uint8_t* secret, size_t length, const std::string& saltHex,
                   const std::string& hashHex) {
    Bytes16 salt{};
    std::array<uint8_t, 32> want{};
    // A stored salt or hash that bytesFromHex rejects counts as no match.
    if (!bytesFromHex(saltHex, salt.data(), salt.size()) ||
        !bytesFromHex(hashHex, want.data(), want.size())) {
        return false;
    }
    auto h = saltedHash(salt, secret, length);
    // A failed hash (nullopt) is also no match; otherwise all 32 bytes go through
    // bytes::sameSecret.
    return h && bytes::sameSecret(h->data(), want.data(), h->size());
}

}  // namespace

std::optional<Sha256> sha256(const void* data, size_t length) {
    // Function statics resolve both entry points on the first call and keep them for the process;
    // a null pointer stands for a missing library.
    static auto* const digest = platform::cryptoFunction<decltype(EVP_Digest)>("EVP_Digest");
    static auto* const method = platform::cryptoFunction<decltype(EVP_sha256)>("EVP_sha256");
    Sha256 out;
    unsigned int outLength = 0;
    // Besides the call succeeding, the digest must report exactly 32 bytes.
    if (!digest || !method || !digest(data, length, out.data(), &outLength, method(), nullptr) ||
        outLength != out.size()) {
        return std::nullopt;
    }
    return out;
}

Bytes16 randomBytes16() {
    Bytes16 b{};
    size_t got = 0;
    while (got < b.size()) {
        // getrandom may fill fewer bytes than asked for, and a call may fail; the loop asks again
        // for the rest until all 16 bytes are filled.
        ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
        if (n > 0) got += size_t(n);
    }
    return b;
}

BridgeKeys DriveCore::effectiveKeys() const {
    // Starts from the keys provider's values, or defaults when there is no provider, and each
    // per-drive key in the identity replaces its counterpart.
    BridgeKeys k = keys ? keys() : BridgeKeys{};
    if (id.bridgeTextKey) k.bridgeTextKey = id.bridgeTextKey;
    if (id.secureChannelMask) k.secureChannelMask = id.secureChannelMask;
    return k;
}

bool DriveCore::wipeDataArea() {
    // Truncating to zero and then back to the capacity drops every stored byte and leaves a file
    // of the full size that reads as zeros.
    if (ftruncate(dataFd, 0) != 0) return false;
    if (ftruncate(dataFd, off_t(id.capacityBytes)) != 0) return false;
    std::error_code ec;
    // Errors are ignored through ec, and both folder names are removed, whichever one the volume
    // has.
    fs::remove_all(folder / "volume", ec);
    fs::remove_all(folder / ".volume", ec);
    // Without a file system record, volumeMounted reports false.
    st.fileSystem.reset();
    dirty = true;
    return true;
}

bool DriveCore::setPassword(const uint8_t* digest16) {
    if (!storeSalted(digest16, 16, st.passwordSalt, st.passwordHash)) return false;
    dirty = true;
    return true;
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
    // Signal 0 only probes. Success or EPERM means the process still exists, so a holder that has
    // exited no longer keeps the volume unmounted.
    bool heldByLiveProcess = st.unmountedBy > 0 && (kill(st.unmountedBy, 0) == 0 || errno == EPERM);
    return !heldByLiveProcess;
}

bool DriveCore::setAtaPassword(const uint8_t* password32) {
    if (!storeSalted(password32, 32, st.ataPasswordSalt, st.ataPasswordHash)) return false;
    dirty = true;
    return true;
}

bool DriveCore::ataPasswordMatches(const uint8_t* password32) const {
    return st.ataSecurityEnabled() &&
           matchesSalted(password32, 32, st.ataPasswordSalt, st.ataPasswordHash);
}

void DriveCore::powerOn() {
    st.attached = true;
    // Each power-on locks again whenever a password is set, whatever the state was before.
    st.ataLocked = st.ataSecurityEnabled();
    st.ataErasePrepared = false;
    st.mediumPrevented = false;
    st.unmountedBy = 0;
    st.locked = st.hasPassword();
    st.verified = false;
    st.lastVerifyFailed = false;
    st.authorization = 0;
    // A new challenge and session value at every power-on keep values from an earlier session from
    // carrying over.
    st.challenge = randomBytes16();
    st.sessionValue = randomBytes16();
    st.updateResult = kUpdateNone;
    st.downloadReceived = -1;
    st.controller.authorised = false;
    st.controller.codeSubType = -1;
    st.controller.loader = 0;
    st.controller.sequence = 0;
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
    // Pending controller exchanges, vendor downloads and bridged NVMe commands do not survive a
    // power cycle.
    exchange.reset();
    vendorDownload.reset();
    bridged.reset();
    dirty = true;
}

CommandResult replyIn(const Exchange& x, const uint8_t* reply, size_t replyLength) {
    if (x.direction != Direction::In) return check(sense::kInvalidFieldInCdb);
    // Copies the shorter of what the host asked for and what the reply holds: a 36-byte host
    // buffer and a 96-byte reply gives 36 bytes and good(36).
    size_t n = std::min(x.length, replyLength);
    if (n) std::memcpy(x.data, reply, n);
    return good(n);
}

bool allZero(const uint8_t* p, size_t from, size_t to) {
    // An empty range, where from >= to, counts as all zero.
    for (size_t i = from; i < to; ++i) {
        if (p[i]) return false;
    }
    return true;
}

}  // namespace drivesim

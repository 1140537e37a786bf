// Wire layouts of the SM2320 bridge's vendor commands: the information block,
// the handshake answer, and the status and command blocks of the secure
// channel. Named fields over raw bytes; numbers inside are little-endian and
// read through bytes/order.h, so the structs have no padding to care about.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bytes/order.h"
#include "bytes/tea.h"

namespace sealcore {

inline constexpr size_t kSessionValueSize = 16;
inline constexpr size_t kSecurePayloadSize = 512;

using SecurePayload = std::array<uint8_t, kSecurePayloadSize>;

// --- information read (0xA1) ---

enum BridgeInfoSubCode : uint8_t {
    kBridgeInfoFirmware = 0,  // identification, version, challenge, link, decipher tag
    kBridgeInfoSession = 8,   // identification and the drive's session value
};

// The 512-byte reply of the information read. Which fields carry meaning
// depends on the sub-code (noted per field).
struct BridgeInfoBlock {
    uint8_t firmwareText[12];  // 0: "SM2320-CFWXX" (any case); sub-code 8: "SM2320" prefix
    uint8_t reserved12;
    uint8_t firmwareVersion[8];  // 13: 8 ASCII characters, not terminated (sub-code 0)
    uint8_t reserved21[107];
    uint8_t challenge[16];     // 128: handshake challenge (sub-code 0)
    uint8_t authorization[4];  // 144: u32, non-zero once the handshake was accepted
    uint8_t reserved148[160];
    uint8_t sessionValue[kSessionValueSize];  // 308: the secure channel's key material (sub-code 8)
    uint8_t reserved324[112];
    uint8_t linkGeneration;  // 436: '0', '1' or '2' (sub-code 0)
    uint8_t reserved437[74];
    uint8_t decipherTag;  // 511: 'Z' when the bridge deciphers firmware payloads itself
};
static_assert(sizeof(BridgeInfoBlock) == 512);
static_assert(offsetof(BridgeInfoBlock, firmwareVersion) == 13);
static_assert(offsetof(BridgeInfoBlock, challenge) == 128);
static_assert(offsetof(BridgeInfoBlock, authorization) == 144);
static_assert(offsetof(BridgeInfoBlock, sessionValue) == 308);
static_assert(offsetof(BridgeInfoBlock, linkGeneration) == 436);
static_assert(offsetof(BridgeInfoBlock, decipherTag) == 511);

// First 6 bytes are "SM2320", in any case: the reply comes from our bridge.
bool HasBridgeText(const BridgeInfoBlock& info);
// First 12 bytes are "SM2320-CFWXX", in any case: firmware of the drives we serve.
bool HasFirmwareInfoText(const BridgeInfoBlock& info);
// Bytes 13-20 as text, ending early at a zero byte.
std::string BridgeFirmwareVersion(const BridgeInfoBlock& info);
uint32_t AuthorizationState(const BridgeInfoBlock& info);
// " Gen1", " Gen2x1", " Gen2x2" for '0', '1', '2'; empty for any other value.
const char* LinkGenerationSuffix(const BridgeInfoBlock& info);
bool BridgeDeciphersPayloads(const BridgeInfoBlock& info);

// --- handshake (0xA5) ---

// 4096 bytes: the challenge enciphered under the handshake key, then zeros.
struct BridgeAuthorizeBlock {
    uint8_t answer[16];
    uint8_t zero[4080];
};
static_assert(sizeof(BridgeAuthorizeBlock) == 4096);

void BuildAuthorizeBlock(const uint8_t challenge[16], const bytes::TeaKey& key,
                         BridgeAuthorizeBlock& out);

// --- secure channel (0xF4) ---

enum SecureSubCommand : uint8_t {
    kSecureStatusRead = 0,       // in: DriveStatusBlock
    kSecurePasswordCommand = 1,  // out: DriveCommandBlock
    kSecureUnprotect = 2,        // out: protection removal (the encryption tool's)
};

inline constexpr uint32_t kStatusMagic = 0x2320F400;
inline constexpr uint32_t kCommandMagic = 0x2320F401;

// The first 80 bytes of the deciphered status reply.
struct DriveStatusBlock {
    uint8_t magic[4];  // u32 kStatusMagic; without it the reply carries no status
    uint8_t reserved4[5];
    uint8_t passwordSet;  // 1 when the drive has a password
    uint8_t lockState;    // bit 0: locked; bit 1: the last verify failed
    uint8_t reserved11[33];
    uint8_t name[36];  // UTF-16LE, zero-terminated when shorter than the field
};
static_assert(sizeof(DriveStatusBlock) == 80);
static_assert(offsetof(DriveStatusBlock, passwordSet) == 9);
static_assert(offsetof(DriveStatusBlock, name) == 44);

bool HasStatusMagic(const DriveStatusBlock& status);
inline bool StatusLocked(const DriveStatusBlock& s) {
    return (s.lockState & 0x01) != 0;
}
inline bool StatusVerifyFailed(const DriveStatusBlock& s) {
    return (s.lockState & 0x02) != 0;
}
// The name up to its terminator, never beyond the field.
std::u16string StatusDeviceName(const DriveStatusBlock& status);

enum DriveOperation : uint8_t {
    kDriveUnlock = 0,
    kDriveSetPassword = 1,
    kDriveSetName = 2,
    kDriveVerifyPassword = 3,
};

// 88 bytes at the start of a zeroed 512-byte payload.
struct DriveCommandBlock {
    uint8_t magic[4];  // u32 kCommandMagic
    uint8_t operation;
    uint8_t reserved5[3];
    uint8_t digest[16];      // MD5 of a password
    uint8_t firstText[32];   // not filled by this library
    uint8_t secondText[32];  // the new name, UTF-16LE
};
static_assert(sizeof(DriveCommandBlock) == 88);
static_assert(offsetof(DriveCommandBlock, digest) == 8);
static_assert(offsetof(DriveCommandBlock, firstText) == 24);
static_assert(offsetof(DriveCommandBlock, secondText) == 56);

// The payload of a password command. Each field is given or null; values
// longer than their field are cut, shorter ones zero-padded.
SecurePayload BuildDriveCommand(DriveOperation operation, const uint8_t* digest,
                                size_t digestLength, const uint8_t* firstText, size_t firstLength,
                                const uint8_t* secondText, size_t secondLength);

inline constexpr uint32_t kUnprotectMagic = 0x2320F402;

// The protection-removal block: sent with secure sub-command 2 at the start
// of a zeroed 512-byte payload.
struct DriveUnprotectBlock {
    uint8_t magic[4];  // u32 kUnprotectMagic
    uint8_t one4;      // 0x01
    uint8_t reserved5[3];
    uint8_t one8;  // 0x01
};
static_assert(sizeof(DriveUnprotectBlock) == 9);
static_assert(offsetof(DriveUnprotectBlock, one8) == 8);

SecurePayload BuildUnprotectPayload();

}  // namespace sealcore

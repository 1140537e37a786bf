/*
 * Reads the fields of the bridge's information and drive status blocks and builds the blocks sent
 * back to it. Readers take multibyte numbers as little-endian and cut fixed-width text at the
 * field end or at its first zero. Builders start from a zeroed block, write the magic and the
 * given fields, then copy the whole block into a SecurePayload. When the block may hold a password
 * digest, the stack copy is wiped.
 */
#include "bridge_blocks.h"

#include <algorithm>
#include <cstring>

#include "bytes/order.h"
#include "bytes/secret.h"
#include "bytes/utf16.h"

namespace sealcore {

namespace {

// Compares exactly length bytes with ASCII-only upper-casing and never looks for a terminator, so
// the checks below match a prefix of the fixed field.
bool sameIgnoringCase(const uint8_t* bytes, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        auto a = bytes[i], b = static_cast<uint8_t>(text[i]);
        if (a >= 'a' && a <= 'z') a = static_cast<uint8_t>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

bool HasBridgeText(const BridgeInfoBlock& info) {
    return sameIgnoringCase(info.firmwareText, "SM2320", 6);
}

// The twelve bytes begin with the six that HasBridgeText compares, so a true result here implies a
// true HasBridgeText.
bool HasFirmwareInfoText(const BridgeInfoBlock& info) {
    return sameIgnoringCase(info.firmwareText, "SM2320-CFWXX", 12);
}

std::string BridgeFirmwareVersion(const BridgeInfoBlock& info) {
    const auto* p = reinterpret_cast<const char*>(info.firmwareVersion);
    // strnlen bounds the text by the field size, so a field with no zero byte yields all of its
    // bytes.
    return std::string(p, strnlen(p, sizeof info.firmwareVersion));
}

uint32_t AuthorizationState(const BridgeInfoBlock& info) {
    return bytes::le32(info.authorization);
}

const char* LinkGenerationSuffix(const BridgeInfoBlock& info) {
    switch (info.linkGeneration) {
        // Only the characters '0', '1' and '2' map to a suffix, each starting with a space so it
        // can be appended to a name; anything else gives an empty string.
        case '0':
            return " Gen1";
        case '1':
            return " Gen2x1";
        case '2':
            return " Gen2x2";
    }
    return "";
}

bool BridgeDeciphersPayloads(const BridgeInfoBlock& info) {
    return info.decipherTag == 'Z';
}

void BuildAuthorizeBlock(const uint8_t challenge[16], const bytes::TeaKey& key,
                         BridgeAuthorizeBlock& out) {
    // The whole block is zeroed first, then answer is filled from the challenge and encrypted in
    // place with the key; every other field stays zero.
    std::memset(&out, 0, sizeof out);
    std::memcpy(out.answer, challenge, sizeof out.answer);
    bytes::teaEncrypt(out.answer, sizeof out.answer, key);
}

bool HasStatusMagic(const DriveStatusBlock& status) {
    return bytes::le32(status.magic) == kStatusMagic;
}

std::u16string StatusDeviceName(const DriveStatusBlock& status) {
    std::u16string name = bytes::utf16FromLeBytes(status.name, sizeof status.name);
    // Decoded as little-endian UTF-16, then cut at the first zero unit; a name that fills the
    // field is kept whole.
    return name.substr(0, name.find(u'\0'));
}

SecurePayload BuildDriveCommand(DriveOperation operation, const uint8_t* digest,
                                size_t digestLength, const uint8_t* firstText, size_t firstLength,
                                const uint8_t* secondText, size_t secondLength) {
    DriveCommandBlock block{};
    bytes::putLe32(block.magic, kCommandMagic);
    block.operation = operation;
    // Each optional field is copied only when its pointer is given and is cut to its field size,
    // so longer input is truncated silently and absent fields stay zero from block{}.
    if (digest) std::memcpy(block.digest, digest, std::min(digestLength, sizeof block.digest));
    if (firstText) {
        std::memcpy(block.firstText, firstText, std::min(firstLength, sizeof block.firstText));
    }
    if (secondText) {
        std::memcpy(block.secondText, secondText, std::min(secondLength, sizeof block.secondText));
    }
    SecurePayload payload{};
    std::memcpy(payload.data(), &block, sizeof block);
    bytes::wipe(&block, sizeof block);  // it may carry a password digest
    return payload;
}

SecurePayload BuildUnprotectPayload() {
    SecurePayload payload{};
    DriveUnprotectBlock block{};
    bytes::putLe32(block.magic, kUnprotectMagic);
    // Apart from the magic, only these two fields are set; the rest of the block and the payload
    // stay zero.
    block.one4 = 0x01;
    block.one8 = 0x01;
    std::memcpy(payload.data(), &block, sizeof block);
    return payload;
}

}  // namespace sealcore

// The fields the families read out of the drives' replies, by name: IDENTIFY
// data, the firmware information block, the flash ID and flash parameters,
// the private area and private data of the 1120 family, the 5216 and 5220
// recovery blocks, and the 9343 loader's recovery replies. Pure: each reader
// takes a reply buffer of the size its command returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace glimora {

// ATA IDENTIFY DEVICE (512 bytes).
// The model text (words 27-46), byte pairs swapped and blanks trimmed.
std::string AtaModel(const uint8_t* identify);
// Word 236: the 9343 parts tell their mode in it (bits 0-1 a controller that
// answers the controller-information command, bit 4 the 1102 part, bit 15 a
// download that wants the handshake).
uint16_t VendorModeWord(const uint8_t* identify);
// The text from word 236 up to its NUL (40 bytes at most): "FW MODE" on a
// 1120 part that takes vendor commands.
std::string VendorModeText(const uint8_t* identify);

// NVMe Identify Controller (4096 bytes).
// The firmware revision (bytes 64-71) up to its NUL, blanks trimmed.
std::string NvmeFirmwareRevision(const uint8_t* identify);

// Channels, chip enables, logical units and extra chip enables of a flash
// array; Total() is the number of flash chips it holds.
struct FlashGeometry {
    uint8_t ch = 0, ce = 0, lun = 0, extCe = 0;
    uint8_t Total() const { return uint8_t(ce * ch + extCe); }
};

// The firmware information block of the 5216 family (512 bytes).
// The version text (12 bytes from byte 12), blanks and NULs trimmed.
std::string FirmwareVersion5216(const uint8_t* info);
// The flash array at bytes 93-96.
FlashGeometry FlashGeometry5216(const uint8_t* info);
// The controller-information block of the 9343 parts (512 bytes, deciphered).
// Its tag text: the first 6 bytes.
std::string ControllerInfoTag(const uint8_t* info);
// The 16-byte key the authorisation proof is made of.
const uint8_t* ControllerInfoKey(const uint8_t* info);
// Vendor commands authorised.
bool ControllerInfoAuthorised(const uint8_t* info);

// The flash ID reply (512 bytes): 16 records of 16 bytes, one per chip; a
// record's first two words are the chip's ID.
inline constexpr size_t kFlashIdRecords = 16;
struct FlashChipId {
    uint32_t low = 0, high = 0;
};
FlashChipId FlashChipIdAt(const uint8_t* flashId, size_t record);

// The flash parameters of the 1120 family (512 bytes). Byte 32 tells the
// layout: zero on the older one.
FlashGeometry FlashParametersGeometry(const uint8_t* params, bool sata);
// The AU size and AU step of the private data, and which AU address form
// reads it (form A, or the older layout's form B).
struct PrivateAuLayout {
    uint32_t auBytes = 0;
    uint16_t step = 0;
    bool formA = true;
};
PrivateAuLayout PrivateAuLayoutOf(const uint8_t* params, bool tag2);

// The private area of the 1120 family (vendor::kPrivateAreaBytes).
inline constexpr uint32_t kPrivateAreaMagic = 0x74494952;
uint32_t PrivateAreaMagic(const uint8_t* area);
// The flash block that holds the private data, as the SATA part or the
// tag-2 part names it.
uint16_t PrivateDataBlockSata(const uint8_t* area);
uint16_t PrivateDataBlockTag2(const uint8_t* area);
// The private data read from that block: its first AU begins with the magic;
// the check word and the path of the tool that wrote it stand further on in
// the SATA part's layout than in the others'.
inline constexpr uint32_t kPrivateDataMagic = 0x50524944;  // "DIRP"
inline constexpr uint32_t kPrivateDataCheck = 0x763B5E04;
uint32_t PrivateDataMagic(const uint8_t* au);
// Both stand before the path, so data that holds the path holds the check.
uint32_t PrivateDataCheckWord(const uint8_t* data, bool sata);
size_t PrivateDataPathAt(bool sata);

// The 5216 and 5220 recovery. One AU's metadata (24 bytes of the status
// sector) in either family's layout.
struct AuDescriptor {
    uint32_t unit = 0;
    uint64_t counter = 0;
    uint8_t type = 0;
    uint32_t status = 0;
    std::array<uint8_t, 16> record{};  // the first 16 bytes, as recorded
};
inline constexpr size_t kAuDescriptorBytes = 24;
AuDescriptor ParseAuDescriptor(const uint8_t* bytes24, bool layout5220);

struct RecoveryGeometry {
    uint16_t blocks = 0;
    uint32_t tlcAus = 0;
    uint32_t slcAus = 0;
    uint32_t auBytes = 0;
    uint16_t sample = 0;
    uint32_t SectorsPerAu() const { return auBytes / 512; }
};
// The geometry of the information block; false when a field is out of the
// ranges a controller can have.
bool RecoveryGeometryOf(const uint8_t* info512, RecoveryGeometry& g);

// The 9343 loader's recovery replies. The sequence replies carry the
// sequence counter of the command they answer.
uint32_t SequenceCounter(const uint8_t* reply);
// The source's status (0: ready; 17-19: a mask fault).
uint8_t SourceStatus(const uint8_t* status);
// The sub-information: a status word (0: good), then the list of blocks
// that hold mapping tables, ended by 0x55AA or the buffer's end.
uint32_t SubInfoStatus(const uint8_t* sub);
std::vector<uint16_t> SubInfoBlocks(const uint8_t* sub, size_t length);
// A node buffer: its state (17: the map may be incomplete), the page the
// next read starts at (0xFFFF: none), and from byte 16 nodes of 12 bytes.
inline constexpr size_t kNodeHeaderBytes = 16;
inline constexpr size_t kNodeBytes = 12;
uint8_t NodeBufferState(const uint8_t* node);
uint16_t NodeBufferPageEnd(const uint8_t* node);
struct MapNode {
    uint32_t laa = 0, faa = 0, sn = 0;
    // The end-of-nodes mark.
    bool Ends() const { return laa == 0x55AA55AA && faa == 0xAA55AA55 && sn == 0x55AA55AA; }
};
MapNode MapNodeAt(const uint8_t* node12);
void PutMapNode(uint8_t* node12, const MapNode& n);
// A data buffer: its status (0: good), the count of units it holds, each
// unit's state from byte 8, and the units from the second 4 KiB on.
uint8_t DataBufferStatus(const uint8_t* reply);
uint8_t DataBufferCount(const uint8_t* reply);
uint8_t DataBufferUnitState(const uint8_t* reply, size_t unit);
inline constexpr size_t kDataBufferUnitBytes = 4096;
const uint8_t* DataBufferUnit(const uint8_t* reply, size_t unit);

}  // namespace glimora

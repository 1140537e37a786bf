// The recovery of the 5216 and 5220 families: the raw allocation units (AUs)
// of every flash block are read with their metadata, each block's mode (TLC
// or SLC) is told from a sample, and the newest copy of every logical unit is
// written to the target at its place. Which copy is newest is kept in 32
// record files in a private temporary folder, removed after the recovery.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "families/family_base.h"
#include "families/record_files.h"
#include "families/recovery_target.h"

namespace glimora {

// One AU's metadata (24 bytes of the status sector) in either family's layout.
struct AuDescriptor {
    uint32_t unit = 0;
    uint64_t counter = 0;
    uint8_t type = 0;
    uint32_t status = 0;
    std::array<uint8_t, 16> record{};  // the first 16 bytes, as recorded
};
AuDescriptor ParseAuDescriptor(const uint8_t* bytes24, bool layout5220);

// The newest-copy records: 16 bytes per logical unit in 32 files.
class RecoveryRecords {
  public:
    // A fresh private folder with 32 zero-filled files; fails with the reason.
    platform::Status Open(uint32_t recordsPerFile);
    void Close() { files_.Close(); }  // removes the files and the folder
    // An empty record takes any descriptor; one of the same unit only a
    // greater counter; another unit's, or a unit beyond the files, none.
    bool IsNewer(const AuDescriptor& d, bool layout5220) const;
    bool Record(const AuDescriptor& d);
    const std::filesystem::path& Folder() const { return files_.Folder(); }

  private:
    RecordFiles files_;
};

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

class AuRecoveryFamily : public FamilyCmd {
  public:
    using FamilyCmd::FamilyCmd;

  protected:
    struct Variant {
        bool layout5220;
        const char* loadModel;  // the model prefix of a drive whose firmware must be loaded
        uint8_t recoveryCode;
    };
    int RecoverWith(const RecoveryRequest& request, const Variant& variant);

  private:
    // Each step fails with the text the recovery's status shows.
    struct Run;
    platform::Status Recover(Run& run);
    platform::Status LoadRecoveryFirmware(Run& run);
    // 0 TLC, 1 SLC, 2 info pages, 3 bit pages, 4 empty, 5 undecided.
    platform::Status IsTlc(Run& run, uint16_t block, int& mode, uint32_t& nextAu);
    platform::Status ReadAus(Run& run, uint16_t block, uint32_t au, uint16_t count, bool slc,
                             std::vector<uint8_t>& data, std::array<uint8_t, 512>& status,
                             const char* error);
    platform::Status WriteUnits(Run& run, const uint8_t* data, const AuDescriptor& first,
                                uint32_t aus, const char* prefix);
};

}  // namespace glimora

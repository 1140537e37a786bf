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

#include "families/base/family_base.h"
#include "families/recovery/record_files.h"
#include "families/recovery/recovery_target.h"
#include "wire/reply_fields.h"

namespace glimora {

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

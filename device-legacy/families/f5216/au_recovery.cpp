/*
 * Recovers user data from a failing 5216- or 5220-family drive onto a target drive by reading
 * flash allocation units raw. RecoverWith wraps the whole run: it sets the shared recovering_
 * flag, which every loop polls so that clearing it stops the work, and it reports status and
 * percent. Recover checks the source model, opens both drives, optionally loads recovery firmware,
 * and derives the geometry from the firmware information. It then sizes the RecoveryRecords,
 * cleans the target and walks every block. For each block, IsTlc classifies the block and writes
 * the units it sampled. ReadAus then reads the rest in groups of eight, and WriteUnits places each
 * newest unit at its LBA on the target. The newest-copy bookkeeping lives in RecoveryRecords,
 * which is opened after the geometry is known and closed on every outcome.
 */
#include "families/f5216/au_recovery.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "bytes/order.h"
#include "commands/drive_error.h"
#include "commands/firmware_download.h"
#include "device/report/device_failure.h"
#include "device/report/text_format.h"
#include "device/report/trace_log.h"
#include "device/transport/command_status.h"
#include "device/transport/device_sleep.h"
#include "device/transport/scsi_pass_through.h"
#include "families/base/family_texts.h"
#include "files/trace_file.h"
#include "table/device_table.h"

namespace glimora {
namespace {

// The record files and the 16 bytes kept per logical unit in them.
constexpr int kRecordFiles = 32;
constexpr size_t kRecordBytes = 16;
// The descriptor status the code counts as an erased AU, traced as "empty" and never written.
constexpr uint32_t kErased = 0x92;
// Up to 8 AUs go in one vendor read and, when they form a consecutive run, in one target write.
constexpr uint16_t kGroup = 8;

}  // namespace

platform::Status RecoveryRecords::Open(uint32_t recordsPerFile) {
    RecordFiles::Failure f;
    // The folder is rc_tmp and its files are rc_0.tmp through rc_31.tmp. On failure, the message
    // says whether opening or sizing the file failed, with its path and error code.
    if (files_.Open(
            "rc_tmp", kRecordFiles, recordsPerFile, kRecordBytes,
            [](size_t i) { return "rc_" + std::to_string(i) + ".tmp"; }, f))
        return platform::Status::success();
    return platform::Status::failure(
        f.code,
        sealcore::FormatToString(f.sizing ? "OpenRcFile()->SetEndOfFile %s error, errcode=%d."
                                          : "OpenRcFile()->Open %s error, errcode=%d.",
                                 f.path.c_str(), f.code));
}

bool RecoveryRecords::IsNewer(const AuDescriptor& d, bool layout5220) const {
    std::array<uint8_t, 24> held{};
    // A unit whose record cannot be read, such as one beyond the files, is never newer.
    if (!files_.Read(d.unit, held.data())) return false;
    // An all-zero record means no copy of the unit has been recorded yet, so any descriptor is
    // taken.
    if (std::all_of(held.begin(), held.end(), [](uint8_t b) { return b == 0; })) return true;
    const AuDescriptor old = ParseAuDescriptor(held.data(), layout5220);
    return old.unit == d.unit && d.counter > old.counter;
}

bool RecoveryRecords::Record(const AuDescriptor& d) {
    return files_.Write(d.unit, d.record.data());
}

struct AuRecoveryFamily::Run {
    const RecoveryRequest& request;
    Variant variant;
    RecoveryDrives drives;
    sealcore::DriveHandle source;
    RecoveryGeometry g;
    RecoveryRecords records;
    uint64_t targetSectors = 0;
};

namespace {

// A step's failure: the text the recovery's status shows.
platform::Status recoveryFailure(int code, std::string text) {
    return platform::Status::failure(code, std::move(text));
}

}  // namespace

int AuRecoveryFamily::RecoverWith(const RecoveryRequest& request, const Variant& variant) {
    sealcore::TraceLog(sealcore::kTraceProgress, "DataRecover() start...\n");
    TraceFile("[rc]:DataRecover() start...\n");
    recovering_ = true;
    SetStatus("");
    Status(request, L"Running");
    // The drives, geometry and records start empty and are filled by Recover step by step.
    Run run{request, variant, {}, {}, {}, {}, 0};
    const platform::Status recovered = Recover(run);
    const bool ok = recovered.ok();
    if (ok) {
        Percent(request, 100);
    } else {
        SetStatus(recovered.message);
    }
    // Closing the records removes the temporary files, and resetting drives releases both devices.
    // Both happen after success and after failure alike.
    run.records.Close();
    run.drives = RecoveryDrives{};
    TraceFile("[rc]:DataRecover() end...\n");
    sealcore::TraceLog(sealcore::kTraceProgress, "DataRecover() end...\n");
    recovering_ = false;
    // Returns 1 on success and 0 on any failure; the reason is left in the status text.
    return ok ? 1 : 0;
}

platform::Status AuRecoveryFamily::Recover(Run& run) {
    const RecoveryRequest& r = run.request;
    if (!r.source || !r.target)
        return recoveryFailure(ENODEV, "DataRecover()-->No source or target disk.");
    bool load = false;
    // A model with the first prefix is read with the firmware it already runs. A model with the
    // variant's loadModel prefix gets the recovery firmware loaded first. Any other model is
    // refused as a drive that works.
    if (SameText(r.source->model, "DEDODOV", 7) && r.source->model.size() >= 7) {
        load = false;
    } else if (r.source->model.size() >= 7 && SameText(r.source->model, run.variant.loadModel, 7)) {
        load = true;
    } else {
        return recoveryFailure(EINVAL, "DataRecover()-->source disk work ok, no need to recovery.");
    }
    if (platform::Status s = OpenRecoveryDrives(r, run.drives); !s) return s;
    run.source = run.drives.Source();
    // The source handle takes the variant's recovery code, so the vendor commands that follow are
    // issued as for that controller.
    run.source.controllerCode = run.variant.recoveryCode;
    run.targetSectors = r.target->totalSectors;
    if (load) {
        if (platform::Status s = LoadRecoveryFirmware(run); !s) return s;
    }

    std::array<uint8_t, fwinfo::kSize> info{};
    if (!vc_.ReadFirmwareInfo(run.source, info.data(), info.size())) {
        const int e = DriveErrorCode(run.source.device);
        return recoveryFailure(
            e, sealcore::FormatToString(
                   "DataRecover()-->Get firmware information error, errcode=%d", e));
    }
    // The firmware information is readable here, but the geometry derived from it is rejected.
    if (!RecoveryGeometryOf(info.data(), run.g)) {
        // Read, but with a geometry no controller has: the data is invalid.
        return recoveryFailure(
            EINVAL, sealcore::FormatToString(
                        "DataRecover()-->Get firmware information error, errcode=%d", EINVAL));
    }
    // The record files together hold one slot for each unit, which is blocks × tlcAus. For
    // example, 1001 blocks × 100 AUs gives 100100 units, and (100100 + 31) / 32 = 3129 records per
    // file.
    const uint64_t units = uint64_t(run.g.blocks) * run.g.tlcAus;
    if (platform::Status s = run.records.Open(uint32_t((units + kRecordFiles - 1) / kRecordFiles));
        !s)
        return s;
    // The target is cleaned before any unit is written to it.
    if (const int e = sealcore::CleanDisk(run.drives.target.get()); e != 0) {
        return recoveryFailure(
            e, sealcore::FormatToString("DataRecover()-->Clean target disk error, errcode=%d", e));
    }

    std::vector<uint8_t> data;
    std::array<uint8_t, 512> status{};
    // Block 0 is never read. Percent is reported on every fourth block, so block 500 of 1000
    // reports 50.
    for (uint16_t block = 1; block < run.g.blocks; ++block) {
        if (!recovering_) break;
        if (block % 4 == 0) Percent(r, int(uint32_t(block) * 100 / run.g.blocks));
        int mode = 5;
        uint32_t next = 0;
        // IsTlc has already written the units it sampled and sets next past them, or leaves it at
        // 0 when the block must be read from its start.
        if (platform::Status s = IsTlc(run, block, mode, next); !s) return s;
        // Blocks judged info pages, bit pages, empty or undecided (modes 2 to 5) are skipped.
        if (mode > 1) continue;
        const uint32_t end = mode == 0 ? run.g.tlcAus : run.g.slcAus;
        for (uint32_t au = next; au < end && recovering_; au += kGroup) {
            // The last group of a block may be short. For example, with end 100 and au 96, count
            // is 4.
            const uint16_t count = uint16_t(std::min<uint32_t>(kGroup, end - au));
            if (platform::Status s =
                    ReadAus(run, block, au, count, mode == 1, data, status,
                            "DataRecover()-->Isslc:Read au(au=%d, aunum=%d) error, errcode=%d");
                !s)
                return s;
            std::array<AuDescriptor, kGroup> d;
            for (uint16_t i = 0; i < count; ++i)
                d[i] = ParseAuDescriptor(status.data() + kAuDescriptorBytes * i,
                                         run.variant.layout5220);
            // The fast path: a full group of eight good type-0 AUs holding consecutive units, each
            // newer than its record, is recorded and written to the target with one command.
            bool run8 = count == kGroup;
            for (uint16_t i = 0; run8 && i < kGroup; ++i) {
                run8 = d[i].status == 0 && d[i].type == 0 && d[i].unit == d[0].unit + i &&
                       run.records.IsNewer(d[i], run.variant.layout5220);
            }
            if (run8) {
                for (const auto& one : d) run.records.Record(one);
                if (platform::Status s =
                        WriteUnits(run, data.data(), d[0], kGroup, "DataRecover()");
                    !s)
                    return s;
                continue;
            }
            // Otherwise each AU stands alone. Erased AUs are only traced, and failed, non-type-0
            // or older copies are skipped.
            for (uint16_t i = 0; i < count; ++i) {
                if (d[i].status == kErased) {
                    TraceFile("[rc]:rc blk=0x%X, au=0x%X empty\n", block, au + i);
                    continue;
                }
                if (d[i].status != 0 || d[i].type != 0 ||
                    !run.records.IsNewer(d[i], run.variant.layout5220))
                    continue;
                run.records.Record(d[i]);
                // AU i's data starts i × auBytes into the group's buffer.
                if (platform::Status s = WriteUnits(run, data.data() + size_t(i) * run.g.auBytes,
                                                    d[i], 1, "DataRecover()");
                    !s)
                    return s;
            }
        }
    }
    // A stop leaves the units written so far on the target but reports failure.
    if (!recovering_) return recoveryFailure(ECANCELED, "DataRecover()-->Recovery stopped.");
    return platform::Status::success();
}

platform::Status AuRecoveryFamily::ReadAus(Run& run, uint16_t block, uint32_t au, uint16_t count,
                                           bool slc, std::vector<uint8_t>& data,
                                           std::array<uint8_t, 512>& status, const char* error) {
    // The buffers are resized to this group and zeroed before every read. The status buffer
    // receives one descriptor of kAuDescriptorBytes per AU.
    data.assign(size_t(count) * run.g.auBytes, 0);
    status.fill(0);
    AuAddressA a;
    a.block = block;
    a.auIndex = au;
    a.auCount = count;
    // The first mode byte selects an SLC read (1) or a TLC read (0); the other mode bytes are
    // passed as they stand.
    a.mode = {uint8_t(slc ? 1 : 0), 1, 1, 1, 0, 0, 1, 0};
    if (vc_.ReadAu(run.source, data.data(), data.size(), {0, 0, 1, 0, 0}, a, status.data()))
        return platform::Status::success();
    const int e = DriveErrorCode(run.source.device);
    // The caller's format receives au, count and the drive's error code, in that order.
    return recoveryFailure(e, sealcore::FormatToString(error, au, count, e));
}

platform::Status AuRecoveryFamily::WriteUnits(Run& run, const uint8_t* data,
                                              const AuDescriptor& first, uint32_t aus,
                                              const char* prefix) {
    // A unit's place on the target is unit × SectorsPerAu. For example, unit 0x100 at 8 sectors
    // per AU gives LBA 0x800, and a run of 8 AUs gives 64 sectors.
    const uint64_t lba = uint64_t(first.unit) * run.g.SectorsPerAu();
    const uint32_t sectors = aus * run.g.SectorsPerAu();
    TraceFile("[rc]:rc au unit=0x%X, lba=0x%llX, sec=0x%X, wc=0x%llX\n", first.unit,
              (unsigned long long)lba, sectors, (unsigned long long)first.counter);
    // Only the target's own sectors are written, with 32-bit addresses.
    if (lba + sectors > run.targetSectors || lba + sectors > 0xFFFFFFFFull || sectors > 0xFFFF) {
        sealcore::TraceLog(sealcore::kTraceError,
                           "Tgtdisk is too small, LBA(%llu) is out of %llu.\n",
                           (unsigned long long)lba, (unsigned long long)run.targetSectors);
        TraceFile("[rc]:Tgtdisk is too small, LBA(%llu) is out of %llu.\n", (unsigned long long)lba,
                  (unsigned long long)run.targetSectors);
        return platform::Status::success();
    }
    sealcore::DeviceHandle target = run.drives.target.get();
    if (!sealcore::ScsiWrite10(target, uint32_t(lba), data, uint16_t(sectors), false, 10, 4)) {
        const int e = DriveErrorCode(target);
        return recoveryFailure(
            e, sealcore::FormatToString("%s-->WriteSectors:(lba=%llu, sec=%u) error, errcode=%d",
                                        prefix, (unsigned long long)lba, sectors, e));
    }
    // With verify set, the written sectors are read back and compared byte for byte. A mismatch
    // fails with EIO.
    if (run.request.verify) {
        std::vector<uint8_t> back(size_t(sectors) * 512);
        if (!sealcore::ScsiRead10(target, uint32_t(lba), back.data(), uint16_t(sectors), false, 10,
                                  4)) {
            const int e = DriveErrorCode(target);
            return recoveryFailure(
                e, sealcore::FormatToString("%s-->ReadSectors:(lba=%llu, sec=%u) error, errcode=%d",
                                            prefix, (unsigned long long)lba, sectors, e));
        }
        if (std::memcmp(back.data(), data, back.size()) != 0) {
            return recoveryFailure(
                EIO, sealcore::FormatToString("%s-->Read write check(lba=%llu) error.", prefix,
                                              (unsigned long long)lba));
        }
    }
    return platform::Status::success();
}

// Samples the first n = 16 × sample AUs of the block, first read as TLC and then as SLC, and
// counts the results against the threshold t = 8 × sample. For example, with sample 1, n is 16 and
// t is 8. Fifteen type-0 TLC AUs exceed 8, so the block is TLC: the sample's units are written and
// reading resumes at AU 16.
platform::Status AuRecoveryFamily::IsTlc(Run& run, uint16_t block, int& mode, uint32_t& nextAu) {
    const uint32_t n = 16u * run.g.sample;
    const uint32_t t = 8u * run.g.sample;
    const bool l5220 = run.variant.layout5220;
    struct Counts {
        uint32_t ok = 0, emp = 0, f = 0, p = 0, l = 0, info = 0, bit = 0;
    };
    struct Pass {
        Counts c;
        std::vector<uint8_t> data;
        std::vector<AuDescriptor> d;
    };
    // Reads the n AUs in groups of eight and appends their data and descriptors to the pass. It
    // counts erased and failed AUs, and splits good ones by type: 0 as l, 1 as p, 2 as info and 3
    // as bit.
    auto sample = [&](bool slc, Pass& pass, const char* error) {
        std::vector<uint8_t> data;
        std::array<uint8_t, 512> status{};
        for (uint32_t au = 0; au < n && recovering_; au += kGroup) {
            const uint16_t count = uint16_t(std::min<uint32_t>(kGroup, n - au));
            if (platform::Status s = ReadAus(run, block, au, count, slc, data, status, error); !s)
                return s;
            pass.data.insert(pass.data.end(), data.begin(), data.end());
            for (uint16_t i = 0; i < count; ++i) {
                const AuDescriptor d =
                    ParseAuDescriptor(status.data() + kAuDescriptorBytes * i, l5220);
                pass.d.push_back(d);
                if (d.status == kErased) {
                    ++pass.c.emp;
                } else if (d.status != 0) {
                    ++pass.c.f;
                } else {
                    ++pass.c.ok;
                    if (d.type == 0) ++pass.c.l;
                    if (d.type == 1) ++pass.c.p;
                    if (d.type == 2) ++pass.c.info;
                    if (d.type == 3) ++pass.c.bit;
                }
            }
        }
        return platform::Status::success();
    };
    // Index i is the AU's position in the block, since sampling starts at AU 0. Only good type-0
    // descriptors newer than their records are written.
    auto writeSampled = [&](const Pass& pass) {
        for (size_t i = 0; i < pass.d.size() && recovering_; ++i) {
            const AuDescriptor& d = pass.d[i];
            if (d.status != 0 || d.type != 0 || !run.records.IsNewer(d, l5220)) continue;
            run.records.Record(d);
            TraceFile("[rc]:istlc->rc blk=0x%X, au=0x%zX, lba=0x%llX\n", block, i,
                      (unsigned long long)(uint64_t(d.unit) * run.g.SectorsPerAu()));
            if (platform::Status s =
                    WriteUnits(run, pass.data.data() + i * run.g.auBytes, d, 1, "IsTlc()");
                !s)
                return s;
        }
        return platform::Status::success();
    };

    nextAu = 0;
    Pass tlc, slc;
    if (platform::Status s = sample(false, tlc, "DataRecover()-->IsTLC:Read au error, errcode=%d");
        !s)
        return s;
    if (tlc.c.l > t) {
        mode = 0;
        nextAu = n;
        return writeSampled(tlc);
    }
    if (platform::Status s = sample(true, slc, "DataRecover()-->Isslc:Read au error, errcode=%d");
        !s)
        return s;
    // No good SLC AU and no type-0 TLC AU means an empty block.
    if (slc.c.emp + slc.c.f == n && tlc.c.l == 0) {
        mode = 4;
    } else if (slc.c.ok <= t) {
        // With t or fewer good SLC AUs, the pass holding more type-0 AUs decides, and a tie goes
        // to SLC. nextAu stays 0, so the main loop rereads and writes the block from its start.
        // For example, TLC l = 5 and SLC l = 3 give mode 0.
        if (tlc.c.l > 0 || slc.c.l > 0) {
            mode = slc.c.l >= tlc.c.l ? 1 : 0;
        } else {
            mode = slc.c.info > 0 ? 2 : slc.c.bit > 0 ? 3 : 5;
        }
    } else if (slc.c.l > 0) {
        // Many good SLC AUs, some of type 0: the block is SLC, the SLC sample is written now and
        // reading resumes after it.
        mode = 1;
        nextAu = n;
        if (platform::Status s = writeSampled(slc); !s) return s;
    } else {
        mode = slc.c.bit > 0 ? 3 : 2;
    }
    TraceFile(
        "[rc]:istlc->blk=0x%X, total=0x%X slc_ok=0x%X, slc_emp=0x%X, slc_p=0x%X, "
        "slc_l=0x%X, slc_f=0x%X, info=0x%X, bit=0x%X, tlc_ok=0x%X, tlc_emp=0x%X, "
        "tlc_p=0x%X, tlc_l=0x%X, tlc_f=0x%X, slc=%d\n",
        block, n, slc.c.ok, slc.c.emp, slc.c.p, slc.c.l, slc.c.f, slc.c.info, slc.c.bit, tlc.c.ok,
        tlc.c.emp, tlc.c.p, tlc.c.l, tlc.c.f, mode);
    return platform::Status::success();
}

platform::Status AuRecoveryFamily::LoadRecoveryFirmware(Run& run) {
    std::vector<uint8_t> image;
    if (platform::Status s = ReadRecoveryFirmware(run.request.firmwareFile, image); !s) return s;
    // The image goes to the source with DownloadScanCode in 4096-byte chunks. The message reports
    // the firmware file's name with the drive's error code.
    if (!DownloadScanCode(run.source, image.data(), image.size(), false, 4096)) {
        const int e = DriveErrorCode(run.source.device);
        return recoveryFailure(
            e, sealcore::FormatToString("DataRecover()-->Read file %s error, errcode=%d",
                                        run.request.firmwareFile.c_str(), e));
    }
    if (!run.variant.layout5220) {
        ActivateFirmware(run.source, kCommitSlot1Now);
        // The bridge reset that restarts a 5216 into its loaded firmware is
        // not available here, on any route.
        return recoveryFailure(
            ENOTSUP, sealcore::FormatToString("DataRecover()-->reset(bustype=%d) pcie error",
                                              run.source.commandPath));
    }
    // Only the 5220 layout gets past this point: its firmware is committed to slot 1 at once.
    if (const platform::Status s = ActivateFirmware(run.source, kCommitSlot1Now); !s) {
        sealcore::TraceLog(sealcore::kTraceError, "Error:Fw Commit error.\n");
        sealcore::TraceFailure(sealcore::Because("Fw Commit", s));
        return recoveryFailure(EIO, "Error:Fw Commit error.\n");
    }
    // The 3-second pause follows the commit and comes before Recover reads the firmware
    // information from the newly loaded firmware.
    sealcore::DeviceSleep(std::chrono::milliseconds(3000));
    return platform::Status::success();
}

}  // namespace glimora

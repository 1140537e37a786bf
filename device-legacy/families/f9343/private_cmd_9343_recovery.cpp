// The 9343 family's data recovery: the loader reads the source's mapping
// tables (block by block, node buffers of LAA, FAA and sequence number) into
// private work files that keep the newest copy of every LAA; the units are
// then fetched by FAA and written to the target at LAA x 8.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <numeric>
#include <optional>

#include "bytes/order.h"
#include "commands/pass_through_variants.h"
#include "commands/sata_identify.h"
#include "device/report/text_format.h"
#include "device/report/trace_log.h"
#include "device/transport/device_sleep.h"
#include "device/transport/scsi_pass_through.h"
#include "device/wire/controller_traits.h"
#include "families/f9343/private_cmd_9343.h"
#include "families/recovery/record_files.h"
#include "families/recovery/recovery_target.h"
#include "table/device_table.h"
#include "wire/reply_fields.h"

namespace glimora {
namespace {

// One LAA (a mapped unit) is 4096 bytes, that is 8 sectors, so LAA n starts at LBA n * 8.
constexpr uint32_t kLaaBytes = 4096;
constexpr uint16_t kLaaSectors = kLaaBytes / 512;
// Each work file holds 2^26 records, one per LAA.
constexpr uint64_t kLaasPerFile = uint64_t(1) << 26;
// At most 30 files are allowed, so at most 30 * 2^26 = 2013265920 LAAs, which still fits in
// run.laas's 32 bits.
constexpr size_t kMostFiles = 30;
constexpr size_t kRecordBytes = kNodeBytes;
// A node buffer state of 17 means the loader's map may be incomplete; the warning is shown at most
// once per object until a failure clears warned_.
constexpr uint8_t kMapIncomplete = 17;
constexpr uint16_t kNoMorePages = 0xFFFF;
// Map entries are copied in groups of 100 units.
constexpr size_t kGroup = 100;
// CopyData reads the work files 1024 records at a time.
constexpr size_t kRunRecords = 1024;
constexpr int kIdentifyTries = 36;  // every 5 s for 3 minutes

// An all-zero record is a slot no map node has filled yet.
bool empty(const uint8_t* record) {
    return std::all_of(record, record + kRecordBytes, [](uint8_t b) { return b == 0; });
}

}  // namespace

struct CPrivateCMD9343::Recovery {
    explicit Recovery(const RecoveryRequest& r) : request(r) {}
    const RecoveryRequest& request;
    RecoveryDrives drives;
    sealcore::DriveHandle source{}, target{};
    DeviceEntry sourceInfo;  // what IDENTIFY tells of the source once the loader runs
    MaxioSeq seq;
    RecordFiles map;
    // The LAA count of the source, set by BuildMap; map nodes at or above it are skipped.
    uint32_t laas = 0;
};

namespace {

// A step's failure: the text the recovery's status shows.
platform::Status recoveryFailure(std::string text) {
    return platform::Status::failure(EIO, std::move(text));
}

}  // namespace

int CPrivateCMD9343::RecoverData(const RecoveryRequest& request) {
    sealcore::TraceLog(sealcore::kTraceProgress, "DataRecover() start...\n");
    // recovering_ is checked by the loops of each step: when it turns false while they run, the
    // step returns "Recovery stopped.".
    recovering_ = true;
    SetStatus("");
    Recovery run(request);
    const platform::Status recovered = Recover(run);
    const bool ok = recovered.ok();
    // The work files are closed and both drives released before the status is set, on success and
    // on failure alike.
    run.map.Close();
    run.drives = RecoveryDrives{};
    if (ok) {
        Percent(request, 100);
    } else {
        sealcore::TraceLog(sealcore::kTraceError, "%s\n", recovered.message.c_str());
        SetStatus(recovered.message);
        // After a failure, the next run may show the incomplete-map warning again.
        warned_ = false;
    }
    sealcore::TraceLog(sealcore::kTraceProgress, "DataRecover() end...\n");
    recovering_ = false;
    return ok ? 1 : 0;
}

int CPrivateCMD9343::recoverData(sealcore::SlotWord loaderFolder, sealcore::SlotWord loaderName,
                                 sealcore::SlotWord source, sealcore::SlotWord target,
                                 sealcore::SlotWord, sealcore::SlotWord sink) {
    RecoveryRequest request;
    // The loader folder slot becomes request.firmwareFile, which Recover uses as the folder for
    // loaderName + ".bin" and loaderName + "_New.bin".
    request.firmwareFile = SlotPath(loaderFolder);
    request.loaderName = SlotPath(loaderName).string();
    request.source = SlotObject<const DeviceEntry>(source);
    request.target = SlotObject<const DeviceEntry>(target);
    request.sink = SlotObject<RecoveryStatusSink>(sink);
    return RecoverData(request);
}

platform::Status CPrivateCMD9343::Recover(Recovery& run) {
    const RecoveryRequest& r = run.request;
    // The loader's files are read and checked before either drive is touched.
    const auto loader = ReadLoader(r.firmwareFile / (r.loaderName + ".bin"),
                                   r.firmwareFile / (r.loaderName + "_New.bin"));
    if (!loader) return recoveryFailure("DownloadFWCode_Proc err!");
    if (platform::Status s = OpenRecoveryDrives(r, run.drives); !s) return s;
    run.source = run.drives.Source();
    run.target = run.drives.Target();
    // The target is cleaned and tested before the source gets its loader, so a bad target stops
    // the run without touching the source.
    if (sealcore::CleanDisk(run.drives.target.get()) != 0)
        return recoveryFailure("清理目标磁盘失败");
    if (platform::Status s = TestTarget(run); !s) return s;

    Status(r, L"Load FWCode");
    uint8_t code = sealcore::kControllerNone;
    // The state is not used here; LoadFwCode reads IDENTIFY itself to decide whether it must jump
    // to the loader.
    DetectLoaderState(run.source, code);
    if (!LoadFwCode(run.source, *loader)) return recoveryFailure("DownloadFWCode_Proc err!");
    Status(r, L"Identify Disk..");
    if (platform::Status s = CheckSource(run); !s) return s;
    Status(r, L"Build Meta..");
    if (platform::Status s = BuildMap(run); !s) return s;
    Status(r, L"Data Recovery..");
    return CopyData(run);
}

platform::Status CPrivateCMD9343::TestTarget(Recovery& run) {
    // 8 sectors of 0x51 are written at LBA 0, read back and compared.
    const std::vector<uint8_t> pattern(kLaaBytes, 0x51);
    std::vector<uint8_t> back(kLaaBytes);
    platform::Status failed;
    // SAT is tried first, then direct ATA. The first path that passes stays in
    // run.target.commandPath for every later write. If both fail, the second path's failure is
    // returned.
    for (uint8_t path : {uint8_t(sealcore::kPathSat), uint8_t(sealcore::kPathAtaDirect)}) {
        run.target.commandPath = path;
        if (!WriteSectorsDirect(run.target, 0, pattern.data(), kLaaSectors)) {
            failed = recoveryFailure("WriteData2Tgt err!!");
        } else if (!ReadSectorsDirect(run.target, 0, back.data(), kLaaSectors)) {
            failed = recoveryFailure(
                sealcore::FormatToString("hTgtDisk Read_Sectors LAA:%X  Fail\n", 0));
        } else if (back != pattern) {
            failed = recoveryFailure("Compare Buffer Fail");
        } else {
            return platform::Status::success();
        }
    }
    return failed;
}

platform::Status CPrivateCMD9343::CheckSource(Recovery& run) {
    DeviceEntry& s = run.sourceInfo;
    s.physicalNumber = run.request.source->physicalNumber;
    bool identified = false;
    // Up to 36 IDENTIFY tries, 5 s apart, about 3 minutes in all; a stop request ends the waiting.
    for (int i = 0; i < kIdentifyTries && recovering_ && !identified; ++i) {
        if (i > 0) sealcore::DeviceSleep(std::chrono::seconds(5));
        // Prints whole minutes: try 12 gives 60 / 60 = 1.
        sealcore::TraceLog(sealcore::kTraceDetail, "Identify UsedTime:%d\n", i * 5 / 60);
        identified = IdentifySataDisk(run.source, s).ok();
    }
    if (!recovering_) return recoveryFailure("Recovery stopped.");
    if (!identified) return recoveryFailure("IdentifySataDisk Fail !");
    // The source's capacity as the loader reports it must not exceed the target's.
    if (s.totalSectors > run.request.target->totalSectors)
        return recoveryFailure("Please make sure your SrcDisk cap  >  TagetDisk cap !");
    std::array<uint8_t, 512> status{};
    if (!run.seq.ReadSourceStatus(run.source, status.data()))
        return recoveryFailure("Read SrcDisk Status CMD Err!");
    // The first unit of the status sector: 0 allows the recovery, 17, 18 and 19 have their own
    // texts, and anything else is unknown.
    switch (SourceStatus(status.data())) {
        case 0:
            return platform::Status::success();
        case 17:
            return recoveryFailure("Flash Mask Err!");
        case 18:
            return recoveryFailure("Cap Mask Err!");
        case 19:
            return recoveryFailure("Bin Mask Err!");
    }
    return recoveryFailure("SrcDisk Status Unkown!");
}

platform::Status CPrivateCMD9343::BuildMap(Recovery& run) {
    std::vector<uint8_t> sub(maxio::kSubInfoBytes);
    if (!run.seq.ReadSubInfo(run.source, sub.data()))
        return recoveryFailure("Read SrcSUBInfo Err!");
    if (SubInfoStatus(sub.data()) != 0) return recoveryFailure("Read SubInfoHead Status Err!");
    // Example: 1953525168 sectors give 244190646 LAAs and ceil(244190646 / 2^26) = 4 work files.
    const uint64_t laas = run.sourceInfo.totalSectors * 512 / kLaaBytes;
    const uint64_t files = (laas + kLaasPerFile - 1) / kLaasPerFile;
    RecordFiles::Failure failure;
    // No LAAs, more than 30 files, or work files that cannot be opened all fail as "Create
    // DataFile err!". Each file holds min(laas, 2^26) records, so a small drive gets one file
    // sized to its LAA count.
    if (laas == 0 || files > kMostFiles ||
        !run.map.Open(
            "data_tmp", size_t(files), std::min(laas, kLaasPerFile), kRecordBytes,
            [](size_t i) { return sealcore::FormatToString("data_%zx.dat", i); }, failure))
        return recoveryFailure("Create DataFile err!");
    run.laas = uint32_t(laas);

    const std::vector<uint16_t> blocks = SubInfoBlocks(sub.data(), sub.size());
    sealcore::TraceLog(sealcore::kTraceDetail, "TotalBlkNum:%d \n", int(blocks.size()));
    if (!blocks.empty())
        sealcore::TraceLog(sealcore::kTraceDetail, "LAST BLK_ID:0x%X \n", blocks.back());

    std::vector<uint8_t> node(maxio::kNodeBufferBytes);
    uint32_t maxLaa = 0, stored = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        // The map phase reports 0..9 %; CopyData continues from 10 %.
        Percent(run.request, int(i * 10 / blocks.size()));
        for (uint16_t page = 0;;) {
            if (!recovering_) return recoveryFailure("Recovery stopped.");
            if (!run.seq.ReadNodeBuffer(run.source, blocks[i], page, node.data()))
                return recoveryFailure(
                    sealcore::FormatToString("GetRcNodeBuffer %X Fail", blocks[i]));
            if (NodeBufferState(node.data()) == kMapIncomplete && !warned_.exchange(true) &&
                run.request.sink)
                run.request.sink->ShowWarning(L"warning", L"The Recovery Data May Incomplete!");
            for (size_t at = kNodeHeaderBytes; at + kRecordBytes <= node.size();
                 at += kRecordBytes) {
                const MapNode n = MapNodeAt(node.data() + at);
                if (n.Ends()) break;
                // Entries whose three fields are all 0xFFFFFFFF, or whose LAA is 0xFFFFFFF1 or
                // higher, are passed over.
                if ((n.laa == 0xFFFFFFFF && n.faa == 0xFFFFFFFF && n.sn == 0xFFFFFFFF) ||
                    n.laa >= 0xFFFFFFF1)
                    continue;
                std::array<uint8_t, kRecordBytes> held{};
                // An LAA beyond the source's count, or a record that cannot be read, is logged and
                // skipped without ending the recovery.
                if (n.laa >= run.laas || !run.map.Read(n.laa, held.data())) {
                    sealcore::TraceLog(
                        sealcore::kTraceError,
                        "FileIdx >= m_FileCnt || FileInsrtNode >= m_hRcFileNodeCnt_All\n");
                    continue;
                }
                // The newest copy wins: a node with a lower sequence number than the stored one is
                // dropped, while an equal one replaces it.
                if (!empty(held.data()) && n.sn < MapNodeAt(held.data()).sn) continue;
                // The node is written over the record read back, and that record goes to the slot
                // for its LAA.
                PutMapNode(held.data(), n);
                if (!run.map.Write(n.laa, held.data()))
                    return recoveryFailure("Create DataFile err!");
                maxLaa = std::max(maxLaa, n.laa);
                ++stored;
            }
            const uint16_t end = NodeBufferPageEnd(node.data());
            sealcore::TraceLog(sealcore::kTraceDetail, "wSupPageEnd=0x%X wSupPageEnd_Ori=0x%X\n",
                               end, page);
            // A page range that does not move on ends the block.
            if (end == kNoMorePages || end <= page) break;
            // Example: page 0 returns end 0x40, so the next read starts at page 0x40; if that read
            // returns 0x40 again, the block is done.
            page = end;
        }
    }
    sealcore::TraceLog(sealcore::kTraceDetail, "MAXLAA == 0x%X, NodeCnt == 0x%X\n", maxLaa, stored);
    return platform::Status::success();
}

platform::Status CPrivateCMD9343::CopyData(Recovery& run) {
    // Work files are scanned in LAA order, so each group holds LAAs in ascending order.
    std::vector<uint8_t> records(kRunRecords * kRecordBytes);
    std::vector<std::array<uint32_t, 3>> group;
    const uint64_t perFile = run.map.PerFile();
    uint64_t done = 0;
    for (size_t f = 0; f < run.map.Files(); ++f) {
        for (uint64_t first = 0; first < perFile; first += kRunRecords) {
            if (!recovering_) return recoveryFailure("Recovery stopped.");
            // Maps the records scanned over 10..99 %; RecoverData reports 100 at the end.
            Percent(run.request, int(10 + done * 90 / (uint64_t(run.map.Files()) * perFile)));
            const size_t n = size_t(std::min<uint64_t>(kRunRecords, perFile - first));
            if (!run.map.ReadRun(f, first, n, records.data()))
                return recoveryFailure(sealcore::FormatToString("Read DataFile %zx err!", f));
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* r = records.data() + i * kRecordBytes;
                if (empty(r)) continue;
                const MapNode n = MapNodeAt(r);
                // Each filled record becomes a triple of LAA, FAA and sequence number; CopyGroup
                // clears the group once it has written it.
                group.push_back({n.laa, n.faa, n.sn});
                if (group.size() == kGroup) {
                    if (platform::Status s = CopyGroup(run, group); !s) return s;
                }
            }
            // The outer n (records in this run) is added; the MapNode n above lives only inside
            // the inner loop.
            done += n;
        }
    }
    // The last group, which may hold fewer than 100 entries, is copied after every file is done.
    return group.empty() ? platform::Status::success() : CopyGroup(run, group);
}

platform::Status CPrivateCMD9343::CopyGroup(Recovery& run,
                                            std::vector<std::array<uint32_t, 3>>& group) {
    // Fetched in flash order, written back in LAA order.
    std::vector<size_t> order(group.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Example: FAAs [30, 10, 20] give order [1, 2, 0]. The units come back as 10, 20, 30, and each
    // is put at its group slot, so WriteUnit still sees them in the group's LAA order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return group[a][1] < group[b][1]; });
    std::vector<uint8_t> units(group.size() * kLaaBytes);
    std::vector<uint8_t> reply((maxio::kMostFaas + 1) * kLaaBytes);
    // The sorted FAAs are fetched at most maxio::kMostFaas per ReadDataBuffer call.
    for (size_t i = 0; i < order.size(); i += maxio::kMostFaas) {
        if (!recovering_) return recoveryFailure("Recovery stopped.");
        const size_t n = std::min(maxio::kMostFaas, order.size() - i);
        std::array<uint32_t, maxio::kMostFaas> faas{};
        for (size_t k = 0; k < n; ++k) faas[k] = group[order[i + k]][1];
        if (!run.seq.ReadDataBuffer(run.source, faas.data(), n, reply.data()))
            return recoveryFailure(
                sealcore::FormatToString("GetRcDataBuffer  FAA:%X Fail", faas[0]));
        // The reply's unit count must equal the number of FAAs asked for, and its status must be
        // 0; a bad state of a single unit is only logged, and its data is still written.
        if (DataBufferCount(reply.data()) != n)
            return recoveryFailure(
                sealcore::FormatToString("GetRcDataBuffer_New  Head FAAcnt:%X != ReadFAACnt:%X\n",
                                         DataBufferCount(reply.data()), unsigned(n)));
        if (DataBufferStatus(reply.data()) != 0)
            return recoveryFailure(
                sealcore::FormatToString("GetRcDataBuffer_New  FAA:%X Fail", faas[0]));
        for (size_t k = 0; k < n; ++k) {
            if (DataBufferUnitState(reply.data(), k) != 0)
                sealcore::TraceLog(sealcore::kTraceError, "FAA State Err\n");
            std::memcpy(units.data() + order[i + k] * kLaaBytes, DataBufferUnit(reply.data(), k),
                        kLaaBytes);
        }
    }
    // Units are written in group order, each to the LBA of its own LAA.
    for (size_t j = 0; j < group.size(); ++j) {
        if (platform::Status s = WriteUnit(run, group[j][0], units.data() + j * kLaaBytes); !s)
            return s;
    }
    // The group is emptied so CopyData can refill it.
    group.clear();
    return platform::Status::success();
}

platform::Status CPrivateCMD9343::WriteUnit(Recovery& run, uint32_t laa, const uint8_t* unit) {
    // Example: LAA 0x1FFFFFFF gives LBA 0xFFFFFFF8; adding 8 reaches 0x100000000, which is beyond
    // 32 bits, so that unit is skipped.
    const uint64_t lba = uint64_t(laa) * kLaaSectors;
    // Only the target's own sectors are written, with 32-bit addresses.
    if (lba + kLaaSectors > run.request.target->totalSectors || lba + kLaaSectors > 0xFFFFFFFFull) {
        sealcore::TraceLog(
            sealcore::kTraceError, "Tgtdisk is too small, LBA(%llu) is out of %llu.\n",
            (unsigned long long)lba, (unsigned long long)run.request.target->totalSectors);
        // A unit that does not fit is logged and skipped, and the recovery goes on.
        return platform::Status::success();
    }
    if (!WriteSectorsDirect(run.target, uint32_t(lba), unit, kLaaSectors))
        return recoveryFailure("WriteData2Tgt err!!");
    // With verify set, each unit is read back and compared; a mismatch ends the recovery.
    if (run.request.verify) {
        std::array<uint8_t, kLaaBytes> back{};
        if (!ReadSectorsDirect(run.target, uint32_t(lba), back.data(), kLaaSectors))
            return recoveryFailure(
                sealcore::FormatToString("read LAA:0x%X secs:%d Fail", laa, kLaaSectors));
        if (std::memcmp(back.data(), unit, kLaaBytes) != 0)
            return recoveryFailure(
                sealcore::FormatToString("compare LAA:0x%X secs:%d Fail", laa, kLaaSectors));
    }
    return platform::Status::success();
}

}  // namespace glimora

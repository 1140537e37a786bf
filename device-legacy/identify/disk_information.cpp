/*
 * Rebuilds the drive table from the system's disk list. Each disk is matched with its platform
 * facts, opened, given a first route from its bus, identified, filtered by brand, tried against
 * the controller families and given its volumes. The kept entries collect in a local list that
 * replaces the table in one call.
 */
#include "identify/disk_information.h"

#include <cctype>
#include <sstream>
#include <vector>

#include "device/discovery/disk_device_list.h"
#include "device/report/trace_log.h"
#include "device/transport/scsi_pass_through.h"
#include "device/wire/text_codec.h"
#include "identify/drive_identify.h"
#include "identify/family_selection.h"
#include "platform/enumeration.h"
#include "table/entry_identity.h"

namespace glimora {

// Any other bus starts on kPathSat; IdentifyDisk may move the entry to another route.
uint8_t RouteOfBus(platform::DiskBus bus) {
    switch (bus) {
        case platform::DiskBus::Ata:
            return sealcore::kPathAtaDirect;
        case platform::DiskBus::Nvme:
            return sealcore::kPathNvmeStorage;
        default:
            return sealcore::kPathSat;
    }
}

namespace {

// Lists a disk's volumes into its entry. A volume without a root, without matching facts, or that
// does not open by its root is skipped.
void AddVolumes(DeviceEntry& entry, const sealcore::DiskNode& node,
                const platform::DiskInfo& facts) {
    size_t position = 0;
    sealcore::DiskVolumeNode volume;
    while (sealcore::DiskDeviceList::GetNextVolume(node, position, volume)) {
        if (volume.root.empty()) continue;
        const platform::VolumeInfo* info = sealcore::FindVolume(facts, volume.interfacePath);
        if (!info || !sealcore::OpenVolumeByRoot(volume.root)) continue;
        VolumeRecord record = VolumeFromSystem(*info);
        const bool system = record.systemVolume != 0;
        // Once the entry refuses a volume, the rest are not tried. Among the volumes, the system
        // flag comes only from one that was added.
        if (!entry.AddVolume(std::move(record))) break;
        if (system) entry.holdsSystemVolume = 1;
    }
    // A disk that runs the system counts as the system's even where the
    // volume that does is not mounted where the list sees it.
    if (facts.holdsSystem) entry.holdsSystemVolume = 1;
}

}  // namespace

// Splits on whitespace and compares whole tokens. The brand word inside a longer token, or in
// mixed capitals other than all upper, does not match.
bool ModelNamesBrand(const std::string& model) {
    std::string upper = kBrandWord;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::istringstream words(model);
    std::string word;
    while (words >> word) {
        if (word == kBrandWord || word == upper) return true;
    }
    return false;
}

int LoadDiskInformation(DeviceTable& table) {
    sealcore::TraceLog(sealcore::kTraceProgress, "Get Disk information start..\n");
    sealcore::TraceLog(sealcore::kTraceProgress, "Enum device...\n");
    sealcore::SystemDisks read;
    sealcore::DiskDeviceList list;
    // A failed enumeration empties the table yet still returns 1, the same as success.
    if (!list.Enumerate(read)) {
        table.Clear();
        return 1;
    }
    // Filled apart and put in at once: a reader never sees half a table.
    std::vector<std::shared_ptr<DeviceEntry>> found;

    size_t position = 0;
    sealcore::DiskNode node;
    list.GetFirstDisk(position);
    while (list.GetNextDisk(position, node)) {
        const platform::DiskInfo* facts = sealcore::FindDisk(read.disks.value, node.physicalNumber);
        // A disk without platform facts, or one that will not open, is left out without a trace.
        if (!facts) continue;
        DriveAccess drive;
        drive.Reopen(sealcore::OpenPhysicalDrive(node.physicalNumber));
        if (!drive.device) continue;
        sealcore::TraceLog(sealcore::kTraceProgress, "Enum device find Physicaldrive%d\n",
                           node.physicalNumber);
        auto entry = std::make_shared<DeviceEntry>();
        entry->physicalNumber = node.physicalNumber;
        entry->devicePath = sealcore::AnsiToWide(node.portInterfacePath);
        // The route goes into both the entry and the handle: IdentifyDisk chooses by the entry's
        // route and sends its commands through the handle.
        entry->commandPath = RouteOfBus(facts->bus);
        drive.handle.commandPath = entry->commandPath;
        // Disks that fail identification, or whose model lacks the brand word, are dropped before
        // any family check.
        if (!IdentifyDisk(drive, *entry, node.portDeviceInstanceId)) continue;
        if (!ModelNamesBrand(entry->model)) continue;
        drive.handle.controllerCode = entry->controllerCode;
        // The family check's result only decides the trace; the entry is kept either way.
        if (CheckRightDevice(drive.handle, *entry)) {
            sealcore::TraceLog(sealcore::kTraceProgress, "Physcialdrive%d is right device...\n",
                               entry->physicalNumber);
        }
        sealcore::TraceLog(sealcore::kTraceError, "Physcialdrive Type %d, Bustype %d.\n",
                           entry->controllerCode, entry->commandPath);
        drive.Close();
        AddVolumes(*entry, node, *facts);
        // Drives beyond the sixteenth are not listed; the trace says so.
        if (found.size() == size_t(DeviceTable::kSlots)) {
            // This check comes after identification, so a disk past the limit is still opened and
            // identified before it is dropped.
            sealcore::TraceLog(sealcore::kTraceError,
                               "More than %d drives: Physcialdrive%d is not listed\n",
                               DeviceTable::kSlots, node.physicalNumber);
            continue;
        }
        found.push_back(std::move(entry));
    }
    table.fill(found);

    for (const auto& e : found) {
        sealcore::TraceLog(sealcore::kTraceDetail, "PhyDisk: %s %d %d %d\n", e->model.c_str(),
                           e->physicalNumber, e->valid, e->commandPath);
        for (const auto& v : e->volumes) {
            // Volume slots can be empty, so each is tested before tracing.
            if (v)
                sealcore::TraceLog(sealcore::kTraceDetail, "LogDisk:%s,%s;", v->root.c_str(),
                                   v->fileSystem.c_str());
        }
    }
    sealcore::TraceLog(sealcore::kTraceProgress, "Get Disk information end..\n");
    return 1;
}

}  // namespace glimora

// The 9343 family's loader: read from its two files, loaded into the
// controller's memory through the boot loader, and asked which firmware file
// fits the drive.
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "commands/sata_identify.h"
#include "device/report/device_failure.h"
#include "device/report/text_format.h"
#include "device/report/trace_log.h"
#include "device/transport/command_status.h"
#include "device/transport/device_sleep.h"
#include "device/wire/ata_commands.h"
#include "device/wire/controller_traits.h"
#include "families/base/family_texts.h"
#include "families/f9343/private_cmd_9343.h"
#include "files/ini_file.h"
#include "files/program_files.h"
#include "table/device_table.h"
#include "wire/reply_fields.h"
#include "wire/text_functions.h"

namespace glimora {
namespace {

using std::chrono::milliseconds;

// The loader's code is sent in 4096-byte pieces, that is up to 8 sectors per WriteController call.
constexpr size_t kPieceBytes = 4096;
// After JumpToLoader, IDENTIFY is tried up to 10 times, 500 ms apart, after a first wait of 1300
// ms, which is about 5.8 s of waiting in all.
constexpr int kLoaderChecks = 10;
// The loader's identification is taken from bytes 16..47 of the source status sector and ends at
// the first NUL.
constexpr size_t kIdentificationAt = 16;
constexpr size_t kIdentificationBytes = 32;

std::string modelOf(const uint8_t* identify) {
    return AtaModel(identify);
}

// The loader's identification names a key of the configuration: only a
// plain name may, never one that changes the key's section or line.
bool plainName(const std::string& text) {
    // Empty text, and any character outside letters, digits, '_', '-' and '.', are refused.
    // Example: "ABC_1" passes, while "A]B" or "A=B" fail.
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

std::optional<CPrivateCMD9343::Loader> CPrivateCMD9343::ReadLoader(
    const std::filesystem::path& headerFile, const std::filesystem::path& codeFile) {
    std::ifstream header(headerFile, std::ios::binary);
    std::array<uint8_t, kLoaderHeaderBytes> head{};
    // The header file must give exactly kLoaderHeaderBytes bytes; a shorter or unopenable file
    // fails here.
    if (!header.read(reinterpret_cast<char*>(head.data()), head.size())) {
        sealcore::TraceLog(sealcore::kTraceError, "Open file error\n");
        return std::nullopt;
    }
    std::ifstream in(codeFile, std::ios::binary);
    Loader loader;
    // The whole code file is read; its size is passed on to ParseLoaderHeader together with the
    // header bytes.
    loader.code.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in || in.bad()) {
        sealcore::TraceLog(sealcore::kTraceError, "Open file error\n");
        return std::nullopt;
    }
    auto segments = ParseLoaderHeader(head.data(), head.size(), loader.code.size());
    if (!segments) {
        sealcore::TraceLog(sealcore::kTraceError, "Open file error\n");
        return std::nullopt;
    }
    loader.segments = std::move(*segments);
    return loader;
}

int CPrivateCMD9343::DetectLoaderState(sealcore::DriveHandle drive, uint8_t& code) {
    // Maps DetectControllerCode's answers to loader states: 0 (family firmware) becomes 3, 1 and 2
    // stay as they are, and -1 becomes 0.
    switch (DetectControllerCode(drive, code)) {
        case 0:
            return 3;
        case 1:
            return 1;
        case 2:
            return 2;
    }
    return 0;
}

bool CPrivateCMD9343::LoadFwCode(sealcore::DriveHandle drive, const Loader& loader) {
    std::array<uint8_t, 512> id{};
    // A drive whose IDENTIFY already shows the loader model skips the jump and its wait.
    const bool atLoader =
        maxio_.IdentifySata(drive, id.data()) && modelOf(id.data()) == maxio::kLoaderModel;
    if (!atLoader) {
        platform::Status up = maxio_.JumpToLoader(drive, 1);
        if (up) {
            sealcore::DeviceSleep(milliseconds(1300));
            // The loop ends early only when IDENTIFY succeeds with the loader model. A successful
            // IDENTIFY with another model is turned into an ENODEV failure, so up is a failure
            // when all 10 tries pass.
            for (int i = 0; i < kLoaderChecks; ++i) {
                if (i > 0) sealcore::DeviceSleep(milliseconds(500));
                up = maxio_.IdentifySata(drive, id.data());
                if (up && modelOf(id.data()) == maxio::kLoaderModel) break;
                if (up) up = platform::Status::failure(ENODEV, "the loader did not come up");
            }
            // Vendor mode is needed before WriteController can be used.
            if (up) up = maxio_.SetVendorMode(drive, true);
        }
        if (!up) {
            sealcore::TraceLog(sealcore::kTraceError, "JumpToLoader Error\n");
            sealcore::TraceFailure(sealcore::Because("JumpToLoader", up));
            SetStatus("JumpToLoader Error");
            return false;
        }
    }
    std::array<uint8_t, kPieceBytes> piece{};
    for (const LoaderSegment& s : loader.segments) {
        // Example: a 5000-byte segment goes as 4096 bytes (8 sectors) at its address, then 904
        // bytes at address + 4096, sent as 2 sectors with zeros after byte 904.
        for (uint32_t done = 0; done < s.size; done += kPieceBytes) {
            const size_t n = std::min<size_t>(kPieceBytes, s.size - done);
            // The piece is cleared each time so the padding of a short last piece is zeros and not
            // left over from the previous piece.
            piece.fill(0);
            std::memcpy(piece.data(), loader.code.data() + s.offset + done, n);
            if (const platform::Status w = maxio_.WriteController(
                    drive, s.address + done, piece.data(), uint16_t((n + 511) / 512));
                !w) {
                sealcore::TraceLog(sealcore::kTraceError, "DownloadFWCode return error, error\n");
                sealcore::TraceFailure(sealcore::Because("DownloadFWCode", w));
                SetStatus("DownloadFWCode return error, error");
                return false;
            }
        }
    }
    // After every segment is in memory, the controller jumps to it; after a 500 ms pause, vendor
    // mode is set again for the loader's commands.
    platform::Status running = maxio_.JumpToPram(drive);
    if (running) {
        sealcore::DeviceSleep(milliseconds(500));
        running = maxio_.SetVendorMode(drive, true);
    }
    if (!running) {
        sealcore::TraceLog(sealcore::kTraceError, "FAILED(VA_JumpToPRAM)\r\n");
        sealcore::TraceFailure(sealcore::Because("JumpToPRAM", running));
        SetStatus("Jump To Param Error!");
        return false;
    }
    sealcore::TraceLog(sealcore::kTraceProgress, "Success(VA_JumpToPRAM) Port\r\n");
    SetStatus("loadFWCode success");
    return true;
}

int CPrivateCMD9343::DownloadLoader(const std::filesystem::path& folder, DeviceEntry& source,
                                    std::string& firmwareFile) {
    // Cleared first, so every failure leaves the name empty.
    firmwareFile.clear();
    // Every failure logs its text, sets it as the status, clears warned_ and returns 0.
    auto fail = [&](const std::string& status) {
        sealcore::TraceLog(sealcore::kTraceError, "%s\n", status.c_str());
        SetStatus(status);
        warned_ = false;
        return 0;
    };
    const auto loader = ReadLoader(folder / "Autodetect.bin", folder / "Autodetect_New.bin");
    if (!loader) return fail("DownloadFWCode_Proc err!");
    auto device = sealcore::OpenPhysicalDrive(source.physicalNumber);
    if (!device) return fail("Open source disk error");
    sealcore::DriveHandle drive = source.Handle(device.get());
    uint8_t code = sealcore::kControllerNone;
    DetectLoaderState(drive, code);
    if (!LoadFwCode(drive, *loader)) return fail("DownloadFWCode_Proc err!");
    // IdentifySataDisk refills source from the loader's IDENTIFY answer.
    if (!IdentifySataDisk(drive, source)) return fail("IdentifySataDisk Fail !");
    MaxioSeq seq;
    std::array<uint8_t, 512> status{};
    if (!seq.ReadSourceStatus(drive, status.data())) return fail("Get SrcDisk Status!");
    const std::string identification =
        UpToNul(status.data() + kIdentificationAt, kIdentificationBytes);
    // The identification becomes part of an ini key, so only plainName text is used.
    if (!plainName(identification)) return fail("Get SrcDisk Status!");
    const std::string key = "FWBIN." + identification;
    IniFile ini;
    std::wstring value;
    // The value is read from the config.ini that ConfigIniPath names; a file that cannot be set
    // leaves the value empty, which fails like a missing key.
    if (ini.SetFile(ConfigIniPath())) ini.GetString(AnsiToWideString(key), L"", value);
    // Example: identification "ABC_1" looks up the key "FWBIN.ABC_1".
    if (value.empty()) return fail(sealcore::FormatToString("Can not find  %s ", key.c_str()));
    firmwareFile = WideToAnsiString(value);
    return 1;
}

int CPrivateCMD9343::downloadLoader(sealcore::SlotWord folder, sealcore::SlotWord source,
                                    sealcore::SlotWord firmwareFile, sealcore::SlotWord) {
    auto* entry = SlotObject<DeviceEntry>(source);
    auto* name = SlotObject<std::wstring>(firmwareFile);
    // The output name is cleared before the checks, so a missing source still leaves it empty.
    if (name) name->clear();
    if (!entry || !name) {
        SetStatus("Open source disk error");
        return 0;
    }
    std::string file;
    const int done = DownloadLoader(SlotPath(folder), *entry, file);
    if (done) *name = AnsiToWideString(file);
    return done;
}

}  // namespace glimora

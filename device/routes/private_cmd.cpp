/*
 * Gives CPrivateCmd's operations bodies that do nothing and report 0, except getStatusText, which
 * returns the stored status text. CPrivateCMD2320 also keeps a drive firmware version of at most 8
 * characters.
 */
#include "private_cmd.h"

#include <algorithm>
#include <cstring>

CPrivateCmd::~CPrivateCmd() = default;

uint8_t CPrivateCmd::updateFirmware(DriveHandle, std::wstring, std::string, ProgressCallback, int) {
    return 0;
}

int CPrivateCmd::recoverData(SlotWord, SlotWord, SlotWord, SlotWord, SlotWord, SlotWord) {
    return 0;
}

void CPrivateCmd::stopRecovery() {}

int CPrivateCmd::downloadLoader(SlotWord, SlotWord, SlotWord, SlotWord) {
    return 0;
}

int CPrivateCmd::isRecovering() {
    return 0;
}

std::wstring CPrivateCmd::getStatusText() {
    return statusText_;
}

CPrivateCMD2320::CPrivateCMD2320() = default;

CPrivateCMD2320::~CPrivateCMD2320() = default;

void CPrivateCMD2320::SetDriveFirmware(std::string_view version) {
    driveFirmware_.fill(0);
    // "ABCDEFGHIJ" keeps "ABCDEFGH"; the zero fill ends any shorter text.
    std::memcpy(driveFirmware_.data(), version.data(), std::min<size_t>(version.size(), 8));
}

std::string CPrivateCMD2320::DriveFirmware() const {
    // strnlen stops at 8 when all 8 characters are used.
    return std::string(driveFirmware_.data(), strnlen(driveFirmware_.data(), 8));
}

/*
 * Default behaviour of the vendor-command base for controllers without these operations: firmware
 * update, recovery and loader download do nothing and answer 0. The status text is whatever a
 * derived family stored.
 */
#include "private_cmd.h"

namespace sealcore {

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

}  // namespace sealcore

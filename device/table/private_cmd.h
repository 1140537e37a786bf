// The base of the drive table's vendor-command objects, CPrivateCmd: the shape
// this library's bridge object (bridge/private_cmd_2320.h) and the older
// multi-controller library's families share.
#pragma once

#include <cstdint>
#include <string>

#include "device/include/InterfaceClass.h"
#include "device/transport/drive_commands.h"

namespace sealcore {

// A word of the recovery and loader slots: wide enough for the pointers
// they carry (the words were 32 bits where pointers were).
using SlotWord = intptr_t;

class CPrivateCmd {
  public:
    virtual ~CPrivateCmd();

    // 0 = done; the base does nothing.
    virtual uint8_t updateFirmware(DriveHandle drive, std::wstring packagePath,
                                   std::string currentFirmware, ProgressCallback progress,
                                   int physicalNumber);
    // The controller-level recovery and loader download; what each word
    // carries is the family's. 1 done; the base, a controller without the
    // operation, answers 0 and does nothing.
    virtual int recoverData(SlotWord, SlotWord, SlotWord, SlotWord, SlotWord, SlotWord);
    virtual void stopRecovery();
    virtual int downloadLoader(SlotWord, SlotWord, SlotWord, SlotWord);
    virtual int isRecovering();
    virtual std::wstring getStatusText();

  protected:
    std::wstring statusText_;
};

}  // namespace sealcore

// The unlock of a protected drive with a password, and the wrong-password
// count kept per drive (by serial number) so a mistyped password on one drive
// never brings another drive nearer its limit. The password and its digest go
// to the drive only and are wiped after use.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device/bridge/refusal_count.h"
#include "device/table/device_table.h"
#include "device/transport/device_sleep.h"
#include "platform/status.h"

namespace sealcore {

// The fifth and every later consecutive failure of a drive answers 100103.
inline constexpr int kWrongPasswordLimit = 5;

// Each drive's RefusalCount. A drive's count is asked and changed under a
// lock of its own: deciding an undecided unlock asks the drive's plug-in.
class WrongPasswordCounts {
  public:
    // Counts one more failure of the drive and answers its new count.
    int addFailure(const std::string& serialNumber);
    // An unlock of the drive worked: its count starts again.
    void reset(const std::string& serialNumber);
    // An unlock the drive took and told nothing of, on the plug-in samePlug
    // watches: counted or forgotten by the drive's next status.
    void statusLost(const std::string& serialNumber, RefusalCount::SamePlug samePlug);
    // A status read of the drive (the drive list, the drive's status):
    // found open, the drive's own count has started again (an unlock whose
    // status reads were lost, the password tool's), and so does this one;
    // found locked, the undecided unlocks of the same plug-in were refusals.
    void statusRead(const std::string& serialNumber, const DriveStatus& status);
    int count(const std::string& serialNumber) const;

  private:
    struct Drive {
        std::mutex mutex;
        RefusalCount count;
    };
    std::shared_ptr<Drive> drive(const std::string& serialNumber) const;

    mutable std::mutex mutex_;  // guards the map, never held while a drive is asked
    mutable std::map<std::string, std::shared_ptr<Drive>> drives_;
};

class UnlockOperation {
  public:
    explicit UnlockOperation(WrongPasswordCounts& counts, platform::Sleeper sleep = DeviceSleep)
        : counts_(counts), sleep_(std::move(sleep)) {}

    // Unlocks the drive through a session of its own, bound to it, then lets
    // the system see the readable volume and labels it with the drive's name.
    // The password is wiped whatever the outcome. Unlocked: where the drive's
    // volume is mounted now (may be empty). A password the drive refused is
    // counted: 200133, or 100103 from the limit on. A drive that did not
    // answer is not: 200106 it could not be opened (gone), 200135 it gave no
    // status after the command (a sense, the transport, pulled meanwhile);
    // a command it took and gave no status after is left undecided.
    platform::Result<std::string> Run(const DeviceEntry& drive, std::string& password);

  private:
    WrongPasswordCounts& counts_;
    platform::Sleeper sleep_;
};

}  // namespace sealcore

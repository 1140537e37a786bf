// Device watch: arrival and removal of disks and volumes, for a Qt event loop
// (watch fd(), then takeEvents()) or a callback on a thread of its own.
// Backend: simulated drives when DRIVESIM_ROOT is set, else Linux.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bytes/export.h"
#include "platform/status.h"

namespace platform {

enum class DeviceEventKind : uint8_t {
    DiskAdded,
    DiskRemoved,
    VolumeAdded,    // a volume became usable (mounted)
    VolumeRemoved,  // a volume went away (unmounted or its disk left)
};

struct DeviceEvent {
    DeviceEventKind kind = DeviceEventKind::DiskAdded;
    std::string device;                // node or simulated name ("/dev/sdb", "/dev/sdb1")
    std::filesystem::path mountPoint;  // volumes: where it is or was mounted; empty otherwise
};

class DeviceWatch {
  public:
    virtual ~DeviceWatch() = default;
    // Readable (poll, QSocketNotifier) while events wait; stays valid for the
    // watch's lifetime.
    virtual int fd() const = 0;
    // The events that arrived since the last call, oldest first. Never blocks.
    virtual std::vector<DeviceEvent> takeEvents() = 0;
};

// A watch for this process's environment ($DRIVESIM_ROOT or Linux).
OUR_PLATFORM_API Result<std::unique_ptr<DeviceWatch>> openDeviceWatch();

// Calls back with each event of a watch, on a thread of its own, until it is
// destroyed (which waits for a callback in progress to return).
class OUR_PLATFORM_API DeviceWatchThread {
  public:
    using Callback = std::function<void(const DeviceEvent&)>;
    DeviceWatchThread(std::unique_ptr<DeviceWatch> watch, Callback callback);
    ~DeviceWatchThread();
    DeviceWatchThread(const DeviceWatchThread&) = delete;
    DeviceWatchThread& operator=(const DeviceWatchThread&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform

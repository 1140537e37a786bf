// The bridge session of one physical drive: its share of the per-drive session
// value (named lock + shared block) and the secure command channel.
#pragma once

#include <memory>
#include <string>

class DriveSession {
public:
    DriveSession();
    ~DriveSession();
    DriveSession(const DriveSession&) = delete;
    DriveSession& operator=(const DriveSession&) = delete;

    // Binds the session to drive physicalNumber and refreshes the shared value.
    bool Open(int physicalNumber);
    int LastError() const;

    // Mount root ("/media/x/", ending with '/') of the drive's first volume
    // that is not a CD-ROM; empty when none.
    static std::string FindVolumeRoot(int physicalNumber);

private:
    struct State;
    std::unique_ptr<State> state_;
};

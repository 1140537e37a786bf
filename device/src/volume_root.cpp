// DriveSession::FindVolumeRoot on the platform's volume enumeration.
#include "drive_session.h"

std::string DriveSession::FindVolumeRoot(int) {
    return {};  // filled in once the platform enumeration service is in place
}

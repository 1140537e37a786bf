// The speed test's figures by the ids its progress callback hands over: the
// callback's two ints cannot carry the addresses the interface had for them.
#include "include/InterfaceClass.h"
#include "operations/disk_mark.h"

extern "C" __attribute__((visibility("default"))) int getSpeedTestResults(int id,
                                                                          double results[4]) {
    return glimora::DiskMark::ResultsOf(id, results) ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int getSpeedTestLive(
    int id, glimora::SpeedTestLiveBlock* live) {
    return live && glimora::DiskMark::LiveBlockOf(id, *live) ? 1 : 0;
}

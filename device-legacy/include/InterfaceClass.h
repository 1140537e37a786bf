// The older 13-operation device interface that libGlimora.so hands out through
// getInstance. Callers reach it through the vtable, so the slot order below is
// the contract and must not change. Texts are UTF-8 byte strings; results are
// styled JSON unless a comment says otherwise.
#pragma once

#include "interface_class.h"

// A new, independent device object at every call; the caller owns it.
extern "C" __attribute__((visibility("default"))) glimora::InterfaceClass* getInstance();

// The figures of a speed test, by the id its progress callback hands over
// (performanceTest): the four best results in MB/s (sequential read,
// sequential write, random 4 KiB read, random 4 KiB write; -1 for one whose
// runs all failed: not measured) and the live block. 1 with the figures while
// the test stays (until the next performanceTest or the end of the device
// object); 0 for any other id.
extern "C" __attribute__((visibility("default"))) int getSpeedTestResults(int id,
                                                                          double results[4]);
extern "C" __attribute__((visibility("default"))) int getSpeedTestLive(
    int id, glimora::SpeedTestLiveBlock* live);

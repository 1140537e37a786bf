// One backup item as the device library runs it, as a program of its own: the
// count pass, then the copy pass with progress, from SOURCE into TARGET (an
// existing folder), through libMirrorwell.so. mirrorwell_bench times it
// beside rsync and cp, process against process. Prints what the count pass
// found; exit code 0 when the copy went through.
//
//   mirrorwell_backup SOURCE TARGET
#include <cstdio>
#include <filesystem>
#include <vector>

#include "dirsync/mirrorwell.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: mirrorwell_backup SOURCE TARGET\n");
        return 2;
    }
    const std::filesystem::path source = argv[1], target = argv[2];
    set_backupfile_status(0);
    int items = 0;
    uint64_t bytes = 0;
    int result = syncDirectories(1, &source, &target, true, &items, &bytes, {});
    const int counted = items;
    long reports = 0;
    if (result == 0) {
        result = syncDirectories(1, &source, &target, false, &items, &bytes,
                                 [&reports](int, int, int, int) { ++reports; });
    }
    std::vector<SyncSkippedEntry> skipped;
    const int passedOver = syncSkippedEntries(&skipped);
    printf("counted %d items, %llu bytes; %ld progress reports; %d passed over; result %d\n",
           counted, static_cast<unsigned long long>(bytes), reports, passedOver, result);
    return result == 0 ? 0 : 1;
}

// The update run's extraction as a program of its own: the archive's entries
// listed (for the space check) and every entry unpacked into FOLDER by the
// updater's archive reader. update_extract_bench times and weighs it as a
// whole process beside unzip.
//
//   update_extract ARCHIVE FOLDER
#include <cerrno>
#include <cstdio>

#include "updater/src/unzipper.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: update_extract ARCHIVE FOLDER\n");
        return 2;
    }
    auto archive = updater::Unzipper::open(argv[1]);
    platform::Status done = archive.status;
    if (done) {
        const auto entries = archive.value->entries();
        done = !entries                ? entries.status
               : entries.value.empty() ? platform::Status::failure(EINVAL, "no entries")
                                       : archive.value->extract(argv[2]);
        archive.value->close();
    }
    if (!done) {
        fprintf(stderr, "cannot extract %s: %s\n", argv[1], done.message.c_str());
        return 1;
    }
    return 0;
}

// The update run's extraction as a program of its own: the archive's entries
// listed (for the space check) and every entry unpacked into FOLDER by the
// updater's archive reader. update_extract_bench times and weighs it as a
// whole process beside unzip.
//
//   update_extract ARCHIVE FOLDER
#include <cstdio>
#include <exception>

#include "unzipper.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: update_extract ARCHIVE FOLDER\n");
        return 2;
    }
    try {
        updater::Unzipper archive(argv[1]);
        if (archive.entries().empty() || !archive.extract(argv[2])) {
            fprintf(stderr, "cannot extract %s: %s\n", argv[1], archive.lastError().c_str());
            return 1;
        }
        archive.close();
    } catch (const std::exception& e) {
        fprintf(stderr, "cannot extract %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}

/*
 * Implements RecordFiles with POSIX calls. Open makes a private folder with mkdtemp and creates
 * each record file exclusively, then sizes it with ftruncate. Reads and writes use pread and
 * pwrite at offsets worked out by At, so no shared file position is involved. Any failure in Open
 * closes what was created and removes the folder.
 */
#include "families/recovery/record_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace glimora {

RecordFiles::~RecordFiles() {
    Close();
}

bool RecordFiles::Open(const std::string& stem, size_t files, uint64_t perFile, size_t recordBytes,
                       const std::function<std::string(size_t)>& nameOf, Failure& failure) {
    // Reopening first closes and deletes any earlier folder and its files.
    Close();
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    // Falls back to /tmp when the system's temporary folder cannot be found.
    if (ec) base = "/tmp";
    std::string pattern = (base / (stem + ".XXXXXX")).string();
    // mkdtemp replaces the XXXXXX inside pattern in place, so pattern then holds the name of the
    // created folder.
    if (!mkdtemp(pattern.data())) {
        failure = {false, pattern, errno};
        return false;
    }
    folder_ = pattern;
    perFile_ = perFile;
    recordBytes_ = recordBytes;
    for (size_t i = 0; i < files; ++i) {
        const auto path = folder_ / nameOf(i);
        // O_EXCL makes the open fail on a name that already exists instead of reusing that file.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            failure = {false, path, errno};
            Close();
            return false;
        }
        // The descriptor is stored before sizing so that Close also closes it if ftruncate fails.
        files_.push_back(fd);
        // Grows the file with zeros to perFile records; sizing is set to true in the failure to
        // tell this step apart from the open.
        if (ftruncate(fd, off_t(perFile * recordBytes)) != 0) {
            failure = {true, path, errno};
            Close();
            return false;
        }
    }
    return true;
}

void RecordFiles::Close() {
    for (int fd : files_) ::close(fd);
    files_.clear();
    if (!folder_.empty()) {
        std::error_code ec;
        // Errors while removing the folder are ignored.
        std::filesystem::remove_all(folder_, ec);
        folder_.clear();
    }
}

bool RecordFiles::At(uint64_t index, int& fd, off_t& offset) const {
    if (perFile_ == 0) return false;
    // For example, with perFile 100, index 250 is file 2, record 50, at offset 50 * recordBytes.
    const uint64_t file = index / perFile_;
    if (file >= files_.size()) return false;
    fd = files_[size_t(file)];
    offset = off_t((index % perFile_) * recordBytes_);
    return true;
}

bool RecordFiles::Read(uint64_t index, uint8_t* record) const {
    int fd;
    off_t at;
    // A short read counts as a failure.
    return At(index, fd, at) && pread(fd, record, recordBytes_, at) == ssize_t(recordBytes_);
}

bool RecordFiles::Write(uint64_t index, const uint8_t* record) {
    int fd;
    off_t at;
    return At(index, fd, at) && pwrite(fd, record, recordBytes_, at) == ssize_t(recordBytes_);
}

bool RecordFiles::ReadRun(size_t file, uint64_t first, size_t count, uint8_t* records) const {
    // The run must end inside the file: with perFile 100, first 90 and count 20 are refused.
    if (file >= files_.size() || first + count > perFile_) return false;
    const size_t bytes = count * recordBytes_;
    return pread(files_[file], records, bytes, off_t(first * recordBytes_)) == ssize_t(bytes);
}

}  // namespace glimora

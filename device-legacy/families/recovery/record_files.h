// Fixed-size records spread over files in a private folder of their own
// (mkdtemp under the temporary folder, files mode 0600), the work files of
// the data recoveries; Close (and the destructor) removes files and folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace glimora {

class RecordFiles {
  public:
    // Which step failed, on which path, with the system's error code.
    struct Failure {
        bool sizing = false;  // the file opened but could not take its size
        std::filesystem::path path;
        int code = 0;
    };

    RecordFiles() = default;
    ~RecordFiles();
    RecordFiles(const RecordFiles&) = delete;
    RecordFiles& operator=(const RecordFiles&) = delete;

    // A fresh folder "<stem>.XXXXXX" with files named by nameOf, each with
    // room for perFile zero-filled records.
    bool Open(const std::string& stem, size_t files, uint64_t perFile, size_t recordBytes,
              const std::function<std::string(size_t)>& nameOf, Failure& failure);
    void Close();

    // Record index counts over the files in order; false beyond them.
    bool Read(uint64_t index, uint8_t* record) const;
    bool Write(uint64_t index, const uint8_t* record);
    // count records of one file from its record first.
    bool ReadRun(size_t file, uint64_t first, size_t count, uint8_t* records) const;

    size_t Files() const { return files_.size(); }
    uint64_t PerFile() const { return perFile_; }
    const std::filesystem::path& Folder() const { return folder_; }

  private:
    bool At(uint64_t index, int& fd, off_t& offset) const;
    std::filesystem::path folder_;
    std::vector<int> files_;
    uint64_t perFile_ = 0;
    size_t recordBytes_ = 0;
};

}  // namespace glimora

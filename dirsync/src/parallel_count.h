// The count pass over a whole tree at once. It adds up what is missing or
// older in the target, which needs no order: every thread of the pool (and
// the caller's) takes a folder, reads it and counts it, and leaves its
// subfolders to be taken. A subfolder waits beside its parent's open
// folders, last in first out, so few are held open. Anything but success is
// left to the walk, which counts again and fails where it meets the failure
// first; a stop ends the count where it stands, as the walk's would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "entry_facts.h"
#include "source_listings.h"
#include "sync_state.h"

namespace dirsync {

class ParallelCount {
  public:
    ParallelCount(const std::atomic<char>& stop, CallWorkers& pool, SourceListings& listings,
                  const TargetRules& rules)
        : stop_(stop), pool_(pool), listings_(listings), rules_(rules) {}
    ParallelCount(const ParallelCount&) = delete;
    ParallelCount& operator=(const ParallelCount&) = delete;

    // Counts the tree of src (source) against dst (null when there is none)
    // into items and bytes; false, with nothing counted and nothing kept,
    // when the walk is to count it.
    bool run(const FolderPtr& src, const FolderPtr& dst, const std::filesystem::path& source,
             int& items, uint64_t& bytes);

  private:
    struct Task {
        FolderPtr parent;        // the source folder it is in; null for the top
        FolderPtr parentTarget;  // the target folder there; null when there is none
        std::string name;
        bool fresh = false;  // missing in the target
        std::filesystem::path here;
    };

    void takeTasks();
    bool countFolder(const Task& task, std::vector<Task>& below);

    const std::atomic<char>& stop_;
    CallWorkers& pool_;
    SourceListings& listings_;
    const TargetRules& rules_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<Task> tasks_;  // folders to be counted, the last taken first
    size_t busy_ = 0;          // folders being counted
    size_t ended_ = 0;         // threads that have stopped counting
    bool failed_ = false;
    std::atomic<int> items_{0};
    std::atomic<uint64_t> bytes_{0};
};

}  // namespace dirsync

// Subfolders read on the pool before the walk reaches them, so that small
// folders are listed and stat'ed side by side rather than one after another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "entry_facts.h"
#include "platform/file_tree.h"
#include "source_listings.h"
#include "sync_state.h"

namespace dirsync {

// One subfolder read ahead. The walk takes its listing, facts and open
// folders when it was read the way the walk would read it there; otherwise
// the walk reads the folder itself. A read with facts goes on to read its
// own subfolders while few enough are held, so the pool need not wait for
// the walk to enter a folder.
struct LookAhead {
    enum State { Queued, Running, Done, Cancelled };
    LookAhead(std::atomic<int>& count, FolderPtr src, FolderPtr dst, std::string entry,
              std::filesystem::path path)
        : held(count),
          parent(std::move(src)),
          parentTarget(std::move(dst)),
          name(std::move(entry)),
          here(std::move(path)) {
        ++held;
    }
    ~LookAhead() {
        // A read nobody takes: nobody reaches its subfolders either.
        for (auto& c : children)
            if (c) c->cancel();
        --held;
    }
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;
    void cancel() {
        int expected = Queued;
        state.compare_exchange_strong(expected, Cancelled);
    }

    std::atomic<int>& held;
    FolderPtr parent;        // until it is read
    FolderPtr parentTarget;  // until it is read; null when the target's side is not read
    const std::string name;
    std::atomic<int> state{Queued};
    std::atomic<bool> awaited{false};  // the walk sleeps until it is done
    bool withTarget = false;           // the target's side was opened and stat'ed too
    bool listed = false;
    bool hasFacts = false;
    std::filesystem::path here;  // the folder's path in the source tree
    FolderPtr folder;            // the source folder
    FolderPtr target;            // the target folder, when withTarget
    FolderNote note;             // of the source folder
    std::vector<platform::FolderEntry> entries;
    std::vector<EntryFacts> facts;
    bool targetListed = false;  // the copy pass's listing of the target is in inTarget
    std::vector<platform::FolderEntry> inTarget;
    std::vector<std::shared_ptr<LookAhead>> children;  // by entry; empty when none
};

// The reads ahead of one pass, on its pool.
class ReadAhead {
  public:
    // Subfolders read ahead per folder: bounds the listings held in memory.
    static constexpr size_t kPerFolder = 16;
    // Folders read ahead and not yet reached, past which neither the walk nor a
    // look-ahead reads more ahead: bounds the listings and descriptors held.
    static constexpr int kMostHeld = 48;

    ReadAhead(CallWorkers& pool, const SourceListings& listings, const TargetRules& rules,
              bool countOnly)
        : pool_(pool), listings_(listings), rules_(rules), countOnly_(countOnly) {}

    // A read of the subfolder name of src, and of the same in dst when
    // withTarget; started by queue().
    std::shared_ptr<LookAhead> make(const FolderPtr& src, const FolderPtr& dst, bool withTarget,
                                    const std::string& name, std::filesystem::path here);
    void queue(std::vector<std::shared_ptr<LookAhead>> reads);
    // The look-ahead when it was read the way the walk reads the subfolder
    // (with its target's side or without), else null. One that no thread
    // has started yet is read here.
    std::shared_ptr<LookAhead> take(std::shared_ptr<LookAhead> ahead, bool withTarget);
    // Look-aheads alive.
    int held() const { return held_.load(); }

  private:
    void readOne(LookAhead& a);
    void read(LookAhead& a, const platform::Folder& src, const platform::Folder* dst,
              const std::string& name);
    void readBelow(LookAhead& a);

    CallWorkers& pool_;
    const SourceListings& listings_;
    const TargetRules& rules_;
    const bool countOnly_;
    std::atomic<int> held_{0};
    std::mutex mutex_;  // for the walk's wait for a look-ahead
    std::condition_variable done_;
};

// The subfolders of the folder the walk is in, read ahead at most
// ReadAhead::kPerFolder at a time ahead of the walk; those the folder above
// read already are taken over. The reads not reached when the walk leaves
// the folder are dropped.
class SubfolderReads {
  public:
    // enabled: false when the walk reads nothing ahead; every read is null then.
    SubfolderReads(ReadAhead& reader, bool enabled) : reader_(reader), enabled_(enabled) {}
    ~SubfolderReads() {
        for (auto& a : aheads_)
            if (a) a->cancel();
    }
    SubfolderReads(const SubfolderReads&) = delete;
    SubfolderReads& operator=(const SubfolderReads&) = delete;

    // The reads the folder above started, by entry.
    void adopt(std::vector<std::shared_ptr<LookAhead>> fromAbove) {
        aheads_ = std::move(fromAbove);
    }
    // The folder's entries, once listed: one read slot each.
    void listed(size_t entries) { aheads_.resize(entries); }
    // The folder's entries and their facts, held until the walk leaves it;
    // src and dst are the folder's, compare whether dst is there to compare
    // with. Starts the first reads.
    void begin(const std::vector<platform::FolderEntry>& entries,
               const std::vector<EntryFacts>& facts, const FolderPtr& src, const FolderPtr& dst,
               bool compare, const std::filesystem::path& here);
    // The walk reaches subfolder i: the reads move on past it; its read, or null.
    std::shared_ptr<LookAhead> reach(size_t i);

  private:
    void more();

    ReadAhead& reader_;
    const bool enabled_;
    std::vector<std::shared_ptr<LookAhead>> aheads_;
    const std::vector<platform::FolderEntry>* entries_ = nullptr;
    const std::vector<EntryFacts>* facts_ = nullptr;
    FolderPtr src_;
    FolderPtr dst_;
    bool compare_ = false;
    const std::filesystem::path* here_ = nullptr;
    size_t next_ = 0;  // next entry to consider for reading ahead
    size_t out_ = 0;   // of those, read ahead and not yet reached
};

}  // namespace dirsync

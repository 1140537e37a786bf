#include "parallel_count.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "workers.h"

namespace dirsync {

using platform::EntryKind;

namespace {

// Whether the walk goes on past a failure met at an entry (passing it over,
// or finding it gone), rather than ending there.
bool goesOn(int err, platform::CopySide side, const platform::Folder* source) {
    return judge(err, side, source).what != Verdict::End;
}

}  // namespace

bool ParallelCount::run(const FolderPtr& src, const FolderPtr& dst,
                        const std::filesystem::path& source, int& items, uint64_t& bytes) {
    tasks_.push_back({src, dst, {}, false, source});
    Workers& pool = pool_.get();
    const size_t helpers = pool.size();
    pool.submit(std::vector<std::function<void()>>(helpers, [this] { takeTasks(); }));
    takeTasks();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [&] { return ended_ == helpers + 1; });
    }
    if (!failed_) {
        items += items_.load();
        bytes += bytes_.load();
        return true;
    }
    listings_.forget();
    return false;
}

void ParallelCount::takeTasks() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        idle_.wait(lock, [this] { return !tasks_.empty() || busy_ == 0 || failed_; });
        if (tasks_.empty() || failed_ || stop_.load()) break;
        Task task = std::move(tasks_.back());
        tasks_.pop_back();
        ++busy_;
        lock.unlock();
        std::vector<Task> below;
        bool ok = false;
        try {
            ok = countFolder(task, below);
        } catch (...) {
        }
        task = Task{};  // its folders close before it counts as done
        lock.lock();
        --busy_;
        if (!ok) failed_ = true;
        const bool wake = !below.empty() || busy_ == 0 || !ok;
        for (auto& t : below) tasks_.push_back(std::move(t));
        if (wake) idle_.notify_all();
    }
    ++ended_;
    tasks_.clear();
    idle_.notify_all();
}

// Counts one folder as the walk would; false on anything the walk would
// fail on.
bool ParallelCount::countFolder(const Task& task, std::vector<Task>& below) {
    FolderPtr src = task.parent;
    FolderPtr dst = task.parentTarget;
    if (!task.name.empty()) {
        src = std::make_shared<platform::Folder>();
        // One gone since the listing, or that cannot be read, is not counted.
        if (int err = task.parent->openChild(task.name, false, *src))
            return goesOn(err, platform::CopySide::Source, task.parent.get());
        dst = nullptr;
        if (task.parentTarget && !task.fresh) {
            dst = std::make_shared<platform::Folder>();
            // Not through a link; the copy pass reports what this cannot open.
            if (task.parentTarget->openChild(task.name, false, *dst) != 0) dst = nullptr;
        }
    }
    FolderNote note;
    std::vector<platform::FolderEntry> entries;
    // A folder that cannot be entered is passed over whole, as the walk does.
    if (int err = listings_.list(*src, task.here, entries, note))
        return !task.name.empty() && goesOn(err, platform::CopySide::Source, src.get());
    if (task.fresh) items_ += 1;
    std::vector<EntryFacts> facts(entries.size());
    rules_.markMisfits(entries, facts);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (stop_.load()) return true;
        rules_.gather(*src, dst.get(), entries[i], facts[i]);
    }
    listings_.keep(task.here, note, entries);
    int items = 0;
    uint64_t bytes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryFacts& f = facts[i];
        if (f.misfit != 0) continue;  // passed over by the copy pass
        if (f.err != 0) {
            const auto side = f.atSource ? platform::CopySide::Source : platform::CopySide::Target;
            if (!goesOn(f.err, side, src.get())) return false;
            continue;
        }
        if (entries[i].kind == EntryKind::Directory) {
            below.push_back({src, dst, entries[i].name, f.there.kind == EntryKind::Missing,
                             task.here / entries[i].name});
        } else if (entries[i].kind == EntryKind::RegularFile) {
            if (!rules_.needsCopy(f) || !readable(*src, entries[i].name)) continue;
            ++items;
            bytes += f.mine.size;
        }
    }
    items_ += items;
    bytes_ += bytes;
    // Its first subfolder is taken first, as the walk would.
    std::reverse(below.begin(), below.end());
    return true;
}

}  // namespace dirsync

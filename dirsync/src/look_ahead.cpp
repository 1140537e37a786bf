#include "look_ahead.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "workers.h"

namespace dirsync {

namespace {

// A look-ahead stats a folder's entries on one thread only below this size;
// larger folders are stat'ed by the whole pool when the walk gets there.
constexpr size_t kFactsBelow = 256;

}  // namespace

std::shared_ptr<LookAhead> ReadAhead::make(const FolderPtr& src, const FolderPtr& dst,
                                           bool withTarget, const std::string& name,
                                           std::filesystem::path here) {
    auto a =
        std::make_shared<LookAhead>(held_, src, withTarget ? dst : nullptr, name, std::move(here));
    a->withTarget = withTarget;
    return a;
}

void ReadAhead::queue(std::vector<std::shared_ptr<LookAhead>> reads) {
    std::vector<std::function<void()>> tasks;
    for (auto& a : reads) tasks.push_back([this, a] { readOne(*a); });
    if (!tasks.empty()) pool_.get().submit(std::move(tasks));
}

// On whichever thread takes it first: the subfolder, as the walk would read
// it on entering it. A link on the target's side is left to the walk, which
// passes it over.
void ReadAhead::readOne(LookAhead& a) {
    int expected = LookAhead::Queued;
    if (!a.state.compare_exchange_strong(expected, LookAhead::Running)) return;
    try {
        read(a, *a.parent, a.parentTarget.get(), a.name);
    } catch (...) {
        a.listed = false;  // the walk reads the folder itself
    }
    a.parent.reset();
    a.parentTarget.reset();
    a.state = LookAhead::Done;
    // Only the walk waits for a read, and only for the one it needs next.
    if (a.awaited.load()) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        done_.notify_all();
    }
}

void ReadAhead::read(LookAhead& a, const platform::Folder& src, const platform::Folder* dst,
                     const std::string& name) {
    auto child = std::make_shared<platform::Folder>();
    if (src.openChild(name, false, *child) != 0 ||
        listings_.list(*child, a.here, a.entries, a.note) != 0)
        return;
    FolderPtr target;
    if (a.withTarget) {
        target = std::make_shared<platform::Folder>();
        if (dst->openChild(name, false, *target) != 0) return;
        // No copy into this folder starts before the walk has taken this read.
        if (!countOnly_) a.targetListed = target->list(a.inTarget) == 0;
    }
    if (a.entries.size() < kFactsBelow) {
        a.facts.resize(a.entries.size());
        rules_.markMisfits(a.entries, a.facts);
        for (size_t i = 0; i < a.entries.size(); ++i)
            rules_.gather(*child, target.get(), a.entries[i], a.facts[i]);
        a.hasFacts = true;
    }
    a.folder = std::move(child);
    a.target = std::move(target);
    a.listed = true;
    if (a.hasFacts) readBelow(a);
}

// The subfolders of a read, read ahead in turn while few enough are held.
void ReadAhead::readBelow(LookAhead& a) {
    std::vector<std::shared_ptr<LookAhead>> reads;
    // Half the look-aheads at most: the rest are for the folders the walk is in.
    for (size_t j = 0; j < a.entries.size() && held_.load() < kMostHeld / 2; ++j) {
        if (a.entries[j].kind != platform::EntryKind::Directory || a.facts[j].err != 0 ||
            a.facts[j].misfit != 0)
            continue;
        if (a.children.empty()) a.children.resize(a.entries.size());
        const bool withTarget =
            a.withTarget && a.facts[j].there.kind != platform::EntryKind::Missing;
        auto c =
            make(a.folder, a.target, withTarget, a.entries[j].name, a.here / a.entries[j].name);
        reads.push_back(c);
        a.children[j] = std::move(c);
    }
    queue(std::move(reads));
}

std::shared_ptr<LookAhead> ReadAhead::take(std::shared_ptr<LookAhead> ahead, bool withTarget) {
    if (!ahead) return nullptr;
    if (ahead->withTarget != withTarget) {
        ahead->cancel();
    } else {
        readOne(*ahead);
    }
    auto settled = [&] {
        int s = ahead->state.load();
        return s == LookAhead::Done || s == LookAhead::Cancelled;
    };
    if (!settled()) {
        ahead->awaited = true;
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, settled);
    }
    if (ahead->state.load() != LookAhead::Done || !ahead->listed) return nullptr;
    return ahead;
}

void SubfolderReads::begin(const std::vector<platform::FolderEntry>& entries,
                           const std::vector<EntryFacts>& facts, const FolderPtr& src,
                           const FolderPtr& dst, bool compare, const std::filesystem::path& here) {
    entries_ = &entries;
    facts_ = &facts;
    src_ = src;
    dst_ = dst;
    compare_ = compare;
    here_ = &here;
    if (enabled_) more();
}

std::shared_ptr<LookAhead> SubfolderReads::reach(size_t i) {
    if (enabled_) {
        if (aheads_[i] && i < next_) --out_;
        next_ = std::max(next_, i + 1);
        more();
    }
    return std::move(aheads_[i]);
}

void SubfolderReads::more() {
    const std::vector<platform::FolderEntry>& entries = *entries_;
    const std::vector<EntryFacts>& facts = *facts_;
    std::vector<std::shared_ptr<LookAhead>> reads;
    // Each read ahead holds its folders open until the walk gets there.
    for (; next_ < entries.size() && out_ < ReadAhead::kPerFolder &&
           reader_.held() < ReadAhead::kMostHeld;
         ++next_) {
        const size_t j = next_;
        if (entries[j].kind != platform::EntryKind::Directory || facts[j].err != 0 ||
            facts[j].misfit != 0)
            continue;
        ++out_;
        if (aheads_[j]) continue;  // read ahead from the folder above
        const bool withTarget = compare_ && facts[j].there.kind != platform::EntryKind::Missing;
        aheads_[j] =
            reader_.make(src_, dst_, withTarget, entries[j].name, *here_ / entries[j].name);
        reads.push_back(aheads_[j]);
    }
    reader_.queue(std::move(reads));
}

}  // namespace dirsync

// The slots of a drive table and the selection of one of its drives, for both
// device libraries' entry types. Entries are shared: an operation that took
// one keeps it (and what it owns) alive while a refill replaces the table.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sealcore {

// Entry has physicalNumber and serialNumber.
template <class Entry>
class SlotTable {
  public:
    static constexpr int kSlots = 16;
    using Slots = std::array<std::shared_ptr<Entry>, kSlots>;

    // The entry of a slot; null for an empty slot or an index out of range.
    std::shared_ptr<Entry> at(int slot) const {
        if (slot < 0 || slot >= kSlots) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        return slots_[size_t(slot)];
    }
    Slots snapshot() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return slots_;
    }
    // First slot whose entry has this drive number, -1 when none.
    int findByNumber(int physicalNumber) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < kSlots; ++i) {
            const auto& e = slots_[size_t(i)];
            if (e && e->physicalNumber == physicalNumber) return i;
        }
        return -1;
    }
    int count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& e : slots_) n += e ? 1 : 0;
        return n;
    }

    // Replaces every slot at once (a refill); entries still held elsewhere live on.
    void replace(Slots slots) {
        Slots old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old.swap(slots_);
            slots_ = std::move(slots);
        }
        // old entries are released here, outside the lock
    }
    // Fills slots 0.. in order; entries beyond the 16th are dropped.
    void fill(const std::vector<std::shared_ptr<Entry>>& entries) {
        Slots slots;
        for (size_t i = 0; i < entries.size() && i < slots.size(); ++i) slots[i] = entries[i];
        replace(std::move(slots));
    }
    // Into the first empty slot; false (the entry dropped) when all are taken.
    bool append(std::shared_ptr<Entry> entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& slot : slots_) {
            if (!slot) {
                slot = std::move(entry);
                return true;
            }
        }
        return false;
    }
    void Clear() { replace(Slots{}); }

  private:
    mutable std::mutex mutex_;
    Slots slots_;
};

// Which drive of the table the operations act on. The slot index alone is not
// trusted across a refill: the drive's identity (number and serial) is kept
// with it, so a replugged set of drives never makes the index name another disk.
template <class Entry>
class SlotSelection {
  public:
    using Table = SlotTable<Entry>;

    // Walks the slots in order; for each entry with this drive number the
    // index moves to it and open(entry) is tried; the first success ends the
    // walk. Returns whether an open succeeded. When no entry matches, the
    // selection is unchanged.
    bool select(const Table& table, int physicalNumber,
                const std::function<bool(const Entry&)>& open) {
        const auto slots = table.snapshot();
        for (int i = 0; i < Table::kSlots; ++i) {
            const auto& e = slots[size_t(i)];
            if (!e || e->physicalNumber != physicalNumber) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                index_ = i;
                physicalNumber_ = e->physicalNumber;
                serialNumber_ = e->serialNumber;
            }
            if (open(*e)) return true;
        }
        return false;
    }

    // After a refill: follow the selected drive to its new slot, or drop the
    // selection when it is gone.
    void repoint(const Table& table) {
        const auto slots = table.snapshot();
        std::lock_guard<std::mutex> lock(mutex_);
        if (index_ < 0) return;
        for (int i = 0; i < Table::kSlots; ++i) {
            const auto& e = slots[size_t(i)];
            if (e && e->physicalNumber == physicalNumber_ && e->serialNumber == serialNumber_) {
                index_ = i;
                return;
            }
        }
        clearLocked();
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        clearLocked();
    }

    // The selected entry, or null when none is selected, its slot is empty, or
    // the slot no longer holds the selected drive.
    std::shared_ptr<Entry> entry(const Table& table) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto e = table.at(index_);
        if (!e || e->physicalNumber != physicalNumber_ || e->serialNumber != serialNumber_) {
            return nullptr;
        }
        return e;
    }
    int index() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return index_;
    }

  private:
    void clearLocked() {
        index_ = -1;
        physicalNumber_ = -1;
        serialNumber_.clear();
    }

    mutable std::mutex mutex_;
    int index_ = -1;
    int physicalNumber_ = -1;
    std::string serialNumber_;
};

}  // namespace sealcore

/*
 * Keeps the refusal count with additions that stop at the int maximum, and settles the undecided
 * unlocks whenever a refusal or a status arrives.
 */
#include "refusal_count.h"

#include <limits>

namespace sealcore {

namespace {

// Saturates instead of overflowing: a count one below the int maximum plus 5 gives the maximum.
int Plus(int count, int more) {
    const int room = std::numeric_limits<int>::max() - count;
    return more > room ? std::numeric_limits<int>::max() : count + more;
}

}  // namespace

int RefusalCount::Refused() {
    // Settles as locked first, so undecided unlocks of the same plug-in count before this refusal:
    // a count of 2 with one undecided becomes 3, then 4.
    Settle(true);
    count_ = Plus(count_, 1);
    return count_;
}

void RefusalCount::Undecided(SamePlug samePlug) {
    // Those of a plug-in that has ended can no longer be decided.
    if (undecided_ > 0 && !(samePlug_ && samePlug_())) {
        count_ = 0;
        undecided_ = 0;
    }
    undecided_ = Plus(undecided_, 1);
    samePlug_ = std::move(samePlug);
}

void RefusalCount::StatusRead(bool locked) {
    Settle(locked);
    if (!locked) count_ = 0;
}

void RefusalCount::Settle(bool locked) {
    if (undecided_ == 0) return;
    // With no watcher, or a plug-in that has ended, the count drops to 0; an open status leaves it
    // here and StatusRead zeroes it.
    if (!(samePlug_ && samePlug_())) {
        count_ = 0;
    } else if (locked) {
        count_ = Plus(count_, undecided_);
    }
    undecided_ = 0;
    samePlug_ = nullptr;
}

}  // namespace sealcore

// The wrong passwords a drive has counted since it last opened, as far as a
// program has seen its answers: the count that picks the hint towards the
// format that erases the drive. An unlock the drive took and then told
// nothing of (no status, also when asked again, or the drive pulled at the
// read) may have been refused or may have opened the drive: it is neither
// counted nor forgotten until a status of the same plug-in decides, locked
// counting it, open starting the count again. A re-plug before that leaves
// it undecided for good: a drive it opened locks at the re-plug with its own
// count at 0, so this count starts again too.
//
// A plain value: its owner guards it.
#pragma once

#include <functional>

namespace sealcore {

class RefusalCount {
  public:
    // Whether the plug-in an unlock went to still lasts; asked only while an
    // unlock of it is undecided.
    using SamePlug = std::function<bool()>;

    // The drive refused a password; the undecided unlocks of the same
    // plug-in count before it. Answers the count.
    int Refused();
    // An unlock the drive took and told nothing of, on the plug-in samePlug
    // watches.
    void Undecided(SamePlug samePlug);
    // A status of the drive, read now: open starts the count again.
    void StatusRead(bool locked);

    // The refusals counted; undecided unlocks are not among them.
    int Count() const { return count_; }
    int UndecidedCount() const { return undecided_; }

  private:
    // What a status of the drive says of the undecided unlocks.
    void Settle(bool locked);

    int count_ = 0;
    int undecided_ = 0;
    SamePlug samePlug_;
};

}  // namespace sealcore

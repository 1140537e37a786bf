// The unlock's wrong-password count, kept per drive (by serial number) so a
// mistyped password on one drive never brings another drive nearer its limit.
#pragma once

#include <map>
#include <mutex>
#include <string>

// The fifth and every later consecutive failure of a drive answers 100103.
inline constexpr int kWrongPasswordLimit = 5;

class WrongPasswordCounts {
  public:
    // Counts one more failure of the drive and answers its new count.
    int addFailure(const std::string& serialNumber);
    // An unlock of the drive worked: its count starts again.
    void reset(const std::string& serialNumber);
    int count(const std::string& serialNumber) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
};

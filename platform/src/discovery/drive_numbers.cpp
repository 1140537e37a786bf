/*
 * Maps kernel disk names to drive numbers in separate ranges, and maps numbers back to names.
 * Lettered names (sd, vd, xvd) use bijective base 26 capped at 1000 per prefix. NVMe names combine
 * the controller and namespace, 32 of each. mmcblk adds its decimal number to its base.
 */
#include "drive_numbers.h"

#include <cctype>

namespace platform::drive_numbers {
namespace {

constexpr int kVirtioBase = 1000;
constexpr int kXenBase = 2000;
constexpr int kNvmeBase = 3000;
constexpr int kNvmeSpan = 32;  // namespaces per controller, and controllers
constexpr int kMmcBase = 5000;
constexpr int kRange = 1000;

// The kernel's disk letters: a..z, aa..zz, aaa.. (bijective base 26).
std::optional<int> lettersIndex(const std::string& s) {
    // "a" gives 0, "z" gives 25 and "aa" gives 26. Three letters go far past kRange, and lettered
    // rejects those; "all" gives 999, the highest accepted.
    if (s.empty() || s.size() > 3) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < 'a' || c > 'z') return std::nullopt;
        v = v * 26 + (c - 'a' + 1);
    }
    return v - 1;
}

std::string lettersOf(int index) {
    std::string s;
    do {
        s.insert(s.begin(), char('a' + index % 26));
        // This is the inverse of lettersIndex: 999 gives 'l', then 37 gives 'l', then 0 gives 'a',
        // which spells "all".
        index = index / 26 - 1;
    } while (index >= 0);
    return s;
}

std::optional<int> decimal(const std::string& s) {
    if (s.empty() || s.size() > 4) return std::nullopt;
    // Leading zeros are rejected so that each number has exactly one spelling; "nvme01n1" maps to
    // nothing.
    if (s.size() > 1 && s[0] == '0') return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool startsWith(const std::string& s, const char* p) {
    return s.rfind(p, 0) == 0;
}

std::optional<int> lettered(const std::string& name, size_t prefix, int base) {
    auto i = lettersIndex(name.substr(prefix));
    if (!i || *i >= kRange) return std::nullopt;
    return base + *i;
}

}  // namespace

std::optional<int> fromKernelName(const std::string& name) {
    if (startsWith(name, "sd")) return lettered(name, 2, 0);
    if (startsWith(name, "vd")) return lettered(name, 2, kVirtioBase);
    if (startsWith(name, "xvd")) return lettered(name, 3, kXenBase);
    if (startsWith(name, "nvme")) {
        // Finds the first 'n' after "nvme". In "nvme0n1p1" the namespace text is "1p1", which
        // decimal rejects, so partitions get no number.
        auto n = name.find('n', 4);
        if (n == std::string::npos) return std::nullopt;
        auto c = decimal(name.substr(4, n - 4));
        auto ns = decimal(name.substr(n + 1));
        if (!c || !ns || *c >= kNvmeSpan || *ns < 1 || *ns > kNvmeSpan) return std::nullopt;
        // For example, nvme1n2 gives 3000 + 32 + 1 = 3033. toKernelName turns 3033 back into
        // nvme1n2.
        return kNvmeBase + kNvmeSpan * *c + *ns - 1;
    }
    if (startsWith(name, "mmcblk")) {
        auto n = decimal(name.substr(6));
        if (!n || *n >= kRange) return std::nullopt;
        return kMmcBase + *n;
    }
    return std::nullopt;
}

std::optional<std::string> toKernelName(int number) {
    if (number < 0) return std::nullopt;
    if (number < kRange) return "sd" + lettersOf(number);
    // Numbers below kRange were handled just above, so this branch covers 1000 to 1999.
    if (number < kVirtioBase + kRange) return "vd" + lettersOf(number - kVirtioBase);
    if (number >= kXenBase && number < kXenBase + kRange)
        return "xvd" + lettersOf(number - kXenBase);
    // The NVMe range is 3000 to 4023, for 32 controllers with 32 namespaces each.
    if (number >= kNvmeBase && number < kNvmeBase + kNvmeSpan * kNvmeSpan) {
        int n = number - kNvmeBase;
        return "nvme" + std::to_string(n / kNvmeSpan) + "n" + std::to_string(n % kNvmeSpan + 1);
    }
    if (number >= kMmcBase && number < kMmcBase + kRange)
        return "mmcblk" + std::to_string(number - kMmcBase);
    return std::nullopt;
}

}  // namespace platform::drive_numbers

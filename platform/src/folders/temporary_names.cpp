/*
 * Gives a copy a hidden, unique temporary name beside its target, creates the file under it, and
 * recognises such names later as leftovers. temporaryNameFor builds the name from a random tag,
 * makeTemporary retries it until an exclusive create succeeds, and isTemporaryName checks the same
 * tail layout.
 */
#include "folders/temporary_names.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>

namespace platform {
namespace {

constexpr size_t kTagDigits = 12;  // 48 random bits
// Every temporary name ends so, whatever the file: a leftover is known as ours
// without its source.
constexpr std::string_view kMarker = ".mirror.";
constexpr std::string_view kSuffix = ".part";

bool isTag(std::string_view s) {
    return s.size() == kTagDigits &&
           s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string temporaryNameFor(const std::string& name) {
    // One generator per thread, seeded once, so threads draw tags without a lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char tag[16];
    // Shifting out 16 bits leaves 48, which fill exactly the 12 zero-padded hex digits that isTag
    // expects.
    snprintf(tag, sizeof tag, "%012llx", static_cast<unsigned long long>(rng() >> 16));
    const std::string tail = std::string(kMarker) + tag + std::string(kSuffix);
    const std::string temp = "." + name + tail;
    // Past NAME_MAX the target's name is dropped and the tail alone is used, a form
    // isTemporaryName also accepts.
    return temp.size() > NAME_MAX ? tail : temp;
}

int makeTemporary(const Folder& to, const std::string& targetName, std::string& tempName,
                  int& err) {
    int out = -1;
    int refused = 0;
    // Only EEXIST tries a fresh tag; a refused name or any other open error stops at once.
    for (int attempt = 0; attempt < 8 && out < 0; ++attempt) {
        tempName = temporaryNameFor(targetName);
        if ((refused = to.nameRefused(tempName)) != 0) break;
        out = ::openat(to.fd(), tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        err = refused != 0 ? refused : errno;
        tempName.clear();
    }
    return out;
}

bool isTemporaryName(std::string_view candidate) {
    const size_t tail = kMarker.size() + kTagDigits + kSuffix.size();
    if (candidate.size() < tail) return false;
    const std::string_view end = candidate.substr(candidate.size() - tail);
    if (end.substr(0, kMarker.size()) != kMarker || end.substr(tail - kSuffix.size()) != kSuffix ||
        !isTag(end.substr(kMarker.size(), kTagDigits))) {
        return false;
    }
    // The long form alone, or a hidden file's name before it.
    const size_t before = candidate.size() - tail;
    // The 25-character tail is 8 + 12 + 5; ".a" before it gives before = 2, the shortest hidden
    // prefix.
    return before == 0 || (before >= 2 && candidate[0] == '.');
}

}  // namespace platform

// The utility functions' MD5 texts on the byte library's digest.
#include "utility/md5.h"

#include "bytes/hex.h"
#include "bytes/md5.h"

namespace utility {
namespace {

std::string hexOf(const bytes::Md5::Value& digest) {
    return bytes::hexOf(digest.data(), digest.size());
}

}  // namespace

std::string md5OfString(const std::string& text) {
    return hexOf(bytes::md5Of(text.data(), text.size()));
}

// Hashes each read, including a short last one, until the stream ends or fails.
std::string md5OfStream(std::istream& in) {
    bytes::Md5 md5;
    char chunk[16384];
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = in.gcount();
        if (got > 0) md5.update(chunk, static_cast<size_t>(got));
    }
    // Leaves only eofbit set, so the caller sees the stream at its end rather than failed.
    in.clear(std::ios::eofbit);
    return hexOf(md5.digest());
}

}  // namespace utility

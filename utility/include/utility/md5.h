// MD5 (RFC 1321) digests as 32 lower-case hex digits.
#pragma once

#include <istream>
#include <string>

#include "utility/export.h"

namespace utility {

OUR_UTILITY_API std::string md5OfString(const std::string& text);

// Digests the stream from its current position to its end (not rewound);
// afterwards the stream is at end-of-file with its failure flags cleared.
OUR_UTILITY_API std::string md5OfStream(std::istream& in);

}  // namespace utility

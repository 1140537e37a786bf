// Marks what the utility library (libOurUtility.so) exports: it is built with
// hidden visibility, and only what its headers mark is seen from other modules.
#pragma once

#define OUR_UTILITY_API __attribute__((visibility("default")))

// Marks what the platform library (the byte functions and the platform layer,
// libOurPlatform.so) exports: it is built with hidden visibility, and only
// what its headers mark is seen from other modules.
#pragma once

#define OUR_PLATFORM_API __attribute__((visibility("default")))

// Pieces of module state that one part of the library hands another.
#pragma once

namespace utility::internal {

// Creates the global cipher unless it exists (library start-up).
void ensureGlobalAes();

}  // namespace utility::internal

#include <string>

namespace utility::internal {

// Where the log writer puts "log": the root set by start-up or setLogRoot;
// before start-up, the program's folder.
std::string logRoot();

// A program's name from its file name: a three-letter extension is dropped.
std::string programNameOf(const std::string& file);

}  // namespace utility::internal

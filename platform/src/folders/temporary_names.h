// The hidden names a copy is made under beside its target, until it is
// renamed into place; isTemporaryName (file_tree.h) knows them.
#pragma once

#include <string>

#include "platform/file_tree.h"

namespace platform {

// rsync's pattern: a hidden name beside the target, unique per attempt.
std::string temporaryNameFor(const std::string& name);

// Makes a new temporary file for targetName in to; its descriptor, or -1
// with err set (and tempName empty).
int makeTemporary(const Folder& to, const std::string& targetName, std::string& tempName, int& err);

}  // namespace platform

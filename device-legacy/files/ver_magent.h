// The version description file "verMagent.def" beside the program: which
// firmware revisions the families know.
#pragma once

#include <string>

namespace glimora {

// The value of key in section (at most 259 characters); with an empty
// section, the value of the first line "key=value" in any section, in file
// order, whose key equals the key exactly. Empty when the file, the key or
// the line is missing.
std::wstring VerMagentLookup(const std::wstring& section, const std::wstring& key);

}  // namespace glimora

// Display names of the two drive editions in the page's drive list, by
// language id; English for a language without names of its own.
#pragma once

#include <string>

namespace editionnames {

// The name for a firmware version text, empty when it names neither edition.
std::string forFirmware(const std::string& fwVersion, int languageId);

}  // namespace editionnames

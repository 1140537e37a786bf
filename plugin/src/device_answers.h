// Reading JSON texts: the device library's answers (result codes, the lock
// state of a drive in a drive list) and the lists the page sends.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Json {
class Value;
}

// Parses JSON text (UTF-8); false for text that does not parse, also for text
// nested deeper than the reader takes.
bool parseJson(const std::string& text, Json::Value& root);

// A member's text; empty when the value is no object or the member no text.
std::string jsonText(const Json::Value& object, const char* key);
// A member's integer; nullopt when the value is no object or the member no int.
std::optional<int> jsonInt(const Json::Value& object, const char* key);

// "ErrorCode" of a top-level object; 0 for anything else (no JSON, no object,
// no member, not a number).
int errorCodeOf(const std::string& result);

// The same, but nullopt unless the answer is an object with an integer
// "ErrorCode": what a lengthy operation answered counts only then.
std::optional<int> strictErrorCodeOf(const std::string& result);

// Whether the drive with this physical number counts as locked in a drive-list
// answer: every doubt (no number, no list, no entry, an entry that cannot be
// read) counts as locked; only an entry whose "IsLock" is not 1 is unlocked.
bool driveListShowsLocked(const std::string& driveList, int physicalNumber);

// The volume roots ("letter") of the drive with this physical number in a
// drive-list answer, in order; none for anything that cannot be read.
std::vector<std::string> driveListVolumes(const std::string& driveList, int physicalNumber);

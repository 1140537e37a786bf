// Reading the device library's JSON answers: result codes and the lock state
// of a drive in a drive list.
#pragma once

#include <optional>
#include <string>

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

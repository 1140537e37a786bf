// Reading JSON texts: the device library's answers (result codes, the lock
// state of a drive in a drive list) and the lists the page sends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace Json {
class Value;
}

// Parses JSON text (UTF-8); fails (EINVAL) for text that does not parse, also
// for text nested deeper than the reader takes, which makes the reader throw.
platform::Result<Json::Value> parsedJson(const std::string& text);

// What a call into the device library answers. Nothing it does throws across
// its interface by design, but what it allocates on the way still may: that
// is a failure (EIO) with the exception's text, or "unknown exception".
platform::Result<std::string> deviceAnswer(const std::function<std::string()>& call);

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

/*
 * Reads JSON texts with jsoncpp for the plugin. parsedJson turns text into a Result, and the other
 * readers build on it or check types first, so malformed input fails or gives a default instead of
 * throwing out of them. deviceAnswer wraps a device-library call so that any exception becomes an
 * EIO failure. The drive-list readers scan an array for the entries whose "PhysicalNumber"
 * matches.
 */
#include "answers/device_answers.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdio>
#include <exception>
#include <memory>

platform::Result<Json::Value> parsedJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::string errors;
    // newCharReader hands back a heap reader that the caller must delete; the unique_ptr deletes
    // it on every return path.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    try {
        // A false return carries jsoncpp's error text in errors; an exception, as for nesting too
        // deep, becomes the same EINVAL failure.
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
            return platform::Result<Json::Value>::failure(EINVAL, errors);
    } catch (const std::exception& e) {
        return platform::Result<Json::Value>::failure(EINVAL, e.what());
    }
    return platform::Result<Json::Value>::of(std::move(root));
}

platform::Result<std::string> deviceAnswer(const std::function<std::string()>& call) {
    try {
        return platform::Result<std::string>::of(call());
    } catch (const std::exception& e) {
        return platform::Result<std::string>::failure(EIO, e.what());
    } catch (...) {
        return platform::Result<std::string>::failure(EIO, "unknown exception");
    }
}

namespace {

// A member read as jsoncpp's asInt() reads it; what it throws on (a value
// that is no object, a member that is text or a number beyond int) is a
// failure here.
platform::Result<int> convertedInt(const Json::Value& object, const char* key) {
    try {
        // A missing member is jsoncpp's null, which asInt reads as 0, so an entry without the key
        // reads 0 instead of failing.
        return platform::Result<int>::of(object[key].asInt());
    } catch (const std::exception& e) {
        return platform::Result<int>::failure(EINVAL, e.what());
    }
}

}  // namespace

std::string jsonText(const Json::Value& object, const char* key) {
    // Checked first because indexing a const value that is neither an object nor null throws in
    // jsoncpp.
    if (!object.isObject()) return {};
    const Json::Value& value = object[key];
    return value.isString() ? value.asString() : std::string();
}

std::optional<int> jsonInt(const Json::Value& object, const char* key) {
    if (!object.isObject()) return std::nullopt;
    const Json::Value& value = object[key];
    if (!value.isInt()) return std::nullopt;
    return value.asInt();
}

int errorCodeOf(const std::string& result) {
    const platform::Result<Json::Value> parsed = parsedJson(result);
    const Json::Value& root = parsed.value;
    if (!parsed || !root.isObject()) return 0;
    const Json::Value& code = root["ErrorCode"];
    if (!code.isNumeric()) return 0;
    // A number beyond int range gives 0, as does an answer without a code, so 0 cannot tell
    // success from no code; strictErrorCodeOf keeps these apart.
    return code.isConvertibleTo(Json::intValue) ? code.asInt() : 0;
}

std::optional<int> strictErrorCodeOf(const std::string& result) {
    const platform::Result<Json::Value> parsed = parsedJson(result);
    const Json::Value& root = parsed.value;
    if (!parsed || !root.isObject()) return std::nullopt;
    const Json::Value& code = root["ErrorCode"];
    if (!code.isIntegral() || !code.isConvertibleTo(Json::intValue)) return std::nullopt;
    return code.asInt();
}

bool driveListShowsLocked(const std::string& driveList, int physicalNumber) {
    // Example: for physical number 2 and [{"PhysicalNumber":2,"IsLock":0}], the entry matches and
    // 0 is not 1, so the answer is false; an empty text, -1, or an answer that is no array stays
    // true.
    if (physicalNumber == -1 || driveList.empty()) return true;
    const platform::Result<Json::Value> parsed = parsedJson(driveList);
    if (!parsed || !parsed.value.isArray()) return true;
    for (const Json::Value& drive : parsed.value) {
        const platform::Result<int> number = convertedInt(drive, "PhysicalNumber");
        if (!number) return true;
        if (number.value != physicalNumber) continue;
        const platform::Result<int> lock = convertedInt(drive, "IsLock");
        if (!lock) return true;
        // The first matching entry that is not locked answers false; a locked match is printed and
        // the scan goes on, so the answer is true unless some matching entry reads unlocked.
        if (lock.value != 1) return false;
        std::printf("Device Lock Status: %d\n", lock.value);
    }
    return true;
}

std::vector<std::string> driveListVolumes(const std::string& driveList, int physicalNumber) {
    std::vector<std::string> roots;
    if (physicalNumber == -1) return roots;
    const platform::Result<Json::Value> parsed = parsedJson(driveList);
    if (!parsed || !parsed.value.isArray()) return roots;
    for (const Json::Value& drive : parsed.value) {
        // A missing or non-int number is nullopt, which never equals physicalNumber, so such
        // entries are skipped instead of ending the scan.
        if (jsonInt(drive, "PhysicalNumber") != physicalNumber) continue;
        const Json::Value& volumes =
            drive.isObject() ? drive["data"] : Json::Value::nullSingleton();
        if (!volumes.isArray()) continue;
        for (const Json::Value& volume : volumes) {
            const std::string letter = jsonText(volume, "letter");
            if (!letter.empty()) roots.push_back(letter);
        }
    }
    return roots;
}

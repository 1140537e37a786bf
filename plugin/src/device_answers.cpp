/*
 * Reads the JSON answers of the device library and the JSON lists the page sends, without letting
 * a bad text throw. parseJson turns the reader's exception into false, and every other function
 * here reads through it. jsonText and jsonInt give empty or nullopt for a value of the wrong
 * shape, so callers can pass array elements of any kind. errorCodeOf and strictErrorCodeOf both
 * read a top-level "ErrorCode": the first turns every doubt into 0, the second into no answer. The
 * two drive-list functions walk an array of drive objects and match entries by "PhysicalNumber".
 */
#include "device_answers.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdio>
#include <exception>
#include <memory>

bool parseJson(const std::string& text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        // The reader is given the range [data, data+size), so the whole string is parsed. Its
        // error text is collected but never used.
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception&) {
        return false;  // the reader throws past its nesting limit
    }
}

std::string jsonText(const Json::Value& object, const char* key) {
    // The object check comes first, so an array or a number gives empty text instead of reaching
    // the keyed lookup.
    if (!object.isObject()) return {};
    const Json::Value& value = object[key];
    return value.isString() ? value.asString() : std::string();
}

std::optional<int> jsonInt(const Json::Value& object, const char* key) {
    if (!object.isObject()) return std::nullopt;
    const Json::Value& value = object[key];
    // A string such as "5", or a number outside int range, gives nullopt rather than a converted
    // value.
    if (!value.isInt()) return std::nullopt;
    return value.asInt();
}

int errorCodeOf(const std::string& result) {
    Json::Value root;
    if (!parseJson(result, root) || !root.isObject()) return 0;
    const Json::Value& code = root["ErrorCode"];
    if (!code.isNumeric()) return 0;
    // A number outside int range, such as 5000000000, gives 0 rather than a truncated code.
    return code.isConvertibleTo(Json::intValue) ? code.asInt() : 0;
}

std::optional<int> strictErrorCodeOf(const std::string& result) {
    Json::Value root;
    if (!parseJson(result, root) || !root.isObject()) return std::nullopt;
    const Json::Value& code = root["ErrorCode"];
    // Only an integral value counts here, so a string "0" gives nullopt and a caller can tell no
    // code apart from code 0.
    if (!code.isIntegral() || !code.isConvertibleTo(Json::intValue)) return std::nullopt;
    return code.asInt();
}

bool driveListShowsLocked(const std::string& driveList, int physicalNumber) {
    if (physicalNumber == -1 || driveList.empty()) return true;
    Json::Value root;
    if (!parseJson(driveList, root) || !root.isArray()) return true;
    try {
        for (const Json::Value& drive : root) {
            // A missing member reads as 0, so for physicalNumber 0 an entry without
            // "PhysicalNumber" matches. A non-object entry or a text value throws, and the drive
            // then counts as locked.
            if (drive["PhysicalNumber"].asInt() != physicalNumber) continue;
            const int lock = drive["IsLock"].asInt();
            if (lock != 1) return false;
            // A locked match does not end the scan, so a later duplicate entry for the same number
            // can still report the drive as unlocked.
            std::printf("Device Lock Status: %d\n", lock);
        }
    } catch (const std::exception&) {
        return true;
    }
    return true;
}

std::vector<std::string> driveListVolumes(const std::string& driveList, int physicalNumber) {
    std::vector<std::string> roots;
    Json::Value root;
    // No try block is needed here, because jsonInt and jsonText check the types before any lookup.
    if (physicalNumber == -1 || !parseJson(driveList, root) || !root.isArray()) return roots;
    for (const Json::Value& drive : root) {
        // A nullopt never equals the number, so entries without an integer "PhysicalNumber" are
        // skipped.
        if (jsonInt(drive, "PhysicalNumber") != physicalNumber) continue;
        const Json::Value& volumes =
            drive.isObject() ? drive["data"] : Json::Value::nullSingleton();
        if (!volumes.isArray()) continue;
        for (const Json::Value& volume : volumes) {
            const std::string letter = jsonText(volume, "letter");
            // Entries without a text "letter" are dropped. Order and duplicates are kept.
            if (!letter.empty()) roots.push_back(letter);
        }
    }
    return roots;
}

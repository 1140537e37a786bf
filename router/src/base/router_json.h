// JSON as the router reads and writes it: jsoncpp's permissive reader and its
// compact writer (keys in byte order, ASCII only, a final line feed), and the
// conversions between JSON values and Qt variants.
#pragma once

#include <json/value.h>

#include <QVariant>
#include <QVariantList>
#include <string>

#include "platform/status.h"

namespace routerjson {

// The writer of every reply and push.
std::string write(const Json::Value& value);

// Comments allowed, any value as root. False when the text is no JSON; may
// throw for text nested beyond the reader's depth limit, which the request
// boundary answers as the exception it is.
bool parse(const std::string& text, Json::Value& root);
// The same for text from beyond the request (a server's reply): no JSON
// fails with EINVAL, text nested beyond the limit with E2BIG and the
// reader's text; nothing throws.
platform::Result<Json::Value> parseReply(const std::string& text);

// Array elements (an object's member values in key order): strings, bools,
// numbers (an int when it fits, else a double); null, arrays and objects are
// dropped.
QVariantList toVariantList(const Json::Value& value);

// The "extra" payload of a progress push; null when nothing converts.
Json::Value fromVariant(const QVariant& value);

// Members read without throwing: the fallback for a value that is no object,
// a missing member or one of another type.
std::string textMember(const Json::Value& object, const char* key, const std::string& fallback);
int intMember(const Json::Value& object, const char* key, int fallback);

}  // namespace routerjson

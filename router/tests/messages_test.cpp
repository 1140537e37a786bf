// The bytes the page receives: reply envelopes and the three pushes, and the
// conversions between request parameters, payloads and JSON.
#include "dispatch/messages.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include "base/router_json.h"
#include "local/edition_names.h"

namespace {

// Parses the text with routerjson::parse and returns the value as parse left it; a parse failure
// is a non-fatal expectation naming the text, so the case still runs.
Json::Value json(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(routerjson::parse(text, value)) << text;
    return value;
}

// Each case is checked as the whole string, trailing newline included, so key order, number form
// and escaping are all pinned down. Keys come out as code, datas, message, timeUsed, and timeUsed
// keeps a decimal point even when whole (15.0, 0.0). The expected values show timeUsed(start, end)
// giving their difference: timeUsed(5, 20) is 15.0.
TEST(ReplyEnvelope, WholeBytes) {
    struct Case {
        int code;
        std::string message;
        double timeUsed;
        std::string datas;  // JSON text; empty: null
        std::string expected;
    } cases[] = {
        {0, "Query Version Success", 15.0, R"({"version":"V2.0"})",
         "{\"code\":0,\"datas\":{\"version\":\"V2.0\"},\"message\":\"Query Version "
         "Success\",\"timeUsed\":15.0}\n"},
        {300100, "Async Request Message", 0.0, "",
         "{\"code\":300100,\"datas\":null,\"message\":\"Async Request "
         "Message\",\"timeUsed\":0.0}\n"},
        // 1001 ms divided by 1000 and multiplied again is just below 1001.
        {0, "", routermsg::timeUsed(0, 1001), "",
         "{\"code\":0,\"datas\":null,\"message\":\"\",\"timeUsed\":1000.9999999999999}\n"},
        {0, "", routermsg::timeUsed(5, 20), "[1,2.5,true,null]",
         "{\"code\":0,\"datas\":[1,2.5,true,null],\"message\":\"\",\"timeUsed\":15.0}\n"},
        // Everything outside ASCII is escaped; members in byte order of their keys.
        {-5, "简体 \"q\" \\ \t\n\x01\x7f", 0.5, R"({"b":"€","a":"𝄞","B":0})",
         "{\"code\":-5,\"datas\":{\"B\":0,\"a\":\"\\ud834\\udd1e\",\"b\":\"\\u20ac\"},"
         "\"message\":\"\\u7b80\\u4f53 \\\"q\\\" \\\\ \\t\\n\\u0001\x7f\",\"timeUsed\":0.5}\n"},
    };
    for (const Case& c : cases) {
        // An empty datas text stands for a default Json::Value, which the envelope writes as null.
        const Json::Value datas = c.datas.empty() ? Json::Value() : json(c.datas);
        EXPECT_EQ(routermsg::queryResponse(c.code, c.message, c.timeUsed, datas), c.expected)
            << c.message;
    }
}

// A fixed progress record that each case copies before setting extra. Its event and code fields do
// not appear under datas in the expected bytes.
PluginProcessData record() {
    PluginProcessData data;
    data.status = 1;
    data.code = 0;
    data.type = 2;
    data.percent = 40;
    data.total = 100;
    data.remain = 12;
    data.event = "dataChanged";
    data.message = "process runing [disk scan]";
    data.time = "00:07";
    return data;
}

// Under datas the push carries percent, remain, status, time and total, plus extra when present.
// message and type sit at the top level beside code.
TEST(ProgressPush, WholeBytesWithAndWithoutPayload) {
    const std::string head =
        "{\"code\":0,\"datas\":{\"percent\":40,\"remain\":12,\"status\":1,\"time\":\"00:07\","
        "\"total\":100";
    const std::string tail = "},\"message\":\"process runing [disk scan]\",\"type\":2}\n";
    struct Case {
        const char* name;
        // The cases show how extra becomes JSON. Items of a list that cannot be converted (bool, a
        // nested list) are dropped, and a list with nothing left gives null. A single value is
        // wrapped in a one-element array. Bytes come out signed, so 0xff gives -1 and 0x80 gives
        // -128. An unknown type still gives the member, as null.
        QVariant extra;
        std::string extraJson;  // empty: no member
    } cases[] = {
        {"none", QVariant(), ""},
        {"list", QVariantList{1, 2.5, QString("a")}, "[1,2.5,\"a\"]"},
        {"list with unknown types skipped", QVariantList{true, 7, QVariantList{1}}, "[7]"},
        {"list of nothing known", QVariantList{true}, "null"},
        {"single value", QVariant(3), "[3]"},
        {"single text", QVariant(QString("ü")), "[\"\\u00fc\"]"},
        {"bytes", QByteArray("\x01\xff\x80", 3), "[1,-1,-128]"},
        {"Qt object", QJsonObject{{"b", 1}, {"a", "x"}}, "{\"a\":\"x\",\"b\":1}"},
        {"Qt array", QJsonArray{1, "y"}, "[1,\"y\"]"},
        {"unknown type", QVariant(true), "null"},
    };
    for (const Case& c : cases) {
        PluginProcessData data = record();
        data.extra = c.extra;
        // "extra" sorts before "percent".
        std::string expected = head + tail;
        // A case with extra gets a different prefix, because "extra" is placed first under datas.
        if (!c.extraJson.empty()) {
            expected = "{\"code\":0,\"datas\":{\"extra\":" + c.extraJson +
                       ",\"percent\":40,\"remain\":12,\"status\":1,\"time\":\"00:07\","
                       "\"total\":100" +
                       tail;
        }
        EXPECT_EQ(routermsg::progressMessage(data), expected) << c.name;
    }
}

// Time and type are passed through as given. Unlike the reply envelope, timeUsed is the integer 0
// here, and a null payload gives datas null.
TEST(NotifyPush, WholeBytes) {
    EXPECT_EQ(routermsg::pluginNotifyMessage("DiskInfoChange", json(R"({"ErrorCode":0})"),
                                             "2024.03.05 06:07:08.009"),
              "{\"code\":0,\"datas\":{\"ErrorCode\":0},\"message\":\"Plugin Notify "
              "Message\",\"time\":\"2024.03.05 06:07:08.009\",\"timeUsed\":0,\"type\":"
              "\"DiskInfoChange\"}\n");
    EXPECT_EQ(routermsg::pluginNotifyMessage("BackupExpection", Json::Value(), "t"),
              "{\"code\":0,\"datas\":null,\"message\":\"Plugin Notify Message\",\"time\":\"t\","
              "\"timeUsed\":0,\"type\":\"BackupExpection\"}\n");
}

// status follows flag. The arrival leaves the other fields at their defaults and carries remove 0
// with no sn or removeIndex. The removal, with flag 0 and deselected set, carries remove 1 with sn
// and removeIndex.
TEST(DevicePush, WholeBytes) {
    routermsg::DeviceChange arrival;
    arrival.flag = 1;
    EXPECT_EQ(routermsg::deviceNotifyMessage(arrival, "t"),
              "{\"code\":0,\"datas\":{\"remove\":0,\"status\":1},\"message\":\"Device Notify "
              "Message\",\"time\":\"t\",\"timeUsed\":0,\"type\":\"DeviceChange\"}\n");
    routermsg::DeviceChange removal;
    removal.flag = 0;
    removal.deselected = true;
    removal.sn = "KRE2301000001";
    removal.removeIndex = 3;
    EXPECT_EQ(routermsg::deviceNotifyMessage(removal, "t"),
              "{\"code\":0,\"datas\":{\"remove\":1,\"removeIndex\":3,\"sn\":\"KRE2301000001\","
              "\"status\":0},\"message\":\"Device Notify Message\",\"time\":\"t\",\"timeUsed\":0,"
              "\"type\":\"DeviceChange\"}\n");
}

// Of the 11 array items, null, [3] and {"x":1} are dropped, leaving 8. The index mapping is: 4 is
// 2.0, 5 is 3000000000, 6 is -2147483648, 7 is "中".
TEST(RequestParameters, BecomeVariants) {
    const QVariantList list =
        routerjson::toVariantList(json(R"([1, 2.5, "a", true, null, [3], {"x":1}, 2.0,
                                          3000000000, -2147483648, "中"])"));
    ASSERT_EQ(list.size(), 8);
    EXPECT_EQ(list[0].type(), QVariant::Int);
    EXPECT_EQ(list[0].toInt(), 1);
    EXPECT_EQ(list[1].type(), QVariant::Double);
    EXPECT_EQ(list[1].toDouble(), 2.5);
    EXPECT_EQ(list[2], QVariant(QString("a")));
    EXPECT_EQ(list[3].type(), QVariant::Bool);
    EXPECT_EQ(list[4].type(), QVariant::Int);  // 2.0 is integral
    EXPECT_EQ(list[5].type(), QVariant::Double);
    // 3000000000 is above the int maximum of 2147483647, so it stays Double, while INT32_MIN fits
    // in int.
    EXPECT_EQ(list[5].toDouble(), 3000000000.0);
    EXPECT_EQ(list[6].toInt(), INT32_MIN);
    EXPECT_EQ(list[7].toString(), QString::fromUtf8("中"));

    // An object's member values in key order; anything else gives nothing.
    const QVariantList members = routerjson::toVariantList(json(R"({"b":2,"a":"x"})"));
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[0].toString(), "x");
    EXPECT_EQ(members[1].toInt(), 2);
    EXPECT_TRUE(routerjson::toVariantList(json("5")).isEmpty());
    EXPECT_TRUE(routerjson::toVariantList(Json::Value()).isEmpty());
}

// Each reader returns the given fallback when the member has another type or the value itself is
// not an object.
TEST(RequestParameters, MembersAreReadWithoutThrowing) {
    const Json::Value object = json(R"({"n":5,"s":"x","a":[1]})");
    EXPECT_EQ(routerjson::intMember(object, "n", -1), 5);
    EXPECT_EQ(routerjson::intMember(object, "s", -1), -1);
    EXPECT_EQ(routerjson::intMember(json("[1,2]"), "n", -1), -1);
    EXPECT_EQ(routerjson::textMember(object, "s", "-"), "x");
    EXPECT_EQ(routerjson::textMember(object, "a", "-"), "-");
    EXPECT_EQ(routerjson::textMember(json("\"text\""), "s", "-"), "-");
}

// The edition code may sit anywhere in the firmware text. Languages 2052 and 1028 give the joined
// form with "·" and "版". Any other number, 9999 here, gets the 1033 text. An unknown code or empty
// text gives "".
TEST(EditionNames, ByFirmwareAndLanguage) {
    struct Case {
        std::string fw;
        int language;
        std::string expected;
    } cases[] = {
        {"KRV70V1.4.9", 1033, "Belkara Veltro Astera"},
        {"KRV71", 1033, "Belkara Veltro Corvi"},
        {"xKRV71y", 2052, "BelkaraVeltro·Corvi版"},
        {"KRV70", 1028, "BelkaraVeltro·Astera版"},
        {"KRV70", 9999, "Belkara Veltro Astera"},
        {"KRV72", 1033, ""},
        {"", 1033, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editionnames::forFirmware(c.fw, c.language), c.expected) << c.fw;
    }
}

}  // namespace

// Attribute status, the attribute objects and the mode filter of the SMART answers.
#include "device/service/smart_report.h"

#include <gtest/gtest.h>

#include "device/report/device_result.h"

namespace sealcore {

namespace {

// The description defaults to "d" so that the JSON tests keep the record; a record with an empty
// description is left out.
SmartAttribute attr(uint8_t id, uint64_t raw, std::string des = "d") {
    SmartAttribute a;
    a.id = id;
    a.raw = raw;
    a.description = std::move(des);
    return a;
}

}  // namespace

// Ids 1 and 160 warn on any non-zero raw value. Id 161 is error at 0 and OK at 112. Id 169 is
// error below 5, warn from 5 to 9 and OK from 10. Ids with no rule here, such as 5 and 194, are OK
// at any value.
TEST(SmartAttributeStatus, Rules) {
    const struct {
        uint8_t id;
        uint64_t raw;
        const char* status;
    } cases[] = {
        {1, 0, "OK"},
        {1, 1, "warn"},
        {160, 0, "OK"},
        {160, 1, "warn"},
        {161, 0, "error"},
        {161, 112, "OK"},
        {169, 0, "error"},
        {169, 4, "error"},
        {169, 5, "warn"},
        {169, 9, "warn"},
        {169, 10, "OK"},
        {169, 98, "OK"},
        {169, 4 | 1ull << 32, "OK"},
        {5, 1000, "OK"},
        {194, 0, "OK"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(SmartAttributeStatus(attr(c.id, c.raw)), c.status)
            << int(c.id) << " " << c.raw;
    }
}

TEST(SmartModeLists, ModesAndStatuses) {
    const char* statuses[] = {"OK", "warn", "error"};
    for (int mode = -1; mode <= 5; ++mode) {
        for (int s = 0; s < 3; ++s) {
            // Modes 0, 1 and 2 list only OK, warn and error respectively, mode 3 lists all three,
            // and -1, 4 and 5 list nothing.
            const bool want = mode == 3 || mode == s;
            EXPECT_EQ(SmartModeLists(mode, statuses[s]), want) << mode << " " << statuses[s];
        }
    }
}

TEST(SmartTableJson, StyledTextOfTheListedAttributes) {
    SmartAttributeTable t;
    SmartAttribute a = attr(0xA9, 98, "Remaining Life (%)");
    a.current = 100;
    a.worst = 99;
    a.threshold = 0;
    t.records.push_back(a);
    t.records.push_back(attr(9, 1312, ""));                       // no description: left out
    SmartAttribute b = attr(161, 0, "\xE6\x9C\x89\xE6\x95\x88");  // UTF-8 in, \\u escapes out
    b.current = 100;
    b.worst = 100;
    b.threshold = 10;
    t.records.push_back(b);
    SmartAttribute c = attr(0xF1, 0xFFFFFFFFFFFFull, "Total Host Writes");
    t.records.push_back(c);

    // The writer sorts keys, indents by three spaces and writes the id as two upper-case hex
    // digits. Record c never set current or worst, so both come out as 0.
    EXPECT_EQ(StyledJson(SmartTableJson(t, 3)),
              "{\n"
              "   \"ErrorCode\" : 0,\n"
              "   \"data\" : [\n"
              "      {\n"
              "         \"Curval\" : 100,\n"
              "         \"Des\" : \"Remaining Life (%)\",\n"
              "         \"ID\" : \"A9\",\n"
              "         \"Rawval\" : 98,\n"
              "         \"Status\" : \"OK\",\n"
              "         \"Threshold\" : 0,\n"
              "         \"WorstVal\" : 99\n"
              "      },\n"
              "      {\n"
              "         \"Curval\" : 100,\n"
              "         \"Des\" : \"\\u6709\\u6548\",\n"  // the writer escapes non-ASCII
              "         \"ID\" : \"A1\",\n"
              "         \"Rawval\" : 0,\n"
              "         \"Status\" : \"error\",\n"
              "         \"Threshold\" : 10,\n"
              "         \"WorstVal\" : 100\n"
              "      },\n"
              "      {\n"
              "         \"Curval\" : 0,\n"
              "         \"Des\" : \"Total Host Writes\",\n"
              "         \"ID\" : \"F1\",\n"
              "         \"Rawval\" : 281474976710655,\n"
              "         \"Status\" : \"OK\",\n"
              "         \"Threshold\" : 0,\n"
              "         \"WorstVal\" : 0\n"
              "      }\n"
              "   ]\n"
              "}\n");

    // Mode 2 lists only errors, and only id 161 with raw 0 has that status here.
    const Json::Value errors = SmartTableJson(t, 2);
    ASSERT_EQ(errors["data"].size(), 1u);
    EXPECT_EQ(errors["data"][0]["ID"].asString(), "A1");

    // Nothing listed: no "data" key at all.
    EXPECT_EQ(StyledJson(SmartTableJson(t, 1)), "{\n   \"ErrorCode\" : 0\n}\n");
    EXPECT_EQ(StyledJson(SmartTableJson(t, 5)), "{\n   \"ErrorCode\" : 0\n}\n");
}

TEST(SmartTableJson, RawValuesKeepAll64Bits) {
    SmartAttributeTable t;
    t.records.push_back(attr(6, 0xFFFFFFFFFFFFFFFFull));  // an NVMe counter
    // The full 64-bit value comes back through asUInt64, so the JSON value is not cut to 32 bits
    // or a signed type.
    EXPECT_EQ(SmartTableJson(t, 3)["data"][0]["Rawval"].asUInt64(), 0xFFFFFFFFFFFFFFFFull);
}

}  // namespace sealcore

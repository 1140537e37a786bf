// Mutated SMART description files: whatever a damaged or hostile file holds,
// every record gets a description of at most 127 characters and the SMART answer stays JSON that
// reads back. Fixed seeds.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "byte_mutator.h"
#include "device/report/device_result.h"
#include "device/service/smart_report.h"
#include "device/smart/smart_attribute_table.h"
#include "device_test_support.h"
#include "platform/atomic_file.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

using mutate::Rng;

// Counts the bytes that are not continuation bytes (10xxxxxx), which equals the character count
// for valid UTF-8. A cut-off sequence still counts its lead byte: 600 'x' followed by "\xE4\xB8"
// gives 601.
size_t leadBytes(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// A model and command path copied into table.drive, plus the ids that become records; together
// they decide which section SelectAttributeSection uses.
struct Drive {
    const char* model;
    uint8_t commandPath;
    std::vector<uint8_t> ids;
};

// seed % 4 chooses the drive, so each of the four drives is used for 6 of the 24 seeds.
const Drive kDrives[] = {
    {"KRE-PSSD", 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {"SMI drive", 0, {1, 5, 9, 12, 160, 161, 163, 164, 165, 166, 167, 148, 149, 150}},
    {"ST1000DM003", 0, {1, 3, 4, 5, 7, 9, 10, 12, 194, 197, 198, 199}},
    {"Some SSD", 0, {1, 9, 12, 168, 170, 173, 192, 194, 218, 231, 241}},
};

TEST(SmartDescriptionMutations, DescriptionsStayBoundedAndTheAnswerReadsBack) {
    for (const char* name : {"Smart.def", "Smart_CN.def", "Smart_traditional_CN.def"}) {
        const auto text = platform::readFile(devicetest::ShippedPluginFile(name));
        ASSERT_TRUE(text) << text.status.message;
        TestFolder folder;
        const auto file = folder.path() / name;
        for (uint64_t seed = 1; seed <= 24; ++seed) {
            // The seed also depends on the file's size, so the three files get different mutations
            // for the same seed number unless their sizes are equal.
            Rng rng(seed * 7 + text.value.size());
            std::string mutated = mutate::mutateText(rng, text.value, 64 * 1024);
            // Now and then one very long value, and values without a line end.
            if (rng.chance(20)) {
                // The search starts at a random offset and finds the next '='. If none follows,
                // find returns npos and nothing is inserted.
                const size_t at = mutated.find("=", rng.below(mutated.size() + 1));
                if (at != std::string::npos)
                    mutated.insert(at + 1, std::string(600, 'x') + "\xE4\xB8");
            }
            // The temporary stream is flushed and closed at the end of this statement, before
            // SelectAttributeSection reads the file.
            std::ofstream(file, std::ios::binary | std::ios::trunc) << mutated;

            const Drive& d = kDrives[seed % (sizeof kDrives / sizeof kDrives[0])];
            SmartAttributeTable table;
            table.descriptionFile = file;
            table.drive.model = d.model;
            table.drive.commandPath = d.commandPath;
            for (uint8_t id : d.ids) {
                SmartAttribute a;
                a.id = id;
                a.current = 100;
                a.worst = 100;
                table.records.push_back(a);
            }
            table.SelectAttributeSection();
            SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
            for (const SmartAttribute& a : table.records) {
                // The limit is checked in characters as leadBytes counts them, whatever the
                // mutated file held for that id.
                EXPECT_LE(leadBytes(a.description), SmartAttributeTable::kMaxDescriptionChars);
            }
            // Mode 3 lists every status, so every record that has a description reaches the JSON
            // that is parsed back below.
            const std::string answer = StyledJson(SmartTableJson(table, 3));
            Json::Value back;
            std::string errors;
            std::istringstream in(answer);
            EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &back, &errors))
                << errors;
        }
    }
}

}  // namespace

}  // namespace sealcore

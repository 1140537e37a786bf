// Language names and the user's language from the locale.
#include "settings/language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "settings/text_format.h"

using namespace vaultora;

// IsLanguageName must accept only ASCII letters joined by underscores, as in "sr_Latn_RS" (10
// characters). It must turn away path pieces ("../", "/.."), dashes, encodings after a dot,
// spaces, backslashes, digits and non-ASCII letters. A 33-letter run is also turned away, so some
// length limit applies below 33.
TEST(Language, OnlyLettersAndUnderscoresAreLanguageNames) {
    for (const char* good : {"zh_CN", "en_US", "de", "sr_Latn_RS"}) {
        EXPECT_TRUE(IsLanguageName(good)) << good;
    }
    for (const char* bad : {"", "../zh_CN", "zh_CN/..", "en-US", "en_US.UTF-8", "a b", "zh\\CN",
                            "x1", "中文", "abcdefghijklmnopqrstuvwxyzabcdefg"}) {
        // fromUtf8 makes "中文" arrive as two Chinese characters rather than raw bytes, so it is
        // refused for being non-ASCII, not for being garbled.
        EXPECT_FALSE(IsLanguageName(QString::fromUtf8(bad))) << bad;
    }
}

// LC_ALL beats LC_MESSAGES, which beats LANG. An empty LC_ALL counts as unset. The encoding after
// '.' and the modifier after '@' are dropped, and '-' becomes '_' ("fr-FR" gives "fr_FR"). C,
// POSIX, unset and path-like values fall back to en_US.
TEST(Language, DefaultComesFromTheLocaleVariables) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* language;
    };
    const Case cases[] = {
        {{}, "en_US"},
        {{{"LANG", "en_US.UTF-8"}}, "en_US"},
        {{{"LANG", "zh_TW.Big5"}}, "zh_TW"},
        {{{"LANG", "fr-FR"}}, "fr_FR"},
        {{{"LANG", "sr_RS@latin"}}, "sr_RS"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, "zh_CN"},
        {{{"LC_MESSAGES", "zh_CN"}, {"LC_ALL", "en_GB.UTF-8"}}, "en_GB"},
        {{{"LC_ALL", ""}, {"LANG", "zh_CN"}}, "zh_CN"},
        {{{"LANG", "C"}}, "en_US"},
        {{{"LANG", "C.UTF-8"}}, "en_US"},
        {{{"LANG", "POSIX"}}, "en_US"},
        {{{"LANG", "../../etc"}}, "en_US"},
        {{{"LANG", "zh_CN/../x"}}, "en_US"},
    };
    for (const Case& c : cases) {
        // The lookup stands in for getenv, returning nullptr for an absent name, so the test never
        // touches the process environment.
        auto env = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(DefaultLanguage(env), c.language) << c.language;
    }
}

// Values fill %s and %d in order, and %% gives one %. Other sequences (%n, %x, a lone %) stay as
// written, and so does any placeholder with no value left. An inserted value is never scanned
// again, so "%s%n%d" comes out literally.
TEST(TextFormat, PlaceholdersTakeValuesAndNothingElseHappens) {
    struct Case {
        const char* text;
        QStringList values;
        const char* out;
    };
    const Case cases[] = {
        {"Belkara AES Software V%d.%d", {"2", "0"}, "Belkara AES Software V2.0"},
        {"(Current User: %s)", {"alice"}, "(Current User: alice)"},
        {"(Current User: %s)", {"%s%n%d"}, "(Current User: %s%n%d)"},
        {"%d%%", {"42"}, "42%"},
        {"no placeholder", {"x"}, "no placeholder"},
        {"%s and %s", {"one"}, "one and %s"},
        {"%n %x %", {"v"}, "%n %x %"},
        {"100%", {}, "100%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatText(c.text, c.values), c.out) << c.text;
    }
}

// Arbitrary argument vectors: the parser never throws, each argument is used
// once (as an option, its value, or a plain argument), and errors are reported
// exactly when parse() says false.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "cmdline/parser.h"

namespace {

std::string randomArg(std::mt19937& rng) {
    static const std::vector<std::string> words = {"--name",
                                                   "--name=",
                                                   "--name=a=b",
                                                   "-n",
                                                   "--mode",
                                                   "--mode=x",
                                                   "-v",
                                                   "--verbose",
                                                   "--verbose=1",
                                                   "--",
                                                   "-",
                                                   "--=",
                                                   "---",
                                                   "-nv",
                                                   "--NAME",
                                                   "plain",
                                                   "",
                                                   "=",
                                                   "-=",
                                                   std::string("--name=\0x", 9),
                                                   std::string(1, '\0'),
                                                   "\xff",
                                                   std::string(3000, '-')};
    if (rng() % 5 == 0) {
        // Bytes of any value, option-like at times.
        std::string s(rng() % 12, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        if (!s.empty() && rng() % 2) s[0] = '-';
        return s;
    }
    return words[rng() % words.size()];
}

}  // namespace

TEST(CmdlineParserRobustness, AnyArgumentsParseWithoutLosingOrInventingOne) {
    std::mt19937 rng(31337);
    for (int i = 0; i < 4000; ++i) {
        std::vector<std::string> args(rng() % 8);
        for (auto& a : args) a = randomArg(rng);
        SCOPED_TRACE(i);

        cmdline::Parser p;
        p.addText("name", 'n', "the name", true);
        p.addText("mode", 0, "the mode", false, "fast");
        p.addFlag("verbose", 'v', "say more");
        bool ok = false;
        try {
            ok = p.parse(args);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(ok, p.errors().empty());
        EXPECT_EQ(p.firstError(), p.errors().empty() ? std::string() : p.errors()[0]);
        EXPECT_LE(p.rest().size(), args.size());
        for (const auto& r : p.rest()) {
            // Plain arguments are never option-like (a lone "-" is plain).
            EXPECT_TRUE(r.empty() || r[0] != '-' || r == "-") << r;
            EXPECT_NE(std::find(args.begin(), args.end(), r), args.end());
        }
        // A given value comes from the command line: a whole argument or
        // the part after "=".
        for (const char* name : {"name", "mode"}) {
            if (!p.given(name)) continue;
            const std::string v = p.text(name);
            const bool found = std::any_of(args.begin(), args.end(), [&](const std::string& a) {
                return a == v || (a.size() >= v.size() + 1 &&
                                  a.compare(a.size() - v.size(), v.size(), v) == 0 &&
                                  a[a.size() - v.size() - 1] == '=');
            });
            EXPECT_TRUE(found) << name << "=" << v;
        }
        if (!p.given("mode")) {
            EXPECT_EQ(p.text("mode"), "fast");
        }
        if (!p.given("name")) {
            EXPECT_FALSE(ok);
        }
        EXPECT_FALSE(p.usage().empty());
        if (HasFailure()) return;
    }
}

// Inputs that once showed a fault, kept by name.
TEST(CmdlineParserRobustness, RegressionCases) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string firstError;
    } cases[] = {
        // A zero byte after the dash named the first option without a short
        // name (here --mode, in the updater --help).
        {"zero byte as the short name",
         {std::string("-\0", 2), "x", "--name=a"},
         std::string("undefined option: -\0", 20)},
        {"zero byte as the short name of a flag",
         {"--name=a", std::string("-\0", 2)},
         std::string("undefined option: -\0", 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cmdline::Parser p;
        p.addText("name", 'n', "the name", true);
        p.addText("mode", 0, "the mode", false, "fast");
        p.addFlag("help", 0, "usage");
        EXPECT_FALSE(p.parse(c.args));
        EXPECT_EQ(p.firstError(), c.firstError);
        EXPECT_FALSE(p.given("mode"));
        EXPECT_FALSE(p.given("help"));
    }
}

/*
 * Checks the parser through the three options of makeParser: a required text option name with
 * short form n, an optional mode defaulting to fast with no short form, and the flag verbose with
 * v. The cases cover the value forms, one message per kind of error, plain arguments, argv
 * handling, the exact usage layout and declaration clashes.
 */
#include <gtest/gtest.h>

#include "cmdline/parser.h"

namespace {

// The program name and footer matter only to the usage text checked below.
cmdline::Parser makeParser() {
    cmdline::Parser p;
    p.addText("name", 'n', "the name", true);
    p.addText("mode", 0, "the mode", false, "fast");
    p.addFlag("verbose", 'v', "say more");
    p.setProgramName("tool");
    p.setFooter("file ...");
    return p;
}

}  // namespace

TEST(CmdlineParser, AcceptsEveryValueForm) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
        std::string mode;
        bool verbose;
    } cases[] = {
        {{"--name=a"}, "a", "fast", false},
        {{"--name", "a"}, "a", "fast", false},
        {{"-n", "a"}, "a", "fast", false},
        {{"--name="}, "", "fast", false},
        {{"--name=a=b"}, "a=b", "fast", false},
        {{"-n", "-v"}, "-v", "fast", false},  // the next argument is the value, whatever it is
        {{"--name=\"x\\\""}, "\"x\\\"", "fast", false},
        {{"--mode=slow", "-v", "--name", "a"}, "a", "slow", true},
        {{"--verbose", "--name=a"}, "a", "fast", true},
    };
    // Each case gets a new parser, because parse may be called only once.
    for (const auto& c : cases) {
        auto p = makeParser();
        ASSERT_TRUE(p.parse(c.args)) << c.args[0] << ": " << p.firstError();
        EXPECT_EQ(p.text("name"), c.name) << c.args[0];
        EXPECT_EQ(p.text("mode"), c.mode) << c.args[0];
        EXPECT_EQ(p.given("verbose"), c.verbose) << c.args[0];
        EXPECT_TRUE(p.given("name"));
        // mode counts as given only where a case sets it to something other than fast; no case
        // passes --mode=fast.
        EXPECT_EQ(p.given("mode"), c.mode != "fast");
    }
}

TEST(CmdlineParser, ReportsEachKindOfError) {
    struct Case {
        std::vector<std::string> args;
        std::string firstError;
    } cases[] = {
        {{}, "need option: --name"},
        {{"--mode=x"}, "need option: --name"},
        {{"--name"}, "option needs value: --name"},
        {{"-n"}, "option needs value: -n"},
        {{"--other=1", "--name=a"}, "undefined option: --other"},
        {{"-x", "--name=a"}, "undefined option: -x"},
        {{"-nv", "--name=a"}, "undefined option: -nv"},
        {{"--verbose=yes", "--name=a"}, "option takes no value: --verbose"},
        {{"--name=a", "-n", "b"}, "option given twice: -n"},
        {{"--", "--name=a"}, "undefined option: --"},
    };
    for (const auto& c : cases) {
        auto p = makeParser();
        EXPECT_FALSE(p.parse(c.args)) << c.firstError;
        // Only the first message is compared because some inputs add more: "--name" alone gives
        // "option needs value: --name" and then "need option: --name".
        EXPECT_EQ(p.firstError(), c.firstError);
    }
}

TEST(CmdlineParser, KeepsPlainArgumentsAndUndeclaredNamesAreEmpty) {
    auto p = makeParser();
    // "-" is kept as a plain argument, and rest keeps command-line order with the option taken out
    // from between.
    ASSERT_TRUE(p.parse({"one", "--name=a", "-", "two"}));
    EXPECT_EQ(p.rest(), (std::vector<std::string>{"one", "-", "two"}));
    EXPECT_EQ(p.text("nothing"), "");
    EXPECT_FALSE(p.given("nothing"));
}

TEST(CmdlineParser, ParsesArgvLeavingOutTheProgram) {
    auto p = makeParser();
    const char* argv[] = {"tool", "-n", "x"};
    // argc 3 counts "tool", which parse skips, so only -n x is parsed.
    ASSERT_TRUE(p.parse(3, argv));
    EXPECT_EQ(p.text("name"), "x");
    EXPECT_TRUE(p.rest().empty());
}

TEST(CmdlineParser, UsageListsRequiredOptionsThenEveryOption) {
    auto p = makeParser();
    // Padding comes from verbose, the longest name at 7 letters: --name gets 7 spaces and
    // --verbose gets 4. The flag line has no type part.
    EXPECT_EQ(p.usage(),
              "usage: tool --name=string [options] ... file ...\n"
              "options:\n"
              "  -n, --name       the name (string)\n"
              "      --mode       the mode (string [=fast])\n"
              "  -v, --verbose    say more\n");
}

TEST(CmdlineParser, RefusesADeclarationClash) {
    cmdline::Parser p;
    p.addFlag("a", 'a', "");
    // Each throw comes from add: a repeated long name, a repeated short name 'a', and an empty
    // name.
    EXPECT_THROW(p.addFlag("a", 0, ""), std::logic_error);
    EXPECT_THROW(p.addFlag("b", 'a', ""), std::logic_error);
    EXPECT_THROW(p.addFlag("", 0, ""), std::logic_error);
}

// Command-line options: long names (--name=value, --name value), one-letter
// names (-n value), flags, required options and a usage text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

class Parser {
  public:
    // An option with a text value; shortName 0 = none. A required option
    // missing from the command line is a parse error.
    void addText(std::string name, char shortName, std::string description, bool required,
                 std::string defaultValue = {});
    // An option without a value.
    void addFlag(std::string name, char shortName, std::string description);

    void setProgramName(std::string name) { programName_ = std::move(name); }
    void setFooter(std::string footer) { footer_ = std::move(footer); }

    // argv[0] is the program and is not parsed. Returns false when any
    // argument is wrong; errors() tells which. May be called once.
    bool parse(int argc, const char* const argv[]);
    bool parse(const std::vector<std::string>& args);

    // Whether the option appeared on the command line.
    bool given(std::string_view name) const;
    // The option's value, or its default when it was not given.
    std::string text(std::string_view name) const;
    // Arguments that are not options, in order.
    const std::vector<std::string>& rest() const { return rest_; }

    const std::vector<std::string>& errors() const { return errors_; }
    // The first error, or empty.
    std::string firstError() const;

    std::string usage() const;

  private:
    struct Option {
        std::string name;
        char shortName = 0;
        std::string description;
        bool takesValue = false;
        bool required = false;
        std::string defaultValue;
        bool given = false;
        std::string value;
    };

    Option* findLong(std::string_view name);
    Option* findShort(char c);
    const Option* find(std::string_view name) const;
    void add(Option option);
    void set(Option& option, std::string_view shown, std::string value);

    std::vector<Option> options_;
    std::vector<std::string> rest_;
    std::vector<std::string> errors_;
    std::string programName_;
    std::string footer_;
};

}  // namespace cmdline

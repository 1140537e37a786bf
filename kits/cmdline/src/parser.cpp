/*
 * Parses a command line against options declared beforehand with addText and addFlag, which throw
 * on an empty or repeated name. parse walks the arguments once. It records each value on its
 * Option, keeps plain arguments in rest_, and appends a message to errors_ for each problem
 * instead of stopping; required options are checked only after the walk. given and text then read
 * the recorded state, falling back to the declared default, and usage builds the help text from
 * the same option list.
 */
#include "cmdline/parser.h"

#include <algorithm>
#include <stdexcept>

namespace cmdline {
namespace {

// Printed as the type of every value-taking option in usage.
constexpr const char* kValueType = "string";

}  // namespace

void Parser::addText(std::string name, char shortName, std::string description, bool required,
                     std::string defaultValue) {
    Option o;
    o.name = std::move(name);
    o.shortName = shortName;
    o.description = std::move(description);
    o.takesValue = true;
    o.required = required;
    o.defaultValue = std::move(defaultValue);
    add(std::move(o));
}

void Parser::addFlag(std::string name, char shortName, std::string description) {
    Option o;
    o.name = std::move(name);
    o.shortName = shortName;
    o.description = std::move(description);
    add(std::move(o));
}

// Declarations come from our own code; a clash is a programming error.
void Parser::add(Option option) {
    // A short name of 0 never clashes, because findShort treats 0 as none, so any number of
    // options may lack a short name.
    if (option.name.empty() || findLong(option.name) ||
        (option.shortName && findShort(option.shortName))) {
        throw std::logic_error("cmdline: option declared twice or unnamed: " + option.name);
    }
    options_.push_back(std::move(option));
}

Parser::Option* Parser::findLong(std::string_view name) {
    for (auto& o : options_) {
        if (o.name == name) return &o;
    }
    return nullptr;
}

Parser::Option* Parser::findShort(char c) {
    // Without this check, an argument made of a dash and a zero byte would look up 0 and name the
    // first option that has no short name.
    if (c == 0) return nullptr;  // 0 marks an option without a short name
    for (auto& o : options_) {
        if (o.shortName == c) return &o;
    }
    return nullptr;
}

const Parser::Option* Parser::find(std::string_view name) const {
    for (const auto& o : options_) {
        if (o.name == name) return &o;
    }
    return nullptr;
}

// shown is the argument as written, --name or -n, so the message names the form that repeated.
void Parser::set(Option& option, std::string_view shown, std::string value) {
    // A second value would silently win over the first; refuse instead.
    if (option.given) {
        errors_.push_back("option given twice: " + std::string(shown));
        return;
    }
    option.given = true;
    option.value = std::move(value);
}

bool Parser::parse(int argc, const char* const argv[]) {
    std::vector<std::string> args;
    // A null argv entry becomes an empty argument, which parse keeps as a plain argument.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return parse(args);
}

bool Parser::parse(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // More than two characters are required, so "--" alone falls to its own branch below.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const size_t eq = arg.find('=');
            // For "--name=a", eq is 6 and the length is 6 - 2 = 4, giving "name". Without '=',
            // npos as the length takes the rest. "--=" gives an empty name, which findLong never
            // matches.
            const std::string name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
            const std::string shown = "--" + name;
            Option* o = findLong(name);
            if (!o) {
                errors_.push_back("undefined option: " + shown);
            } else if (!o->takesValue) {
                if (eq != std::string::npos) {
                    errors_.push_back("option takes no value: " + shown);
                } else {
                    set(*o, shown, {});
                }
            } else if (eq != std::string::npos) {
                set(*o, shown, arg.substr(eq + 1));
            } else if (i + 1 < args.size()) {
                set(*o, shown, args[++i]);
            } else {
                errors_.push_back("option needs value: " + shown);
            }
        } else if (arg.size() >= 2 && arg[0] == '-' && arg != "--") {
            // Only a dash plus exactly one character names a short option; grouped letters such as
            // -nv are reported as undefined.
            Option* o = arg.size() == 2 ? findShort(arg[1]) : nullptr;
            if (!o) {
                errors_.push_back("undefined option: " + arg);
            } else if (!o->takesValue) {
                set(*o, arg, {});
            } else if (i + 1 < args.size()) {
                set(*o, arg, args[++i]);
            } else {
                errors_.push_back("option needs value: " + arg);
            }
        } else if (arg == "--") {
            // A bare "--" is an error, not an end-of-options marker, so the arguments after it are
            // still parsed as options.
            errors_.push_back("undefined option: --");
        } else {
            // A lone "-" and the empty string reach here as plain arguments.
            rest_.push_back(arg);
        }
    }
    // Runs after the walk, so a required option may appear anywhere, and each missing one adds its
    // message after any earlier errors.
    for (const auto& o : options_) {
        if (o.required && !o.given) errors_.push_back("need option: --" + o.name);
    }
    return errors_.empty();
}

bool Parser::given(std::string_view name) const {
    const Option* o = find(name);
    return o && o->given;
}

std::string Parser::text(std::string_view name) const {
    const Option* o = find(name);
    if (!o) return {};
    // An option given with an empty value returns that empty value, not the default.
    return o->given ? o->value : o->defaultValue;
}

std::string Parser::firstError() const {
    return errors_.empty() ? std::string() : errors_[0];
}

std::string Parser::usage() const {
    std::string out = "usage: " + programName_;
    for (const auto& o : options_) {
        // Only required value-taking options appear in the synopsis, as --name=string.
        if (o.required && o.takesValue) out += " --" + o.name + "=" + kValueType;
    }
    out += " [options] ... " + footer_ + "\noptions:\n";

    size_t width = 0;
    // The longest long name fixes the column where descriptions start, four spaces past it.
    for (const auto& o : options_) width = std::max(width, o.name.size());
    for (const auto& o : options_) {
        // Six spaces take the place of "  -x, ", so long names line up whether or not a short name
        // exists.
        out += o.shortName ? std::string("  -") + o.shortName + ", " : std::string(6, ' ');
        out += "--" + o.name + std::string(width - o.name.size() + 4, ' ') + o.description;
        if (o.takesValue) out += std::string(" (") + kValueType;
        // Optional value-taking options show their default, even an empty one; flags print no type
        // part at all.
        if (o.takesValue && !o.required) out += " [=" + o.defaultValue + "]";
        if (o.takesValue) out += ")";
        out += "\n";
    }
    return out;
}

}  // namespace cmdline

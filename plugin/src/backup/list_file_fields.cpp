/*
 * Encodes and decodes list-file fields with a four-entry escape table, and splits file text into
 * lines and a line into comma pieces. Writers escape each field before joining with commas, and
 * readers split first and then unescape each piece.
 */
#include "backup/list_file_fields.h"

#include <sstream>

namespace {

struct Escape {
    char plain;
    const char* coded;
};
// "%" first, so that decoding never meets a sequence it made itself.
constexpr Escape kEscapes[] = {{'%', "%25"}, {',', "%2C"}, {'\n', "%0A"}, {'\r', "%0D"}};

}  // namespace

std::string escapeListField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    // Each character is looked up in the table, e.g. "a,b%" becomes "a%2Cb%25".
    for (char c : field) {
        const char* coded = nullptr;
        for (const Escape& e : kEscapes) {
            if (c == e.plain) coded = e.coded;
        }
        if (coded) {
            out += coded;
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescapeListField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        bool decoded = false;
        if (field[i] == '%') {
            for (const Escape& e : kEscapes) {
                // A compare against a tail shorter than three characters never matches, so a "%"
                // near the end stays. Matching is case-sensitive, so "%2c" is kept as written.
                if (field.compare(i, 3, e.coded) == 0) {
                    out += e.plain;
                    i += 2;
                    decoded = true;
                    break;
                }
            }
        }
        // Any other "%" is the character itself, as files written before hold it.
        if (!decoded) out += field[i];
    }
    return out;
}

// An empty line gives one empty field, and ",a" gives "" and "a".
std::vector<std::string> splitListLine(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        if (comma == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

std::vector<std::string> listFileLines(const std::string& content) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
        // Only a final "\r" is dropped, and getline yields no empty line after a trailing "\n".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

/*
 * Turns the facts the walk gathers about a source file into what an ISO directory record holds: a
 * local calendar date, a name split into base and extension, and the recorded identifier. It also
 * sets the byte-wise order of entries. The scan uses the split and the order to sort and check
 * siblings; both the scan and the writer use RecordIdentifier.
 */
#include "iso/iso_entry.h"

#include <time.h>

namespace vaultora::iso {

IsoDate LocalDate(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    // If localtime_r fails, the date stays default-constructed.
    if (!::localtime_r(&t, &local)) return {};
    IsoDate d;
    // tm_year counts from 1900 and tm_mon from 0, so a 2023 time is stored here as 2023. The
    // record writer later subtracts 1900 again.
    d.year = static_cast<uint16_t>(1900 + local.tm_year);
    d.month = static_cast<uint8_t>(local.tm_mon + 1);
    d.day = static_cast<uint8_t>(local.tm_mday);
    d.hour = static_cast<uint8_t>(local.tm_hour);
    d.minute = static_cast<uint8_t>(local.tm_min);
    d.second = static_cast<uint8_t>(local.tm_sec);
    return d;
}

// Splits at the last dot that stands alone. A dot with another dot anywhere after it stays in the
// name along with its next character. So "a..b" gives name "a..b" and no extension, while "a...b"
// gives name "a.." and extension "b".
SplitName SplitFileName(std::string_view sourceName) {
    SplitName out;
    for (size_t i = 0; i < sourceName.size(); ++i) {
        const char c = sourceName[i];
        if (c != '.') {
            out.name += c;
            continue;
        }
        // A trailing dot is dropped, so "x." gives name "x" with no extension.
        if (i + 1 == sourceName.size()) break;
        if (sourceName.find('.', i + 1) != std::string_view::npos) {
            // Kept with the character behind it, whatever that is.
            out.name += sourceName.substr(i, 2);
            ++i;
            continue;
        }
        out.extension = std::string(sourceName.substr(i + 1));
        break;
    }
    return out;
}

// Files get a version suffix: ".cfg" becomes ".cfg;1" and "readme" becomes "readme;1".
std::string RecordIdentifier(const IsoEntry& entry) {
    if (entry.IsDirectory()) return entry.name;
    std::string id = entry.name;
    if (!entry.extension.empty()) id += "." + entry.extension;
    return id + ";1";
}

namespace {

int CompareBytes(const std::string& a, const std::string& b) {
    const int c = a.compare(b);  // char_traits<char> compares as unsigned char
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// The extension decides only when the names tie. This is why "x" and "x." compare equal.
int CompareEntryNames(const IsoEntry& a, const IsoEntry& b) {
    const int c = CompareBytes(a.name, b.name);
    return c != 0 ? c : CompareBytes(a.extension, b.extension);
}

}  // namespace vaultora::iso

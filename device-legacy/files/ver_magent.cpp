/*
 * Looks a key up in the version description file beside the program, through the shared profile
 * reader. With a section given it asks for that section and key; otherwise it scans every
 * section's entries in file order.
 */
#include "files/ver_magent.h"

#include "device/report/trace_log.h"
#include "device/wire/text_codec.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace glimora {

std::wstring VerMagentLookup(const std::wstring& section, const std::wstring& key) {
    constexpr size_t kMaxValueCharacters = 259;
    const std::filesystem::path file = platform::programFolder() / "verMagent.def";
    std::error_code ec;
    // The file test comes before the key test, so a missing file is traced even when the key is
    // empty.
    if (!std::filesystem::is_regular_file(file, ec)) {
        sealcore::TraceLog(sealcore::kTraceError, "Error: can not find Smart.def");
        return {};
    }
    if (key.empty()) return {};
    const std::string wanted = sealcore::WideToAnsi(std::wstring_view(key));
    std::wstring value;
    if (!section.empty()) {
        value = sealcore::AnsiToWide(platform::profile::getString(
            file, sealcore::WideToAnsi(std::wstring_view(section)), wanted, ""));
    } else {
        bool found = false;
        // Keys are compared exactly, with case, and the found flag stops the outer loop at the
        // first match.
        for (const auto& name : platform::profile::sectionNames(file)) {
            for (const auto& entry : platform::profile::sectionEntries(file, name)) {
                if (entry.key == wanted) {
                    value = sealcore::AnsiToWide(entry.value);
                    found = true;
                    break;
                }
            }
            if (found) break;
        }
    }
    if (value.size() > kMaxValueCharacters) value.resize(kMaxValueCharacters);
    return value;
}

}  // namespace glimora

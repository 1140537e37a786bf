// Texts that stand for the fixed-size fields of the drive records: cut to the
// field's room (its terminator excluded) at a character boundary, and ended
// at an embedded zero, so no text is ever longer than its field was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sealcore {

inline std::string FixedText(std::string_view text, size_t fieldBytes) {
    const size_t room = fieldBytes == 0 ? 0 : fieldBytes - 1;
    text = text.substr(0, text.find('\0'));
    if (text.size() <= room) return std::string(text);
    size_t cut = room;
    // Step back over UTF-8 continuation bytes so a character is never split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

}  // namespace sealcore

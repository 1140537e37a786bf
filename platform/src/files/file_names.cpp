#include "platform/file_names.h"

#include <locale.h>
#include <wctype.h>

#include "bytes/utf16.h"

namespace platform {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Text that decodes and encodes back to itself is valid UTF-8.
bool validUtf8(std::string_view text) {
    std::string again;
    for (char32_t cp : bytes::utf32FromUtf8(text)) bytes::appendUtf8(again, cp);
    return again == text;
}

}  // namespace

NameRules nameRulesOf(std::string_view type) {
    for (std::string_view windows : {"vfat", "msdos", "exfat", "ntfs", "ntfs3"}) {
        if (type == windows) return NameRules::Windows;
    }
    // Block-device FUSE mounts are the exFAT and NTFS drivers (exfat-fuse,
    // ntfs-3g), with or without a subtype; other FUSE mounts say theirs.
    if (type == "fuseblk" || startsWith(type, "fuseblk.")) return NameRules::Windows;
    if (startsWith(type, "fuse.")) {
        const std::string_view subtype = type.substr(5);
        if (startsWith(subtype, "exfat") || startsWith(subtype, "ntfs") || subtype == "fusefat")
            return NameRules::Windows;
    }
    return NameRules::Posix;
}

bool nameFits(NameRules rules, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return false;
    }
    if (rules == NameRules::Posix) return true;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) return false;
        for (char bad : std::string_view("\"*:<>?\\|")) {
            if (c == bad) return false;
        }
    }
    // The exFAT and FAT drivers drop trailing dots, so the copy would land
    // under another name; Windows cannot open such a name on any of them.
    if (name.back() == '.' || name.back() == ' ') return false;
    return validUtf8(name);
}

bool nameLengthFits(NameRules rules, std::string_view name, uint64_t longest) {
    if (longest == 0 || name.size() <= longest) return true;
    if (rules == NameRules::Posix) return false;
    uint64_t units = 0;
    for (char32_t cp : bytes::utf32FromUtf8(name)) units += cp > 0xFFFF ? 2 : 1;
    return units <= longest;
}

std::string nameKey(NameRules rules, std::string_view name) {
    if (rules == NameRules::Posix) return std::string(name);
    // The C library's own case table, independent of the process's locale.
    static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    std::string key;
    key.reserve(name.size());
    for (char32_t cp : bytes::utf32FromUtf8(name)) {
        if (cp < 0x80) {
            if (cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
        } else if (cp <= 0xFFFF && unicode) {
            cp = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), unicode));
        }
        bytes::appendUtf8(key, cp);
    }
    return key;
}

uint64_t largestFileOf(std::string_view type) {
    if (type == "fuse.fusefat") return uint64_t{1} << 31;
    if (type == "vfat" || type == "msdos") return (uint64_t{1} << 32) - 1;
    return UINT64_MAX;
}

bool holesWrittenAsZeros(std::string_view type) {
    return type == "fuse.fusefat";
}

std::string fileSystemTypeOfMagic(int64_t magic) {
    switch (static_cast<uint32_t>(magic)) {
        case 0x4d44u:
            return "vfat";
        case 0x2011bab0u:
            return "exfat";
        case 0x5346544eu:
            return "ntfs";
        case 0x7366746eu:
            return "ntfs3";
        case 0x65735546u:
            return "fuse";
        case 0xef53u:
            return "ext4";  // ext2 and ext3 share the number
        case 0x01021994u:
            return "tmpfs";
        case 0x9123683eu:
            return "btrfs";
        case 0x58465342u:
            return "xfs";
        case 0x794c7630u:
            return "overlay";
        case 0xf2f52010u:
            return "f2fs";
        default:
            return "";
    }
}

}  // namespace platform

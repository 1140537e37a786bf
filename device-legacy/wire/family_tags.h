// The texts by which the controllers name their family (at the start of their
// firmware information) and the authorisation key texts they expect. Both
// come from the keys settings file; none has a built-in value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace glimora {

enum class FamilyTag : uint8_t { Tag1, Tag2, Tag5, Tag6, Tag10, Tag11, Tag12, Tag5220 };
inline constexpr size_t kFamilyTagCount = 8;

struct FamilyTagInfo {
    FamilyTag tag;
    std::string_view keyName;      // its text in the keys settings file
    size_t compared;               // characters compared, case ignored
    std::string_view authKeyName;  // its family's authorisation key text
};
const FamilyTagInfo& InfoOf(FamilyTag tag);

inline constexpr std::string_view kFallbackAuthKeyName = "VendorAuthKeyFallback";

using AuthKeyText = std::array<uint8_t, 16>;  // 16 characters, blank padded

class ControllerTexts {
  public:
    // Every tag and key that lookup answers by its name in the keys settings
    // file (ControllerTextsFromKeysFile asks the file itself).
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
    static ControllerTexts From(const Lookup& lookup);

    void SetTag(FamilyTag tag, std::string text);
    // A key text of at most 16 characters, blank padded; false (nothing set)
    // for a longer one.
    bool SetAuthKey(FamilyTag tag, std::string_view text);
    bool SetFallbackAuthKey(std::string_view text);

    // The block begins with the tag's compared characters (case ignored);
    // false when the tag's text is unknown or shorter than that.
    bool BeginsWith(const uint8_t* block, size_t length, FamilyTag tag) const;
    std::optional<std::string> Tag(FamilyTag tag) const;
    std::optional<AuthKeyText> AuthKey(FamilyTag tag) const;
    std::optional<AuthKeyText> FallbackAuthKey() const { return fallback_; }

  private:
    std::array<std::optional<std::string>, kFamilyTagCount> tags_;
    std::array<std::optional<AuthKeyText>, kFamilyTagCount> keys_;
    std::optional<AuthKeyText> fallback_;
};

// The commands the route of a firmware information block carries
// (CommandSetOf in commands/vendor_commands.h asks the route).
enum class CommandSet : uint8_t { Ata, Nvme, None };

// The family test of the firmware information by command set: ATA routes want
// tag 1; NVMe routes tags 2, 5, 6, 12, 10 or 11, else tag 5220; any other
// route has no test.
bool FamilyTestPasses(const ControllerTexts& texts, CommandSet commands, const uint8_t* block,
                      size_t length);

// The authorisation key text for a firmware information block read on a
// route: ATA routes only with tag 1 (nullopt otherwise); NVMe routes the key
// of the first tag among 2, 5, 6, 10 or 12, 11, 5220; with no tag, and on any
// other route, the fallback. nullopt as well when that key text is unknown.
std::optional<AuthKeyText> AuthKeyFor(const ControllerTexts& texts, CommandSet commands,
                                      const uint8_t* block, size_t length);

}  // namespace glimora

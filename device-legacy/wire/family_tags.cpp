/*
 * Holds each controller family's tag text and authorisation key, all supplied by a lookup on names
 * in the keys settings file, and matches firmware information blocks against them. The kTags table
 * gives each tag its settings names and how many characters to compare. Both the table and
 * ControllerTexts' arrays are indexed by the enum value. FamilyTestPasses and AuthKeyFor choose
 * which tags to try from the route's command set.
 */
#include "wire/family_tags.h"

#include <strings.h>

#include <cstring>

namespace glimora {
namespace {

// Entries must stay in the enum's order, because indexOf uses the enum value directly as the index
// into this table.
constexpr FamilyTagInfo kTags[kFamilyTagCount] = {
    {FamilyTag::Tag1, "FamilyTag1", 6, "VendorAuthKey1"},
    {FamilyTag::Tag2, "FamilyTag2", 6, "VendorAuthKey2"},
    {FamilyTag::Tag5, "FamilyTag5", 10, "VendorAuthKey5"},
    {FamilyTag::Tag6, "FamilyTag6", 8, "VendorAuthKey6"},
    {FamilyTag::Tag10, "FamilyTag10", 6, "VendorAuthKey10"},
    {FamilyTag::Tag11, "FamilyTag11", 6, "VendorAuthKey11"},
    {FamilyTag::Tag12, "FamilyTag12", 8, "VendorAuthKey10"},  // one key for 10 and 12
    {FamilyTag::Tag5220, "FamilyTag5220", 6, "VendorAuthKey5220"},
};

size_t indexOf(FamilyTag tag) {
    return size_t(tag);
}

std::optional<AuthKeyText> padded(std::string_view text) {
    // Longer texts are rejected. Shorter ones are blank padded, so "ABC" becomes A, B, C followed
    // by 13 blanks.
    if (text.size() > 16) return std::nullopt;
    AuthKeyText key;
    key.fill(' ');
    std::memcpy(key.data(), text.data(), text.size());
    return key;
}

}  // namespace

const FamilyTagInfo& InfoOf(FamilyTag tag) {
    return kTags[indexOf(tag)];
}

ControllerTexts ControllerTexts::From(const Lookup& lookup) {
    ControllerTexts texts;
    for (const auto& info : kTags) {
        // Names the lookup does not answer leave their slot empty. A key text over 16 characters
        // is dropped without notice, because SetAuthKey's result is ignored.
        if (auto text = lookup(info.keyName)) texts.SetTag(info.tag, *text);
        if (auto key = lookup(info.authKeyName)) texts.SetAuthKey(info.tag, *key);
    }
    if (auto key = lookup(kFallbackAuthKeyName)) texts.SetFallbackAuthKey(*key);
    return texts;
}

void ControllerTexts::SetTag(FamilyTag tag, std::string text) {
    // A later call replaces any earlier text for the tag.
    tags_[indexOf(tag)] = std::move(text);
}

bool ControllerTexts::SetAuthKey(FamilyTag tag, std::string_view text) {
    auto key = padded(text);
    if (!key) return false;
    // On a rejected text the previously stored key stays.
    keys_[indexOf(tag)] = key;
    return true;
}

bool ControllerTexts::SetFallbackAuthKey(std::string_view text) {
    auto key = padded(text);
    if (!key) return false;
    fallback_ = key;
    return true;
}

bool ControllerTexts::BeginsWith(const uint8_t* block, size_t length, FamilyTag tag) const {
    const auto& text = tags_[indexOf(tag)];
    const size_t n = InfoOf(tag).compared;
    // Both the stored text and the block must hold at least the compared count. For Tag5, which
    // compares 10 characters, a known text of 8 characters never matches.
    if (!block || !text || text->size() < n || length < n) return false;
    return strncasecmp(reinterpret_cast<const char*>(block), text->c_str(), n) == 0;
}

std::optional<std::string> ControllerTexts::Tag(FamilyTag tag) const {
    return tags_[indexOf(tag)];
}

std::optional<AuthKeyText> ControllerTexts::AuthKey(FamilyTag tag) const {
    return keys_[indexOf(tag)];
}

bool FamilyTestPasses(const ControllerTexts& texts, CommandSet commands, const uint8_t* block,
                      size_t length) {
    // A route with no command set passes without any test.
    if (commands == CommandSet::Ata) return texts.BeginsWith(block, length, FamilyTag::Tag1);
    if (commands != CommandSet::Nvme) return true;
    // The loop only asks whether any tag matches, so the order here does not change the result.
    for (FamilyTag tag : {FamilyTag::Tag2, FamilyTag::Tag5, FamilyTag::Tag6, FamilyTag::Tag12,
                          FamilyTag::Tag10, FamilyTag::Tag11, FamilyTag::Tag5220}) {
        if (texts.BeginsWith(block, length, tag)) return true;
    }
    return false;
}

std::optional<AuthKeyText> AuthKeyFor(const ControllerTexts& texts, CommandSet commands,
                                      const uint8_t* block, size_t length) {
    if (commands == CommandSet::Ata) {
        if (!texts.BeginsWith(block, length, FamilyTag::Tag1)) return std::nullopt;
        // An ATA block without tag 1 gets no key, not even the fallback.
        return texts.AuthKey(FamilyTag::Tag1);
    }
    if (commands == CommandSet::Nvme) {
        // Here the first matching tag decides the key, so tag 10 is tried before tag 12.
        for (FamilyTag tag : {FamilyTag::Tag2, FamilyTag::Tag5, FamilyTag::Tag6, FamilyTag::Tag10,
                              FamilyTag::Tag12, FamilyTag::Tag11, FamilyTag::Tag5220}) {
            if (texts.BeginsWith(block, length, tag)) return texts.AuthKey(tag);
        }
    }
    // This is reached for an NVMe block matching no tag and for routes with no command set. It is
    // nullopt when no fallback was loaded.
    return texts.FallbackAuthKey();
}

}  // namespace glimora

/*
 * Looks up a model tag's keys-file entry and compared length, reads its text, and tests whether
 * texts begin with it. TagPrefix keeps one read for many tests, while BeginsWithTag builds a
 * TagPrefix and so reads anew on each call.
 */
#include "families/base/model_tags.h"

#include "families/base/family_texts.h"
#include "platform/keys.h"

namespace glimora {

const ModelTagInfo& InfoOf(ModelTag tag) {
    static const ModelTagInfo infos[] = {
        {"PackageTag5", 7},    {"FamilyTag1202A", 6}, {"FamilyTag1202B", 6},
        {"FamilyTag1202C", 6}, {"FamilyTag1202D", 6}, {"FamilyTag1202E", 5},
    };
    // The enum value indexes the table, so its rows must stay in the order of ModelTag's
    // enumerators.
    return infos[static_cast<int>(tag)];
}

std::optional<std::string> ModelTagText(ModelTag tag) {
    auto text = platform::keys::text(InfoOf(tag).keyName);
    if (!text || text->size() < InfoOf(tag).compared) return std::nullopt;
    return text;
}

TagPrefix::TagPrefix(ModelTag tag) : text_(ModelTagText(tag)), compared_(InfoOf(tag).compared) {}

bool TagPrefix::Begins(std::string_view text) const {
    return HasTagPrefix(text, text_, compared_);
}

bool BeginsWithTag(std::string_view text, ModelTag tag) {
    return TagPrefix(tag).Begins(text);
}

}  // namespace glimora

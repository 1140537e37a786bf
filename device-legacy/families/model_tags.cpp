/*
 * Maps each ModelTag to a key name and a count of leading characters, looks up that key's text,
 * and tests whether another text begins with it.
 */
#include "families/model_tags.h"

#include "families/family_texts.h"
#include "platform/keys.h"

namespace glimora {

const ModelTagInfo& InfoOf(ModelTag tag) {
    static const ModelTagInfo infos[] = {
        {"PackageTag5", 7},    {"FamilyTag1202A", 6}, {"FamilyTag1202B", 6},
        {"FamilyTag1202C", 6}, {"FamilyTag1202D", 6}, {"FamilyTag1202E", 5},
    };
    // The tag's integer value indexes the table directly, so tag values must match the order of
    // its six rows.
    return infos[static_cast<int>(tag)];
}

std::optional<std::string> ModelTagText(ModelTag tag) {
    auto text = platform::keys::text(InfoOf(tag).keyName);
    // A missing text, or one shorter than the compared count, gives no text.
    if (!text || text->size() < InfoOf(tag).compared) return std::nullopt;
    return text;
}

bool BeginsWithTag(std::string_view text, ModelTag tag) {
    const auto t = ModelTagText(tag);
    const size_t n = InfoOf(tag).compared;
    // SameText checks only the first compared characters.
    return t && text.size() >= n && SameText(text, *t, n);
}

}  // namespace glimora

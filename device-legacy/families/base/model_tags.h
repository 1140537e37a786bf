// The further texts by which packages and controllers of the 1092, 1202 and
// 9343 families name themselves. They come from the keys settings file and
// have no built-in value: a text that is missing matches nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glimora {

enum class ModelTag { Package5, A1202, B1202, C1202, D1202, E1202 };

struct ModelTagInfo {
    std::string_view keyName;
    size_t compared;  // characters compared, case ignored
};
const ModelTagInfo& InfoOf(ModelTag tag);

// The tag's text from the keys settings file; nullopt when it is missing or
// shorter than its compared characters.
std::optional<std::string> ModelTagText(ModelTag tag);

// A tag's text read from the keys settings file once, for tests of many
// texts: Begins is BeginsWithTag without a read of the file per text.
class TagPrefix {
  public:
    explicit TagPrefix(ModelTag tag);
    bool Begins(std::string_view text) const;

  private:
    std::optional<std::string> text_;
    size_t compared_;
};

// The text begins with the tag (its compared characters, case ignored).
bool BeginsWithTag(std::string_view text, ModelTag tag);

}  // namespace glimora

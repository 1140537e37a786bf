// Where the page's pop-ups go: an outside address in the path of the target
// goes to the user's browser; a target without a path opens as a pop-up.
#include "app/src/popup_target.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(PopupTarget, APathGoesOutsideAndAHostAloneOpensHere) {
    const struct {
        const char* target;
        bool outside;
        const char* first;
        const char* second;
    } cases[] = {
        {"http://zuzu.belkara.local/https://example.com/manual?lang=en#top", true,
         "https://example.com/manual?lang=en#top",
         "zuzu.belkara.local/https://example.com/manual?lang=en#top"},
        {"https://example.com", false, "", ""},
        {"https://example.com/", true, "", "example.com/"},
        {"https://example.com/a/b", true, "a/b", "example.com/a/b"},
        // Without a scheme the first two characters go before the search.
        {"ab/c/d", true, "c/d", "/c/d"},
        {"a/bc/d", true, "d", "bc/d"},
        {"nothing", false, "", ""},
    };
    for (const auto& c : cases) {
        const PopupTarget t = popupTarget(QString::fromLatin1(c.target));
        EXPECT_EQ(c.outside, t.outside) << c.target;
        EXPECT_EQ(QString::fromLatin1(c.first), t.first) << c.target;
        EXPECT_EQ(QString::fromLatin1(c.second), t.second) << c.target;
    }
}

}  // namespace
}  // namespace app

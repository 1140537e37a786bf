// The recovery window's named progress controls as the families drive them.
#include "operations/progress_view.h"

#include <gtest/gtest.h>

#include <map>

using glimora::ProgressView;

namespace {

// A window with the controls it was given; what was set, by name.
class FakeWindow : public glimora::RecoveryWindow {
  public:
    // Each named control starts at the range {-1, -1}, which no test sets. A control the view
    // never touched is then told apart from one it set. Names left out of the list are absent from
    // ranges, so the setters refuse them.
    explicit FakeWindow(std::vector<std::string> controls) {
        for (auto& c : controls) ranges[c] = {-1, -1};
    }
    // Unknown names return false without being inserted. A stray call therefore shows up as
    // neither a new key nor a changed range.
    bool SetProgressRange(const std::string& control, int minimum, int maximum) override {
        if (!ranges.count(control)) return false;
        ranges[control] = {minimum, maximum};
        return true;
    }
    bool SetProgressValue(const std::string& control, int value,
                          const std::wstring& text) override {
        // Only known controls take a value, so values stays empty when the view picks a control
        // the window lacks.
        if (!ranges.count(control)) return false;
        values[control] = {value, text};
        return true;
    }
    // Labels are accepted under any name, unlike progress controls.
    bool SetLabelText(const std::string& label, const std::wstring& text) override {
        labels[label] = text;
        return true;
    }
    std::map<std::string, std::pair<int, int>> ranges;
    std::map<std::string, std::pair<int, std::wstring>> values;
    std::map<std::string, std::wstring> labels;
};

}  // namespace

// Range and value controls differ for some kinds. Kind 1 ranges ProgressCtrl but its value lands
// on ProgressCtrlRc. Kind 7 ranges nothing, yet its value still lands on ProgressCtrlRc.
TEST(ProgressView, PicksTheControlByKind) {
    const std::vector<std::string> all = {"ProgressUpdateFW", "ProgressCtrl", "ProgressSE",
                                          "ProgressCtrlRc"};
    struct Case {
        int kind;
        const char* range;
        const char* value;
    };
    const Case cases[] = {{0, "ProgressUpdateFW", "ProgressUpdateFW"},
                          {1, "ProgressCtrl", "ProgressCtrlRc"},
                          {2, "ProgressSE", "ProgressSE"},
                          {3, "ProgressCtrlRc", "ProgressCtrlRc"},
                          {7, nullptr, "ProgressCtrlRc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each kind uses a fresh window so that the single-value check below sees only this case's
        // call.
        FakeWindow window(all);
        ProgressView::SetRange(&window, 0, 100, c.kind);
        ProgressView::SetValue(&window, 42, c.kind);
        for (const auto& name : all) {
            // For kind 7 c.range is null. The short-circuit keeps the comparison from touching it,
            // and every control must stay at {-1, -1}.
            const bool ranged = c.range && name == c.range;
            EXPECT_EQ(window.ranges[name], ranged ? std::make_pair(0, 100) : std::make_pair(-1, -1))
                << name;
        }
        ASSERT_EQ(window.values.size(), 1u);
        EXPECT_EQ(window.values.begin()->first, c.value);
        // The value's text is the number followed by a percent sign: 42 gives "42%".
        EXPECT_EQ(window.values.begin()->second, std::make_pair(42, std::wstring(L"42%")));
    }
}

// Kind 0 ranges ProgressUpdateFW and kind 3 sets its value on ProgressCtrlRc, and this window has
// neither. Both calls must record nothing, leaving only the constructor's ProgressSE range.
TEST(ProgressView, MissingControlsAndWindowAreLeftAlone) {
    FakeWindow window({"ProgressSE"});
    ProgressView::SetRange(&window, 0, 10, 0);
    ProgressView::SetValue(&window, 5, 3);
    EXPECT_TRUE(window.values.empty());
    EXPECT_EQ(window.ranges.size(), 1u);
    ProgressView::SetStatusText(&window, L"Copying");
    EXPECT_EQ(window.labels["RecoveryStatus"], L"Copying");
    // With a null window each call must simply return; reaching the end of the test is the check.
    ProgressView::SetRange(nullptr, 0, 1, 0);
    ProgressView::SetValue(nullptr, 1, 0);
    ProgressView::SetStatusText(nullptr, L"x");
}

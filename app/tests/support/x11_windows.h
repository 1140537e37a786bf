// The X server as another program's windows show on it: top-level windows by
// title, whether they are on screen, and a stand-in tray host (the owner of
// the tray selection) so that a program hides to the tray rather than
// minimising.
#pragma once

#include <QRect>
#include <optional>
#include <string>

namespace apptest {

// The state of the top-level window titled title, looked up afresh.
enum class WindowState { Missing, Hidden, Shown };
WindowState windowState(const std::string& title);
// Where the shown top-level window titled title lies on the screen.
std::optional<QRect> windowGeometry(const std::string& title);
// Whether the keyboard's input goes to the top-level window titled title
// (or a window inside it).
bool hasKeyboardFocus(const std::string& title);
// How many top-level windows on screen are outside the window manager's
// care (override-redirect): open drop-down lists, menus and tooltips.
int popupsShown();
// Asks the shown top-level window titled title to close as a window manager
// does when the user clicks the close button of its frame (WM_DELETE_WINDOW);
// false when there is no such window.
bool askToClose(const std::string& title);

// Owns the tray selection of screen 0 while it lives; nothing is drawn.
class FakeTrayHost {
  public:
    FakeTrayHost();
    ~FakeTrayHost();
    FakeTrayHost(const FakeTrayHost&) = delete;
    FakeTrayHost& operator=(const FakeTrayHost&) = delete;

    bool owning() const { return owning_; }

  private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    bool owning_ = false;
};

}  // namespace apptest

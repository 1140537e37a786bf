// Real input for GUI tests: pointer moves, clicks and keys that the X server
// itself delivers (its XTEST extension), so they reach a window as a user's
// do: the server picks the window under the pointer and the one with the
// focus, Qt hit-tests its widgets. Each call only feeds the server; the test
// then waits on the event loop for the effect (guitest::waitUntil).
// GUI test programs link it (the build does); their X server is their own.
#pragma once

#include <QPoint>
#include <QWidget>
#include <string>

namespace guitest::xinput {

// False when there is no X display or it lacks XTEST; every call below then
// fails.
bool available();

// The pointer to a point of the screen (global coordinates).
bool moveTo(const QPoint& global);
// A press and a release of a pointer button (1 left, 2 middle, 3 right)
// where the pointer is.
bool clickHere(int button = 1);
// A press and a release of the key of an X keysym name: "Return", "Tab",
// "Escape", "a", ...
bool key(const char* keysymName);
// Types printable ASCII text, with Shift wherever the keyboard map needs it.
bool type(const std::string& ascii);
// A press, or a release, of a pointer button where the pointer is: a drag is
// a press, moves and a release.
bool press(int button = 1);
bool release(int button = 1);

// The centre of a widget on the screen.
inline QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// The pointer to a widget's centre, then a click there.
inline bool click(const QWidget* widget, int button = 1) {
    return widget && moveTo(centreOf(widget)) && clickHere(button);
}

}  // namespace guitest::xinput

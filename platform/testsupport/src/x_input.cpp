#include "testsupport/x_input.h"

// Xlib's macros (None, Bool, KeyPress, ...) stay in this file.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>

namespace guitest::xinput {
namespace {

// A connection of its own, apart from the toolkit's: the server merges the
// events it makes into what every client sees.
Display* Server() {
    static Display* display = [] {
        Display* d = XOpenDisplay(nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        if (d && !XTestQueryExtension(d, &event, &error, &major, &minor)) {
            XCloseDisplay(d);
            d = nullptr;
        }
        return d;
    }();
    return display;
}

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

// Waits until the server has handled everything sent, so the events are in
// the toolkit's queue when this returns.
bool Sent(Display* d) {
    XSync(d, False);
    return true;
}

bool KeyDownUp(Display* d, KeyCode code, bool shift) {
    const KeyCode shiftCode = XKeysymToKeycode(d, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(d, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shiftCode, False, CurrentTime);
    return true;
}

// The key that makes sym, and whether Shift must be held for it.
bool KeyOf(Display* d, KeySym sym, KeyCode* code, bool* shift) {
    *code = XKeysymToKeycode(d, sym);
    if (*code == 0) return false;
    *shift = XkbKeycodeToKeysym(d, *code, 0, 0) != sym;
    return !*shift || XkbKeycodeToKeysym(d, *code, 0, 1) == sym;
}

// One press or release of a pointer button where the pointer is.
bool ButtonEvent(int button, bool down) {
    Display* d = Server();
    if (!d || button < 1) return false;
    std::lock_guard<std::mutex> hold(Lock());
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    return Sent(d);
}

}  // namespace

bool available() {
    return Server() != nullptr;
}

bool moveTo(const QPoint& global) {
    Display* d = Server();
    if (!d) return false;
    std::lock_guard<std::mutex> hold(Lock());
    XTestFakeMotionEvent(d, -1, global.x(), global.y(), CurrentTime);
    return Sent(d);
}

bool clickHere(int button) {
    Display* d = Server();
    if (!d || button < 1) return false;
    std::lock_guard<std::mutex> hold(Lock());
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime);
    return Sent(d);
}

bool press(int button) {
    return ButtonEvent(button, true);
}

bool release(int button) {
    return ButtonEvent(button, false);
}

bool key(const char* keysymName) {
    Display* d = Server();
    if (!d || !keysymName) return false;
    const KeySym sym = XStringToKeysym(keysymName);
    KeyCode code = 0;
    bool shift = false;
    if (sym == NoSymbol || !KeyOf(d, sym, &code, &shift)) return false;
    std::lock_guard<std::mutex> hold(Lock());
    return KeyDownUp(d, code, shift) && Sent(d);
}

bool type(const std::string& ascii) {
    Display* d = Server();
    if (!d) return false;
    std::lock_guard<std::mutex> hold(Lock());
    for (char c : ascii) {
        // Printable ASCII characters are their own keysyms.
        if (c < 0x20 || c > 0x7e) return false;
        KeyCode code = 0;
        bool shift = false;
        if (!KeyOf(d, static_cast<KeySym>(c), &code, &shift)) return false;
        KeyDownUp(d, code, shift);
    }
    return Sent(d);
}

}  // namespace guitest::xinput

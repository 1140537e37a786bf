#include "x11_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>

namespace apptest {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Another program's window may go (a closed drop-down list, a tooltip)
// between the tree being read and its properties being asked for; Xlib's own
// handler would end the test on that BadWindow. While this lives, an error
// only fails the request that caused it.
class XErrorsIgnored {
  public:
    XErrorsIgnored() : previous_(XSetErrorHandler(ignore)) {}
    ~XErrorsIgnored() { XSetErrorHandler(previous_); }
    XErrorsIgnored(const XErrorsIgnored&) = delete;
    XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;

  private:
    static int ignore(Display*, XErrorEvent*) { return 0; }
    XErrorHandler previous_;
};

// The window's title in UTF-8: _NET_WM_NAME where the program set it (Qt
// does; WM_NAME cannot hold every character), else WM_NAME.
std::string titleOf(Display* d, Window w) {
    std::string title;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                           &value) == Success &&
        value) {
        title.assign(reinterpret_cast<const char*>(value), count);
        XFree(value);
        if (!title.empty()) return title;
    }
    XTextProperty property{};
    if (XGetWMName(d, w, &property) && property.value) {
        title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
    }
    return title;
}

// Calls back with each top-level window that wanted (display, window) takes,
// and its attributes.
template <class Wanted, class Visit>
void eachWindow(Wanted wanted, Visit visit) {
    // (Declared first: the display's closing still reports its errors here.)
    const XErrorsIgnored ignored;
    std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
    if (!d) return;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d.get(), DefaultRootWindow(d.get()), &root, &parent, &children, &count)) {
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (!wanted(d.get(), children[i])) continue;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(d.get(), children[i], &attributes)) continue;  // gone meanwhile
        visit(attributes);
    }
    if (children) XFree(children);
}

// Calls back with each top-level window titled title and its attributes.
template <class Visit>
void eachWindow(const std::string& title, Visit visit) {
    eachWindow([&](Display* d, Window w) { return titleOf(d, w) == title; }, visit);
}

}  // namespace

WindowState windowState(const std::string& title) {
    WindowState state = WindowState::Missing;
    eachWindow(title, [&](const XWindowAttributes& attributes) {
        if (attributes.map_state == IsViewable) {
            state = WindowState::Shown;
        } else if (state == WindowState::Missing) {
            state = WindowState::Hidden;
        }
    });
    return state;
}

std::optional<QRect> windowGeometry(const std::string& title) {
    std::optional<QRect> shown;
    // Without a window manager the top-level windows are the root's children.
    eachWindow(title, [&](const XWindowAttributes& a) {
        if (a.map_state == IsViewable) shown = QRect(a.x, a.y, a.width, a.height);
    });
    return shown;
}

bool hasKeyboardFocus(const std::string& title) {
    const XErrorsIgnored ignored;
    std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
    if (!d) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d.get(), &focus, &revert);
    // From the focused window up to the top level, the root's child.
    const Window rootWindow = DefaultRootWindow(d.get());
    while (focus != 0 && focus != PointerRoot && focus != rootWindow) {
        if (titleOf(d.get(), focus) == title) return true;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d.get(), focus, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        focus = parent;
    }
    return false;
}

int popupsShown() {
    int shown = 0;
    eachWindow([](Display*, Window) { return true; },
               [&](const XWindowAttributes& a) {
                   if (a.override_redirect && a.map_state == IsViewable) ++shown;
               });
    return shown;
}

bool askToClose(const std::string& title) {
    const XErrorsIgnored ignored;
    std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
    if (!d) return false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d.get(), DefaultRootWindow(d.get()), &root, &parent, &children, &count)) {
        return false;
    }
    bool sent = false;
    for (unsigned i = 0; i < count && !sent; ++i) {
        XWindowAttributes attributes{};
        if (titleOf(d.get(), children[i]) != title ||
            !XGetWindowAttributes(d.get(), children[i], &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(d.get(), children[i], False, NoEventMask, &event) != 0;
    }
    if (children) XFree(children);
    XSync(d.get(), False);
    return sent;
}

FakeTrayHost::FakeTrayHost() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    display_ = d;
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(d, selection, window_, CurrentTime);
    owning_ = XGetSelectionOwner(d, selection) == window_;
    XSync(d, False);
}

FakeTrayHost::~FakeTrayHost() {
    auto* d = static_cast<Display*>(display_);
    if (!d) return;
    XDestroyWindow(d, window_);
    XCloseDisplay(d);
}

}  // namespace apptest

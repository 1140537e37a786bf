/*
 * A Window built from a form file. Create names and titles the window, fills a plain root Box from
 * GetSkinFolder()/GetSkinFile(), installs it and then calls InitWindow. The default InitWindow
 * handles clicks that bubble up to the root.
 */
#include "uikit/window_impl_base.h"

#include "uikit/box.h"
#include "uikit/builder.h"

namespace ui {

WindowImplBase::WindowImplBase() = default;

bool WindowImplBase::Create(const QString& title, bool toolWindow) {
    setObjectName(GetWindowClassName());
    setWindowTitle(title);
    SetToolWindow(toolWindow);
    auto* root = new Box(LayoutKind::kPlain);
    root->SetFormFolder(GetSkinFolder());
    if (!FillBoxFromForm(root, GetSkinFolder() + "/" + GetSkinFile(), this)) {
        // On a form that fails to load, the root is deleted, the window is left without a root and
        // Create returns false.
        delete root;
        return false;
    }
    SetRoot(root);
    InitWindow();
    return true;
}

void WindowImplBase::InitWindow() {
    GetRoot()->AttachBubbledEvent(kEventClick, ToWeakCallback([this](const EventArgs& args) {
                                      QString name =
                                          args.sender ? args.sender->GetName() : QString();
                                      // A "closebtn" click closes the window and a "minbtn" click
                                      // minimises it. Returning false stops the click there; other
                                      // senders pass on.
                                      if (name == "closebtn") {
                                          close();
                                          return false;
                                      }
                                      if (name == "minbtn") {
                                          showMinimized();
                                          return false;
                                      }
                                      return true;
                                  }));
}

}  // namespace ui

// A window built from a form of the skin, with the built-in minimise and close buttons.
#pragma once

#include <QString>

#include "uikit/window.h"

namespace ui {

class WindowImplBase : public Window {
  public:
    WindowImplBase();

    virtual QString GetWindowClassName() const = 0;
    virtual QString GetSkinFolder() const = 0;  // "form"
    virtual QString GetSkinFile() const = 0;    // "main.xml"

    // Builds the window from its form and runs InitWindow. False when the form
    // cannot be read or has no root control.
    bool Create(const QString& title, bool toolWindow = false);

  protected:
    // The kit's own initialisation: "minbtn" minimises, "closebtn" closes.
    // Subclasses call it first.
    virtual void InitWindow();
};

}  // namespace ui

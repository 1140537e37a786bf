// Builds controls from the skin's XML forms.
#pragma once

#include <QByteArray>
#include <QString>

namespace ui {

class Box;
class Control;
class Window;

// Reads a form (a path under the theme folder, "form/devlist.xml") and adds
// its controls to box. The root element's attributes go to box and its tag
// picks box's layout (Box plain, VBox vertical, HBox horizontal). A root
// element "Window" gives its attributes to window and its single child
// becomes box's content. False when the form is missing or malformed.
bool FillBoxFromForm(Box* box, const QString& formPath, Window* window = nullptr);
bool FillBoxFromXml(Box* box, const QByteArray& xml, Window* window = nullptr);

// A control for a tag: the kit's own tags, else the custom control factory.
Control* CreateControlForTag(const QString& tag);

}  // namespace ui

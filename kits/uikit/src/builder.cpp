/*
 * Builds a control tree from XML form text. FillBoxFromForm reads a form file through
 * GlobalManager, and FillBoxFromXml takes the bytes directly; both hand them to FormReader.
 * FormReader applies the attributes of an optional leading Window element to the window and
 * configures the given root box from the next element. It then walks nested elements recursively,
 * creating a control for each tag and adding it to its parent box. Event elements become event
 * rules on their parent instead of controls, and tags outside the built-in table go to
 * GlobalManager's custom control factory.
 */
#include "uikit/builder.h"

#include <QDebug>
#include <QFileInfo>
#include <QXmlStreamReader>

#include "uikit/box.h"
#include "uikit/button.h"
#include "uikit/checkbox.h"
#include "uikit/global_manager.h"
#include "uikit/label.h"
#include "uikit/list_element.h"
#include "uikit/option.h"
#include "uikit/progress.h"
#include "uikit/rich_edit.h"
#include "uikit/scrollable_box.h"
#include "uikit/window.h"

namespace ui {

Control* CreateControlForTag(const QString& tag) {
    if (tag == "Control") return new Control;
    if (tag == "Box") return new Box;
    if (tag == "VBox") return new VBox;
    if (tag == "HBox") return new HBox;
    if (tag == "ScrollableBox") return new ScrollableBox;
    if (tag == "Label") return new Label;
    if (tag == "Button") return new Button;
    if (tag == "CheckBox") return new CheckBox;
    if (tag == "Option") return new Option;
    if (tag == "RichEdit") return new RichEdit;
    if (tag == "Progress") return new Progress;
    if (tag == "ListContainerElement") return new ListContainerElement;
    // Whatever the factory returns is used. A null result makes ReadChildren warn and skip the
    // element.
    return GlobalManager::Instance().CreateCustomControl(tag);
}

namespace {

void ApplyAttributes(Control* control, const QXmlStreamAttributes& attributes) {
    // A class is the base: the element's own attributes override it.
    for (const auto& a : attributes) {
        if (a.name() == QLatin1String("class"))
            control->SetAttribute("class", a.value().toString());
    }
    // Attributes a control does not accept are reported but do not stop the build.
    for (const auto& a : attributes) {
        if (a.name() == QLatin1String("class")) continue;
        if (!control->SetAttribute(a.name().toString(), a.value().toString())) {
            qWarning("uikit: attribute %s not known to <%s>", qPrintable(a.name().toString()),
                     qPrintable(control->GetName()));
        }
    }
}

class FormReader {
  public:
    FormReader(const QByteArray& xml, const QString& folder) : reader_(xml), folder_(folder) {}

    bool Fill(Box* box, Window* window) {
        if (!reader_.readNextStartElement()) return false;
        // The first element may be a Window, whose attributes go to the window, or are dropped
        // when no window is given.
        if (reader_.name() == QLatin1String("Window")) {
            for (const auto& a : reader_.attributes()) {
                if (window) window->SetAttribute(a.name().toString(), a.value().toString());
            }
            // This moves into the Window element's first child, so the root element must be nested
            // inside Window.
            if (!reader_.readNextStartElement()) return false;
        }
        FillRoot(box);
        ReadChildren(box);
        // Unknown tags and attributes only warn; only malformed XML makes the fill fail.
        return !reader_.hasError();
    }

  private:
    void FillRoot(Box* box) {
        // The root tag sets the layout kind of the given box rather than creating a new control.
        // Any other tag leaves the kind unchanged.
        QStringRef tag = reader_.name();
        if (tag == QLatin1String("VBox")) box->SetLayoutKind(LayoutKind::kVertical);
        if (tag == QLatin1String("HBox")) box->SetLayoutKind(LayoutKind::kHorizontal);
        if (tag == QLatin1String("Box")) box->SetLayoutKind(LayoutKind::kPlain);
        if (!folder_.isEmpty()) box->SetFormFolder(folder_);
        ApplyAttributes(box, reader_.attributes());
    }

    // Reads the children of the current element into parent.
    void ReadChildren(Control* parent) {
        // readNextStartElement returns false at the current element's end tag, which is what ends
        // each level of recursion.
        while (reader_.readNextStartElement()) {
            QString tag = reader_.name().toString();
            if (tag == "Event") {
                QXmlStreamAttributes a = reader_.attributes();
                // Event elements with an unknown type are dropped without a warning.
                EventType type = EventTypeFromName(a.value("type").toString());
                if (type != kEventNone) {
                    parent->AddEventRule(type, a.value("receiver").toString(),
                                         a.value("applyattribute").toString());
                }
                reader_.skipCurrentElement();
                continue;
            }
            Control* control = CreateControlForTag(tag);
            // Only boxes can hold children, so an element nested inside a non-box control is
            // skipped together with its subtree.
            auto* box = dynamic_cast<Box*>(parent);
            if (!control || !box) {
                qWarning("uikit: no control for <%s>", qPrintable(tag));
                delete control;
                reader_.skipCurrentElement();
                continue;
            }
            if (!folder_.isEmpty()) control->SetFormFolder(folder_);
            // Attributes are applied before the control joins the box, so its first layout already
            // sees them.
            ApplyAttributes(control, reader_.attributes());
            box->Add(control);
            ReadChildren(control);
        }
    }

    QXmlStreamReader reader_;
    QString folder_;
};

}  // namespace

bool FillBoxFromXml(Box* box, const QByteArray& xml, Window* window) {
    // Raw XML has no form folder, so none is set on the controls.
    return FormReader(xml, QString()).Fill(box, window);
}

bool FillBoxFromForm(Box* box, const QString& formPath, Window* window) {
    GlobalManager& gm = GlobalManager::Instance();
    QString path = JoinResourcePath(gm.ThemePath(), formPath);
    auto xml = gm.ReadResource(path);
    if (!xml) {
        qWarning("uikit: form %s not found", qPrintable(path));
        return false;
    }
    // The form's folder becomes the base for relative resources. A form at the theme root gives
    // ".", which is treated as no folder.
    QString folder = QFileInfo(JoinResourcePath(QString(), formPath)).path();
    if (folder == ".") folder.clear();
    return FormReader(*xml, folder).Fill(box, window);
}

}  // namespace ui

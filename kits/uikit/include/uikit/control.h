// Base of every control: size rules, alignment, background, events, fades.
#pragma once

#include <QMargins>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "uikit/attributes.h"
#include "uikit/event.h"
#include "uikit/image.h"
#include "uikit/layout.h"
#include "uikit/weak_callback.h"

class QTimer;

namespace ui {

class Box;
class Window;
class ImageAnimation;

class Control : public QWidget, public SupportWeakCallback {
  public:
    explicit Control(QWidget* parent = nullptr);
    ~Control() override;

    QString GetName() const { return objectName(); }
    void SetName(const QString& name) { setObjectName(name); }

    // Applies one skin attribute; false when the name is not known here.
    virtual bool SetAttribute(const QString& name, const QString& value);
    // Applies name="value" pairs, as a skin class holds them.
    void ApplyAttributeList(const QString& list);

    // Size rules used by the parent box's layout.
    void SetFixedWidth(int width) { SetWidthSpec(SizeSpec::Fixed(width)); }
    void SetFixedHeight(int height) { SetHeightSpec(SizeSpec::Fixed(height)); }
    void SetWidthSpec(const SizeSpec& spec);
    void SetHeightSpec(const SizeSpec& spec);
    SizeSpec GetHeightSpec() const { return height_; }
    void SetMargin(const QMargins& margin);
    QMargins GetMargin() const { return margin_; }
    void SetFloat(bool floating);
    bool IsFloat() const { return float_; }
    void SetHAlign(HAlign align);
    void SetVAlign(VAlign align);
    // Size the control wants where a size is auto, given the room available.
    virtual QSize EstimateSize(const QSize& available) const;
    LayoutItem GetLayoutItem(const QSize& available) const;

    // Visibility as the control's own state (an ancestor may still hide it).
    bool IsVisible() const { return visible_; }
    void SetVisible(bool visible);
    // SetVisible with the fade animation when the "fadealpha" attribute is set.
    void SetFadeVisible(bool visible);
    void SetFadeAlpha(bool enabled) { fadeAlpha_ = enabled; }
    bool IsEnabled() const { return isEnabled(); }
    void SetEnabled(bool enabled);
    // Off: neither the control nor anything inside it takes mouse input.
    void SetMouseEnabled(bool enabled);
    bool IsMouseEnabled() const { return mouseEnabled_; }

    void SetBkColor(const QString& colour);
    void SetBkImage(const QString& image);
    ImageSpec GetBkImage() const { return bkImage_; }
    // The background picture in memory: loaded when the control is measured
    // or painted, or asked to load it; let go on request (a carousel lets
    // the pictures of slides far out of sight go). A box does the same for
    // everything inside it.
    virtual void InvokeLoadImageCache();
    virtual void UnLoadImageCache();
    bool IsImageCacheLoaded() const { return bkPixmap_ != nullptr; }
    // Border colour by name or value; the control redraws only when it changes.
    void SetBorderColor(const QString& colour);
    QString GetBorderColor() const { return borderColor_; }
    void SetBorderSize(int size);
    void SetBorderRound(const QSize& round);

    // Rectangle in the coordinates of the window.
    QRect GetPos() const;
    Window* GetWindow() const;
    Control* GetParentControl() const;
    Box* GetParentBox() const;

    // Handlers for events that this control raises.
    void AttachEvent(EventType type, EventCallback callback);
    // Handlers for events raised by this control or anything inside it.
    void AttachBubbledEvent(EventType type, EventCallback callback);
    void AttachClick(EventCallback cb) { AttachEvent(kEventClick, std::move(cb)); }
    void AttachSelect(EventCallback cb) { AttachEvent(kEventSelect, std::move(cb)); }
    void AttachUnSelect(EventCallback cb) { AttachEvent(kEventUnSelect, std::move(cb)); }
    void AttachAllEvents(EventCallback cb) { AttachEvent(kEventAll, std::move(cb)); }
    // An attribute rule of the skin: when this control raises type, receiver
    // (a control of the same window, by name) takes the attribute list.
    void AddEventRule(EventType type, const QString& receiver, const QString& attributes);

    // Raises an event: own handlers, skin rules, then the bubbled handlers of
    // this control and each parent; a handler returning false ends it.
    void FireEvent(EventType type, qint64 wParam = 0, qint64 lParam = 0);
    void FireEvent(const EventArgs& args);

    // Animated background pictures (GIF): plays from the first frame.
    void StartGifPlay();
    void StopGifPlay();
    bool IsGifPlaying() const;

    // Runs once, when the control first belongs to a window.
    virtual void DoInit() {}
    void AttachedToWindow();

    // Folder of the form that built the control ("form"): skin pictures are
    // looked up relative to it. Items added to a box take the box's folder.
    void SetFormFolder(const QString& folder) {
        formFolder_ = folder;
        // The picture's path may change with it.
        bkPixmap_.reset();
        bkSize_ = QSize();
    }
    QString GetFormFolder() const { return formFolder_; }

    // Asks for a new layout pass of the control's window.
    void Relayout();

  protected:
    void paintEvent(QPaintEvent* event) override;
    virtual void PaintBackground(QPainter& painter);
    virtual void PaintContent(QPainter& painter);
    virtual void PaintBorder(QPainter& painter);
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Controls that act on the mouse themselves return true; the rest pass
    // presses on to their parent (and so to the window's caption drag).
    virtual bool WantsMouse() const { return false; }
    bool IsHot() const { return hot_; }
    QPoint LastMousePos() const;

  private:
    friend class ImageAnimation;
    void RunEventRules(const EventArgs& args);
    // The background picture, loaded when it is not held.
    const QPixmap& BkPixmap() const;
    void ApplyMouseEnabled(bool enabled);

    SizeSpec width_ = SizeSpec::Stretch();
    SizeSpec height_ = SizeSpec::Stretch();
    QSize minSize_{0, 0};
    QSize maxSize_{1 << 24, 1 << 24};
    QMargins margin_;
    bool float_ = false;
    HAlign halign_ = HAlign::kLeft;
    VAlign valign_ = VAlign::kTop;
    bool visible_ = true;
    bool fadeAlpha_ = false;
    bool mouseEnabled_ = true;
    bool initialised_ = false;
    bool hot_ = false;
    QString formFolder_;
    QString bkColor_;
    ImageSpec bkImage_;
    mutable std::shared_ptr<const QPixmap> bkPixmap_;
    mutable QSize bkSize_;  // kept when the picture is let go: layouts need no picture
    QString borderColor_;
    int borderSize_ = 0;
    QSize borderRound_;
    std::map<EventType, std::vector<EventCallback>> handlers_;
    std::map<EventType, std::vector<EventCallback>> bubbled_;
    struct Rule {
        EventType type;
        QString receiver;
        QString attributes;
    };
    std::vector<Rule> rules_;
    std::unique_ptr<ImageAnimation> gif_;
    int playCount_ = 0;
    bool autoPlay_ = true;
    QTimer* hoverTimer_ = nullptr;
};

}  // namespace ui

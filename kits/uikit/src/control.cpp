/*
 * The base widget for every uikit control. It holds the layout description that boxes read through
 * GetLayoutItem: size specs, min and max sizes, margin, alignment, float and visibility. It paints
 * a background colour, image or GIF, then content, then a border. Form attributes arrive as text
 * through SetAttribute, with class attributes expanded from GlobalManager. FireEvent runs the
 * control's own handlers, then its event rules that set attributes on named controls, then bubbled
 * handlers up the parent chain; setters that affect size or placement call Relayout, which
 * arranges the whole tree from its topmost box.
 */
#include "uikit/control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include "fade.h"
#include "image_animation.h"
#include "uikit/box.h"
#include "uikit/global_manager.h"
#include "uikit/window.h"

namespace ui {

namespace {
// Delay in milliseconds before a hot control fires its hover event.
constexpr int kHoverMs = 400;
}

Control::Control(QWidget* parent) : QWidget(parent) {}

Control::~Control() = default;

bool Control::SetAttribute(const QString& name, const QString& value) {
    if (name == "name") {
        SetName(value);
    } else if (name == "width") {
        // A malformed size keeps the current spec.
        if (auto s = ParseSize(value)) SetWidthSpec(*s);
    } else if (name == "height") {
        if (auto s = ParseSize(value)) SetHeightSpec(*s);
    } else if (name == "minwidth") {
        // toInt gives 0 for text that is not a number.
        minSize_.setWidth(value.toInt());
    } else if (name == "minheight") {
        minSize_.setHeight(value.toInt());
    } else if (name == "maxwidth") {
        maxSize_.setWidth(value.toInt());
    } else if (name == "maxheight") {
        maxSize_.setHeight(value.toInt());
    } else if (name == "margin") {
        if (auto m = ParseMargins(value)) SetMargin(*m);
    } else if (name == "halign") {
        if (auto a = ParseHAlign(value)) SetHAlign(*a);
    } else if (name == "valign") {
        if (auto a = ParseVAlign(value)) SetVAlign(*a);
    } else if (name == "float") {
        SetFloat(ParseBool(value));
    } else if (name == "visible") {
        SetVisible(ParseBool(value));
    } else if (name == "fadevisible") {
        SetFadeVisible(ParseBool(value));
    } else if (name == "enabled") {
        SetEnabled(ParseBool(value));
    } else if (name == "mouse") {
        SetMouseEnabled(ParseBool(value));
    } else if (name == "fadealpha") {
        SetFadeAlpha(ParseBool(value));
    } else if (name == "bkcolor") {
        SetBkColor(value);
    } else if (name == "bkimage") {
        SetBkImage(value);
    } else if (name == "bordercolor") {
        SetBorderColor(value);
    } else if (name == "bordersize") {
        SetBorderSize(value.toInt());
    } else if (name == "borderround") {
        if (auto s = ParseSizePair(value)) SetBorderRound(*s);
    } else if (name == "cursortype") {
        // Only "hand" picks a pointing cursor; any other value gives the arrow.
        setCursor(value == "hand" ? Qt::PointingHandCursor : Qt::ArrowCursor);
    } else if (name == "tooltiptext") {
        setToolTip(value);
    } else if (name == "playcount") {
        // This is read only when a GIF background is created, so it must be set before bkimage to
        // affect that image.
        playCount_ = value.toInt();
    } else if (name == "autoplay") {
        autoPlay_ = ParseBool(value);
    } else if (name == "class") {
        // Each space-separated class name is applied in turn, so later classes override earlier
        // ones.
        for (const QString& cls : value.split(' ', Qt::SkipEmptyParts)) {
            ApplyAttributeList(GlobalManager::Instance().GetClassAttributes(cls));
        }
    } else {
        return false;
    }
    return true;
}

void Control::ApplyAttributeList(const QString& list) {
    // Unknown names in the list are skipped, since SetAttribute's result is not checked here.
    for (const auto& [name, value] : ParseAttributeList(list)) SetAttribute(name, value);
}

void Control::SetWidthSpec(const SizeSpec& spec) {
    // An unchanged value returns early to avoid a needless relayout.
    if (width_ == spec) return;
    width_ = spec;
    Relayout();
}

void Control::SetHeightSpec(const SizeSpec& spec) {
    if (height_ == spec) return;
    height_ = spec;
    Relayout();
}

void Control::SetMargin(const QMargins& margin) {
    if (margin_ == margin) return;
    margin_ = margin;
    Relayout();
}

void Control::SetFloat(bool floating) {
    float_ = floating;
    if (floating) raise();
    Relayout();
}

void Control::SetHAlign(HAlign align) {
    halign_ = align;
    Relayout();
}

void Control::SetVAlign(VAlign align) {
    valign_ = align;
    Relayout();
}

QSize Control::EstimateSize(const QSize&) const {
    // A GIF background sizes the control to its current frame. Otherwise the size comes from the
    // image's source rect, then the cached size, and last from loading the pixmap.
    if (gif_) return gif_->CurrentFrame().size();
    if (bkImage_.IsEmpty()) return QSize(0, 0);
    if (!bkImage_.source.isEmpty()) return bkImage_.source.size();
    if (bkSize_.isValid()) return bkSize_;
    return BkPixmap().size();
}

LayoutItem Control::GetLayoutItem(const QSize& available) const {
    LayoutItem item;
    item.width = width_;
    item.height = height_;
    item.minSize = minSize_;
    item.maxSize = maxSize_;
    item.margin = margin_;
    item.floating = float_;
    item.visible = visible_;
    item.halign = halign_;
    item.valign = valign_;
    // The estimate is computed only when a visible control has an auto dimension, because only
    // then does the layout need it.
    if (visible_ && (width_.kind == SizeSpec::kAuto || height_.kind == SizeSpec::kAuto)) {
        QSize room = available.shrunkBy(margin_);
        // A fixed width constrains the measurement, so content measured for an auto height sees
        // the real width.
        if (width_.kind == SizeSpec::kFixed) room.setWidth(width_.value);
        item.estimate = EstimateSize(room);
    }
    return item;
}

void Control::SetVisible(bool visible) {
    // The early return needs both the stored flag and the widget to agree, since reparenting can
    // hide the widget on its own.
    if (visible_ == visible && isHidden() == !visible) return;
    visible_ = visible;
    QWidget::setVisible(visible);
    // An auto-playing GIF that is not running starts again when the control is shown.
    if (visible && gif_ && autoPlay_ && !gif_->IsPlaying()) gif_->Start();
    Relayout();
}

void Control::SetFadeVisible(bool visible) {
    // Without fadealpha the change is immediate.
    if (!fadeAlpha_) {
        SetVisible(visible);
        return;
    }
    FadeControl(this, visible);
}

void Control::SetEnabled(bool enabled) {
    setEnabled(enabled);
    update();
}

void Control::SetMouseEnabled(bool enabled) {
    mouseEnabled_ = enabled;
    ApplyMouseEnabled(enabled);
}

void Control::ApplyMouseEnabled(bool enabled) {
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    // findChildren searches recursively, so every descendant widget gets the same setting.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    }
}

void Control::SetBkColor(const QString& colour) {
    bkColor_ = colour;
    update();
}

void Control::SetBkImage(const QString& image) {
    ImageSpec spec = ParseImageSpec(image);
    // An unchanged spec is skipped unless it names a GIF with no animation loaded, so that the GIF
    // can be tried again.
    if (spec == bkImage_ && !(gif_ == nullptr && spec.file.endsWith(".gif", Qt::CaseInsensitive)))
        return;
    bkImage_ = spec;
    // Clearing the cached pixmap and size makes BkPixmap load the new file on its next use.
    bkPixmap_.reset();
    bkSize_ = QSize();
    gif_.reset();
    if (spec.file.endsWith(".gif", Qt::CaseInsensitive)) {
        if (auto bytes = GlobalManager::Instance().ReadResource(ResolveSkinFile(this, spec.file))) {
            gif_ = std::make_unique<ImageAnimation>(this, *bytes, playCount_);
            // A GIF with a single frame is drawn as an ordinary pixmap instead.
            if (!gif_->IsAnimated()) gif_.reset();
        }
        if (gif_ && autoPlay_ && visible_) gif_->Start();
    }
    Relayout();
    update();
}

// The pixmap loads lazily and its size is remembered. The size survives UnLoadImageCache, so
// EstimateSize can answer without reloading.
const QPixmap& Control::BkPixmap() const {
    static const QPixmap none;
    if (bkImage_.IsEmpty()) return none;
    if (!bkPixmap_) {
        bkPixmap_ = GlobalManager::Instance().HoldPixmap(ResolveSkinFile(this, bkImage_.file));
        bkSize_ = bkPixmap_->size();
    }
    return *bkPixmap_;
}

void Control::InvokeLoadImageCache() {
    // Calling BkPixmap forces the pixmap to load now.
    BkPixmap();
}

void Control::UnLoadImageCache() {
    bkPixmap_.reset();
}

void Control::SetBorderColor(const QString& colour) {
    if (borderColor_ == colour) return;
    borderColor_ = colour;
    update();
}

void Control::SetBorderSize(int size) {
    borderSize_ = size;
    update();
}

void Control::SetBorderRound(const QSize& round) {
    borderRound_ = round;
    update();
}

QRect Control::GetPos() const {
    QWidget* top = window();
    if (top == this) return rect();
    // The position is given in the top-level window's coordinates.
    return QRect(mapTo(top, QPoint(0, 0)), size());
}

Window* Control::GetWindow() const {
    return dynamic_cast<Window*>(window());
}

Control* Control::GetParentControl() const {
    return dynamic_cast<Control*>(parentWidget());
}

Box* Control::GetParentBox() const {
    return dynamic_cast<Box*>(parentWidget());
}

void Control::AttachEvent(EventType type, EventCallback callback) {
    handlers_[type].push_back(std::move(callback));
}

void Control::AttachBubbledEvent(EventType type, EventCallback callback) {
    bubbled_[type].push_back(std::move(callback));
}

void Control::AddEventRule(EventType type, const QString& receiver, const QString& attributes) {
    rules_.push_back({type, receiver, attributes});
}

void Control::FireEvent(EventType type, qint64 wParam, qint64 lParam) {
    EventArgs args;
    args.type = type;
    args.sender = this;
    args.wParam = wParam;
    args.lParam = lParam;
    args.mousePos = LastMousePos();
    FireEvent(args);
}

namespace {
// Runs the handlers of one control for an event; false when one ended it.
// Handlers are copied first: a handler may attach others or destroy things.
bool RunHandlers(const std::map<EventType, std::vector<EventCallback>>& table,
                 const EventArgs& args) {
    // Handlers for the event's own type run before those registered for every type.
    for (EventType key : {args.type, kEventAll}) {
        auto it = table.find(key);
        if (it == table.end()) continue;
        std::vector<EventCallback> copy = it->second;
        for (auto& handler : copy) {
            if (!handler(args)) return false;
        }
    }
    return true;
}
}  // namespace

void Control::FireEvent(const EventArgs& args) {
    // Removed controls live until the event ends (deleteLater); QPointer
    // notices a control that a handler destroyed outright.
    QPointer<Control> self(this);
    // A handler returning false stops the event entirely: no rules run and nothing bubbles.
    if (!RunHandlers(handlers_, args) || !self) return;
    RunEventRules(args);
    if (!self) return;
    std::vector<QPointer<Control>> chain;
    // The chain is collected before any bubbled handler runs and starts with this control, so its
    // own bubbled handlers run too.
    for (Control* c = this; c; c = c->GetParentControl()) chain.emplace_back(c);
    for (auto& c : chain) {
        // A control destroyed by an earlier handler ends the bubbling.
        if (!c) return;
        if (!RunHandlers(c->bubbled_, args)) return;
    }
}

void Control::RunEventRules(const EventArgs& args) {
    for (const Rule& rule : rules_) {
        if (rule.type != args.type) continue;
        // The nearest control of that name: this one's subtree first, then
        // each parent's, so that a form may repeat names in separate boxes.
        Control* receiver = rule.receiver.isEmpty() ? this : nullptr;
        for (Control* a = this; a && !receiver; a = a->GetParentControl()) {
            if (a->GetName() == rule.receiver) {
                receiver = a;
            } else if (auto* box = dynamic_cast<Box*>(a)) {
                receiver = box->FindSubControl(rule.receiver);
            }
        }
        // If no control has that name, the rule does nothing.
        if (receiver) receiver->ApplyAttributeList(rule.attributes);
    }
}

void Control::StartGifPlay() {
    if (gif_) gif_->Start();
}

void Control::StopGifPlay() {
    if (gif_) gif_->Stop();
}

bool Control::IsGifPlaying() const {
    return gif_ && gif_->IsPlaying();
}

void Control::AttachedToWindow() {
    // DoInit runs once per control, however often the tree is attached.
    if (!initialised_) {
        initialised_ = true;
        DoInit();
    }
    for (QObject* child : children()) {
        if (auto* c = dynamic_cast<Control*>(child)) c->AttachedToWindow();
    }
}

void Control::Relayout() {
    // One pass over the whole tree from its topmost control; passes asked
    // for during a pass run after it.
    static bool running = false;
    static bool again = false;
    // A relayout asked for during a pass only marks the pass to repeat, so passes never nest.
    if (running) {
        again = true;
        return;
    }
    Control* top = this;
    while (Control* p = top->GetParentControl()) top = p;
    auto* box = dynamic_cast<Box*>(top);
    // A tree with no box at the top has nothing to arrange.
    if (!box) return;
    QPointer<Box> guard(box);
    running = true;
    do {
        again = false;
        box->Arrange();
    } while (again && guard);
    running = false;
}

QPoint Control::LastMousePos() const {
    if (Window* w = GetWindow()) return w->LastMousePos();
    return QPoint();
}

void Control::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The border is painted last so it lies over the content.
    PaintBackground(painter);
    PaintContent(painter);
    PaintBorder(painter);
}

void Control::PaintBackground(QPainter& painter) {
    if (!bkColor_.isEmpty()) {
        QColor c = GlobalManager::Instance().GetColor(bkColor_);
        if (borderRound_.isEmpty()) {
            painter.fillRect(rect(), c);
        } else {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), borderRound_.width(), borderRound_.height());
            painter.fillPath(path, c);
        }
    }
    if (gif_) {
        QImage frame = gif_->CurrentFrame();
        // GIF frames are stretched to the dest rect, or to the whole control when there is none.
        QRect dest = bkImage_.dest.isEmpty() ? rect() : bkImage_.dest;
        painter.drawImage(dest, frame);
    } else {
        DrawPixmap(painter, BkPixmap(), bkImage_, rect());
    }
}

void Control::PaintContent(QPainter&) {}

void Control::PaintBorder(QPainter& painter) {
    if (borderSize_ <= 0 || borderColor_.isEmpty()) return;
    QPen pen(GlobalManager::Instance().GetColor(borderColor_), borderSize_);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so insetting by half its width keeps the whole border inside:
    // a 2-pixel border is inset by 1.
    qreal half = borderSize_ / 2.0;
    QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    if (borderRound_.isEmpty()) {
        painter.drawRect(r);
    } else {
        painter.drawRoundedRect(r, borderRound_.width(), borderRound_.height());
    }
}

void Control::enterEvent(QEvent*) {
    hot_ = true;
    FireEvent(kEventMouseEnter);
    // With instant animations hover fires immediately; otherwise it fires after the mouse stays
    // inside for kHoverMs.
    if (GlobalManager::Instance().AnimationsInstant()) {
        FireEvent(kEventMouseHover);
        return;
    }
    if (!hoverTimer_) {
        hoverTimer_ = new QTimer(this);
        hoverTimer_->setSingleShot(true);
        hoverTimer_->setInterval(kHoverMs);
        QObject::connect(hoverTimer_, &QTimer::timeout, this, [this] {
            // The hot_ check drops a timeout that fires after the mouse has left.
            if (hot_) FireEvent(kEventMouseHover);
        });
    }
    hoverTimer_->start();
}

void Control::leaveEvent(QEvent*) {
    hot_ = false;
    if (hoverTimer_) hoverTimer_->stop();
    FireEvent(kEventMouseLeave);
}

void Control::mousePressEvent(QMouseEvent* event) {
    if (Window* w = GetWindow()) w->NoteMousePos(event->windowPos().toPoint());
    FireEvent(kEventMouseButtonDown);
    // When WantsMouse is false the event is ignored, so Qt passes it on to the parent widget.
    if (!WantsMouse()) event->ignore();
}

void Control::mouseReleaseEvent(QMouseEvent* event) {
    if (Window* w = GetWindow()) w->NoteMousePos(event->windowPos().toPoint());
    FireEvent(kEventMouseButtonUp);
    if (!WantsMouse()) event->ignore();
}

void Control::wheelEvent(QWheelEvent* event) {
    FireEvent(kEventMouseWheel, event->angleDelta().y());
    // After firing, wheel events are always passed on to the parent widget.
    event->ignore();
}

}  // namespace ui

/*
 * Hosts a `Window` inside a Qt widget: Qt events come in, are rewritten as the element layer's own
 * event types and are dispatched to `window_`, which asks for repaints and cursor changes through
 * two callbacks set in the constructor. A paint builds the frame first and then draws it, in bands
 * where it can and with a plain painter otherwise. Key releases take a detour through
 * `held_releases_`, because a release may turn out to be half of an auto-repeat; presses of keys
 * and tracked buttons empty that list before they are dispatched, so events keep their order.
 * Input-method traffic goes to the focused input handler.
 */
#include "ui/window_widget.h"

#include <QBackingStore>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>

#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/logging.h"
#include "base/perf.h"
#include "base/text.h"

namespace zanfold::ui {

namespace {

// One Qt key code and its binding name. Several codes may share a name, as Return and Enter do, so
// the table maps from code to name and not back.
struct NamedKey {
    int qt_key;
    const char* name;
};

// Keys the binding syntax names by word.
constexpr std::array<NamedKey, 24> kNamedKeys{{
    {Qt::Key_Return, "enter"},
    {Qt::Key_Enter, "enter"},
    {Qt::Key_Escape, "escape"},
    {Qt::Key_Backspace, "backspace"},
    {Qt::Key_Delete, "delete"},
    {Qt::Key_Up, "up"},
    {Qt::Key_Down, "down"},
    {Qt::Key_Left, "left"},
    {Qt::Key_Right, "right"},
    {Qt::Key_Home, "home"},
    {Qt::Key_End, "end"},
    {Qt::Key_PageUp, "pageup"},
    {Qt::Key_PageDown, "pagedown"},
    {Qt::Key_Tab, "tab"},
    {Qt::Key_Backtab, "tab"},
    {Qt::Key_Space, "space"},
    {Qt::Key_Insert, "insert"},
    {Qt::Key_F1, "f1"},
    {Qt::Key_F2, "f2"},
    {Qt::Key_F3, "f3"},
    {Qt::Key_F4, "f4"},
    {Qt::Key_F5, "f5"},
    {Qt::Key_F6, "f6"},
    {Qt::Key_F7, "f7"},
}};

// Every button other than right and middle comes out as Left, so callers filter with
// `tracked_button` first; otherwise a side button would act as a left click.
MouseButton button_of(Qt::MouseButton button) {
    switch (button) {
        case Qt::RightButton: return MouseButton::Right;
        case Qt::MiddleButton: return MouseButton::Middle;
        default: return MouseButton::Left;
    }
}

bool tracked_button(Qt::MouseButton button) {
    return button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton;
}

// Styles without a case of their own show the arrow.
Qt::CursorShape qt_cursor(CursorStyle style) {
    switch (style) {
        case CursorStyle::PointingHand: return Qt::PointingHandCursor;
        case CursorStyle::IBeam: return Qt::IBeamCursor;
        case CursorStyle::Crosshair: return Qt::CrossCursor;
        case CursorStyle::OpenHand: return Qt::OpenHandCursor;
        case CursorStyle::ClosedHand: return Qt::ClosedHandCursor;
        case CursorStyle::ResizeUpLeftDownRight: return Qt::SizeFDiagCursor;
        case CursorStyle::ResizeRow: return Qt::SizeVerCursor;
        case CursorStyle::ResizeColumn: return Qt::SizeHorCursor;
        case CursorStyle::NotAllowed: return Qt::ForbiddenCursor;
        default: return Qt::ArrowCursor;
    }
}

Point point_of(const QPointF& p) { return {float(p.x()), float(p.y())}; }

// The local files among the dragged URLs, in their order. Null data, data without URLs and URLs
// that are not local files all add nothing, so an empty result is how the drag handlers know to
// refuse.
std::vector<std::string> local_paths(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths.push_back(text::from_qstring(url.toLocalFile()));
    return paths;
}

}  // namespace

// Ctrl sets both `control` and `platform`, while Meta sets `platform` alone. Mouse and wheel
// events use this result as it is; `keystroke_from_qt` narrows it.
Modifiers modifiers_from_qt(Qt::KeyboardModifiers qt) {
    Modifiers m;
    m.control = qt.testFlag(Qt::ControlModifier);
    m.platform = m.control || qt.testFlag(Qt::MetaModifier);
    m.alt = qt.testFlag(Qt::AltModifier);
    m.shift = qt.testFlag(Qt::ShiftModifier);
    return m;
}

// Finds the key name in steps, each tried only while `key` is still empty: the table, F8 to F12,
// ASCII keys, then the typed text. Shift+A arrives as Key_A with the text "A" and gives key "a"
// and key_char "A". When no step matches, `key` stays empty, which the key handlers take as
// nothing to send.
Keystroke keystroke_from_qt(int qt_key, Qt::KeyboardModifiers qt_modifiers, const QString& typed) {
    Keystroke k;
    k.modifiers = modifiers_from_qt(qt_modifiers);
    // Meta alone does not make a "cmd" keystroke; only Ctrl does.
    k.modifiers.platform = k.modifiers.control;
    // Space has to be in this table: its code also lies in the ASCII range tested below, which
    // would name it " " instead of "space".
    for (const NamedKey& named : kNamedKeys)
        if (named.qt_key == qt_key) k.key = named.name;
    // Qt numbers its function keys consecutively, so F8 gives 7 + 1 and the name "f8".
    if (k.key.empty() && qt_key >= Qt::Key_F8 && qt_key <= Qt::Key_F12)
        k.key = "f" + std::to_string(qt_key - Qt::Key_F1 + 1);
    // In this range Qt's key codes equal the character codes, and letters carry their upper-case
    // code, hence the lowering.
    if (k.key.empty() && qt_key >= Qt::Key_Space && qt_key <= Qt::Key_AsciiTilde)
        k.key = text::from_qstring(QString(QChar(qt_key)).toLower());
    // Keys outside ASCII are named by what they type, so a key typing "É" is called "é".
    if (k.key.empty() && !typed.isEmpty() && typed.at(0).isPrint()) k.key = text::from_qstring(typed.toLower());
    // Control characters, such as the carriage return that Enter types, must not end up in
    // `key_char` as text.
    bool printable = !typed.isEmpty() && typed.at(0).isPrint();
    if (printable) k.key_char = text::from_qstring(typed);
    else if (k.key == "space") k.key_char.assign(1, ' ');
    return k;
}

WindowWidget::WindowWidget(App& app, RenderFn render, QWidget* parent)
    : QWidget(parent), window_(std::make_unique<Window>(app, std::move(render))) {
    // Without tracking Qt reports moves only while a button is down, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setAcceptDrops(true);
    // `update()` only schedules a paint, and Qt merges several calls into one, so the window may
    // ask for frames freely. Both callbacks capture `this`, which works because the widget owns
    // the window that holds them.
    window_->set_frame_requester([this] { update(); });
    window_->set_cursor_observer([this](CursorStyle style) { setCursor(qt_cursor(style)); });
}

// Pending releases are dropped here, not dispatched. Their timers sit in the app's queue, not in
// this widget, so they have to be cancelled by hand.
WindowWidget::~WindowWidget() {
    for (const HeldRelease& held : held_releases_) window_->app().timers().cancel(held.timer);
}

// The order matters: `before_frame_` may change state the build reads, painting needs the built
// frame, and the input method is told only afterwards because its cursor rectangle depends on the
// new layout. `painted_` comes last.
void WindowWidget::paintEvent(QPaintEvent*) {
    const bool timed = perf::enabled();
    const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    if (before_frame_) before_frame_();
    window_->build_frame({float(width()), float(height())});
    if (!paint_in_bands()) {
        // Opened only after the band attempt has returned false, since a widget takes one painter
        // at a time; the braces close it before the observers run.
        QPainter painter(this);
        window_->paint(painter);
    }
    if (timed) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        log::info("perf", "frame: built and painted in {:.2f}ms", ms);
    }
    // Tell the input method whether a text field has the keyboard, and where its cursor is now.
    bool has_input = window_->focused_input().has_value();
    // Gaining or losing a text field makes the input method ask for everything again. While a
    // field keeps the focus only the rectangle is refreshed, and with no field in either frame
    // nothing is sent.
    if (has_input != had_input_) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
    else if (has_input) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    had_input_ = has_input;
    if (painted_) painted_();
}

// Tries the window's backing image first, then `frame_`. When it returns false nothing has been
// drawn on the widget, so the caller can paint the frame the plain way.
bool WindowWidget::paint_in_bands() {
    const qreal ratio = devicePixelRatioF();
    // Rounded up so that a partly covered pixel still gets storage: 101 units at a ratio of 1.5
    // are 151.5 pixels, stored as 152.
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (pixels.isEmpty() || !window_->paints_in_bands(pixels.height(), ratio)) {
        // Gives back the memory of an image that is not needed at the moment.
        frame_ = QImage();
        return false;
    }
    // A widget takes one painter at a time, so the bands paint its rows of the window's backing
    // image directly where there is one (the widget's paint event is when that image is open).
    QBackingStore* store = backingStore();
    // The device type has to be checked before the cast, as a backing store need not paint into a
    // QImage.
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (device && device->devType() == QInternal::Image) {
        auto* backing = static_cast<QImage*>(device);
        // The widget's corner in device pixels of the top-level window: (10, 20) at a ratio of 2
        // becomes (20, 40).
        const QPoint offset = mapTo(QWidget::window(), QPoint(0, 0)) * ratio;
        // The pointer arithmetic below needs four bytes per pixel and a target wholly inside the
        // image. A detached image lets `bits()` hand out its memory without a deep copy, and an
        // equal ratio keeps both coordinate systems the same.
        if (backing->depth() == 32 && backing->isDetached() && backing->devicePixelRatio() == ratio &&
            backing->rect().contains(QRect(offset, pixels))) {
            frame_ = QImage();
            // A view onto the backing memory that owns nothing. An offset of (20, 40) skips 40
            // whole lines and 80 bytes; keeping the backing's line length makes each row step over
            // the pixels beside the widget.
            QImage rows(backing->bits() + backing->bytesPerLine() * offset.y() + 4 * offset.x(), pixels.width(),
                        pixels.height(), backing->bytesPerLine(), backing->format());
            rows.setDevicePixelRatio(ratio);
            QPainter into(&rows);
            window_->paint(into);
            return true;
        }
    }
    // Elsewhere into an image of its own, then onto the widget.
    if (frame_.size() != pixels) frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // The image could not be allocated; the caller then paints straight onto the widget.
    if (frame_.isNull()) return false;
    frame_.setDevicePixelRatio(ratio);
    // What the frame leaves unpainted shows what lies beneath, as when it paints the widget itself.
    frame_.fill(Qt::transparent);
    {
        // This painter has to end before `frame_` is drawn from, hence the block around it.
        QPainter into(&frame_);
        window_->paint(into);
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), frame_);
    return true;
}

// Held key releases go out first, so that the window sees the key go up before the button goes
// down. The last field is the click count.
void WindowWidget::mousePressEvent(QMouseEvent* event) {
    if (!tracked_button(event->button())) return;
    send_held_releases();
    window_->dispatch_mouse_down(
        {button_of(event->button()), point_of(event->position()), modifiers_from_qt(event->modifiers()), 1});
}

// Qt sends this in place of the second press of a double click, so it has to dispatch a mouse down
// itself or that press would be lost.
void WindowWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!tracked_button(event->button())) return;
    send_held_releases();
    window_->dispatch_mouse_down(
        {button_of(event->button()), point_of(event->position()), modifiers_from_qt(event->modifiers()), 2});
}

void WindowWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!tracked_button(event->button())) return;
    window_->dispatch_mouse_up(
        {button_of(event->button()), point_of(event->position()), modifiers_from_qt(event->modifiers()), 1});
}

// The move event has room for one button, so with several held the left wins over the right, and
// the right over the middle.
void WindowWidget::mouseMoveEvent(QMouseEvent* event) {
    MouseMoveEvent move{point_of(event->position()), std::nullopt, modifiers_from_qt(event->modifiers())};
    if (event->buttons().testFlag(Qt::LeftButton)) move.pressed_button = MouseButton::Left;
    else if (event->buttons().testFlag(Qt::RightButton)) move.pressed_button = MouseButton::Right;
    else if (event->buttons().testFlag(Qt::MiddleButton)) move.pressed_button = MouseButton::Middle;
    window_->dispatch_mouse_move(move);
}

// The flag in `delta` tells lines (true) from pixels (false). An angle of 240 gives 2 lines and
// one of -60 gives half a line the other way.
void WindowWidget::wheelEvent(QWheelEvent* event) {
    ScrollWheelEvent wheel{point_of(event->position()), {}, modifiers_from_qt(event->modifiers())};
    // Touchpads report pixels; wheels report eighths of a degree, 120 to a line. Qt already
    // applies natural scrolling to the sign.
    if (!event->pixelDelta().isNull())
        wheel.delta = {false, {float(event->pixelDelta().x()), float(event->pixelDelta().y())}};
    else wheel.delta = {true, {float(event->angleDelta().x()) / 120.0f, float(event->angleDelta().y()) / 120.0f}};
    window_->dispatch_scroll_wheel(wheel);
}

void WindowWidget::leaveEvent(QEvent*) { window_->pointer_left(); }

// Holding "a" brings a release and then a press: the press takes the held release, goes out with
// `is_held` set, and no key up is seen between. If "b" is pressed instead, the key up of "a" is
// sent first.
void WindowWidget::keyPressEvent(QKeyEvent* event) {
    KeyDownEvent down{keystroke_from_qt(event->key(), event->modifiers(), event->text()), event->isAutoRepeat()};
    if (down.keystroke.key.empty()) return;  // a modifier alone
    // A release of this key just before is the first half of an auto-repeat.
    if (take_held_release(down.keystroke.key)) down.is_held = true;
    send_held_releases();
    window_->dispatch_key_down(down);
}

// Releases that Qt marks as repeats are dropped at once; the others wait in `hold_release`.
void WindowWidget::keyReleaseEvent(QKeyEvent* event) {
    KeyUpEvent up{keystroke_from_qt(event->key(), event->modifiers(), event->text())};
    if (up.keystroke.key.empty() || event->isAutoRepeat()) return;
    hold_release(std::move(up));
}

// Queues the release and starts its timer. Dropping an earlier one of the same key first keeps at
// most one entry per key, which the search by name in the timer relies on.
void WindowWidget::hold_release(KeyUpEvent event) {
    take_held_release(event.keystroke.key);
    const std::string key = event.keystroke.key;
    // The timer looks its entry up by key, because positions in the list shift as other entries
    // come and go.
    const TimerQueue::TimerId timer =
        window_->app().timers().after(kKeyRepeatDelayMs, [this, key, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.lock()) return;
            for (auto it = held_releases_.begin(); it != held_releases_.end(); ++it) {
                if (it->event.keystroke.key != key) continue;
                // The entry leaves the list before the dispatch, since a handler may cause further
                // key events that change the list.
                const KeyUpEvent up = std::move(it->event);
                held_releases_.erase(it);
                window_->dispatch_key_up(up);
                return;
            }
        });
    held_releases_.push_back({std::move(event), timer});
}

// Cancels the timer along with the entry, so a repeat does not produce a late key up.
bool WindowWidget::take_held_release(const std::string& key) {
    for (auto it = held_releases_.begin(); it != held_releases_.end(); ++it) {
        if (it->event.keystroke.key != key) continue;
        window_->app().timers().cancel(it->timer);
        held_releases_.erase(it);
        return true;
    }
    return false;
}

// The list is emptied before anything is dispatched, so a handler that ends up here again finds
// nothing to send twice.
void WindowWidget::send_held_releases() {
    std::vector<HeldRelease> held = std::exchange(held_releases_, {});
    for (HeldRelease& release : held) {
        window_->app().timers().cancel(release.timer);
        window_->dispatch_key_up(release.event);
    }
}

// Applies the commit first and the preedit second, as one event may finish a composition and begin
// the next. Without a focused input the event is left unaccepted.
void WindowWidget::inputMethodEvent(QInputMethodEvent* event) {
    auto input = window_->focused_input();
    if (!input) return;
    InputHandler& handler = *input->first;
    // Read before the commit is applied, which may change the marked range.
    bool had_marked = handler.marked_text_range().has_value();
    const QString& commit = event->commitString();
    // An empty commit with a replacement length is a plain deletion, so it has to pass too.
    if (!commit.isEmpty() || event->replacementLength() != 0) {
        std::optional<Utf16Range> range;
        // Qt gives the replacement relative to the cursor. Here it counts from the start of the
        // marked text, or of the selection when nothing is marked: anchor 5, start -2 and length 2
        // replace 3 to 5. The start is clamped at 0.
        if (event->replacementLength() != 0 || event->replacementStart() != 0) {
            auto selection = handler.selected_text_range();
            long long anchor = selection ? (long long)selection->range.start : 0;
            if (auto marked = handler.marked_text_range()) anchor = (long long)marked->start;
            long long start = std::max(0LL, anchor + event->replacementStart());
            range = Utf16Range{std::size_t(start), std::size_t(start + std::max(0, event->replacementLength()))};
        }
        handler.replace_text_in_range(range, text::from_qstring(commit));
    }
    const QString& preedit = event->preeditString();
    if (!preedit.isEmpty()) {
        std::optional<Utf16Range> selected;
        // The cursor attribute counts from the start of the preedit and becomes an empty range
        // there.
        for (const QInputMethodEvent::Attribute& a : event->attributes())
            if (a.type == QInputMethodEvent::Cursor) selected = Utf16Range{std::size_t(a.start), std::size_t(a.start)};
        handler.replace_and_mark_text_in_range(std::nullopt, text::from_qstring(preedit), selected);
    } else if (had_marked && commit.isEmpty()) {
        handler.replace_text_in_range(std::nullopt, "");
    }
    window_->notify();
    event->accept();
}

// `ImEnabled` is answered before the focus check, because "no" is a real answer for it. The other
// queries fall back to QWidget when nothing is focused.
QVariant WindowWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
    auto input = window_->focused_input();
    if (query == Qt::ImEnabled) return input.has_value();
    if (!input) return QWidget::inputMethodQuery(query);
    InputHandler& handler = *input->first;
    auto selection = handler.selected_text_range();
    std::size_t cursor = 0, anchor = 0;
    if (selection) {
        // The cursor is the end that moves: a selection from 3 to 8 made backwards has its cursor
        // at 3 and its anchor at 8. Without a selection both stay 0.
        cursor = selection->reversed ? selection->range.start : selection->range.end;
        anchor = selection->reversed ? selection->range.end : selection->range.start;
    }
    switch (query) {
        case Qt::ImCursorRectangle: {
            auto bounds = handler.bounds_for_range({cursor, cursor}, input->second);
            return bounds ? QVariant(bounds->to_qt()) : QVariant();
        }
        case Qt::ImSurroundingText: {
            // The upper bound stands for "to the end", so the handler has to cut the range to its
            // text.
            auto all = handler.text_for_range({0, std::size_t(1) << 30});
            return all ? QVariant(text::utf16_for_offsets(all->first)) : QVariant(QString());
        }
        case Qt::ImCursorPosition: return qlonglong(cursor);
        case Qt::ImAnchorPosition: return qlonglong(anchor);
        case Qt::ImCurrentSelection: {
            if (!selection) return QString();
            auto part = handler.text_for_range(selection->range);
            return part ? QVariant(text::utf16_for_offsets(part->first)) : QVariant(QString());
        }
        case Qt::ImHints: return int(Qt::ImhNone);
        default: return QWidget::inputMethodQuery(query);
    }
}

// Qt sends moves and the drop only after the enter event has been accepted.
void WindowWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (!local_paths(event->mimeData()).empty()) event->acceptProposedAction();
}

void WindowWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (!local_paths(event->mimeData()).empty()) event->acceptProposedAction();
}

void WindowWidget::dropEvent(QDropEvent* event) {
    auto paths = local_paths(event->mimeData());
    if (paths.empty()) return;
    window_->dispatch_drop({point_of(event->position()), std::move(paths)});
    event->acceptProposedAction();
}

// Returning false makes Qt pass Tab on to `keyPressEvent` instead of moving the focus.
bool WindowWidget::focusNextPrevChild(bool) { return false; }  // Tab is a key like any other

}  // namespace zanfold::ui

// The on-screen host of a `Window`: one QWidget that paints the frame, turns Qt's mouse, wheel,
// key, input-method and drop events into the element layer's events, and shows the cursor the
// element under the pointer asks for. It owns no Qt shortcuts: the keymap owns every key.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "ui/window.h"

class QKeyEvent;

namespace zanfold::ui {

// The keystroke of a Qt key event: Ctrl is the binding syntax's "cmd" (and "ctrl"), letters are
// lower case, named keys use the binding syntax's names; `text` is what the key types.
Keystroke keystroke_from_qt(int qt_key, Qt::KeyboardModifiers qt_modifiers, const QString& text);
// The modifiers of a Qt modifier set (Meta also counts as the platform modifier).
Modifiers modifiers_from_qt(Qt::KeyboardModifiers qt_modifiers);

// X11 auto-repeat sends a held key as release and press pairs, which Qt does not always mark as
// repeats. The two halves of a pair arrive together, so a release is held back this long: a press of
// the same key within it makes the pair one repeat (a held press), else the release goes out. It is
// far shorter than the auto-repeat delay, so letting go of a key takes effect at once to the eye and
// two quick presses of one key stay two presses. A press of another key or of a mouse button sends
// held-back releases first.
inline constexpr std::uint64_t kKeyRepeatDelayMs = 100;

class WindowWidget : public QWidget {
public:
    WindowWidget(App& app, RenderFn render, QWidget* parent = nullptr);
    ~WindowWidget() override;
    Window& window() { return *window_; }
    // What the input method asks of the focused element (its text, cursor, rectangle), in UTF-16.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    // Called at the end of every paint, once the frame has been drawn (nothing by default).
    void set_painted_observer(std::function<void()> painted) { painted_ = std::move(painted); }
    // Runs at the start of every paint, before the frame is built, so that the host can bring in
    // what has arrived for the frame.
    void set_before_frame(std::function<void()> before) { before_frame_ = std::move(before); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // A key release held back until no press of its key follows within `kKeyRepeatDelayMs`.
    struct HeldRelease {
        KeyUpEvent event;
        TimerQueue::TimerId timer = 0;
    };
    void hold_release(KeyUpEvent event);
    // Drops the held-back release of `key`; true when there was one (the press repeats the key).
    bool take_held_release(const std::string& key);
    // Sends every held-back release, oldest first.
    void send_held_releases();

    // Paints the frame in bands into the window's backing image (or `frame_`, then onto the
    // widget); false, painting nothing, when bands do not apply.
    bool paint_in_bands();

    std::unique_ptr<Window> window_;
    QImage frame_;            // what bands paint into: a widget is painted by one painter at a time
    bool had_input_ = false;  // whether the last frame's focused element took text input
    std::vector<HeldRelease> held_releases_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // timers of a gone widget do nothing
    std::function<void()> painted_;
    std::function<void()> before_frame_;
};

}  // namespace zanfold::ui

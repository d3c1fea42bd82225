// A window for tests: renders offscreen at a given size, finds elements by id, sends mouse, key
// and text input, advances the UI timers and grabs a picture. A frame is built before the first
// event and again after every event that asked for one.
#pragma once

#include <QImage>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/window.h"

namespace zanfold::ui {

class TestWindow {
public:
    // With an application of its own: an in-memory clipboard and a manual clock.
    explicit TestWindow(RenderFn render, Size size = {800, 600});
    // With a given application (its keymap and handlers).
    TestWindow(App& app, RenderFn render, Size size = {800, 600});

    App& app() { return *app_; }
    Window& window() { return *window_; }
    Size size() const { return size_; }
    void resize(Size size);

    // Builds a frame when one is due (or always with `force`).
    void draw(bool force = false);

    // ---- Elements of the last frame ----
    const Element* find(const ElementId& id);
    // Every element whose id has this name (any number or string), depth-first in child order.
    std::vector<const Element*> find_all(std::string_view id_name);
    // The element's window bounds; fails the lookup with nothing when it is not in the frame.
    std::optional<Bounds> bounds(const ElementId& id);
    // Every text below the element, joined.
    std::optional<std::string> text(const ElementId& id);
    // The centre of an element (for pointer events).
    Point center(const ElementId& id);

    // ---- Input ----
    bool mouse_down(Point at, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
    bool mouse_up(Point at, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
    bool mouse_move(Point to, Modifiers modifiers = {});
    // Press and release at one point.
    bool click(Point at, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
    bool click(const ElementId& id, MouseButton button = MouseButton::Left) { return click(center(id), button); }
    bool scroll(Point at, ScrollDelta delta, Modifiers modifiers = {});
    // A key press and release in the binding syntax ("cmd-shift-o", "enter", "a", "shift-=").
    bool key(std::string_view keystroke);
    bool key_down(std::string_view keystroke, bool is_held = false);
    bool key_up(std::string_view keystroke);
    // Text committed by the input method to the focused element.
    bool type_text(std::string_view committed);
    bool drop(Point at, std::vector<std::string> paths);
    bool dispatch_action(const Action& action);

    // ---- Time and pictures ----
    // Advances the manual clock, firing due timers, then draws when a frame is due.
    void advance_ms(std::uint64_t ms);
    // Paints the last frame into an image of the window's size, at `device_pixel_ratio` device
    // pixels per pixel.
    QImage grab(double device_pixel_ratio = 1);

private:
    static Keystroke typed_keystroke(std::string_view keystroke);
    template <typename F>
    bool around(F&& dispatch);
    std::unique_ptr<App> own_app_;
    App* app_;
    std::unique_ptr<Window> window_;
    Size size_;
};

}  // namespace zanfold::ui

// Input events as element listeners receive them, and keystrokes in the binding syntax
// ("cmd-shift-o", "shift-=", "plus", "escape"). "cmd" is the platform modifier: Ctrl on Linux.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ui/geometry.h"

namespace zanfold::ui {

// ---- Modifiers and keystrokes -----------------------------------------------------------------

// Modifier keys held during an event. `platform` is the binding syntax's "cmd" (Ctrl on Linux);
// `control` is "ctrl", which on Linux is the same physical key, so both are set for it.
struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false;
    bool function = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// One key press: modifiers, the key name ("a", "=", "enter", "escape", "up", "space", "f1"), and
// the text the key types when it types any ("A" for shift-a; empty for "enter").
struct Keystroke {
    Modifiers modifiers;
    std::string key;
    std::string key_char;
    // Parses the binding syntax: modifiers among "cmd", "ctrl", "alt", "shift", "fn" each followed
    // by "-", then a key name; "cmd--" is cmd with the "-" key. Fails on an unknown modifier or an
    // empty key.
    static Result<Keystroke> parse(std::string_view source);
    // Whether a pressed key `typed` fulfils this binding keystroke (modifiers and key name equal).
    bool matches(const Keystroke& typed) const;
    // Back to the binding syntax, modifiers in the order cmd, ctrl, alt, shift, fn.
    std::string to_string() const;
    friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// ---- Mouse ------------------------------------------------------------------------------------

enum class MouseButton { Left, Right, Middle };

struct MouseDownEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
    int click_count = 1;
};

struct MouseUpEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
    int click_count = 1;
};

struct MouseMoveEvent {
    Point position;
    std::optional<MouseButton> pressed_button;  // the button held during the move, if any
    Modifiers modifiers;
};

// A click: a left press and release on the same element.
struct ClickEvent {
    MouseDownEvent down;
    MouseUpEvent up;
};

// A wheel turn: in lines (a mouse wheel notch is one line) or in pixels (touchpads). Positive y
// scrolls the content down, i.e. towards its start (the wheel turned away from the user).
struct ScrollDelta {
    bool in_lines = true;
    Point delta;
    // The delta in pixels, a line counting `line_height` pixels.
    Point pixels(float line_height) const {
        return in_lines ? Point{delta.x * line_height, delta.y * line_height} : delta;
    }
};

struct ScrollWheelEvent {
    Point position;
    ScrollDelta delta;
    Modifiers modifiers;
};

// ---- Keys and drops ---------------------------------------------------------------------------

struct KeyDownEvent {
    Keystroke keystroke;
    bool is_held = false;  // an auto-repeated press of a key that is held down
};

struct KeyUpEvent {
    Keystroke keystroke;
};

// Files and folders dropped onto the window from outside, as local paths.
struct DropEvent {
    Point position;
    std::vector<std::string> paths;
};

}  // namespace zanfold::ui

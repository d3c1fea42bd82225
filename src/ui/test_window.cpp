/*
 * Drives a Window without a screen so that tests can send it input and look at the result.
 * Lookups, input, timer steps and pictures first call draw(), so they meet an up-to-date frame;
 * input goes through around(), which draws once more afterwards to show what the event changed.
 * size_ is the size asked for, and the window takes it on when the next frame is built.
 */
#include "ui/test_window.h"

#include <QPainter>

#include <cctype>
#include <functional>

#include "ui/element_data.h"

namespace zanfold::ui {

// own_app_ is declared before app_ and window_, so the application exists when both are set up and
// outlives the window on destruction.
TestWindow::TestWindow(RenderFn render, Size size)
    : own_app_(std::make_unique<App>(std::make_unique<MemoryClipboard>(), true)),
      app_(own_app_.get()),
      window_(std::make_unique<Window>(*app_, std::move(render))),
      size_(size) {}

// own_app_ stays null here: the caller owns `app` and must keep it alive longer than this object.
TestWindow::TestWindow(App& app, RenderFn render, Size size)
    : app_(&app), window_(std::make_unique<Window>(app, std::move(render))), size_(size) {}

void TestWindow::resize(Size size) {
    size_ = size;
    window_->notify();
    draw();
}

void TestWindow::draw(bool force) {
    // The window's size is compared too, so the first frame and a changed size_ build without a
    // notify().
    if (force || window_->needs_frame() || !window_->root() || window_->size() != size_) window_->build_frame(size_);
}

const Element* TestWindow::find(const ElementId& id) {
    draw();
    return window_->find(id);
}

// The pointers lead into the current frame's tree, so read them before anything builds another
// frame.
std::vector<const Element*> TestWindow::find_all(std::string_view id_name) {
    draw();
    std::vector<const Element*> found;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const Element&)> walk = [&](const Element& e) {
        if (e.element_id().name == id_name) found.push_back(&e);
        for (const Element& child : e.child_elements()) walk(child);
    };
    if (const Element* root = window_->root()) walk(*root);
    return found;
}

std::optional<Bounds> TestWindow::bounds(const ElementId& id) {
    const Element* e = find(id);
    if (!e) return std::nullopt;
    return e->bounds();
}

std::optional<std::string> TestWindow::text(const ElementId& id) {
    const Element* e = find(id);
    if (!e) return std::nullopt;
    return e->text_content();
}

Point TestWindow::center(const ElementId& id) {
    auto b = bounds(id);
    // A missing element gives a point far outside the window instead of an error, so check find()
    // first when the element must exist.
    if (!b) return {-1e6f, -1e6f};
    return {b->left() + b->size.width / 2, b->top() + b->size.height / 2};
}

// The first draw gives the event current elements to hit; the result is kept across the second.
template <typename F>
bool TestWindow::around(F&& dispatch) {
    draw();
    bool handled = dispatch();
    draw();
    return handled;
}

bool TestWindow::mouse_down(Point at, MouseButton button, Modifiers modifiers) {
    return around([&] { return window_->dispatch_mouse_down({button, at, modifiers, 1}); });
}

bool TestWindow::mouse_up(Point at, MouseButton button, Modifiers modifiers) {
    return around([&] { return window_->dispatch_mouse_up({button, at, modifiers, 1}); });
}

bool TestWindow::mouse_move(Point to, Modifiers modifiers) {
    return around([&] { return window_->dispatch_mouse_move({to, std::nullopt, modifiers}); });
}

bool TestWindow::click(Point at, MouseButton button, Modifiers modifiers) {
    bool down = mouse_down(at, button, modifiers);
    // Kept apart from the press: `mouse_down(...) || mouse_up(...)` would skip the release
    // whenever the press was handled.
    bool up = mouse_up(at, button, modifiers);
    return down || up;
}

bool TestWindow::scroll(Point at, ScrollDelta delta, Modifiers modifiers) {
    return around([&] { return window_->dispatch_scroll_wheel({at, delta, modifiers}); });
}

// Fills in the character a key press would type. Source that does not parse becomes an empty
// keystroke, not an error.
Keystroke TestWindow::typed_keystroke(std::string_view source) {
    auto parsed = Keystroke::parse(source);
    Keystroke k = parsed ? parsed.value() : Keystroke{};
    // Shortcuts with control or platform held type nothing, so "cmd-a" gets no character here.
    if (k.modifiers.control || k.modifiers.platform) return k;
    if (k.key == "space") k.key_char.assign(1, ' ');
    else if (k.key.size() == 1) {
        char c = k.key[0];
        // "shift-a" types "A" while its key stays "a". The cast matters because toupper is
        // undefined for negative char values.
        k.key_char = std::string(1, k.modifiers.shift ? char(std::toupper(static_cast<unsigned char>(c))) : c);
    }
    return k;
}

bool TestWindow::key_down(std::string_view keystroke, bool is_held) {
    return around([&] { return window_->dispatch_key_down({typed_keystroke(keystroke), is_held}); });
}

bool TestWindow::key_up(std::string_view keystroke) {
    return around([&] { return window_->dispatch_key_up({typed_keystroke(keystroke)}); });
}

bool TestWindow::key(std::string_view keystroke) {
    bool down = key_down(keystroke);
    // The release is sent for its effects only; the result tells whether the press was handled.
    key_up(keystroke);
    return down;
}

bool TestWindow::type_text(std::string_view committed) {
    return around([&] {
        // Looked up inside around(), after its first draw, so focus is read from an up-to-date
        // window.
        auto input = window_->focused_input();
        if (!input) return false;
        input->first->replace_text_in_range(std::nullopt, committed);
        // Requests a frame, so that the closing draw shows the new text.
        window_->notify();
        return true;
    });
}

bool TestWindow::drop(Point at, std::vector<std::string> paths) {
    return around([&] { return window_->dispatch_drop({at, std::move(paths)}); });
}

bool TestWindow::dispatch_action(const Action& action) {
    return around([&] { return window_->dispatch_action(action); });
}

void TestWindow::advance_ms(std::uint64_t ms) {
    // Brings the window up to date before time moves, so timers fire against the current frame.
    draw();
    app_->timers().advance(ms);
    draw();
}

QImage TestWindow::grab(double device_pixel_ratio) {
    draw();
    // At a ratio of 1.5, an 800 by 600 window gives 1200 by 900 pixels; fractions are cut off.
    QImage image(int(size_.width * device_pixel_ratio), int(size_.height * device_pixel_ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(device_pixel_ratio);
    // A new QImage holds uninitialised pixels, so it is cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    window_->paint(painter);
    // The painter must let go of the image before it is returned.
    painter.end();
    return image;
}

}  // namespace zanfold::ui

// A window of the element layer, independent of the platform: it builds the frame from its root
// view, lays it out, paints it onto any QPainter, keeps the frame until the next one, and routes
// input to it (hit chain for the pointer, focus path for keys and actions). `WindowWidget`
// (window_widget.h) hosts one on screen; `TestWindow` (test_window.h) drives one offscreen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/app.h"
#include "ui/element.h"
#include "ui/layer_cache.h"
#include "ui/paint_bands.h"
#include "ui/text_system.h"

class QPainter;

namespace zanfold::ui {

// Builds the window's element tree for one frame.
using RenderFn = std::function<Element(Window&)>;

// How long the pointer rests on an element before its tooltip shows.
inline constexpr std::uint64_t kTooltipDelayMs = 500;
// Pixels one wheel line scrolls a scroll container.
inline constexpr float kScrollLinePx = 30.0f;

class Window {
public:
    Window(App& app, RenderFn render);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    App& app() { return app_; }
    TextSystem& text_system() { return text_; }
    // The text style below every element's own settings (family, size, colour).
    ResolvedTextStyle& base_text_style() { return base_text_; }

    // ---- Frames ----
    // Asks for a new frame (one repaint however often it is called before it happens).
    void notify();
    bool needs_frame() const { return dirty_; }
    // Called by the host whenever a frame is wanted (a widget's update()).
    void set_frame_requester(std::function<void()> request) { request_frame_ = std::move(request); }
    // Builds and lays out a new frame at `size` (logical pixels), then runs canvas prepaint steps.
    void build_frame(Size size);
    // Work of the frame being built, handed over by a canvas's prepare step: `work(0)` …
    // `work(count - 1)` run after every prepare step and before any prepaint, on the paint threads
    // when the frame has enough of it (so each may touch only what it was given), then `done` on
    // the UI thread.
    void add_frame_work(int count, std::function<void(int)> work, std::function<void()> done);
    // Paints the last frame.
    void paint(QPainter& painter);
    // The content size of the last frame.
    Size size() const { return size_; }
    // The last frame's root element (nothing before the first frame).
    const Element* root() const { return has_frame_ ? &root_ : nullptr; }
    // The first element with this id in the last frame (depth-first, in child order).
    const Element* find(const ElementId& id) const;
    std::uint64_t frame_count() const { return frame_count_; }

    // ---- Focus ----
    void focus(const FocusHandle& handle);
    void blur();
    bool is_focused(const FocusHandle& handle) const;
    // The input handler of the focused element in the last frame and that element's bounds.
    std::optional<std::pair<InputHandler*, Bounds>> focused_input() const;

    // ---- Input from the platform; each returns whether something handled the event ----
    bool dispatch_mouse_down(const MouseDownEvent& event);
    bool dispatch_mouse_up(const MouseUpEvent& event);
    bool dispatch_mouse_move(const MouseMoveEvent& event);
    bool dispatch_scroll_wheel(const ScrollWheelEvent& event);
    // Key listeners (capture, bubble), then the keymap's bindings, then typed text to the focused
    // element's input handler.
    bool dispatch_key_down(const KeyDownEvent& event);
    bool dispatch_key_up(const KeyUpEvent& event);
    bool dispatch_drop(const DropEvent& event);
    // Dispatches an action from the focused element outwards, then to the application (menus).
    bool dispatch_action(const Action& action);
    // Whether `dispatch_action` would reach a handler now (menus show the others disabled).
    bool can_dispatch_action(const Action& action) const;
    // The pointer left the window.
    void pointer_left();

    // ---- Pointer state ----
    Point mouse_position() const { return mouse_; }
    Modifiers modifiers() const { return modifiers_; }
    void set_modifiers(Modifiers modifiers) { modifiers_ = modifiers; }
    // The cursor that the element under the pointer asks for.
    CursorStyle cursor() const { return cursor_; }
    void set_cursor_observer(std::function<void(CursorStyle)> observer) { cursor_observer_ = std::move(observer); }
    // Whether an element of the last frame lies in the hit chain under the pointer.
    bool is_hovered(const ElementId& id) const;
    // Whether a tooltip is showing, and its element (laid out over the frame).
    const Element* tooltip() const { return tooltip_visible_ ? &tooltip_root_ : nullptr; }

    // ---- Retained element state ----
    // The scroll offset kept for the first element with this id in the last frame.
    Point scroll_offset(const ElementId& id) const;
    // Moves the scroll offset kept for the first element with this id in the last frame (a view
    // that keeps its place while the heights of its rows change); the next layout holds it within
    // the element's scroll range. Nothing happens when no such element was laid out.
    void set_scroll_offset(const ElementId& id, Point offset);
    std::size_t retained_count() const { return retained_.size(); }

    // ---- Retained subtrees ----
    // The subtree built under `slot` for the last frame, taken over with its layout when it was
    // built for the same `content_key`; otherwise `build()`'s, kept for the next frame. Everything
    // the subtree shows and does must follow from the key, but for its root's insets, which the
    // caller may set again (a block frame that only moved). Called while the frame is built; a
    // slot not asked for in a frame is dropped with it. Subtrees kept are not nested.
    Element retained(std::uint64_t slot, std::uint64_t content_key, const std::function<Element()>& build);
    // Off: every retained subtree is built anew (tests compare the two).
    void set_retained_subtrees(bool enabled) { retain_subtrees_ = enabled; }
    // Subtrees taken over from the frame before and built anew, since the window was made.
    std::uint64_t retained_reused() const { return retained_reused_; }
    std::uint64_t retained_built() const { return retained_built_; }

    // ---- Cached layers ----
    // The images of the elements painted through a cached layer (`Element::cached_layer`).
    LayerCache& layer_cache() { return layers_; }

    // ---- Band painting ----
    // Off: a frame is painted by the UI thread alone (tests compare the two).
    void set_band_painting(bool enabled) { band_painting_ = enabled; }
    // On: every frame that can be painted in bands is, not only where bands have shortened the
    // window's frames (tests compare the two paints of frames of every size).
    void set_bands_always(bool always) { bands_always_ = always; }
    // Whether a paint into an image of `device_height` rows at pixel ratio `ratio` (with no clip)
    // goes in bands: a host that paints elsewhere paints into an image first when it does.
    bool paints_in_bands(int device_height, qreal ratio);
    // Called while a frame is built by a canvas that draws a text through its layout (one with
    // decorations): that frame is painted by the UI thread alone, as is one that holds such a text.
    void draws_laid_out_text() { frame_draws_layouts_ = true; }
    // The paints that went in bands, since the window was made.
    std::uint64_t band_paints() const { return band_paints_; }

private:
    struct Retained {
        Point scroll;
        std::uint64_t last_frame = 0;
    };
    using Chain = std::vector<ElementData*>;
    Chain hit_chain(Point point) const;
    // The focused element and its ancestors (focused first), or the root alone.
    Chain focus_path(bool* starts_at_focus) const;
    bool dispatch_action_on(const Chain& path, const Action& action);
    // Moves a scroll container's retained offset by a wheel turn; false when it did not move.
    bool scroll_element(ElementData& e, const ScrollDelta& delta);
    void update_hover();
    void schedule_tooltip();
    void hide_tooltip();
    void layout_tooltip();
    // Paints the frame's root into the painter's image in bands on the app's paint threads; false,
    // painting nothing, when the painter or the frame does not suit (the caller paints it).
    bool paint_in_bands(QPainter& painter);
    // Whether this frame is painted in bands where the painter suits.
    bool wants_bands() const;
    // Lets go of the last frame's tree (which nothing reads once the next is built).
    void release_last_tree();

    App& app_;
    RenderFn render_;
    TextSystem text_;
    ResolvedTextStyle base_text_;
    Element root_;
    // The tree of the frame before `root_`, let go of while the next paint's bands run (the UI
    // thread only waits for them then).
    Element last_root_;
    Element tooltip_root_;
    bool has_frame_ = false;
    bool dirty_ = true;
    std::function<void()> request_frame_;
    Size size_;
    std::uint64_t frame_count_ = 0;
    std::unordered_map<std::uint64_t, Retained> retained_;
    // The retained subtrees of the last frame by slot (elements of `root_`).
    std::unordered_map<std::uint64_t, Element*> kept_subtrees_;
    bool retain_subtrees_ = true;
    std::uint64_t retained_reused_ = 0;
    std::uint64_t retained_built_ = 0;
    LayerCache layers_;
    bool band_painting_ = true;
    bool bands_always_ = false;
    BandChoice band_choice_;
    struct FrameWork {
        int count = 0;
        std::function<void(int)> work;
        std::function<void()> done;
    };
    std::vector<FrameWork> frame_work_;
    // Below this many pieces of frame work the UI thread does them itself.
    static constexpr std::size_t kParallelFrameWork = 8;
    void run_frame_work();
    bool frame_draws_layouts_ = false;  // the last frame draws a text through its layout
    std::uint64_t band_paints_ = 0;
    std::weak_ptr<const std::uint64_t> focused_;
    Point mouse_{-1e6f, -1e6f};
    Modifiers modifiers_;
    std::vector<std::uint64_t> hovered_keys_;
    std::vector<std::string> hovered_groups_;
    bool frame_has_hover_styles_ = false;
    CursorStyle cursor_ = CursorStyle::Arrow;
    std::function<void(CursorStyle)> cursor_observer_;
    // The left press a click needs: the id paths of the pressed chain.
    std::vector<std::uint64_t> pressed_keys_;
    std::optional<MouseDownEvent> pressed_event_;
    // Tooltip: the element the pointer rests on, the pending timer and where the tip shows.
    std::uint64_t tooltip_key_ = 0;  // 0: none
    std::optional<TimerQueue::TimerId> tooltip_timer_;
    bool tooltip_visible_ = false;
    Point tooltip_position_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zanfold::ui

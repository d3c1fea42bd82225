// What every panel of the window's render shares: listeners bound to the workspace through a weak
// handle, and the overlay rule (a modal layer, a menu's backdrop or panel swallows presses and
// wheel turns, so nothing under it is selected, dragged, panned or zoomed by accident).
//
//   layer.child(render::occluding(ui::div().id("palette").absolute()…));
//   button.on_click(render::on_workspace<ui::ClickEvent>(weak, [id](Workspace& ws, const auto&, auto&) { … }));
#pragma once

#include <memory>
#include <utility>

#include "ui/element.h"

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Listeners ----

// A listener whose body runs only while the workspace still exists (a released workspace: nothing).
template <typename E, typename F>
ui::Listener<E> on_workspace(std::weak_ptr<Workspace> weak, F fn) {
    return [weak = std::move(weak), fn = std::move(fn)](const E& event, ui::EventContext& cx) {
        if (auto ws = weak.lock()) fn(*ws, event, cx);
    };
}

// A listener that only stops the event (wheel sinks over lists that scroll themselves).
template <typename E>
ui::Listener<E> stop_only() {
    return [](const E&, ui::EventContext& cx) { cx.stop_propagation(); };
}

// ---- Overlays ----

// Marks an overlay element (layer, backdrop, scrim, panel): presses and wheel turns on it or on its
// children go to them and then stop, never reaching the elements under it or the canvas handlers
// on the root. Clicks and releases still reach the overlay's own listeners.
inline ui::Element&& occluding(ui::Element&& element) { return std::move(element).occlude(); }

// A full-window occluding layer at the root's top-left corner, for modal overlays and menus.
inline ui::Element overlay_layer() { return occluding(ui::div().absolute().left(0).top(0).size_full()); }

}  // namespace zanfold::app::render

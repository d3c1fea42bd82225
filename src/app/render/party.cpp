// The party pill and the party dialog.
#include "app/render/party.h"

#include "app/canvas_input.h"
#include "app/render/kit.h"
#include "app/render/overlay.h"
#include "app/workspace.h"
#include "base/text.h"
#include "ui/app.h"
#include "ui/window.h"
#include "views/text_input_element.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

namespace zanfold::app::render {

namespace {

// A release over an occluding overlay still ends the canvas drag it interrupts.
ui::Listener<ui::MouseUpEvent> end_drag(const std::weak_ptr<Workspace>& weak) {
    // Passes the release on only while a drag is running. The release of an ordinary click on the
    // pill or the dialog therefore does not reach the canvas code.
    return on_workspace<ui::MouseUpEvent>(weak, [](Workspace& ws, const ui::MouseUpEvent& event, ui::EventContext&) {
        if (!ws.canvas().drag().is_none()) pointer_up(ws, event);
    });
}

// The address of the input serves as the field's id. The dialog shows three fields at once, so
// they need different ids, and an address stays the same from frame to frame as long as the input
// lives.
ui::Element field(const std::shared_ptr<views::TextInput>& input) {
    return views::render_text_input(
        views::TextField{input, input->focus_handle, reinterpret_cast<std::uintptr_t>(input.get())});
}

ui::Element label(const views::Theme& theme, std::string text) {
    return ui::div().text_size(10).text_color(theme[views::Slot::TextSecondary]).child(ui::text(std::move(text)));
}

// Only the look: it has no listener, and each caller adds its own `on_click` to the result.
ui::Element button(const char* id, std::string text, ui::Color fill, ui::Color ink) {
    return ui::div()
        .id(id)
        .p_y(ui::rems(0.25f).value)
        .p_x(ui::rems(0.75f).value)
        .rounded(6)
        .bg(fill)
        .text_size(12)
        .text_color(ink)
        .cursor_pointer()
        .whitespace_nowrap()
        .child(ui::text(std::move(text)));
}

}  // namespace

// The first case that holds wins: a stopped party shows its reason even while `reconnecting` is
// set, and the role appears only when neither applies. The result may point into the party's own
// text, so the pill copies it into a string.
std::string_view party_status_text(const state::PartyState& party) {
    if (party.stopped_reason) return *party.stopped_reason;
    if (party.reconnecting) return "Reconnecting\u2026";
    return party.is_host() ? "Hosting" : "Guest";
}

// The accent dot needs all three conditions: host, not reconnecting, not stopped. A host that
// loses the relay changes to the green slot, the one guests have all the time.
views::Slot party_dot_slot(const state::PartyState& party) {
    return party.is_host() && !party.reconnecting && !party.stopped_reason ? views::Slot::Accent
                                                                           : views::Slot::AccentGreen;
}

// Takes the number of the others and adds the local user: 0 gives "1 peer", 1 gives "2 peers".
// Callers must not add themselves first.
std::string peer_count_text(std::size_t other_peers) {
    const std::size_t n = other_peers + 1;
    return fmt::format("{} peer{}", n, n >= 2 ? "s" : "");
}

// Trims first, so white space around the room does not end up after the plus: " ab12 " gives
// "+ab12".
std::string invite_for(std::string_view room) { return fmt::format("+{}", text::trim_white_space(room)); }

// Centred across, with the top at 22% of the height: 176 in a window 800 high. This is only the
// wanted corner; `placed_inside` moves it when the panel would not fit there.
ui::Point party_panel_origin(ui::Size window) {
    return {window.width * 0.5f - kPartyPanelWidth / 2, window.height * 0.22f};
}

namespace {

// The relative luminance of an opaque colour, from its sRGB channels.
float luminance(ui::Color color) {
    // Undoes the sRGB curve, which is a straight line for very dark channels and a power above
    // them. The weighted sum is meaningful only on linear values. Channels run from 0 to 1, and
    // alpha is not looked at.
    const auto linear = [](float channel) {
        return channel <= 0.04045f ? channel / 12.92f : std::pow((channel + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * linear(color.r) + 0.7152f * linear(color.g) + 0.0722f * linear(color.b);
}

}  // namespace

// The lighter colour goes on top, so the order of the arguments does not matter and the result is
// at least 1. The 0.05 keeps the divisor above zero for black: white on black gives 1.05 / 0.05 =
// 21.
float contrast_ratio(ui::Color a, ui::Color b) {
    const float la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

// Takes whichever of white and black stands out more, and white on a tie. Pure yellow has a
// luminance of about 0.93, which gives 1.07 against white and 19.6 against black, so its text is
// black. Pure blue, at about 0.07, gets white.
ui::Color peer_label_text(ui::Color background) {
    constexpr ui::Color black{0, 0, 0, 1};
    return contrast_ratio(background, ui::white) >= contrast_ratio(background, black) ? ui::white : black;
}

// Filled with the peer's own colour, which can be light or dark, so the text colour is computed
// from it and not taken from the theme.
ui::Element render_name_tooltip(std::string name, std::uint32_t color) {
    return ui::div()
        .p_y(2)
        .p_x(6)
        .rounded(4)
        .bg(ui::rgb(color))
        .text_size(11)
        .text_color(peer_label_text(ui::rgb(color)))
        .whitespace_nowrap()
        .child(ui::text(std::move(name)));
}

std::optional<ui::Element> render_party_pill(Workspace& ws, const views::Theme& theme) {
    if (!ws.party_session().party()) return std::nullopt;
    const state::PartyState& party = *ws.party_session().party();
    const std::weak_ptr<Workspace> weak = ws.weak_from_this();
    // A copy for the copy button's listener, which runs after this function, when the party may
    // have changed or ended. The other listeners here capture ids, names and colours by value for
    // the same reason.
    const std::string room = party.room;

    ui::Element dots = ui::div().flex_row().items_center().gap(4);
    // One dot for each entry of `peers`, which does not include the local user: the count beside
    // the dots is one higher than their number.
    for (const auto& [peer_id, peer] : party.peers) {
        ui::Element dot = ui::div()
                              .id("party-dot-" + peer_id)
                              .w(10)
                              .h(10)
                              .rounded_full()
                              .bg(ui::rgb(peer.color))
                              .cursor_pointer()
                              .hover([](ui::Style& style) { style.opacity = 0.8f; })
                              .tooltip([name = peer.name, color = peer.color](ui::Window& w) {
                                  // The tip is built when it is to be shown, with the window at
                                  // hand to keep it inside the edges. It uses the name and colour
                                  // captured when the dot was drawn.
                                  return tooltip_inside(w, render_name_tooltip(name, color));
                              })
                              .on_click(on_workspace<ui::ClickEvent>(
                                  weak, [id = peer_id](Workspace& w, ui::EventContext&) { w.toggle_follow(id); }));
        // The ring marks the followed peer. A click on any dot calls `toggle_follow` with its id.
        if (party.follow == peer_id) dot.border(2, theme[views::Slot::TextStrong]);
        dots.child(std::move(dot));
    }

    ui::Element status = ui::div()
                             .id("party-status")
                             .text_color(theme[views::Slot::TextStrong])
                             .child(ui::text(std::string(party_status_text(party))));
    // While reconnecting, the status says which relay failed and why.
    if (party.reconnecting && party.reconnect_reason) {
        // The text is put together now and the two colours are copied, so the tip does not refer
        // to the party or the theme when it appears later.
        status.tooltip([tip = fmt::format("Reconnecting to {} \u2014 {}", party.relay_url, *party.reconnect_reason),
                        fill = theme[views::Slot::Raised], ink = theme[views::Slot::TextStrong]](ui::Window& w) {
            return tooltip_inside(w, ui::div()
                                         .id("party-status-tip")
                                         .p_y(2)
                                         .p_x(6)
                                         .rounded(4)
                                         .bg(fill)
                                         .text_size(11)
                                         .text_color(ink)
                                         .whitespace_nowrap()
                                         .child(ui::text(tip)));
        });
    }

    // The pill floats over the canvas, so it occludes: a press on it does not start a drag below.
    // The release listener is the other half, for a drag that began on the canvas and ends over
    // the pill.
    return pill(theme, views::Slot::Raised)
        .id("party-pill")
        .absolute()
        .top(14)
        .right(14)
        .flex_row()
        .items_center()
        .gap(8)
        .p_y(kPillPadY)
        .p_x(kPillPadX)
        .text_size(11)
        .text_color(theme[views::Slot::TextSecondary])
        .occlude()
        .on_mouse_up(ui::MouseButton::Left, end_drag(weak))
        .child(ui::div().id("party-role-dot").w(6).h(6).rounded_full().bg(theme[party_dot_slot(party)]))
        .child(std::move(status))
        .child(ui::div()
                   .id("party-room-copy")
                   .flex_row()
                   .items_center()
                   .gap(4)
                   .p_y(1)
                   .p_x(6)
                   .rounded(4)
                   .bg(theme[views::Slot::Bar])
                   .hover([slot = theme[views::Slot::AccentFill]](ui::Style& style) { style.background = slot; })
                   .text_color(theme[views::Slot::TextStrong])
                   .cursor_pointer()
                   .on_click(on_workspace<ui::ClickEvent>(weak,
                                                          [room](Workspace& w, ui::EventContext& cx) {
                                                              // Copies the invite with its plus, although the
                                                              // button shows the bare room. The plus is the
                                                              // palette's prefix for joining, so the text can be
                                                              // pasted there as it is.
                                                              const std::string invite = invite_for(room);
                                                              cx.window().app().clipboard().write_text(invite);
                                                              w.flash(
                                                                  fmt::format("Copied invite \u201c{}\u201d", invite));
                                                              // Asks for a redraw once the flash is set, so that
                                                              // the message appears.
                                                              w.notify();
                                                          }))
                   .child(ui::text(fmt::format("room {}", room)))
                   .child(ui::div().text_size(10).text_color(theme[views::Slot::TextDim]).child(ui::text("\u29c9"))))
        .child(ui::div().id("party-peer-count").child(ui::text(peer_count_text(party.peers.size()))))
        .child(std::move(dots));
}

// Returns nothing while no dialog is open. Hosting and joining share one layout with the same
// three fields; the mode changes only the title, the subtitle and the confirm button's text.
std::optional<ui::Element> render_party_modal(Workspace& ws, const views::Theme& theme, ui::Size window) {
    if (!ws.overlays().party_modal()) return std::nullopt;
    const state::PartyModal& modal = *ws.overlays().party_modal();
    const bool host = modal.mode == state::PartyMode::Host;
    const std::weak_ptr<Workspace> weak = ws.weak_from_this();
    const ui::Point at = party_panel_origin(window);

    ui::Element header =
        ui::div()
            .flex_col()
            .gap(2)
            .p_y(10)
            .p_x(14)
            .bg(theme[views::Slot::Bar])
            .border_b(1)
            .border_color(theme[views::Slot::Border])
            .child(ui::div()
                       .id("party-title")
                       .text_size(13)
                       .text_color(theme[views::Slot::TextStrong])
                       .child(ui::text(host ? "Host a party" : "Join a party")))
            .child(ui::div()
                       .id("party-subtitle")
                       .text_size(11)
                       .text_color(theme[views::Slot::TextSecondary])
                       .child(ui::text(host ? "Name your room (or keep the generated code) \u2014 you'll be the host."
                                            : "Enter the host's room code.")));
    // The inputs belong to the modal state and are only shown here, so what was typed survives the
    // rebuild of these elements.
    ui::Element body = ui::div()
                           .flex_col()
                           .gap(8)
                           .p_y(12)
                           .p_x(14)
                           .child(label(theme, "Room"))
                           .child(field(modal.room))
                           .child(label(theme, "Your name"))
                           .child(field(modal.name))
                           .child(label(theme, "Relay URL"))
                           .child(field(modal.relay));
    ui::Element footer =
        ui::div()
            .flex_row()
            .justify_end()
            .gap(8)
            .p_y(10)
            .p_x(14)
            .bg(theme[views::Slot::Bar])
            .border_t(1)
            .border_color(theme[views::Slot::Border])
            .child(button("party-cancel", "Cancel", theme[views::Slot::Bar], theme[views::Slot::Text])
                       .on_click(on_workspace<ui::ClickEvent>(weak,
                                                              [](Workspace& w, ui::EventContext&) {
                                                                  // The same order as when a palette row closes its
                                                                  // overlay: the dialog goes first, then the canvas
                                                                  // takes the focus, then a redraw is asked for. The
                                                                  // typed values are not read.
                                                                  w.overlays().close_party_modal();
                                                                  w.focus_canvas();
                                                                  w.notify();
                                                              })))
            .child(button("party-confirm", host ? "Start" : "Connect", theme[views::Slot::Accent], ui::white)
                       .on_click(on_workspace<ui::ClickEvent>(
                           weak, [](Workspace& w, ui::EventContext&) { w.confirm_party_modal(); })));

    // The panel goes through `placed_inside`, so a small window moves it instead of cutting it
    // off; without a host window it stays at `at`. The release listener is on the full layer and
    // not on the panel, so a drag also ends when the button is let go over the scrim.
    return modal_layer("party-modal-layer", "party-scrim", kModalScrim,
                       placed_inside(ws.host_window(),
                                     panel_shell(theme, kPanelRadius)
                                         .id("party-panel")
                                         .w(kPartyPanelWidth)
                                         .child(std::move(header))
                                         .child(std::move(body))
                                         .child(std::move(footer)),
                                     at))
        .on_mouse_up(ui::MouseButton::Left, end_drag(weak));
}

}  // namespace zanfold::app::render

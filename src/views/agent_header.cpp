/*
 * Builds the elements for an agent's header row and failure banner from its status. `status_look`
 * turns the status into a text and two theme slots through a table indexed by the status variant,
 * and `render_header` uses them for the pill and the dot. Colours are looked up in the theme
 * passed in, so the table holds slots and not colours.
 */
#include "views/agent_header.h"

#include <array>
#include <variant>

#include <fmt/format.h>

#include "fonts.h"
#include "base/text.h"

namespace zanfold::views::agent {

namespace {

// One row per status, in the order of `AgentStatus::value`'s alternatives.
constexpr std::array<StatusLook, 6> kStatusLooks{{
    {"idle", Slot::TextDim, Slot::Outline},                   // Idle
    {"connecting…", Slot::TextSecondary, Slot::AccentGreen},  // Connecting
    {"thinking…", Slot::TextSecondary, Slot::Accent},         // Thinking
    {"streaming…", Slot::TextStrong, Slot::Accent},           // Streaming
    {"running tool…", Slot::TextStrong, Slot::Accent},        // ToolRunning
    {"failed", Slot::DangerText, Slot::DangerText},           // Failed
}};
// Catches an alternative added without a row. It compares counts only, so a reordering of the
// alternatives has to be repeated in the table by hand.
static_assert(std::variant_size_v<decltype(blocks::AgentStatus::value)> == kStatusLooks.size());

}  // namespace

// The variant's index is the row number, with no bounds check.
StatusLook status_look(const blocks::AgentStatus& status) { return kStatusLooks[status.value.index()]; }

// Paddings, gaps and text sizes grow with `scale`, while the bottom border stays 1 wide.
ui::Element render_header(const blocks::AgentBlock& block, const Theme& theme, float scale) {
    const float u = scale;
    const StatusLook look = status_look(block.status);
    const std::string mono = fonts::mono_family();
    ui::Element row =
        ui::div()
            .flex_row()
            .items_center()
            .gap(8 * u)
            .pb(6 * u)
            .border_b(1)
            .border_color(theme[Slot::Border])
            .child(ui::div().w(6 * u).h(6 * u).rounded(9999).bg(theme[look.dot_slot]))
            .child(ui::div().font_family(mono).text_size(11 * u).text_color(theme[Slot::TextStrong]).child("zo-vuvar"))
            .child(ui::div()
                       .pt(u)
                       .pb(u)
                       .pl(6 * u)
                       .pr(6 * u)
                       .rounded(4 * u)
                       .bg(theme[Slot::Bar])
                       .text_size(10 * u)
                       .text_color(theme[look.text_slot])
                       .child(std::string(look.text)));
    // Only this status carries a tool name, so the label is added after the row is built.
    if (const auto* tool = std::get_if<blocks::AgentStatus::ToolRunning>(&block.status.value)) {
        row.child(ui::div()
                      .font_family(mono)
                      .text_size(10.5f * u)
                      .text_color(theme[Slot::TextDim])
                      .child(fmt::format("· {}", tool->name.view())));
    }
    return row;
}

// Counts decoded characters, not bytes, so the cut never splits one. A message of exactly 400
// characters comes back whole; one of 401 keeps 400 and gains "…".
std::string failed_banner_text(std::string_view error) {
    std::size_t at = 0;
    std::size_t characters = 0;
    while (at < error.size() && characters < kFailedBannerMaxChars) {
        // A step of at least one byte keeps the loop moving even if the decoder reports a length
        // of 0.
        at += std::max<std::size_t>(text::decode_at(error, at).length, 1);
        ++characters;
    }
    if (at >= error.size()) return std::string(error);
    return std::string(error.substr(0, at)) + "…";
}

// The message goes through `failed_banner_text`, so callers pass it uncut.
ui::Element render_failed_banner(std::string_view error, const Theme& theme, float scale) {
    const float u = scale;
    return ui::div()
        .w_full()
        .pt(8 * u)
        .pb(8 * u)
        .pl(14 * u)
        .pr(14 * u)
        .bg(theme[Slot::DangerFill])
        .border_b(1)
        .border_color(theme[Slot::Border])
        .child(ui::div().text_size(11 * u).text_color(theme[Slot::DangerText]).child(failed_banner_text(error)));
}

}  // namespace zanfold::views::agent

/*
 * Draws a panel with the party's state, the canvas counters and one line for each block with a
 * short fingerprint of its content. Each call of render_sync_debug reads the workspace afresh and
 * turns the party and counters into label rows. Each block goes through block_fingerprint and then
 * block_line, which prints the result in fixed columns. The fingerprint depends on the exact order
 * of the bytes fed to one hasher, so changing any write changes the values shown. Whether the
 * panel is wanted at all is not checked here, only whether a modal covers it.
 */
#include "app/render/sync_debug.h"

#include "app/render/kit.h"
#include "app/render/overlay.h"
#include "app/workspace.h"
#include "base/text.h"
#include "views/fonts.h"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <variant>

namespace zanfold::app::render {

namespace {

// The byte 0xFF never occurs in valid UTF-8, so it marks the end of a text clearly: "ab" then "c"
// hashes differently from "a" then "bc".
constexpr std::uint8_t kSeparator = 0xFF;

// Writes a text followed by the separator byte.
void field(text::SipHasher13& h, std::string_view text) {
    h.write(text);
    h.write_u8(kSeparator);
}

// Writes a length-prefixed text followed by the separator byte.
void counted(text::SipHasher13& h, std::string_view text) {
    // The length comes first for message and tool output, so the boundary is fixed even if the
    // text contains the separator byte.
    h.write_u64(text.size());
    field(h, text);
}

// A tag goes in before the content, so a text segment and a thinking segment with the same words
// give different hashes. A tool segment also counts its two flags, so its fingerprint changes when
// the tool finishes or fails.
void hash_segment(text::SipHasher13& h, const blocks::AgentSegment& segment) {
    using S = blocks::AgentSegment;
    if (const auto* t = std::get_if<S::Text>(&segment.value)) {
        field(h, "t");
        counted(h, t->content);
    } else if (const auto* th = std::get_if<S::Thinking>(&segment.value)) {
        field(h, "th");
        counted(h, th->content);
    } else if (const auto* tool = std::get_if<S::Tool>(&segment.value)) {
        field(h, "tool");
        field(h, tool->call_id);
        field(h, tool->name);
        counted(h, tool->output);
        h.write_u8(tool->finished ? 1 : 0);
        h.write_u8(tool->is_error ? 1 : 0);
    }
}

// A visitor for the block's kind. It holds the caller's hasher by reference, so its const
// operators still advance that hasher. std::visit needs an overload for every alternative, so a
// new kind of block won't compile until it is handled here.
struct HashKind {
    text::SipHasher13& h;
    void operator()(const blocks::CodeBlock& code) const {
        field(h, "code");
        field(h, code.title);
        field(h, code.source);
        h.write_u32(code.starting_line);
    }
    void operator()(const blocks::DiffBlock& diff) const {
        field(h, "diff");
        field(h, diff.title);
        field(h, diff.diff);
    }
    void operator()(const blocks::AgentBlock& agent) const {
        field(h, "agent");
        field(h, agent.title);
        field(h, agent.provider);
        field(h, agent.model);
        // The numbers of messages and segments go in before their items, so moving a segment from
        // one message to the next changes the hash even when the texts stay the same.
        h.write_u64(agent.messages.size());
        for (const blocks::AgentMessage& message : agent.messages) {
            field(h, blocks::chat_role_name(message.role));
            h.write_u64(message.segments.size());
            for (const blocks::AgentSegment& segment : message.segments) hash_segment(h, segment);
        }
    }
};

// The label column has a fixed width of 110, so the values of all rows start at the same place.
ui::Element label_row(const views::Theme& theme, const SyncDebugRow& row) {
    return ui::div()
        .flex_none()
        .flex_row()
        .gap(8)
        .child(ui::div()
                   .w(110)
                   .flex_none()
                   .text_size(11)
                   .text_color(theme[views::Slot::TextDim])
                   .child(ui::text(std::string(row.label))))
        .child(ui::div()
                   .grow()
                   .font_family(fonts::mono_family())
                   .text_size(11)
                   .text_color(theme[views::Slot::TextStrong])
                   .child(ui::text(row.value)));
}

}  // namespace

// ---- Fingerprints ----

std::uint32_t block_fingerprint(const blocks::Block& block) {
    // Covers the block's id, its kind with the content, and its comments in their stored order.
    // Resolving a comment changes the result, as does editing it.
    text::SipHasher13 h;
    h.write_u64(block.id);
    std::visit(HashKind{h}, block.kind.value);
    for (const blocks::Comment& comment : block.comments) {
        h.write_u64(comment.id);
        field(h, comment.body);
        h.write_u8(comment.resolved ? 1 : 0);
    }
    // Keeps the low 32 bits, which print as eight hex digits. Different blocks can share a value,
    // so equal fingerprints suggest equal content but do not prove it.
    return static_cast<std::uint32_t>(h.finish());
}

// ---- Texts ----

std::vector<SyncDebugRow> sync_debug_rows(const std::optional<state::PartyState>& party, std::uint64_t next_id,
                                          std::size_t block_count) {
    // Both branches give the same six labels in the same order, and the two counters follow, so
    // the panel keeps its layout when a party starts or ends.
    std::vector<SyncDebugRow> rows;
    if (party) {
        std::string names;
        for (const auto& [peer_id, info] : party->peers) {
            if (!names.empty()) names += ", ";
            names += info.name;
        }
        // host_id is read only after has_host() says there is one; otherwise the row shows a dash.
        rows = {{"me", party->own_peer_id},
                {"host", party->has_host() ? *party->host_id : "—"},
                {"role", party->is_host() ? "host" : "guest"},
                {"host_state", party->host_state ? "set" : "none"},
                {"peer_count", std::to_string(party->peers.size())},
                {"peer_names", std::move(names)}};
    } else {
        // Without a party the role reads "host", with no peers and no host state.
        rows = {{"me", "(no party)"},   {"host", "—"},       {"role", "host"},
                {"host_state", "none"}, {"peer_count", "0"}, {"peer_names", ""}};
    }
    rows.push_back({"next_id", std::to_string(next_id)});
    rows.push_back({"block_count", std::to_string(block_count)});
    return rows;
}

std::string_view block_kind_name(const blocks::Block& block) {
    // Indexed by the variant's position, so the names must stand in the order of its alternatives,
    // with one for each.
    static constexpr std::string_view kNames[] = {"code", "diff", "agent"};
    return kNames[block.kind.value.index()];
}

// Pads the columns to stay aligned: id 7, "code", 0xbeef and 2 comments give "#  7  code
// 0000beef  comments=2". The widths are minimums, so an id above 999 pushes its line to the right
// and is not cut.
std::string block_line(std::uint64_t id, std::string_view kind, std::uint32_t fingerprint, std::size_t comments) {
    return fmt::format("#{:>3}  {:<5}  {:08x}  comments={}", id, kind, fingerprint, comments);
}

// ---- Elements ----

ui::Element render_sync_debug(Workspace& ws, const views::Theme& theme) {
    // The panel is drawn over the window's layers; under a modal overlay it steps back.
    if (modal_open(ws)) return ui::div().absolute();
    // The close handler gets a weak pointer, so the panel doesn't keep the workspace alive.
    const std::weak_ptr<Workspace> weak = ws.weak_from_this();
    ui::Element panel = panel_shell(theme, ui::rems(0.375f).value, views::Slot::Sunken)
                            .id("sync-debug")
                            .absolute()
                            .top(60)
                            .right(16)
                            .w(420)
                            .max_h(ui::px(560))
                            .p(12)
                            .gap(6)
                            .occlude();
    panel.child(ui::div()
                    .flex_none()
                    .flex_row()
                    .items_center()
                    .gap(8)
                    .child(ui::text("sync debug")
                               .font_family(fonts::mono_family())
                               .text_size(12)
                               .text_color(theme[views::Slot::TextStrong])
                               .whitespace_nowrap())
                    .child(ui::text("toggle from command palette")
                               .text_size(kHintTextSize)
                               .text_color(theme[views::Slot::TextDim])
                               .whitespace_nowrap())
                    .child(ui::div().grow())
                    .child(ui::div()
                               .id("sync-debug-close")
                               .p_y(0)
                               .p_x(6)
                               .text_size(11)
                               .text_color(theme[views::Slot::TextDim])
                               .cursor_pointer()
                               .on_mouse_down(ui::MouseButton::Left, on_workspace<ui::MouseDownEvent>(
                                                                         weak,
                                                                         [](Workspace& w, ui::EventContext& cx) {
                                                                             // The press stops here and is not passed on to the
                                                                             // elements around the button.
                                                                             cx.stop_propagation();
                                                                             // Clears the overlay flag first and then notifies.
                                                                             w.overlays().set_show_sync_debug(false);
                                                                             w.notify();
                                                                         }))
                               .child(ui::text("×"))));
    for (const SyncDebugRow& row :
         sync_debug_rows(ws.party_session().party(), ws.canvas().next_id(), ws.canvas().blocks().size()))
        panel.child(label_row(theme, row));
    panel.child(ui::div()
                    .flex_none()
                    .mt(4)
                    .pt(4)
                    .border_t(1)
                    .border_color(theme[views::Slot::Border])
                    .text_size(10)
                    .text_color(theme[views::Slot::TextDim])
                    .child(ui::text("id   kind   fingerprint  comments").whitespace_nowrap()));

    ui::Element lines = ui::div().flex_col();
    if (ws.canvas().blocks().empty()) {
        lines.child(ui::text("(no blocks)").text_size(11).text_color(theme[views::Slot::TextDim]));
    } else {
        // Each block is hashed again on every call, so the cost grows with the total text on the
        // canvas while the panel is open.
        for (const blocks::Block& block : ws.canvas().blocks()) {
            lines.child(
                ui::text(block_line(block.id, block_kind_name(block), block_fingerprint(block), block.comments.size()))
                    .font_family(fonts::mono_family())
                    .text_size(11)
                    .text_color(theme[views::Slot::Text])
                    .whitespace_nowrap());
        }
    }
    // A minimum height of 0 lets the list shrink below its content. Without it a long list would
    // push past the panel's limit of 560 and not scroll.
    panel.child(ui::div()
                    .id("sync-debug-blocks")
                    .grow(1)
                    .shrink(1)
                    .min_h(ui::px(0))
                    .overflow_y_scroll()
                    .child(std::move(lines)));
    return panel;
}

}  // namespace zanfold::app::render

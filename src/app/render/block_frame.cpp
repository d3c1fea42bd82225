// One block's frame: header, divider, accent strip, body and resize handle.
#include "app/render/block_frame.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <string>
#include <utility>

#include "app/render/agent_body.h"
#include "app/render/icons.h"
#include "app/render/kit.h"
#include "app/render/overlay.h"
#include "app/block_geometry.h"
#include "app/canvas_input.h"
#include "app/workspace.h"
#include "base/text.h"
#include "views/code_view.h"
#include "views/diff_view.h"
#include "views/fonts.h"
#include "ui/window.h"

namespace zanfold::app::render {

namespace {

// Builds the element tree of one block on the canvas, and the hash that decides whether the tree
// of the last frame can be taken over. With a window, render_kept_block_frame hands the key from
// block_frame_key and a builder that calls render_block_frame to the window's retained store;
// without one it builds directly. The frame's box comes from frame_geometry, and header and body
// fill it. What they show is read from the block, the canvas and the party session, so a new input
// to either must also enter the key, or a kept frame goes on showing the old value. Listeners
// capture a weak workspace handle and the block's id, not the block.
constexpr Rgba kChipBg = rgba_hex("e5c07b22");
constexpr Rgba kChipHoverBg = rgba_hex("e5c07b44");
constexpr Rgba kChipText = rgba_hex("e5c07bff");
constexpr Rgba kUnknownPeerSelection = rgba_hex("88888855");

// The header row's insets, the gap between its items, the kind dot's side and the title's size.
constexpr float kHeaderPadLeft = 10, kHeaderPadRight = 6, kHeaderGap = 8, kKindDot = 6, kTitleSize = 11.5f;
// The gap between the header's icon buttons.
constexpr float kButtonsGap = 2;

// The width of the header's row of `count` icon buttons, each of a fixed size: the title's room is
// known without laying the row out for every frame built.
float buttons_width(std::size_t count) {
    // Zero is handled apart because `count` is unsigned: `count - 1` would wrap to a huge number
    // of gaps. Two buttons take twice kIconButtonSize plus one gap of 2.
    return count == 0 ? 0 : float(count) * kIconButtonSize + float(count - 1) * kButtonsGap;
}

// Lays the row out as two groups pushed apart: dot, title and chip on the left, icon buttons on
// the right. The chip and the buttons are built before the title, because the title is cut to the
// room they leave.
ui::Element header(Workspace& ws, const blocks::Block& block, const views::Theme& theme, bool selected,
                   float frame_width) {
    const std::uint64_t id = block.id;
    // Must be the same string that render_block_frame gives to `.group`, or hovering the frame
    // would not bring up the buttons.
    const std::string group = std::to_string(id);
    auto weak = ws.weak_from_this();

    std::optional<ui::Element> chip;
    // The chip needs both the flag and at least one comment. Its number is the size of the whole
    // list, so resolved comments count too.
    if (block.hide_comments && !block.comments.empty()) {
        chip = ui::div()
                   .id("show-comments-chip", id)
                   .flex_row()
                   .items_center()
                   .gap(3)
                   .p_x(6)
                   .h(16)
                   .rounded_full()
                   .bg(kChipBg)
                   .text_size(10.5f)
                   .text_color(kChipText)
                   .whitespace_nowrap()
                   .cursor_pointer()
                   .flex_none()
                   .hover([](ui::Style& style) { style.background = kChipHoverBg; })
                   .on_click(on_workspace<ui::ClickEvent>(weak,
                                                          [id](Workspace& w, const ui::ClickEvent&, ui::EventContext&) {
                                                              // The block is looked up again by id because it may
                                                              // have been deleted between the build of this frame
                                                              // and the click.
                                                              blocks::Block* target = w.find_block(id);
                                                              if (!target) return;
                                                              target->hide_comments = false;
                                                              w.notify();
                                                          }))
                   .child("\u203A")
                   .child(std::to_string(block.comments.size()));
    }

    // The buttons are laid out even while their opacity is 0, so hovering shifts nothing and the
    // title gives up their room at all times.
    ui::Element buttons = ui::div()
                              .id("blk-buttons", id)
                              .flex_row()
                              .items_center()
                              .gap(kButtonsGap)
                              .flex_none()
                              .opacity(selected ? 0.9f : 0.0f)
                              .group_hover(group, [](ui::Style& style) { style.opacity = 0.9f; });
    // Starts at one for the close button, which is added unconditionally. The count has to follow
    // the children added below, since buttons_width works from it and not from the laid-out row.
    std::size_t button_count = 1;
    if (shows_comment_button(ws.canvas().text_sel(), id)) {
        ++button_count;
        buttons.child(icon_button(theme, "comment", ui::ElementId("add-comment-btn", id))
                          .on_click(on_workspace<ui::ClickEvent>(
                              weak, [id](Workspace& w, const ui::ClickEvent&, ui::EventContext&) {
                                  w.add_comment_for_selection(id);
                              })));
    }
    buttons.child(
        icon_button(theme, "close", ui::ElementId("close-btn", id))
            .on_click(on_workspace<ui::ClickEvent>(
                weak, [id](Workspace& w, const ui::ClickEvent&, ui::EventContext&) { w.delete_block_asking(id); })));

    // The title takes what the dot, the chip and the buttons leave, and ends in "…" when cut.
    float title_room = frame_width - 2 - kHeaderPadLeft - kHeaderPadRight - kKindDot - kHeaderGap - kHeaderGap;
    // The chip's width can be measured only with a window; without one, neither the chip nor the
    // buttons are taken off. For a frame 300 wide the room starts as 300 - 2 - 10 - 6 - 6 - 8 - 8
    // = 260, where the 2 is the frame's border on both sides. The chip costs one gap more, as it
    // is a further item in the left group.
    if (ui::Window* window = ws.host_window()) {
        title_room -= buttons_width(button_count);
        if (chip) title_room -= kHeaderGap + measured_size(*window, *chip).width;
    }
    // The title is cut at kTitleSize and drawn below at the same size. With two different sizes
    // the cut would be made for widths other than the drawn ones.
    const std::string title = elided(ws.host_window(), block_title(block).str(), kTitleSize, title_room);

    // Shrinking with a minimum width of 0 lets this group become narrower than its content, so a
    // long title gives way and the buttons keep their size.
    ui::Element left = ui::div().flex_row().items_center().gap(kHeaderGap).shrink().min_w(ui::px(0)).overflow_hidden();
    left.child(ui::div().w(kKindDot).h(kKindDot).rounded_full().bg(kind_accent(block, theme)).flex_none());
    left.child(
        ui::div()
            .id("blk-title", id)
            .shrink()
            .min_w(ui::px(0))
            .overflow_hidden()
            .child(
                ui::text(title).text_size(kTitleSize).text_color(theme[views::Slot::TextStrong]).whitespace_nowrap()));
    // The chip is moved away only here, after measured_size has read it for the title's room.
    left.child(std::move(chip));

    return ui::div()
        .id("blk-hdr", id)
        .w_full()
        .h(kHeaderHeight)
        .flex_row()
        .items_center()
        .justify_between()
        .gap(kHeaderGap)
        .pl(kHeaderPadLeft)
        .pr(kHeaderPadRight)
        .flex_none()
        .child(std::move(left))
        .child(std::move(buttons));
}

views::ViewMetrics view_metrics(const TextMetrics& metrics, float scroll, const FrameGeometry& geometry) {
    // Filled by position: font size, line height, scroll offset, width, body height. These are all
    // plain numbers, so two swapped entries would still compile.
    return {metrics.font_size, metrics.line_height, scroll, geometry.frame.size.width, geometry.body_height};
}

// The body box of a block that scrolls itself: the wheel scrolls the block, not the canvas. It
// holds one code or diff view of its own size, which clips what it paints to its bounds, so the
// box does not clip again: inside the frame's rounded clip a second clip of the same rectangle
// costs a mask of its own for every painted body.
ui::Element scrolling_body(Workspace& ws, ui::ElementId id, std::uint64_t block_id, const FrameGeometry& geometry) {
    return ui::div()
        .id(std::move(id))
        .w(geometry.frame.size.width)
        .h(geometry.body_height)
        .cursor(ui::CursorStyle::IBeam)
        .on_scroll_wheel(on_workspace<ui::ScrollWheelEvent>(
            ws.weak_from_this(), [block_id](Workspace& w, const ui::ScrollWheelEvent& event, ui::EventContext& cx) {
                cx.stop_propagation();
                block_wheel(w, block_id, event);
            }));
}

// Chooses the view by the block's kind. Code and diff blocks get a view struct filled from the
// block and the canvas, set into scrolling_body; an agent block is handed to render_agent_block
// with the frame's width and the body's height.
ui::Element body(Workspace& ws, const blocks::Block& block, const views::Theme& theme, const FrameGeometry& geometry) {
    const bool agent = std::holds_alternative<blocks::AgentBlock>(block.kind.value);
    const TextMetrics metrics =
        agent ? agent_text_metrics(ws.canvas().viewport().zoom) : block_text_metrics(ws.canvas().viewport().zoom);
    const auto scrolled = ws.canvas().block_scroll().find(block.id);
    // A block without an entry in the scroll map stands at its top, offset 0.
    const float scroll = scrolled == ws.canvas().block_scroll().end() ? 0.0f : scrolled->second;
    const views::ViewMetrics view = view_metrics(metrics, scroll, geometry);

    if (const auto* code = std::get_if<blocks::CodeBlock>(&block.kind.value)) {
        views::CodeView v;
        v.block_id = block.id;
        v.text = code->source;
        v.language = code->language;
        v.starting_line = code->starting_line;
        v.highlight_range = code->highlight_range;
        v.highlight_text = code->highlight_text;
        v.selection = own_selection(ws.canvas().text_sel(), block.id);
        v.peer_selections = peer_selections(ws.party_session().party(), block.id);
        v.comments = block.comments;
        v.layout_cache = ws.canvas().layout_cache();
        v.render_cache = ws.canvas().render_cache();
        v.theme = theme;
        v.metrics = view;
        v.gutter_width = kGutterWidth;
        v.sides_clipped = true;
        // The handle is weak because the callback is kept by the view and may run after the
        // workspace has gone; lock then gives null and nothing happens.
        v.runs_arrived = [weak = ws.weak_from_this()] {
            if (auto w = weak.lock()) w->notify();
        };
        return scrolling_body(ws, ui::ElementId("code-body", block.id), block.id, geometry)
            .child(std::move(v).element());
    }
    if (const auto* diff = std::get_if<blocks::DiffBlock>(&block.kind.value)) {
        views::DiffView v;
        v.block_id = block.id;
        v.text = diff->diff;
        v.selection = own_selection(ws.canvas().text_sel(), block.id);
        v.peer_selections = peer_selections(ws.party_session().party(), block.id);
        v.comments = block.comments;
        v.layout_cache = ws.canvas().layout_cache();
        v.render_cache = ws.canvas().render_cache();
        v.theme = theme;
        v.metrics = view;
        v.sides_clipped = true;
        return scrolling_body(ws, ui::ElementId("diff-body", block.id), block.id, geometry)
            .child(std::move(v).element());
    }
    // With code and diff returned above, the agent alternative is the one left. A fourth kind
    // added to the variant without a branch of its own would make std::get throw here.
    return render_agent_block(ws, block.id, std::get<blocks::AgentBlock>(block.kind.value), geometry.frame.size.width,
                              geometry.body_height);
}

}  // namespace

// ---- Geometry and metrics ----

FrameGeometry frame_geometry(const blocks::WorldRect& rect, const blocks::Viewport& view) {
    // Goes from world to window coordinates: subtract the pan, then multiply by the zoom. A block
    // at (100, 40) of 300 by 200, with pan (20, 10) and zoom 2, gets a frame at (160, 60) of 600
    // by 400. body_height is given the height already scaled, 400.
    const float zoom = view.zoom;
    FrameGeometry out;
    out.frame = {{(rect.origin.x - view.pan.x) * zoom, (rect.origin.y - view.pan.y) * zoom},
                 {rect.width * zoom, rect.height * zoom}};
    out.body_height = body_height(rect.height * zoom);
    return out;
}

Rgba kind_accent(const blocks::Block& block, const views::Theme& theme) {
    // Code, diff, agent: the order of BlockKind's variants.
    constexpr std::array<views::Slot, 3> kAccentSlots = {views::Slot::CodeAccent, views::Slot::AccentGreen,
                                                         views::Slot::Accent};
    // The assert guards the number of kinds, not their order: two swapped alternatives would still
    // compile and get each other's accent.
    static_assert(std::variant_size_v<decltype(blocks::BlockKind::value)> == kAccentSlots.size());
    return theme[kAccentSlots[block.kind.value.index()]];
}

const SharedText& block_title(const blocks::Block& block) {
    // The generic lambda needs a `title` of type SharedText in each alternative. Its spelled-out
    // return type keeps the result a reference into the block; a deduced one would copy the title
    // and leave the caller with a dangling reference.
    return std::visit([](const auto& body) -> const SharedText& { return body.title; }, block.kind.value);
}

// ---- Selections ----

std::optional<views::TextSpan> own_selection(const std::optional<state::TextSelection>& selection,
                                             std::uint64_t block_id) {
    if (!selection || selection->block_id != block_id) return std::nullopt;
    // Anchor and cursor pass through unsorted, so a selection made backwards has its cursor before
    // its anchor.
    return views::TextSpan{{selection->anchor_line, selection->anchor_byte},
                           {selection->cursor_line, selection->cursor_byte}};
}

bool shows_comment_button(const std::optional<state::TextSelection>& selection, std::uint64_t block_id) {
    // Rests on the same span that block_frame_key hashes, so the button comes and goes together
    // with a new key.
    const auto span = own_selection(selection, block_id);
    return span && !span->empty();
}

std::vector<views::PeerSelection> peer_selections(const std::optional<state::PartyState>& party,
                                                  std::uint64_t block_id) {
    std::vector<views::PeerSelection> out;
    if (!party) return out;
    for (const auto& [peer_id, sel] : party->selections) {
        if (peer_id == party->own_peer_id || sel.block_id != block_id) continue;
        Rgba color = kUnknownPeerSelection;
        if (const auto peer = party->peers.find(peer_id); peer != party->peers.end()) {
            // Shifting the 0xRRGGBB colour left by 8 bits frees the low byte for the alpha:
            // 0x3366cc becomes 0x3366cc55.
            color = ui::rgba((peer->second.color << 8) | 0x55u);
        }
        out.push_back({{{sel.anchor_line, sel.anchor_byte}, {sel.cursor_line, sel.cursor_byte}}, color});
    }
    return out;
}

// ---- Agent transcripts ----

std::string agent_transcript_text(const blocks::AgentBlock& agent) {
    // Works on two levels: `parts` gathers one message and `out` the messages. A blank line is put
    // in only before a later item, so there is none at either end. A user's "Hi", then an
    // assistant's tool `ls` with arguments `src` and output `a.cpp`, give "User:", "Hi", a blank
    // line, "Assistant:", "[tool: ls · src]" and "a.cpp", each on its own line.
    std::string out;
    for (const blocks::AgentMessage& message : agent.messages) {
        std::string parts;
        const auto add = [&parts](const std::string& part) {
            if (!parts.empty()) parts += "\n\n";
            parts += part;
        };
        for (const blocks::AgentSegment& segment : message.segments) {
            if (const auto* t = std::get_if<blocks::AgentSegment::Text>(&segment.value)) {
                if (!text::is_blank(t->content)) add(t->content);
            } else if (const auto* tool = std::get_if<blocks::AgentSegment::Tool>(&segment.value)) {
                // A tool without output is dropped along with its "[tool: …" line, so a call that
                // has printed nothing leaves no trace in the transcript.
                if (text::is_blank(tool->output)) continue;
                std::string line = "[tool: " + tool->name;
                if (!text::is_blank(tool->args_summary)) line += " \u00B7 " + tool->args_summary;
                add(line + "]\n" + tool->output);
            }
        }
        // A message with nothing to show loses its role label too; otherwise a bare "Assistant:"
        // would stand in the text.
        if (text::is_blank(parts)) continue;
        if (!out.empty()) out += "\n\n";
        out += std::string(blocks::chat_role_name(message.role)) + ":\n" + parts;
    }
    return out.empty() ? std::string(kEmptyTranscript) : out;
}

// ---- Kept frames ----

namespace {

// Hashes the bit pattern, not the value. 0.0 and -0.0 therefore differ, which costs at most a
// needless rebuild.
void add_float(text::SipHasher13& h, float value) { h.write_u32(std::bit_cast<std::uint32_t>(value)); }

// The leading byte tells an absent span from one at row 0, byte 0, and keeps the values hashed
// afterwards from being read as part of a span.
void add_span(text::SipHasher13& h, const std::optional<views::TextSpan>& span) {
    h.write_u8(span ? 1 : 0);
    if (span)
        for (std::uint64_t part : {span->anchor.row, span->anchor.byte, span->cursor.row, span->cursor.byte})
            h.write_u64(part);
}

// A shared text by the identity of its buffer: the kept frame's view holds a copy of it, so no other
// text takes that buffer's place while the key is in use.
void add_shared(text::SipHasher13& h, const SharedText& text) {
    // The size goes in beside the address, which alone would not tell apart two texts that begin
    // at the same place and end differently.
    h.write_u64(std::uint64_t(reinterpret_cast<std::uintptr_t>(text.data())));
    h.write_u64(text.size());
}

}  // namespace

// Worked out apart from the blocks so that one result can be passed to block_frame_key for each of
// them, instead of hashing the theme's colours again per block.
std::uint64_t frame_inputs_key(const views::Theme& theme, float zoom) {
    text::SipHasher13 h;
    for (const Rgba& color : theme.slots)
        for (float channel : {color.r, color.g, color.b, color.a}) add_float(h, channel);
    add_float(h, zoom);
    h.write_u64(fonts::mono_family_fp());
    return h.finish();
}

// Feeds one hasher in a fixed order with the values that header and body read. The block's origin
// and the canvas pan are left out, so dragging a block or panning keeps its key. Equal keys are
// taken to mean equal frames; there is no second comparison behind the hash.
std::uint64_t block_frame_key(Workspace& ws, const blocks::Block& block, std::uint64_t frame_inputs) {
    text::SipHasher13 h;
    h.write_u64(frame_inputs);
    h.write_u64(block.id);
    h.write_u64(block.kind.value.index());
    // Width and height go in as world sizes; the zoom that scales them is already part of
    // `frame_inputs`.
    add_float(h, block.rect.width);
    add_float(h, block.rect.height);
    // Selection changes the border colour and the resting opacity of the header's buttons.
    h.write_u8(ws.canvas().selected_block() == block.id ? 1 : 0);
    add_span(h, own_selection(ws.canvas().text_sel(), block.id));
    add_float(h, ws.canvas().scroll_of(block.id));
    for (const views::PeerSelection& peer : peer_selections(ws.party_session().party(), block.id)) {
        add_span(h, peer.span);
        for (float channel : {peer.color.r, peer.color.g, peer.color.b, peer.color.a}) add_float(h, channel);
    }
    h.write_u8(block.hide_comments ? 1 : 0);
    // The count goes in ahead of the comments, so that their values cannot run into those hashed
    // after the list.
    h.write_u64(block.comments.size());
    // A comment's body is not hashed, so editing its text leaves the key as it was. Its lines and
    // its resolved state do change the key.
    for (const blocks::Comment& comment : block.comments) {
        h.write_u64(comment.id);
        h.write_u64(comment.start_line);
        h.write_u64(comment.end_line);
        h.write_u8(comment.resolved ? 1 : 0);
    }
    // The title goes in by its content, unlike the source and the diff, which go in by buffer
    // address and size so that a long text is not read for each key.
    h.write_str(block_title(block).view());
    // The code and diff views hold these two caches. If the canvas replaces one with a new object,
    // its address changes the key and the views are rebuilt with the new one.
    h.write_u64(std::uint64_t(reinterpret_cast<std::uintptr_t>(ws.canvas().layout_cache().get())));
    h.write_u64(std::uint64_t(reinterpret_cast<std::uintptr_t>(ws.canvas().render_cache().get())));
    if (const auto* code = std::get_if<blocks::CodeBlock>(&block.kind.value)) {
        add_shared(h, code->source);
        h.write_u64(std::uint64_t(code->language));
        h.write_u32(code->starting_line);
        h.write_u8(code->highlight_range ? 1 : 0);
        if (code->highlight_range)
            for (std::uint32_t line : *code->highlight_range) h.write_u32(line);
        h.write_u8(code->highlight_text ? 1 : 0);
        if (code->highlight_text)
            for (std::uint64_t part : *code->highlight_text) h.write_u64(part);
        return h.finish();
    }
    if (const auto* diff = std::get_if<blocks::DiffBlock>(&block.kind.value)) {
        add_shared(h, diff->diff);
        return h.finish();
    }
    h.write_u64(agent_frame_key(ws, block.id, std::get<blocks::AgentBlock>(block.kind.value)));
    return h.finish();
}

// Takes the tree stored under the block's id if its key is unchanged, and runs the builder
// otherwise. Left and top are then set in both cases, because a tree taken over still has the
// place it was built with.
ui::Element render_kept_block_frame(Workspace& ws, const blocks::Block& block, const views::Theme& theme,
                                    std::uint64_t frame_inputs) {
    ui::Window* window = ws.host_window();
    // Without a window there is nothing to retain the tree in, so it is built anew on each call.
    if (!window) return render_block_frame(ws, block, theme);
    // Keyed by everything it shows but its place, which is set again.
    const FrameGeometry geometry = frame_geometry(block.rect, ws.canvas().viewport());
    return window
        ->retained(block.id, block_frame_key(ws, block, frame_inputs),
                   [&] { return render_block_frame(ws, block, theme); })
        .left(geometry.frame.left())
        .top(geometry.frame.top());
}

// ---- The frame ----

ui::Element render_block_frame(Workspace& ws, const blocks::Block& block, const views::Theme& theme) {
    const FrameGeometry geometry = frame_geometry(block.rect, ws.canvas().viewport());
    const bool selected = ws.canvas().selected_block() == block.id;
    const Rgba accent = kind_accent(block, theme);
    // Only the header takes part in the box's layout. Divider, accent strip, body and resize
    // handle are absolute and are painted in the order they are added, so the handle, added last,
    // lies over the body. The group name is what the header's buttons and the handle watch for
    // hover.
    return ui::div()
        .id("blk-frame", block.id)
        .group(std::to_string(block.id))
        .absolute()
        .left(geometry.frame.left())
        .top(geometry.frame.top())
        .w(geometry.frame.size.width)
        .h(geometry.frame.size.height)
        .rounded(6)
        .overflow_hidden()
        .cached_layer()
        .bg(theme[views::Slot::Surface])
        .border(1, selected ? theme[views::Slot::SelectedBorder] : theme[views::Slot::Border])
        .child(header(ws, block, theme, selected, geometry.frame.size.width))
        .child(ui::div()
                   .id("blk-divider", block.id)
                   .absolute()
                   .left(0)
                   .top(kHeaderHeight)
                   .w_full()
                   .h(1)
                   .bg(theme[views::Slot::Border]))
        .child(ui::div().id("blk-accent", block.id).absolute().left(0).top(0).w(2).h_full().bg(accent).opacity(0.6f))
        .child(
            ui::div().id("blk-body", block.id).absolute().left(0).top(kBodyTop).child(body(ws, block, theme, geometry)))
        .child(ui::div()
                   .id("blk-resize", block.id)
                   .absolute()
                   .right(4)
                   .bottom(4)
                   .w(8)
                   .h(8)
                   .rounded(kSmallRadius)
                   .bg(theme[views::Slot::TextDim])
                   .opacity(0.0f)
                   .group_hover(std::to_string(block.id), [](ui::Style& style) { style.opacity = 0.4f; }));
}

}  // namespace zanfold::app::render

// The comments sidebar: placement, hidden counts, cards and their listeners.
#include "app/render/comments_sidebar.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "actions/actions.h"
#include "actions/shortcut_label.h"
#include "app/block_geometry.h"
#include "app/comments.h"
#include "app/render/icons.h"
#include "app/render/kit.h"
#include "app/render/overlay.h"
#include "app/workspace.h"
#include "base/text.h"
#include "model/comment_lines.h"
#include "views/fonts.h"
#include "views/text_input_element.h"
#include "views/text_rows.h"
#include "views/view_paint.h"
#include "ui/window.h"

#include <fmt/format.h>

namespace zanfold::app::render {

namespace {

// Draws the column of comment cards beside a block, each card level with its lines as far as the
// cards before it leave room. render_comments_sidebar turns zoom and scroll offset into
// SidebarMetrics, plan_sidebar works out card tops, hidden counts and the list's height from
// estimated card heights, and the element functions build from that plan. The open editors and
// pending replies belong to the workspace's comment editors, and the list's own offset to the
// window, so the tree can be rebuilt on each frame without losing them. Heights are estimates: a
// change to what a card shows needs a matching change in estimated_card_height.
constexpr float kNoBound = -9999.0f;
constexpr float kViewTopInset = views::kCodeTopInset;  // the code and diff views' inset above the first row
// A card's padding (scaled by the zoom) and the editor's key row: gap and hint size (scaled).
constexpr float kCardPadding = 8.0f, kEditorKeysGap = 12.0f, kEditorHintSize = 9.5f;

// The width inside a card's padding and border at a zoom.
float card_inner_width(float zoom) { return (kSidebarWidth - 2 * kCardPadding) * zoom - 2; }

// The first line's top within the list, before the card's 1-pixel offset.
float line_top(const SidebarMetrics& m, std::uint64_t line) {
    return m.line_height * static_cast<float>(line) + kViewTopInset - m.scroll;
}

// A resolved comment is shown only while the block's show_resolved is on; an unresolved one is
// shown regardless of it.
bool is_shown(const blocks::Block& block, const blocks::Comment& comment) {
    return !comment.resolved || block.show_resolved;
}

// Opens the comment menu at the pointer with the flags the card was drawn with; the press stops.
ui::Listener<ui::MouseDownEvent> open_comment_menu(std::weak_ptr<Workspace> weak, state::CommentMenu menu) {
    return on_workspace<ui::MouseDownEvent>(
        std::move(weak), [menu](Workspace& ws, const ui::MouseDownEvent& event, ui::EventContext& cx) {
            cx.stop_propagation();
            // Opened first and moved second: the captured menu was made when the card was drawn,
            // and the pointer's place is known only from this press.
            ws.overlays().open_comment_menu(menu);
            ws.overlays().move_comment_menu({event.position.x, event.position.y});
            ws.notify();
        });
}

// Flips or sets a flag of the block, when it still exists, and redraws; a stale id changes nothing.
template <typename F>
ui::Listener<ui::ClickEvent> change_block(std::weak_ptr<Workspace> weak, std::uint64_t block_id, F change) {
    // `change` is copied into the listener and runs on the block as it is at the click. A toggle
    // therefore flips the current flag, not the one the button was drawn with.
    return on_workspace<ui::ClickEvent>(std::move(weak),
                                        [block_id, change](Workspace& ws, const ui::ClickEvent&, ui::EventContext&) {
                                            blocks::Block* block = ws.find_block(block_id);
                                            if (!block) return;
                                            change(*block);
                                            ws.notify();
                                        });
}

// Builds the title row. `k` is the clamped text scale and applies to the texts only; the row's
// height is the unscaled kSidebarHeaderHeight.
ui::Element header(Workspace& ws, const views::Theme& theme, const blocks::Block& block, const SidebarPlan& plan,
                   float k) {
    const std::uint64_t id = block.id;
    ui::Element row =
        ui::div()
            .w_full()
            .h(kSidebarHeaderHeight)
            .flex_none()
            .flex_row()
            .items_center()
            .justify_between()
            .child(ui::text(std::string(kSidebarTitle)).text_size(12 * k).text_color(theme[views::Slot::TextStrong]));
    // The count includes resolved comments whether or not they are shown, so the button stays
    // while they are visible and can hide them again.
    if (plan.resolved_count > 0) {
        row.child(ui::div()
                      .id("toggle-resolved-btn", id)
                      .text_size(10 * k)
                      .text_color(theme[views::Slot::Accent])
                      .cursor_pointer()
                      .whitespace_nowrap()
                      .on_click(change_block(ws.weak_from_this(), id,
                                             [](blocks::Block& b) { b.show_resolved = !b.show_resolved; }))
                      .child(resolved_toggle_label(block.show_resolved, plan.resolved_count)));
    }
    // Setting hide_comments is what brings up the count chip in the block's own header, and a
    // click on that chip clears the flag again.
    row.child(icon_button(theme, "close_comments", ui::ElementId("close-comments-btn", id))
                  .on_click(change_block(ws.weak_from_this(), id, [](blocks::Block& b) { b.hide_comments = true; })));
    return row;
}

// Builds the editing part of a card around a text input that belongs to the workspace's comment
// editors. The elements are made anew each frame, while the shared input carries the typed text
// and the focus across frames.
ui::Element editor(Workspace& ws, const views::Theme& theme, std::uint64_t block_id, std::uint64_t comment_id,
                   const std::shared_ptr<views::TextInput>& input, float z, float k) {
    // Set on each build because the input outlives the frame and the zoom may have changed since
    // the last one.
    input->set_font_size(11 * k);
    const auto weak = ws.weak_from_this();
    // One closure serves both the Save button and the CommentSubmit action, so the mouse and the
    // keyboard save in the same way.
    auto save = [block_id, comment_id](Workspace& w) { w.save_comment(block_id, comment_id); };
    ui::Element save_button =
        ui::div()
            .id("save-comment-btn", comment_id)
            .text_size(10.5f * k)
            .text_color(theme[views::Slot::Accent])
            .cursor_pointer()
            .whitespace_nowrap()
            .on_click(on_workspace<ui::ClickEvent>(
                weak, [save](Workspace& w, const ui::ClickEvent&, ui::EventContext&) { save(w); }))
            .child("Save");
    ui::Element cancel_button = ui::div()
                                    .id("cancel-comment-btn", comment_id)
                                    .text_size(10.5f * k)
                                    .text_color(theme[views::Slot::TextSecondary])
                                    .cursor_pointer()
                                    .whitespace_nowrap()
                                    .on_click(on_workspace<ui::ClickEvent>(
                                        weak, [comment_id](Workspace& w, const ui::ClickEvent&,
                                                           ui::EventContext&) { w.cancel_edit_comment(comment_id); }))
                                    .child("Cancel");
    ui::Element keys = ui::div()
                           .flex_row()
                           .items_center()
                           .gap(kEditorKeysGap * z)
                           .child(std::move(save_button))
                           .child(std::move(cancel_button));
    // The keys' hint has a line of its own, the card's width, and is cut with "…" when narrower.
    ui::Element hint = ui::div()
                           .id("comment-editor-hint", comment_id)
                           .w_full()
                           .overflow_hidden()
                           .text_size(kEditorHintSize * k)
                           .text_color(theme[views::Slot::TextDim])
                           .whitespace_nowrap()
                           .child(elided(ws.host_window(), editor_hint(), kEditorHintSize * k, card_inner_width(z)));
    return ui::div()
        .key_context("CommentComposer")
        .w_full()
        .flex_col()
        .gap(4 * z)
        .on_action<actions::CommentSubmit>(on_workspace<actions::CommentSubmit>(weak, save))
        .child(ui::div().w_full().h(48 * k).child(views::render_text_input({input, input->focus_handle, comment_id})))
        .child(std::move(keys))
        .child(std::move(hint));
}

// A comment's body: its text, of which only the lines near the list's view are built once it is long.
// `view_top` and `view_bottom` are the list's view in the body's own coordinates (about).
ui::Element body_text(Workspace& ws, const blocks::Comment& comment, float z, float k, float view_top,
                      float view_bottom) {
    ui::Window* window = ws.host_window();
    // A short text, or a text without a window to measure it in, becomes a single element. Only a
    // body longer than kLongTextPieceBytes goes through the row cache, and only then do `view_top`
    // and `view_bottom` matter.
    if (!window || comment.body.size() <= views::kLongTextPieceBytes) return ui::text(comment.body);
    ui::TextStyle style;
    // The same 11 * k that card sets on the body's element. The rows are measured with this style,
    // so the two sizes have to change together.
    style.size_px = 11 * k;
    style.family = fonts::mono_family();
    views::TextRowsCache& cache = views::text_rows_of(ws.shared_from_this());
    // Runs once for each long comment that is built, so several of them in one frame pass the same
    // frame number.
    cache.begin_frame(window->frame_count());
    return views::long_text(*window, cache.heights(), comment.body, cache.comment_pieces(comment.id, comment.body),
                            card_inner_width(z), style, view_top, view_bottom);
}

// Stacks the card's parts from top to bottom: label row with menu button, the quoted text if
// outdated, the body or its editor, and the row for a pending reply. `outdated` comes from
// plan_sidebar, which used the same answer for the height estimate. The two view bounds are passed
// on to body_text.
ui::Element card(Workspace& ws, const views::Theme& theme, const blocks::Block& block, const blocks::Comment& comment,
                 bool outdated, const SidebarMetrics& m, float view_top, float view_bottom) {
    // `z` scales lengths and `k` scales text. They differ outside the clamp in sidebar_metrics: at
    // zoom 0.5 the padding is 8 * 0.5 = 4, while the body text is 11 * 0.64 = 7.04.
    const float z = m.zoom;
    const float k = m.text_scale;
    const auto weak = ws.weak_from_this();
    const auto input = ws.comment_editors().comment_inputs().find(comment.id);
    // An input stored under the comment's id is what makes it a comment being edited; there is no
    // separate flag.
    const bool editing = input != ws.comment_editors().comment_inputs().end();
    // Copied into two listeners, so a left press on the menu button and a right press anywhere on
    // the card open the same menu.
    const state::CommentMenu menu{block.id, comment.id, comment.resolved, editing, {}};

    ui::Element labels =
        ui::div().flex_row().items_center().gap(6 * z).child(ui::text(comment_line_label(comment))
                                                                 .text_size(10.5f * k)
                                                                 .text_color(theme[views::Slot::TextSecondary])
                                                                 .whitespace_nowrap());
    if (outdated) {
        labels.child(ui::div()
                         .text_size(9 * k)
                         .text_color(theme[views::Slot::DangerText])
                         .bg(theme[views::Slot::DangerFill])
                         .border(1, theme[views::Slot::Border])
                         .rounded(kSmallRadius)
                         .p_x(4 * z)
                         .whitespace_nowrap()
                         .child(std::string(kOutdatedBadge)));
    }
    ui::Element head = ui::div()
                           .w_full()
                           .flex_row()
                           .items_center()
                           .justify_between()
                           .child(std::move(labels))
                           .child(row_hover(ui::div()
                                                .id("comment-menu-btn", comment.id)
                                                .text_size(13 * k)
                                                .text_color(theme[views::Slot::TextDim])
                                                .p_x(5 * z)
                                                .rounded(3)
                                                .cursor_pointer(),
                                            theme)
                                      .on_mouse_down(ui::MouseButton::Left, open_comment_menu(weak, menu))
                                      .child("\u22EE"));

    ui::Element out = ui::div()
                          .id("comment-card", comment.id)
                          .w_full()
                          .flex_col()
                          .gap(6 * z)
                          .p(kCardPadding * z)
                          .rounded(4 * z)
                          .border(1, theme[views::Slot::Border])
                          .bg(theme[views::Slot::Surface])
                          .on_mouse_down(ui::MouseButton::Right, open_comment_menu(weak, menu))
                          .child(std::move(head));
    // An outdated card also quotes the text the comment was made on, because the lines it points
    // at may now read differently.
    if (outdated) {
        out.child(ui::div()
                      .p(4 * z)
                      .rounded(kSmallRadius)
                      .border(1, theme[views::Slot::Border])
                      .bg(theme[views::Slot::Raised])
                      .font_family(fonts::mono_family())
                      .text_size(9 * k)
                      .text_color(theme[views::Slot::TextSecondary])
                      .child(ui::text(comment.original_text)));
    }
    // The editor takes the place of the body instead of joining it. estimated_card_height makes
    // the same choice, with 110 for the editor or the lines of the body.
    if (editing) {
        out.child(editor(ws, theme, block.id, comment.id, input->second, z, k));
    } else {
        out.child(ui::div()
                      .id("comment-body", comment.id)
                      .text_size(11 * k)
                      .text_color(comment.resolved ? theme[views::Slot::TextSecondary] : theme[views::Slot::Text])
                      .cursor_pointer()
                      .on_click(on_workspace<ui::ClickEvent>(
                          weak, [block_id = block.id, comment_id = comment.id](
                                    Workspace& w, const ui::ClickEvent&,
                                    ui::EventContext&) { w.select_comment_lines(block_id, comment_id); }))
                      .child(body_text(ws, comment, z, k, view_top, view_bottom)));
    }
    // estimated_card_height adds 16 for this row. A further row here without its share there would
    // let the next card overlap this one.
    if (ws.comment_editors().pending_ai().contains(comment.id)) {
        out.child(ui::div()
                      .flex_row()
                      .items_center()
                      .gap(6 * z)
                      .text_size(10 * k)
                      .text_color(theme[views::Slot::Accent])
                      .child(ui::div().w(5 * z).h(5 * z).rounded_full().bg(theme[views::Slot::Accent]).flex_none())
                      .child(std::string(kAiReplying)));
    }
    return out;
}

}  // namespace

// ---- Geometry ----

SidebarMetrics sidebar_metrics(float zoom, float scroll, float frame_height) {
    // The zoom goes in twice: as it is for lengths, and held between 0.64 and 1.76 for text. The
    // sidebar title of 12 is thus drawn at 7.68 for zoom 0.5 and at 21.12 for zoom 2.
    return {zoom, std::clamp(zoom, 0.64f, 1.76f), block_text_metrics(zoom).line_height, scroll,
            body_height(frame_height)};
}

bool is_comment_outdated(const blocks::Block& block, const blocks::Comment& comment) {
    // Agent blocks are answered first: their comments are never outdated, and commented_text is
    // asked only for code and diff blocks.
    if (std::holds_alternative<blocks::AgentBlock>(block.kind.value)) return false;
    return comments::is_outdated(comment_ops::commented_text(block), comment.start_line, comment.end_line,
                                 comment.original_text);
}

// Gives a height for zoom 1, which plan_sidebar scales. Body lines are reckoned at 35 bytes each,
// without looking at line breaks, and a non-ASCII text counts for more than its characters. A body
// of 80 bytes gives 24 + 15 * 3 = 69, and 85 with a reply pending.
float estimated_card_height(const blocks::Comment& comment, bool outdated, bool editing, bool ai_pending) {
    float e = 24;
    if (outdated) {
        // At least one line is counted, so an empty quote still adds 14 + 8 = 22; two lines add
        // 36.
        const std::size_t lines = std::max<std::size_t>(text::split_lines(comment.original_text).size(), 1);
        e += 14.0f * static_cast<float>(lines) + 8;
    }
    // An empty body is counted as one byte, which rounds up to one line of 15.
    if (editing) e += 110;
    else e += 15.0f * std::ceil(static_cast<float>(std::max<std::size_t>(comment.body.size(), 1)) / 35.0f);
    if (ai_pending) e += 16;
    return e;
}

// Works in two passes. The first counts resolved comments and collects the indices of those to
// show; the second walks them by start line and places each card at its line, or lower if the card
// before it reaches further down. It reads its arguments only, so the same input gives the same
// plan.
SidebarPlan plan_sidebar(const blocks::Block& block, const SidebarMetrics& m, const std::set<std::uint64_t>& editing,
                         const std::set<std::uint64_t>& ai_pending) {
    SidebarPlan plan;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < block.comments.size(); ++i) {
        // Counted before the filter below, so the header can offer the resolved comments while
        // they are hidden.
        if (block.comments[i].resolved) ++plan.resolved_count;
        if (is_shown(block, block.comments[i])) order.push_back(i);
    }
    // The sort is stable so that comments starting on the same line keep the block's order and
    // their cards do not change places. Placing relies on this order, since each card is limited
    // only by the one before it.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return block.comments[a].start_line < block.comments[b].start_line;
    });

    // Stands for "no card placed yet", so the first card is not pushed down. If no card follows,
    // the last step raises it to 0.
    float bound = kNoBound;
    for (const std::size_t i : order) {
        const blocks::Comment& c = block.comments[i];
        const float top_of_line = line_top(m, c.start_line);
        if (m.line_height * static_cast<float>(c.end_line + 1) + kViewTopInset < m.scroll) {
            // The target is overwritten each time, so it ends as the hidden comment latest in line
            // order. The branch below keeps its first target instead. Both chips thus lead to the
            // comment nearest the view on their side.
            plan.above = HiddenComments{plan.above ? plan.above->count + 1 : 1, c.start_line};
        } else if (top_of_line > m.view_height) {
            if (plan.below) ++plan.below->count;
            else plan.below = HiddenComments{1, c.start_line};
        }
        const bool outdated = is_comment_outdated(block, c);
        const float y0 = top_of_line + 1;
        // A card whose line has left at the top keeps its negative place and scrolls away with it;
        // otherwise it stays at least 8 * zoom from the top. The card before it can push it lower
        // in both cases. At zoom 1, a `y0` of 3 gives 8, -40 stays -40, and 50 with a bound of 120
        // gives 120.
        const float top = std::max(y0 < 0 ? y0 : std::max(y0, 8 * m.zoom), bound);
        const float e = estimated_card_height(c, outdated, editing.contains(c.id), ai_pending.contains(c.id));
        // `top` is already in pixels and is not scaled again, while the estimate is. With top 50
        // and an estimate of 69, the next card starts no higher than 8 + 50 + 85 = 143 at zoom 1,
        // or 16 + 50 + 170 = 236 at zoom 2.
        bound = 8 * m.zoom + top + m.zoom * (e + 16);
        // Comments counted as above or below get a card as well. The entry refers to its comment
        // by index, so the plan holds only while the block's comment list is unchanged.
        plan.cards.push_back({i, top, outdated});
    }
    // A last bound of 143 at zoom 1 gives a height of 159. With no cards, or with cards that all
    // end above the list's top, the height is 16 * zoom.
    plan.content_height = std::max(16 * m.zoom + std::max(bound, 0.0f), 0.0f);
    return plan;
}

float hidden_chip_scroll(std::uint64_t target_line, float body_height, float zoom) {
    // Passes the same inset that line_top adds, so the scroll offset is reckoned from where the
    // rows are drawn.
    return scroll_to_line(target_line, block_text_metrics(zoom).line_height, body_height, kViewTopInset);
}

// ---- Texts ----

std::string comment_line_label(const blocks::Comment& comment) {
    if (comment.start_line == comment.end_line) return fmt::format("Line {}", comment.start_line + 1);
    return fmt::format("Lines {} - {}", comment.start_line + 1, comment.end_line + 1);
}

std::string editor_hint() {
    return fmt::format("{} newline \u00B7 {} save", actions::binding_label(actions::InsertNewline::NAME),
                       actions::binding_label(actions::CommentSubmit::NAME));
}

std::string resolved_toggle_label(bool show_resolved, std::size_t resolved_count) {
    return show_resolved ? std::string("Hide Resolved") : fmt::format("Show Resolved ({})", resolved_count);
}

// ---- Elements ----

ui::Element hidden_comments_chip(Workspace& ws, const views::Theme& theme, std::uint64_t block_id, bool above,
                                 std::string label, std::uint64_t target_line, float body_height, float zoom) {
    // The two directions have separate ids because one block can show both chips at once.
    ui::Element chip = ui::div().id(above ? "hidden-comments-above" : "hidden-comments-below", block_id).absolute();
    if (above) chip.top(6 * zoom);
    else chip.bottom(6 * zoom);
    return std::move(chip)
        .left(8 * zoom)
        .right(8 * zoom)
        .h(20 * zoom)
        .rounded(10 * zoom)
        .flex_row()
        .items_center()
        .justify_center()
        .bg(theme[views::Slot::Raised])
        .border(1, theme[views::Slot::Border])
        .text_size(10 * std::clamp(zoom, 0.64f, 1.76f))
        .text_color(theme[views::Slot::TextSecondary])
        .cursor_pointer()
        .hover([border = theme[views::Slot::SelectedBorder], fg = theme[views::Slot::TextStrong]](ui::Style& s) {
            // The colours were captured by value, so the hover handler does not depend on the
            // theme reference once this function has returned.
            s.border_color = border;
            s.text.color = fg;
        })
        .on_click(on_workspace<ui::ClickEvent>(
            ws.weak_from_this(),
            [block_id, target_line, body_height](Workspace& w, const ui::ClickEvent&, ui::EventContext&) {
                // The line height is the one at the time of the click.
                w.canvas().set_block_scroll(block_id,
                                            hidden_chip_scroll(target_line, body_height, w.canvas().viewport().zoom));
                w.notify();
            }))
        .child(std::move(label));
}

ui::Element render_comments_sidebar(Workspace& ws, const blocks::Block& block, ui::Bounds frame) {
    const views::Theme& theme = ws.look().theme();
    const auto scrolled = ws.canvas().block_scroll().find(block.id);
    const SidebarMetrics m =
        sidebar_metrics(ws.canvas().viewport().zoom,
                        scrolled == ws.canvas().block_scroll().end() ? 0.0f : scrolled->second, frame.size.height);
    std::set<std::uint64_t> editing;
    // Takes the ids of the open editors in the whole workspace. Those of other blocks do no harm,
    // as plan_sidebar looks up only the comments of its own block.
    for (const auto& [id, input] : ws.comment_editors().comment_inputs()) editing.insert(id);
    // Planned even for a sidebar that turns out to be off screen, because the scroll container
    // needs content_height there too.
    const SidebarPlan plan = plan_sidebar(block, m, editing, ws.comment_editors().pending_ai());

    const ui::Window* window = ws.host_window();
    const ui::Bounds bounds{{frame.right() + kSidebarGap * m.zoom, frame.top()},
                            {kSidebarWidth * m.zoom, frame.size.height}};
    // A block in the margin kept around the window may have its sidebar off screen: that sidebar
    // is only its list's scroll container at the cards' height, which keeps the list's offset for
    // when it comes into view (its cards, header and chips are built then, as every frame builds
    // them anew).
    const bool shown = !window || views::on_screen(bounds, window->size());

    // The cards' own height, never shrunk to the list's view: the list scrolls over them.
    ui::Element container = ui::div().relative().w_full().h(plan.content_height).flex_none();
    if (shown) {
        // The list's view, with half a view more on each side; a card's body starts about a header
        // line below the card's top.
        // The offset the last frame left, held within the list as this frame's layout will hold it (a
        // zoom step shortens the cards): the cards' parts are chosen for where the list will stand.
        const float kept_scroll = window ? window->scroll_offset(ui::ElementId("comments-list", block.id)).y : 0.0f;
        // With content of 500 and a view of 300, a kept offset of 250 is held to 200. The inner
        // max keeps the upper limit at 0 when the content is shorter than the view; std::clamp is
        // undefined for an upper limit below the lower one.
        const float list_scroll = std::clamp(kept_scroll, 0.0f, std::max(0.0f, plan.content_height - m.view_height));
        const float margin = m.view_height / 2 + 100;
        // Follows the layout in card: padding, the gap of 6, the border of 1 and a label row taken
        // as 1.3 times its largest text, 13. At zoom 1 that is 14 + 1 + 17 = 32. The quoted text
        // of an outdated card is not included, which the margin has to absorb.
        const float body_offset = (kCardPadding + 6) * m.zoom + 1 + std::round(1.3f * 13 * m.text_scale);
        for (const PlacedCard& placed : plan.cards) {
            // Turns the list's offset into the body's own coordinates. With an offset of 200, a
            // card at 150 and a body offset of 32, the view starts 18 pixels into the body. For a
            // view of 300 the margin is 250, so lines from -232 to 568 are asked for.
            const float top = list_scroll - placed.top - body_offset;
            container.child(ui::div()
                                .absolute()
                                .left(0)
                                .w_full()
                                .top(placed.top)
                                .child(card(ws, theme, block, block.comments[placed.index], placed.outdated, m,
                                            top - margin, top + m.view_height + margin)));
        }
    }
    // The scrolling element is a child of this box, and the chips are added to the box itself, so
    // they stay at its edges while the cards move. The wheel is stopped at the list, so the canvas
    // behind does not move along with it.
    ui::Element list_area = ui::div()
                                .relative()
                                .w_full()
                                .h(m.view_height)
                                .flex_none()
                                .overflow_hidden()
                                .child(ui::div()
                                           .id("comments-list", block.id)
                                           .size_full()
                                           .overflow_y_scroll()
                                           .on_scroll_wheel(stop_only<ui::ScrollWheelEvent>())
                                           .child(std::move(container)));
    if (shown && plan.above) {
        list_area.child(hidden_comments_chip(ws, theme, block.id, true,
                                             fmt::format("\u2191 {} above", plan.above->count), plan.above->target_line,
                                             m.view_height, m.zoom));
    }
    if (shown && plan.below) {
        list_area.child(hidden_comments_chip(ws, theme, block.id, false,
                                             fmt::format("\u2193 {} below", plan.below->count), plan.below->target_line,
                                             m.view_height, m.zoom));
    }
    // Place and size come from the same `bounds` that the on-screen test used, so the test and the
    // drawn box cannot disagree.
    ui::Element sidebar = ui::div()
                              .id("comments-sidebar", block.id)
                              .absolute()
                              .left(bounds.left())
                              .top(bounds.top())
                              .w(bounds.size.width)
                              .h(bounds.size.height)
                              .flex_col()
                              .overflow_hidden();
    // Off screen an empty box stands for the header: the list keeps its place among the
    // sidebar's children, by which its retained offset is found.
    return std::move(sidebar)
        .child(shown ? header(ws, theme, block, plan, m.text_scale) : ui::div())
        .child(std::move(list_area));
}

}  // namespace zanfold::app::render

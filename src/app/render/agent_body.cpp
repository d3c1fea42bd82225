// An agent block's body: header row with its controls, failure banner, transcript and composer.
#include "app/render/agent_body.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actions/actions.h"
#include "app/block_geometry.h"
#include "app/canvas_input.h"
#include "app/render/block_frame.h"
#include "app/render/kit.h"
#include "app/workspace.h"
#include "base/text.h"
#include "views/agent_header.h"
#include "views/fonts.h"
#include "views/markdown.h"
#include "views/plain_text_view.h"
#include "views/text_rows.h"
#include "views/text_input_element.h"
#include "ui/window.h"

namespace zanfold::app::render {

namespace {

constexpr std::size_t kMaxComposerLines = 8;
constexpr std::size_t kArgsSummaryChars = 80;
constexpr std::size_t kToolOutputChars = 4000;
constexpr std::size_t kQueuedShown = 3;
constexpr std::size_t kQueuedChars = 80;
// A Markdown transcript taken over from frame to frame is placed again at least this often, so
// that the row heights and the anchor it was placed with stay kept (they go after 240 unused frames).
constexpr std::uint64_t kPlaceAgainFrames = 120;

// A wheel listener that keeps the wheel from the canvas; the element scrolls itself. The boxes
// inside the transcript (thinking, tool output) have none: a turn they cannot take any more goes
// on to the transcript, whose listener keeps it from the canvas.
ui::Listener<ui::ScrollWheelEvent> keep_wheel() { return stop_only<ui::ScrollWheelEvent>(); }

ui::Element spacer() { return ui::div().flex_1(); }

// ---- Header ----

// One of the four small controls of the header row.
ui::Element header_control(std::string id, std::uint64_t block_id, std::string label, Rgba color, float s) {
    return ui::div()
        .id(std::move(id), block_id)
        .font_family(fonts::mono_family())
        .text_size(10 * s)
        .pl(6 * s)
        .pr(6 * s)
        .cursor_pointer()
        .text_color(color)
        .whitespace_nowrap()
        .flex_none()
        .child(std::move(label));
}

// A left press on a control: stops the press and runs `fn` with the pointer's window position.
template <typename F>
ui::Listener<ui::MouseDownEvent> on_press(std::weak_ptr<Workspace> weak, F fn) {
    return on_workspace<ui::MouseDownEvent>(
        std::move(weak), [fn = std::move(fn)](Workspace& ws, const ui::MouseDownEvent& event, ui::EventContext& cx) {
            cx.stop_propagation();
            fn(ws, state::WindowPoint{event.position.x, event.position.y});
        });
}

ui::Element header_area(Workspace& ws, std::uint64_t id, const blocks::AgentBlock& agent, const AgentBodySizes& z,
                        float width) {
    const views::Theme& theme = ws.look().theme();
    const float s = z.scale;
    auto weak = ws.weak_from_this();
    const auto hover_bright = [bright = theme[views::Slot::TextStrong]](ui::Style& style) {
        style.text.color = bright;
    };

    ui::Element row = views::agent::render_header(agent, theme, s);
    row.child(spacer());
    if (ws.look().provider_count() >= 2) {
        row.child(header_control("agent-provider", id, fmt::format("{} \u25BE", agent.provider.view()),
                                 theme[views::Slot::TextDim], s)
                      .hover(hover_bright)
                      .on_mouse_down(ui::MouseButton::Left, on_press(weak, [id](Workspace& w, state::WindowPoint at) {
                                         w.overlays().open_provider_menu(state::AgentMenu{id, at});
                                         w.notify();
                                     })));
    }
    const std::string_view model = agent.model.view().empty() ? std::string_view("model") : agent.model.view();
    row.child(header_control("agent-model", id, fmt::format("{} \u25BE", model), theme[views::Slot::TextDim], s)
                  .hover(hover_bright)
                  .on_mouse_down(ui::MouseButton::Left, on_press(weak, [id](Workspace& w, state::WindowPoint at) {
                                     w.open_model_menu(id, at);
                                 })));
    const bool markdown = agent.view_mode == blocks::AgentViewMode::Markdown;
    row.child(header_control("agent-view-mode", id, markdown ? "md" : "txt",
                             theme[markdown ? views::Slot::TextDim : views::Slot::Accent], s)
                  .on_mouse_down(ui::MouseButton::Left, on_press(weak, [id](Workspace& w, state::WindowPoint) {
                                     w.toggle_agent_view_mode(id);
                                 })));
    row.child(header_control("agent-ro", id, agent.readonly ? "RO" : "rw",
                             theme[agent.readonly ? views::Slot::DangerText : views::Slot::TextDim], s)
                  .on_mouse_down(ui::MouseButton::Left, on_press(weak, [id](Workspace& w, state::WindowPoint) {
                                     w.toggle_agent_readonly(id);
                                 })));
    return ui::div()
        .id("agent-header", id)
        .w(width)
        .h(z.header_height)
        .pt(10 * s)
        .pl(14 * s)
        .pr(14 * s)
        .flex_none()
        .child(std::move(row));
}

// ---- Markdown transcript ----

// Flips the collapsed flag of the segment at (message, segment) of the block.
ui::Listener<ui::MouseDownEvent> toggle_segment(std::weak_ptr<Workspace> weak, std::uint64_t id, std::size_t message,
                                                std::size_t segment) {
    return on_workspace<ui::MouseDownEvent>(
        std::move(weak), [id, message, segment](Workspace& ws, const ui::MouseDownEvent&, ui::EventContext&) {
            ws.toggle_agent_segment(id, message, segment);
        });
}

ui::Element caret(bool collapsed, const views::Theme& theme, float s) {
    return ui::div()
        .text_size(10 * s)
        .text_color(theme[views::Slot::TextDim])
        .flex_none()
        .child(collapsed ? "\u25B8" : "\u25BE");
}

ui::Element user_bubble(const blocks::AgentMessage& message, const views::Theme& theme, const AgentBodySizes& z) {
    const float s = z.scale;
    std::string joined;
    bool first = true;
    for (const auto& segment : message.segments) {
        if (const auto* part = std::get_if<blocks::AgentSegment::Text>(&segment.value)) {
            if (!first) joined += "\n";
            joined += part->content;
            first = false;
        }
    }
    return ui::div()
        .w_full()
        .pt(6 * s)
        .pb(6 * s)
        .pl(10 * s)
        .pr(10 * s)
        .rounded(6 * s)
        .border(1, theme[views::Slot::Border])
        .bg(theme[views::Slot::Bar])
        .child(ui::div().text_size(z.font_size).text_color(theme[views::Slot::Text]).child(std::move(joined)));
}

ui::Element thinking_segment(Workspace& ws, std::uint64_t id, std::size_t m, std::size_t k,
                             const blocks::AgentSegment::Thinking& thinking, const AgentBodySizes& z) {
    const views::Theme& theme = ws.look().theme();
    const float s = z.scale;
    ui::Element column =
        ui::div().flex_col().border_l(1).border_color(theme[views::Slot::Border]).pl(10 * s).gap(4 * s);
    column.child(
        ui::div()
            .id(segment_id("agent-think-toggle", id, m, k))
            .flex_row()
            .items_center()
            .gap(6 * s)
            .cursor_pointer()
            .on_mouse_down(ui::MouseButton::Left, toggle_segment(ws.weak_from_this(), id, m, k))
            .child(ui::div().text_size(10 * s).text_color(theme[views::Slot::TextDim]).flex_none().child("\u273B"))
            .child(ui::div()
                       .text_size(10.5f * s)
                       .italic()
                       .text_color(theme[views::Slot::TextSecondary])
                       .whitespace_nowrap()
                       .child(thinking_label(thinking.content)))
            .child(spacer())
            .child(caret(thinking.collapsed, theme, s)));
    if (!thinking.content.empty() && !thinking.collapsed) {
        column.child(ui::div()
                         .id(segment_id("agent-think-body", id, m, k))
                         .max_h(ui::px(160 * s))
                         .overflow_scroll()
                         .text_size(z.font_size)
                         .italic()
                         .text_color(theme[views::Slot::TextSecondary])
                         .child(thinking.content));
    }
    return column;
}

ui::Element tool_segment(Workspace& ws, std::uint64_t id, std::size_t m, std::size_t k,
                         const blocks::AgentSegment::Tool& tool, const AgentBodySizes& z) {
    const views::Theme& theme = ws.look().theme();
    const float s = z.scale;
    const std::string mono = fonts::mono_family();
    const char* icon = !tool.finished ? "\u25CF" : tool.is_error ? "\u2717" : "\u2713";
    const Rgba icon_color = theme[!tool.finished  ? views::Slot::Accent
                                  : tool.is_error ? views::Slot::DangerText
                                                  : views::Slot::AddedText];
    ui::Element card = ui::div()
                           .flex_col()
                           .rounded(6 * s)
                           .overflow_hidden()
                           .border(1, theme[tool.is_error ? views::Slot::DangerText : views::Slot::Border])
                           .bg(theme[tool.is_error ? views::Slot::DangerFill : views::Slot::Bar]);
    card.child(ui::div()
                   .id(segment_id("agent-tool-toggle", id, m, k))
                   .flex_row()
                   .items_center()
                   .gap(8 * s)
                   .pt(5 * s)
                   .pb(5 * s)
                   .pl(10 * s)
                   .pr(10 * s)
                   .cursor_pointer()
                   .on_mouse_down(ui::MouseButton::Left, toggle_segment(ws.weak_from_this(), id, m, k))
                   .child(ui::div().font_family(mono).text_size(11 * s).text_color(icon_color).flex_none().child(icon))
                   .child(ui::div()
                              .font_family(mono)
                              .text_size(11.5f * s)
                              .text_color(theme[views::Slot::TextStrong])
                              .whitespace_nowrap()
                              .flex_none()
                              .child(tool.name))
                   .child(ui::div()
                              .font_family(mono)
                              .text_size(11 * s)
                              .text_color(theme[views::Slot::TextDim])
                              .whitespace_nowrap()
                              .shrink()
                              .min_w(ui::px(0))
                              .overflow_hidden()
                              .child(fmt::format("\u00B7 {}", truncate_str(tool.args_summary, kArgsSummaryChars))))
                   .child(spacer())
                   .child(caret(tool.collapsed, theme, s)));
    if (!tool.output.empty() && !tool.collapsed) {
        card.child(ui::div()
                       .border_t(1)
                       .border_color(theme[views::Slot::Border])
                       .child(ui::div()
                                  .id(segment_id("agent-tool-out", id, m, k))
                                  .max_h(ui::px(200 * s))
                                  .overflow_scroll()
                                  .pt(6 * s)
                                  .pb(6 * s)
                                  .pl(10 * s)
                                  .pr(10 * s)
                                  .font_family(mono)
                                  .text_size(std::max(11 * s, 8.0f))
                                  .text_color(theme[tool.is_error ? views::Slot::DangerText : views::Slot::Text])
                                  .child(truncate_str(tool.output, kToolOutputChars))));
    }
    return card;
}

// Lines of a long code block, rows of a long table or items of a long list laid out together:
// the rows such a block is split into.
constexpr std::size_t kRunLines = 24;
// A piece of at least these bytes that is one paragraph is split into rows of this many of its
// lines (as laid out at the transcript's width), when a window measures it.
constexpr std::size_t kParagraphRunBytes = 2048;
constexpr std::size_t kParagraphRunLines = 8;

// One row of the Markdown transcript: the placeholder, a user's bubble, a piece of an answer's
// text, a thinking or tool segment, or an answer without segments (nothing but its place). A
// piece that is one long code block, table or list is split into rows of its own: the top of its
// box, runs of its lines, rows or items, the bottom of its box.
struct TranscriptRow {
    enum class Kind { Placeholder, User, Piece, Thinking, Tool, Empty, BoxTop, BoxRun, BoxBottom };
    Kind kind = Kind::Placeholder;
    std::size_t message = 0;
    std::size_t segment = 0;
    std::size_t start = 0, end = 0;  // a piece's bytes in its segment's text
    std::shared_ptr<const views::markdown::BlockRuns> runs;
    std::size_t run = 0;  // a box row's run
};

bool is_box_row(const TranscriptRow& row) {
    using Kind = TranscriptRow::Kind;
    return row.kind == Kind::BoxTop || row.kind == Kind::BoxRun || row.kind == Kind::BoxBottom;
}

ui::Element transcript_row(Workspace& ws, std::uint64_t id, const blocks::AgentBlock& agent, const TranscriptRow& row,
                           const AgentBodySizes& z) {
    const views::Theme& theme = ws.look().theme();
    using Kind = TranscriptRow::Kind;
    if (row.kind == Kind::Placeholder)
        return ui::div().text_size(z.font_size).text_color(theme[views::Slot::TextDim]).child(kEmptyTranscript);
    if (row.kind == Kind::Empty) return ui::div();
    const blocks::AgentMessage& message = agent.messages[row.message];
    if (row.kind == Kind::User) return user_bubble(message, theme, z);
    const auto& value = message.segments[row.segment].value;
    if (row.kind == Kind::Thinking)
        return thinking_segment(ws, id, row.message, row.segment, std::get<blocks::AgentSegment::Thinking>(value), z);
    if (row.kind == Kind::Tool)
        return tool_segment(ws, id, row.message, row.segment, std::get<blocks::AgentSegment::Tool>(value), z);
    if (is_box_row(row)) {
        // A part of the box alone, as the transcript measures it.
        using views::markdown::BoxPart;
        const BoxPart part = row.kind == Kind::BoxTop   ? BoxPart::Top
                             : row.kind == Kind::BoxRun ? BoxPart::Sides
                                                        : BoxPart::Bottom;
        return row.runs->part(part, row.run, theme, z.font_size);
    }
    const std::string_view text = std::get<blocks::AgentSegment::Text>(value).content;
    return views::markdown::render_with_size(text.substr(row.start, row.end - row.start), theme, z.font_size);
}

// The box of the long block whose rows are [top, bottom] (its top row and its bottom row), with
// only the runs among the rows [first, last) built; the other runs stand in as the spaces they take.
ui::Element runs_box(const std::vector<TranscriptRow>& rows, const views::RowPlacement& placed, std::size_t top,
                     std::size_t bottom, std::size_t first, std::size_t last, const views::Theme& theme, float size) {
    const std::size_t from = std::clamp(first, top + 1, bottom);
    const std::size_t to = std::clamp(last, from, bottom);
    const auto bottom_of = [&](std::size_t i) { return placed.tops[i] + placed.heights[i]; };
    const float runs_top = placed.tops[top + 1];
    const float above = from < to ? placed.tops[from] - runs_top : bottom_of(bottom - 1) - runs_top;
    const float below = from < to ? bottom_of(bottom - 1) - bottom_of(to - 1) : 0.0f;
    const std::size_t first_run = from < to ? rows[from].run : 0;
    const std::size_t last_run = from < to ? rows[to - 1].run + 1 : 0;
    return rows[top].runs->box(first_run, last_run, above, below, theme, size);
}

// A height to count for a row of `bytes` bytes over `lines` lines before it was ever laid out.
float estimated_row_height(std::size_t bytes, std::size_t lines, float width, const AgentBodySizes& z) {
    const float chars_per_line = std::max(1.0f, width / (0.6f * z.font_size));
    return (float(lines) + float(bytes) / chars_per_line) * 1.3f * z.font_size + 6 * z.scale;
}

std::size_t line_count(std::string_view text) { return std::size_t(std::count(text.begin(), text.end(), '\n')) + 1; }

// The rows of the transcript in order with what they show (their keys) and the space above each;
// `window` measures what is laid out before it is built (long paragraphs), when there is one.
void transcript_rows(views::TextRowsCache& cache, ui::Window* window, const ui::TextStyle& text_style, std::uint64_t id,
                     const blocks::AgentBlock& agent, const AgentBodySizes& z, float width,
                     std::vector<TranscriptRow>& rows, std::vector<views::RowSpec>& specs) {
    using Kind = TranscriptRow::Kind;
    using views::mix_key;
    const float s = z.scale;
    std::uint64_t base = mix_key(mix_key(mix_key(0x5472616eull, width), z.font_size), s);
    base = mix_key(base, std::string_view(fonts::mono_family()));
    const auto add = [&](TranscriptRow row, std::uint64_t key, float estimate, float gap, bool exact = false) {
        rows.push_back(std::move(row));
        specs.push_back({mix_key(mix_key(base, std::uint64_t(rows.back().kind)), key), estimate, gap, exact});
    };
    if (agent.messages.empty()) add({}, 0, 1.3f * z.font_size, 0);
    for (std::size_t m = 0; m < agent.messages.size(); ++m) {
        const blocks::AgentMessage& message = agent.messages[m];
        const float message_gap = m == 0 ? 0 : 10 * s;
        if (message.role == blocks::ChatRole::User) {
            std::uint64_t key = 0;
            std::size_t bytes = 0, lines = 0;
            for (const auto& segment : message.segments) {
                if (const auto* part = std::get_if<blocks::AgentSegment::Text>(&segment.value)) {
                    key = mix_key(key, std::string_view(part->content));
                    bytes += part->content.size();
                    lines += line_count(part->content);
                }
            }
            add({Kind::User, m}, key, estimated_row_height(bytes, std::max<std::size_t>(lines, 1), width, z) + 14 * s,
                message_gap);
            continue;
        }
        if (message.segments.empty()) add({Kind::Empty, m}, 0, 0, message_gap);
        for (std::size_t k = 0; k < message.segments.size(); ++k) {
            const float segment_gap = k == 0 ? message_gap : 6 * s;
            const auto& value = message.segments[k].value;
            if (const auto* part = std::get_if<blocks::AgentSegment::Text>(&value)) {
                const auto& pieces = cache.answer_pieces(id, m, k, part->content);
                for (std::size_t j = 0; j < pieces.size(); ++j) {
                    const views::markdown::Piece& piece = pieces[j];
                    const std::string_view bytes =
                        std::string_view(part->content).substr(piece.start, piece.end - piece.start);
                    const float gap = j == 0 ? segment_gap : 6 * s;
                    const std::size_t lines = line_count(bytes);
                    std::shared_ptr<const views::markdown::BlockRuns> runs;
                    if (window && bytes.size() >= kParagraphRunBytes)
                        runs = cache.paragraph_runs(*window, id, m, k, piece, bytes, width, text_style, z.font_size,
                                                    kParagraphRunLines);
                    if (!runs && lines > kRunLines) runs = cache.block_runs(piece.hash, bytes, kRunLines);
                    if (!runs) {
                        add({Kind::Piece, m, k, piece.start, piece.end}, piece.hash,
                            estimated_row_height(bytes.size(), lines, width, z), gap);
                        continue;
                    }
                    const auto box_row = [&](Kind kind, std::size_t run) {
                        return TranscriptRow{kind, m, k, piece.start, piece.end, runs, run};
                    };
                    add(box_row(Kind::BoxTop, 0), runs->frame_hash(), 2 * z.font_size, gap, true);
                    for (std::size_t r = 0; r < runs->size(); ++r) {
                        const std::string_view run = runs->text(r);
                        add(box_row(Kind::BoxRun, r), runs->hash(r),
                            runs->known_height(r).value_or(estimated_row_height(run.size(), line_count(run), width, z)),
                            r == 0 ? 0.0f : runs->run_gap(z.font_size));
                    }
                    add(box_row(Kind::BoxBottom, 0), runs->frame_hash(), z.font_size, 0, true);
                }
            } else if (const auto* thinking = std::get_if<blocks::AgentSegment::Thinking>(&value)) {
                const std::uint64_t key =
                    mix_key(mix_key(0, std::string_view(thinking->content)), std::uint64_t(thinking->collapsed));
                add({Kind::Thinking, m, k}, key, thinking->collapsed ? 1.3f * z.font_size : 160 * s, segment_gap);
            } else if (const auto* tool = std::get_if<blocks::AgentSegment::Tool>(&value)) {
                std::uint64_t key = mix_key(0, std::string_view(tool->name));
                key = mix_key(key, std::string_view(tool->args_summary));
                key = mix_key(key, std::string_view(tool->output).substr(0, 4 * kToolOutputChars));
                key = mix_key(key, std::uint64_t(tool->is_error) | std::uint64_t(tool->finished) << 1 |
                                       std::uint64_t(tool->collapsed) << 2);
                add({Kind::Tool, m, k}, key, tool->collapsed || tool->output.empty() ? 28 * s : 230 * s, segment_gap);
            }
        }
    }
}

// The Markdown transcript builds only the rows near its scrolled view: the rows above it and below
// it stand in as two spaces of their heights, and each message that shows keeps its own element.
ui::Element markdown_transcript(Workspace& ws, std::uint64_t id, const blocks::AgentBlock& agent,
                                const AgentBodySizes& z, float width) {
    using Kind = TranscriptRow::Kind;
    const float s = z.scale;
    const float inner_width = std::max(0.0f, width - 28 * s);
    ui::TextStyle text_style;
    text_style.size_px = z.font_size;
    text_style.family = fonts::mono_family();
    ui::Element column =
        views::with_text_style(ui::div().w_full().flex_col().pt(12 * s).pb(12 * s).pl(14 * s).pr(14 * s), text_style);

    views::TextRowsCache& cache = views::text_rows_of(ws.shared_from_this());
    ui::Window* window = ws.host_window();
    if (window) cache.begin_frame(window->frame_count());
    std::vector<TranscriptRow> rows;
    std::vector<views::RowSpec> specs;
    transcript_rows(cache, window, text_style, id, agent, z, inner_width, rows, specs);
    // Without a window (nothing to measure with) every row is built and no height is kept. With
    // one, the rows in the view and half a view more on each side are built, and the view keeps
    // its place among the rows while rows above it get their measured heights.
    views::RowPlacement placed;
    if (window) {
        const ui::ElementId scroll_id("agent-scroll", id);
        const views::ScrolledView view{window->scroll_offset(scroll_id).y, z.transcript_height, 12 * s, 12 * s,
                                       z.transcript_height / 2 + 100};
        placed = views::place_scrolled_rows(cache.heights(), specs, cache.anchor(id), view, [&](std::size_t i) {
            return views::measured_height(*window, transcript_row(ws, id, agent, rows[i], z), inner_width, text_style);
        });
        if (placed.scroll != view.scroll) window->set_scroll_offset(scroll_id, {0, placed.scroll});
    } else {
        views::RowHeights unkept;
        placed = views::place_rows(unkept, specs, -1e30f, 1e30f, [&](std::size_t i) { return specs[i].estimate; });
    }
    const auto bottom_of = [&](std::size_t i) { return placed.tops[i] + placed.heights[i]; };
    const auto add_space = [](ui::Element& parent, float height) {
        if (height > 0) parent.child(ui::div().h(height).flex_none());
    };

    // A long block is built as one box when any of its rows is, with only its runs near the
    // view inside: the rows built reach out to the whole boxes at their ends.
    std::size_t built_first = placed.first;
    std::size_t built_last = placed.last;
    while (built_first < built_last && is_box_row(rows[built_first]) && rows[built_first].kind != Kind::BoxTop)
        --built_first;
    while (built_last > built_first && built_last < rows.size() && is_box_row(rows[built_last - 1]) &&
           rows[built_last - 1].kind != Kind::BoxBottom)
        ++built_last;
    std::size_t i = built_first;
    float y = 0;  // where the column's built content has reached
    while (i < built_last) {
        const std::size_t m = rows[i].message;
        // The message's first row carries the gap between messages.
        std::size_t message_first = i;
        while (message_first > 0 && rows[message_first - 1].message == m && !agent.messages.empty()) --message_first;
        std::size_t message_end = i;
        while (message_end < rows.size() && rows[message_end].message == m) ++message_end;
        if (agent.messages.empty()) message_end = rows.size();
        const float message_top = placed.tops[message_first];
        add_space(column, message_top - specs[message_first].gap - y);
        ui::Element element = ui::div().flex_col().mt(specs[message_first].gap);
        if (!agent.messages.empty()) element.id(message_id(id, m));
        if (i > message_first) add_space(element, placed.tops[i] - specs[i].gap - message_top);
        const std::size_t built_end = std::min(message_end, built_last);
        while (i < built_end) {
            const std::size_t row_first = i;
            ui::Element row;
            if (rows[i].kind == Kind::BoxTop) {
                std::size_t bottom = i;
                while (rows[bottom].kind != Kind::BoxBottom) ++bottom;
                row = runs_box(rows, placed, i, bottom, placed.first, placed.last, ws.look().theme(), z.font_size);
                i = bottom + 1;
            } else {
                row = transcript_row(ws, id, agent, rows[i], z);
                ++i;
            }
            element.child(row_first == message_first ? std::move(row)
                                                     : ui::div().mt(specs[row_first].gap).child(std::move(row)));
        }
        if (built_end < message_end) add_space(element, bottom_of(message_end - 1) - bottom_of(built_end - 1));
        y = bottom_of(message_end - 1);
        column.child(std::move(element));
    }
    add_space(column, placed.total - y);
    return ui::div()
        .id("agent-scroll", id)
        .w(width)
        .h(z.transcript_height)
        .flex_none()
        .overflow_scroll()
        .on_scroll_wheel(keep_wheel())
        .child(std::move(column));
}

// ---- Raw-text transcript ----

ui::Element raw_transcript(Workspace& ws, std::uint64_t id, const blocks::AgentBlock& agent, const AgentBodySizes& z,
                           float width) {
    const auto scrolled = ws.canvas().block_scroll().find(id);
    views::PlainTextView view;
    view.block_id = id;
    view.text = SharedText(agent_transcript_text(agent));
    view.selection = own_selection(ws.canvas().text_sel(), id);
    view.layout_cache = ws.canvas().layout_cache();
    view.theme = ws.look().theme();
    view.metrics = {z.font_size, z.line_height, scrolled == ws.canvas().block_scroll().end() ? 0.0f : scrolled->second,
                    width, z.transcript_height};
    return ui::div()
        .id("agent-scroll", id)
        .w(width)
        .h(z.transcript_height)
        .flex_none()
        .overflow_hidden()
        .cursor(ui::CursorStyle::IBeam)
        .on_scroll_wheel(on_workspace<ui::ScrollWheelEvent>(
            ws.weak_from_this(),
            [id](Workspace& w, const ui::ScrollWheelEvent& event, ui::EventContext& cx) {
                cx.stop_propagation();
                block_wheel(w, id, event);
            }))
        .child(std::move(view).element());
}

// ---- Composer ----

ui::Element composer(Workspace& ws, std::uint64_t id, const AgentBodySizes& z, float width) {
    const auto found = ws.agents().agent_inputs().find(id);
    if (found == ws.agents().agent_inputs().end() || !found->second) return ui::div().id("agent-no-composer", id);
    const float s = z.scale;
    const std::shared_ptr<views::TextInput>& input = found->second;
    return ui::div()
        .id("agent-composer", id)
        .key_context("ChatComposer")
        .flex_row()
        .pt(4 * s)
        .pb(4 * s)
        .pl(8 * s)
        .pr(8 * s)
        .w(width)
        .h(z.composer_height)
        .flex_none()
        .border_t(1)
        .border_color(ws.look().theme()[views::Slot::Border])
        .on_action<actions::ChatSubmit>(
            on_workspace<actions::ChatSubmit>(ws.weak_from_this(), [id](Workspace& w) { w.submit_agent_prompt(id); }))
        .child(ui::div().flex_1().h_full().child(
            views::render_text_input(views::TextField{input, input->focus_handle, id})));
}

// ---- Waiting prompts ----

// The prompts waiting for the answer to end, one dim row each, over the composer. A press on
// them gives the keys to the composer, so that what is typed next goes where it was going.
ui::Element queue_band(Workspace& ws, std::uint64_t id, const std::vector<std::string>& prompts,
                       const AgentBodySizes& z, float width) {
    const float s = z.scale;
    ui::Element band = ui::div()
                           .id("agent-queue", id)
                           .on_mouse_down(ui::MouseButton::Left,
                                          on_workspace<ui::MouseDownEvent>(
                                              ws.weak_from_this(),
                                              [id](Workspace& w, const ui::MouseDownEvent&, ui::EventContext& cx) {
                                                  cx.stop_propagation();
                                                  if (const views::TextInput* input = w.agents().composer_of(id))
                                                      w.focus_field(*input);
                                              }))
                           .flex_col()
                           .pt(4 * s)
                           .pb(4 * s)
                           .pl(14 * s)
                           .pr(14 * s)
                           .w(width)
                           .h(z.queue_height)
                           .flex_none()
                           .overflow_hidden()
                           .border_t(1)
                           .border_color(ws.look().theme()[views::Slot::Border]);
    std::uint64_t index = 0;
    for (std::string& row : queued_rows(prompts)) {
        band.child(ui::div()
                       .id("agent-queued", index++)
                       .h(18 * s)
                       .flex_none()
                       .text_size(11 * s)
                       .text_color(ws.look().theme()[views::Slot::TextDim])
                       .whitespace_nowrap()
                       .overflow_hidden()
                       .child(std::move(row)));
    }
    return band;
}

}  // namespace

// ---- Sizes ----

namespace {

// The lines the composer stands high for its text: one for a single-line field, else the text's
// lines up to `kMaxComposerLines`.
std::size_t composer_lines(std::string_view text, bool multiline) {
    if (!multiline) return 1;
    // Counted only as far as the composer grows: a pasted megabyte is not scanned in every frame.
    std::size_t lines = 1;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos && lines < kMaxComposerLines;
         at = text.find('\n', at + 1))
        ++lines;
    return lines;
}

}  // namespace

AgentBodySizes agent_body_sizes(float zoom, float body_height, bool failed, std::string_view composer_text,
                                bool multiline, std::size_t queued) {
    AgentBodySizes z;
    const TextMetrics text = agent_text_metrics(zoom);
    z.font_size = text.font_size;
    z.scale = agent_scale(zoom);
    z.line_height = text.line_height;
    z.composer_lines = composer_lines(composer_text, multiline);
    z.header_height = agent_header_row_height(zoom);
    z.banner_height = failed ? 36 * z.scale : 0;
    z.composer_height = std::max(44 * z.scale, z.line_height * static_cast<float>(z.composer_lines) + 28 * z.scale);
    z.queue_rows = queued == 0 ? 0 : std::min(queued, kQueuedShown) + (queued > kQueuedShown ? 1 : 0);
    z.queue_height = z.queue_rows == 0 ? 0 : (18 * static_cast<float>(z.queue_rows) + 8) * z.scale;
    z.transcript_height =
        std::max(body_height - z.composer_height - z.header_height - z.banner_height - z.queue_height, 40.0f);
    return z;
}

// ---- Texts ----

std::string truncate_str(std::string_view text, std::size_t max_chars) {
    std::size_t at = 0, chars = 0;
    while (at < text.size() && chars < max_chars) {
        at += std::max<std::size_t>(text::decode_at(text, at).length, 1);
        ++chars;
    }
    if (at >= text.size()) return std::string(text);
    return std::string(text.substr(0, at)) + "\u2026";
}

std::string thinking_label(std::string_view content) {
    if (content.empty()) return "thinking\u2026";
    return fmt::format("thought \u00B7 {} chars", text::code_points(content).size());
}

std::vector<std::string> queued_rows(const std::vector<std::string>& prompts) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < prompts.size() && i < kQueuedShown; ++i) {
        const std::string_view first_line = std::string_view(prompts[i]).substr(0, prompts[i].find('\n'));
        rows.push_back("queued \u00B7 " + truncate_str(first_line, kQueuedChars));
    }
    if (prompts.size() > kQueuedShown) rows.push_back(fmt::format("+{} more queued", prompts.size() - kQueuedShown));
    return rows;
}

// ---- Segment ids ----

ui::ElementId segment_id(std::string name, std::uint64_t block_id, std::size_t message, std::size_t segment) {
    return ui::ElementId(std::move(name), fmt::format("{}:{}:{}", block_id, message, segment));
}

ui::ElementId message_id(std::uint64_t block_id, std::size_t message) {
    return ui::ElementId("agent-message", fmt::format("{}:{}", block_id, message));
}

// ---- The body ----

std::uint64_t agent_frame_key(Workspace& ws, std::uint64_t block_id, const blocks::AgentBlock& agent) {
    text::SipHasher13 h;
    // The messages by their stamp; as a guard against a change that did not renew it, their count,
    // their parts' kinds, sizes and flags too (no text is read).
    h.write_u64(agent.messages_stamp.value());
    h.write_u64(agent.messages.size());
    for (const blocks::AgentMessage& message : agent.messages) {
        h.write_u8(std::uint8_t(message.role));
        h.write_u64(message.segments.size());
        for (const blocks::AgentSegment& segment : message.segments) {
            h.write_u8(std::uint8_t(segment.value.index()));
            if (const auto* t = std::get_if<blocks::AgentSegment::Text>(&segment.value)) {
                h.write_u64(t->content.size());
            } else if (const auto* thinking = std::get_if<blocks::AgentSegment::Thinking>(&segment.value)) {
                h.write_u64(thinking->content.size());
                h.write_u8(thinking->collapsed ? 1 : 0);
            } else if (const auto* tool = std::get_if<blocks::AgentSegment::Tool>(&segment.value)) {
                for (std::size_t size : {tool->name.size(), tool->args_summary.size(), tool->output.size()})
                    h.write_u64(size);
                h.write_u8(std::uint8_t(tool->is_error | tool->finished << 1 | tool->collapsed << 2));
            }
        }
    }
    // The header row and the banner.
    h.write_u64(agent.status.value.index());
    if (const auto* tool = std::get_if<blocks::AgentStatus::ToolRunning>(&agent.status.value))
        h.write_str(tool->name.view());
    if (const auto* failed = std::get_if<blocks::AgentStatus::Failed>(&agent.status.value)) {
        // The banner shows at most its first characters, of at most four bytes each.
        h.write_u64(failed->error.size());
        h.write_str(failed->error.view().substr(0, 4 * views::agent::kFailedBannerMaxChars));
    }
    h.write_str(agent.provider.view());
    h.write_str(agent.model.view());
    h.write_u8(agent.readonly ? 1 : 0);
    h.write_u8(std::uint8_t(agent.view_mode));
    h.write_u8(ws.look().provider_count() >= 2 ? 1 : 0);
    // The composer's box: which field it holds (by its focus handle's identity, which no later
    // field takes) and how many lines high it stands. What the field draws (text, caret, selection,
    // scroll, whether it has the focus) its element reads from the field and the window in every frame.
    const auto input = ws.agents().agent_inputs().find(block_id);
    const views::TextInput* field = input == ws.agents().agent_inputs().end() ? nullptr : input->second.get();
    h.write_u64(field ? field->focus_handle.id() : 0);
    if (field) {
        h.write_u8(std::uint8_t(field->multiline | field->bare << 1));
        h.write_u64(composer_lines(field->content, field->multiline));
    }
    // The waiting prompts as their rows show them.
    for (const std::string& row : queued_rows(ws.queued_agent_prompts(block_id))) h.write_str(row);
    // A Markdown transcript builds the rows near its scrolled view.
    if (agent.view_mode == blocks::AgentViewMode::Markdown) {
        if (ui::Window* window = ws.host_window()) {
            const float scroll = window->scroll_offset(ui::ElementId("agent-scroll", block_id)).y;
            h.write_u32(std::bit_cast<std::uint32_t>(scroll));
            h.write_u64(views::text_rows_of(ws.shared_from_this())
                            .placing_epoch(block_id, window->frame_count(), kPlaceAgainFrames));
        }
    }
    return h.finish();
}

ui::Element render_agent_block(Workspace& ws, std::uint64_t block_id, const blocks::AgentBlock& agent, float width,
                               float body_height) {
    const float zoom = ws.canvas().viewport().zoom;
    const auto input = ws.agents().agent_inputs().find(block_id);
    views::TextInput* composer_input = input == ws.agents().agent_inputs().end() ? nullptr : input->second.get();
    const float font_size = agent_text_metrics(zoom).font_size;
    if (composer_input && std::fabs(composer_input->font_size - font_size) >= FLT_EPSILON) {
        composer_input->set_font_size(font_size);
    }
    const auto* failed = std::get_if<blocks::AgentStatus::Failed>(&agent.status.value);
    const std::vector<std::string> queued = ws.queued_agent_prompts(block_id);
    const AgentBodySizes z =
        agent_body_sizes(zoom, body_height, failed != nullptr, composer_input ? composer_input->content : std::string(),
                         composer_input && composer_input->multiline, queued.size());

    ui::Element body = ui::div().id("agent-body", block_id).flex_col().w(width).h(body_height).overflow_hidden();
    body.child(header_area(ws, block_id, agent, z, width));
    if (failed) {
        body.child(ui::div()
                       .id("agent-banner", block_id)
                       .w(width)
                       .h(z.banner_height)
                       .flex_none()
                       .overflow_hidden()
                       .child(views::agent::render_failed_banner(failed->error.view(), ws.look().theme(), z.scale)));
    }
    body.child(agent.view_mode == blocks::AgentViewMode::Markdown ? markdown_transcript(ws, block_id, agent, z, width)
                                                                  : raw_transcript(ws, block_id, agent, z, width));
    // The waiting prompts take their room from the transcript above the composer, which stays
    // where the pointer left it while they come and go.
    if (!queued.empty()) body.child(queue_band(ws, block_id, queued, z, width));
    body.child(composer(ws, block_id, z, width));
    return body;
}

}  // namespace zanfold::app::render

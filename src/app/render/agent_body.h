// The body of an agent block below its frame header: the agent header row (status and the
// provider, model, view-mode and read-only controls), the failure banner, the transcript (Markdown
// message by message, or the raw text), the composer and, under it, the prompts waiting for the
// answer to end. Sizes follow the zoom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent_transcript.h"
#include "ui/element.h"

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Sizes ----

// The body's bands and text sizes at a zoom, in pixels.
struct AgentBodySizes {
    float font_size = 13;            // F: 13 × zoom in 9 … 23
    float scale = 1;                 // s = F / 13
    float line_height = 18;          // L: 18 × zoom in 12 … 32
    std::size_t composer_lines = 1;  // n: the composer's lines, at most 8
    float header_height = 34;        // 34·s
    float banner_height = 0;         // 36·s while failed
    float composer_height = 44;      // max(44·s, L·n + 28·s)
    std::size_t queue_rows = 0;      // rows of the waiting prompts under the composer (at most 4)
    float queue_height = 0;          // 18·s per row and 8·s of padding, 0 without waiting prompts
    float transcript_height = 40;    // max(H − C − 34·s − B − Q, 40)
};
// The sizes for a body `body_height` high; `composer_text` and `multiline` describe the composer,
// `queued` counts the prompts waiting under it.
AgentBodySizes agent_body_sizes(float zoom, float body_height, bool failed, std::string_view composer_text,
                                bool multiline, std::size_t queued = 0);

// ---- Texts ----

// The text unchanged when it has at most `max_chars` characters, else its first ones and "…".
std::string truncate_str(std::string_view text, std::size_t max_chars);
// "thought · N chars" for a thinking segment's content, "thinking…" while it is empty.
std::string thinking_label(std::string_view content);
// The rows under the composer for the waiting prompts: "queued · " and each prompt's first line
// (cut to 80 characters), the first three of them, then "+N more queued".
std::vector<std::string> queued_rows(const std::vector<std::string>& prompts);

// ---- Segment ids ----

// The id of a segment's header, body or output element: the name with (block, message, segment)
// as its key, so no two segments of a window share one.
ui::ElementId segment_id(std::string name, std::uint64_t block_id, std::size_t message, std::size_t segment);
// The id of a message's element in the Markdown transcript ("agent-message", key "block:message").
ui::ElementId message_id(std::uint64_t block_id, std::size_t message);

// ---- The body ----

// Everything the body of agent block `block_id` shows and does but its size and what every block
// frame shows alike: equal keys mean equal bodies.
std::uint64_t agent_frame_key(Workspace& ws, std::uint64_t block_id, const blocks::AgentBlock& agent);
// The body of agent block `block_id` for a block `width` wide whose body is `body_height` high.
ui::Element render_agent_block(Workspace& ws, std::uint64_t block_id, const blocks::AgentBlock& agent, float width,
                               float body_height);

}  // namespace zanfold::app::render

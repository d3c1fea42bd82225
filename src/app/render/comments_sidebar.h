// The comments sidebar beside a block: a header (title, show/hide resolved, close), one card per
// visible comment at the height of its first line (pushed down so cards never overlap), chips
// counting the comments scrolled above and below the block's view, and the comment editors
// (text field, Save, Cancel). Card heights are estimated from text lengths, so the placement needs
// no layout pass and tests call it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/block.h"
#include "ui/element.h"
#include "views/theme.h"

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Geometry ----

// The sizes a sidebar is drawn with at a zoom, a block scroll offset and a frame height (pixels).
struct SidebarMetrics {
    float zoom = 1;
    float text_scale = 1;    // the zoom in 0.64 … 1.76
    float line_height = 17;  // 17 × zoom in 11 … 30, the code and diff views' row height
    float scroll = 0;        // the block's scroll offset
    float view_height = 0;   // the block body's height: frame height − 30, at least 0
};
SidebarMetrics sidebar_metrics(float zoom, float scroll, float frame_height);

// The sidebar's gap to the frame and its width, unscaled.
inline constexpr float kSidebarGap = 12.0f;
inline constexpr float kSidebarWidth = 260.0f;
// The header row's height (not scaled).
inline constexpr float kSidebarHeaderHeight = 30.0f;

// Whether a comment no longer matches its block's text (code and diff blocks; an agent block's
// comments never are).
bool is_comment_outdated(const blocks::Block& block, const blocks::Comment& comment);

// The estimated card height before scaling: 24, the outdated box, the editor (110) or the body
// (15 per 35 bytes), and 16 for a pending `@ai` reply.
float estimated_card_height(const blocks::Comment& comment, bool outdated, bool editing, bool ai_pending);

// One placed card: the comment's index in the block's list, its top within the list and whether
// it is outdated.
struct PlacedCard {
    std::size_t index = 0;
    float top = 0;
    bool outdated = false;
    friend bool operator==(const PlacedCard&, const PlacedCard&) = default;
};

// A chip over the list: how many visible comments are out of view on that side, and the first
// line of the nearest one.
struct HiddenComments {
    std::size_t count = 0;
    std::uint64_t target_line = 0;
    friend bool operator==(const HiddenComments&, const HiddenComments&) = default;
};

// Everything the sidebar shows of a block, decided from the block and the workspace's fields.
struct SidebarPlan {
    std::vector<PlacedCard> cards;  // visible comments in line order (stable for equal lines)
    float content_height = 0;       // the list container's height
    std::optional<HiddenComments> above, below;
    std::size_t resolved_count = 0;  // all resolved comments, shown or not
};
SidebarPlan plan_sidebar(const blocks::Block& block, const SidebarMetrics& metrics,
                         const std::set<std::uint64_t>& editing, const std::set<std::uint64_t>& ai_pending);

// The block scroll offset a hidden-comments chip sets: the target line about a third of the way
// down a body of `body_height` (at least 160), never negative.
float hidden_chip_scroll(std::uint64_t target_line, float body_height, float zoom);

// ---- Texts ----

// "Line 3" or "Lines 3 - 5", 1-based.
std::string comment_line_label(const blocks::Comment& comment);
// "Hide Resolved" while resolved comments are listed, else "Show Resolved (N)".
std::string resolved_toggle_label(bool show_resolved, std::size_t resolved_count);

inline constexpr std::string_view kSidebarTitle = "Comments";
inline constexpr std::string_view kOutdatedBadge = "Outdated";
inline constexpr std::string_view kAiReplying = "@ai is replying\u2026";
// The comment editor's hint, from the editor's key bindings: "Shift+Enter newline · Enter save".
std::string editor_hint();

// ---- Elements ----

// One chip: "hidden-comments-above" or "-below" (the block id as number) with its label; a click
// scrolls the block to `target_line`.
ui::Element hidden_comments_chip(Workspace& ws, const views::Theme& theme, std::uint64_t block_id, bool above,
                                 std::string label, std::uint64_t target_line, float body_height, float zoom);

// The sidebar of a block whose frame is `frame` on the screen.
ui::Element render_comments_sidebar(Workspace& ws, const blocks::Block& block, ui::Bounds frame);

}  // namespace zanfold::app::render

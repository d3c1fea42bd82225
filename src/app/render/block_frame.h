// Block frames: every visible block drawn as a rounded, bordered box at its place on the screen,
// with a header (kind dot, title, hidden-comments chip, comment and close buttons), a divider, an
// accent strip, the body (code view, diff view, or the agent block's view) and a resize
// handle. Its header height and text sizes are those of app/block_geometry.h, which the canvas
// input hit-tests against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state.h"
#include "model/block.h"
#include "model/geometry.h"
#include "ui/element.h"
#include "views/text_layout.h"
#include "views/theme.h"

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Geometry ----

// The code view's gutter.
inline constexpr float kGutterWidth = 48.0f;

// A frame on the screen: its window rectangle and its body's height (at least 0).
struct FrameGeometry {
    ui::Bounds frame;
    float body_height = 0;
};
FrameGeometry frame_geometry(const blocks::WorldRect& rect, const blocks::Viewport& view);

// The kind accent of a block: `CodeAccent` code, `AccentGreen` diff, `Accent` agent.
Rgba kind_accent(const blocks::Block& block, const views::Theme& theme);
// The block's title.
const SharedText& block_title(const blocks::Block& block);

// ---- Selections ----

// The user's selection as a view takes it, when it lies on this block.
std::optional<views::TextSpan> own_selection(const std::optional<state::TextSelection>& selection,
                                             std::uint64_t block_id);
// Whether the comment button shows: the selection lies on this block and is not empty.
bool shows_comment_button(const std::optional<state::TextSelection>& selection, std::uint64_t block_id);
// The party peers' selections on this block in peer order, the own peer's skipped; each in the
// peer's colour at alpha 0x55, 0x88888855 for a peer missing from the peer list.
std::vector<views::PeerSelection> peer_selections(const std::optional<state::PartyState>& party,
                                                  std::uint64_t block_id);

// ---- Agent transcripts ----

// The placeholder of a transcript that holds nothing to show.
inline constexpr const char* kEmptyTranscript =
    "Ask the agent anything. It can read, edit, and run shell commands in this project.";
// The transcript as one plain text: "User:" / "Assistant:" messages of their non-blank parts.
std::string agent_transcript_text(const blocks::AgentBlock& agent);

// ---- The frame ----

// The frame of one visible block, with its listeners holding a weak handle of the workspace.
ui::Element render_block_frame(Workspace& ws, const blocks::Block& block, const views::Theme& theme);

// ---- Kept frames ----

// What every block frame of one render shows alike: the theme, the zoom, the monospace family.
std::uint64_t frame_inputs_key(const views::Theme& theme, float zoom);
// Everything a block's frame shows but its place: the block's texts, size, comments' rows,
// selections, scroll offset, an agent block's body (`agent_frame_key`) and the frame's common inputs.
std::uint64_t block_frame_key(Workspace& ws, const blocks::Block& block, std::uint64_t frame_inputs);
// The frame of one visible block, taken over with its layout from the window's last frame while its
// key stays the same (only moved to the block's place).
ui::Element render_kept_block_frame(Workspace& ws, const blocks::Block& block, const views::Theme& theme,
                                    std::uint64_t frame_inputs);

}  // namespace zanfold::app::render

// The changes of the shared canvas, each written once: what it does to a window's canvas (`apply`),
// what a host tells its guests about it (the announcement `apply` returns), what a guest proposes
// for it (`proposal_of`), and what a host checks before it takes a guest's proposal (`host_takes`).
// `Workspace::submit` (defined here, declared in workspace.h) sends a change by the window's party
// role (party_routing.h): alone it is applied; the host applies it and announces it; a guest
// proposes it; without a host it is refused, nothing sent and nothing changed. A guest's move or
// resize is kept by its own copy (its block follows its own drag while the host decides). Every local
// operation and every host handler of a guest's proposal changes the canvas through `submit`.
#pragma once

#include "app/state.h"
#include "base/project_paths.h"
#include "base/result.h"
#include "model/block.h"
#include "model/geometry.h"
#include "party/frame.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zanfold::app {

class Workspace;

namespace canvas_changes {

// ---- The changes ----

// A new block. Alone (and as host when there is no `request`) the block is the one `make` builds
// from this window's own data; its id is given when it is applied unless it has one. A host builds
// it from the placed `request` with its host state (which reads a file inside the project); a guest
// proposes `request` when `guests_propose`, and is refused otherwise.
struct AddBlock {
    std::function<Result<blocks::Block>()> make;
    std::optional<party::AddSpec> request;
    bool guests_propose = true;
};
struct MoveBlock {
    std::uint64_t id = 0;
    blocks::WorldPoint origin;
};
// The sides are kept at least 80 × 60; a side that is not a number takes the minimum.
struct ResizeBlock {
    std::uint64_t id = 0;
    float width = 0;
    float height = 0;
};
// Clears what is kept for the id also when it names no block, and is announced all the same, so
// that peers holding a copy the host no longer has drop theirs.
struct RemoveBlock {
    std::uint64_t id = 0;
};
// A new comment on a block; its id is taken from the counter when it is applied, also when the
// block turns out to be gone.
struct AddComment {
    std::uint64_t block_id = 0;
    blocks::Comment comment;
};
struct SaveComment {
    std::uint64_t block_id = 0;
    std::uint64_t comment_id = 0;
    std::string body;
};
struct ResolveComment {
    std::uint64_t block_id = 0;
    std::uint64_t comment_id = 0;
    bool resolved = false;
};
struct DeleteComment {
    std::uint64_t block_id = 0;
    std::uint64_t comment_id = 0;
};

using CanvasChange =
    std::variant<AddBlock, MoveBlock, ResizeBlock, RemoveBlock, AddComment, SaveComment, ResolveComment, DeleteComment>;

// ---- Building changes ----

// A code block (language from the title, lines from 1) and a diff block, without an id yet.
blocks::Block code_block(std::string title, std::string source, const blocks::WorldRect& rect);
blocks::Block diff_block(std::string title, std::string diff, const blocks::WorldRect& rect);
// The text of a project file that cannot be added, from the read's error (none: the file is empty).
using UnreadableText = std::function<std::string(const project_paths::PathError* read_error)>;
// A project file at a placed rect as a code block titled by its path, for callers outside the
// window (the control socket, the agents' tools): alone the file is read here, inside the project
// only, and a missing or empty one fails with `unreadable`; a host's host state reads it; a guest
// is refused.
AddBlock add_project_file(std::filesystem::path root, std::string path, const blocks::WorldRect& rect,
                          UnreadableText unreadable);
// A diff at a placed rect as a diff block, for callers outside the window: a guest is refused.
AddBlock add_diff(std::string title, std::string diff, const blocks::WorldRect& rect);

// ---- Applying ----

// What applying a change did.
struct Applied {
    bool changed = false;                      // the canvas found what the change names and changed
    std::uint64_t id = 0;                      // the new block's or comment's id
    std::optional<party::Frame> announcement;  // what a host tells its guests; none: nothing to tell
    std::optional<std::string> failure;        // why a new block could not be made (empty: no host state)
};

// Changes the canvas (no redraw) and returns the announcement.
Applied apply(Workspace& ws, CanvasChange change);

// Whether a guest's own copy takes the change while it proposes it (moves and resizes).
bool kept_by_own_copy(const CanvasChange& change);

// ---- Proposals ----

// The frame a guest sends the host for a change; none when guests may not propose it.
std::optional<party::Frame> proposal_of(const CanvasChange& change);

// Whether the host takes a guest's proposed change: a removed block exists, a deleted comment
// exists, and a new comment names a block that takes comments and lines within its text.
bool host_takes(Workspace& ws, const CanvasChange& change);

// ---- Submitting ----

// What became of a submitted change.
struct Submitted {
    enum class Outcome {
        Applied,   // applied here (alone or as host); `changed` says whether it found what it names
        Proposed,  // sent to the host as a guest's proposal
        Refused,   // not sent: guests may not propose it, or the party has no host yet
        Failed,    // the new block could not be made; `error` says why (empty: no host state)
    };
    Outcome outcome = Outcome::Refused;
    bool changed = false;
    std::uint64_t id = 0;
    std::string error;

    // Applied here and found what it names.
    bool applied() const { return outcome == Outcome::Applied && changed; }
};

// What a window shows when a party without a host refuses a move, resize or delete made in it:
// "Block not {moved}: " and the reason (`state::no_host_reason`).
std::string not_changed_text(std::string_view change, const std::optional<state::PartyState>& party);
// What a guest reconnecting to the relay shows when any change is refused (from a drag, a key, the
// control socket or an agent's tool).
inline constexpr std::string_view kReconnectingNotice = "Party is reconnecting: the change was not made";

}  // namespace canvas_changes

}  // namespace zanfold::app

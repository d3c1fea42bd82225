/*
 * Carries out changes to the shared canvas and settles, by the window's party role, whether a
 * change is applied, announced or proposed. Workspace::submit is the way in: it refuses while the
 * canvas loads, then picks a handler for the role. Applying visits the change variant, edits the
 * workspace's blocks in place and hands back an Applied, whose frame a host sends on and whose
 * other fields become the Submitted result. A guest sends the frame from proposal_of instead,
 * after moving or resizing its own copy. host_takes is a separate check, which submit does not run
 * itself.
 */
#include "app/canvas_changes.h"

#include "app/block_geometry.h"
#include "app/party_routing.h"
#include "app/workspace.h"
#include "base/logging.h"
#include "base/project_paths.h"
#include "base/text.h"
#include "model/language.h"
#include "control/block_record.h"
#include "model/comment_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace zanfold::app {

namespace canvas_changes {

namespace {

constexpr const char* kLogTarget = "zanfold::app::canvas_changes";

namespace frames = party::frames;

// Takes a null block so that callers can pass the result of find_block straight in. The pointer
// returned points into the block's comment vector and holds until that vector changes.
blocks::Comment* find_comment(blocks::Block* block, std::uint64_t comment_id) {
    if (!block) return nullptr;
    for (auto& comment : block->comments)
        if (comment.id == comment_id) return &comment;
    return nullptr;
}

// How many lines text::split_lines cuts `text` into, counted without making them (a text may hold
// millions).
std::size_t line_count(std::string_view text) {
    // A last line without a line feed still counts: "a\nb" has one feed and gives 2, "a\n" gives
    // 1, and an empty text gives 0.
    const auto feeds = std::size_t(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// The number of text rows a block's comments may name; none for blocks that take no comments.
std::optional<std::size_t> commentable_rows(const blocks::Block& block) {
    // A text without rows gives 0, which is not the same as no value: host_takes still accepts a
    // comment on row 0 of an empty text, but refuses one on a block of another kind.
    if (const auto* code = std::get_if<blocks::CodeBlock>(&block.kind.value)) return line_count(code->source.view());
    if (const auto* diff = std::get_if<blocks::DiffBlock>(&block.kind.value)) return line_count(diff->diff.view());
    return std::nullopt;
}

// Whether this window runs the agents of its blocks (alone or as host): their sessions are its.
bool runs_agents_here(const Workspace& ws) {
    const state::Role role = state::role_of(ws.party_session().party());
    return role == state::Role::Solo || role == state::Role::Host;
}

Applied add_block(Workspace& ws, AddBlock add) {
    // The failure is set though its text is empty. submitted() looks at whether it is set, so this
    // still ends as Failed.
    if (!add.make) return {.failure = std::string()};
    Result<blocks::Block> made = add.make();
    if (!made) return {.failure = made.error()};
    blocks::Block block = std::move(made.value());
    // Id 0 stands for none yet. A block that brings its own id, such as one built by the host
    // state, keeps it, and the canvas counter is raised for it as well, so that the two stay in
    // step.
    if (block.id == 0) block.id = ws.fresh_id();
    ws.canvas().raise_next_id(block.id);
    const std::uint64_t id = block.id;
    const bool agent = std::holds_alternative<blocks::AgentBlock>(block.kind.value);
    // Stored as a copy, because the block itself is moved into the announcement at the end. The id
    // and the agent test are read before that move for the same reason.
    ws.canvas().mutable_blocks().push_back(block);
    if (agent) ws.ensure_agent_input(id);
    // Runs after the block is in the canvas, and just where this window runs the agents; in a
    // guest's window the session is left alone.
    if (agent && runs_agents_here(ws)) ws.clear_agent_session(id);
    return {true, id, party::Frame{frames::BlockAdded{std::move(block)}}};
}

Applied move_block(Workspace& ws, const MoveBlock& move) {
    blocks::Block* block = ws.find_block(move.id);
    if (!block) return {};
    block->rect.origin = move.origin;
    return {true, move.id, party::Frame{frames::BlockMoved{move.id, move.origin}}};
}

Applied resize_block(Workspace& ws, const ResizeBlock& resize) {
    blocks::Block* block = ws.find_block(resize.id);
    if (!block) return {};
    // The stored sides and the announced ones may differ: a resize to 50 × 200 stores 80 × 200
    // here and announces 50 × 200.
    block->rect.width = at_least_placed_width(resize.width);
    block->rect.height = at_least_placed_height(resize.height);
    // The sides as asked for: every peer applies the same minimum.
    return {true, resize.id, party::Frame{frames::BlockResized{resize.id, resize.width, resize.height}}};
}

Applied remove_block(Workspace& ws, const RemoveBlock& remove) {
    const std::uint64_t id = remove.id;
    // The block's kind and whether it existed are read now, since the pointer must not be used
    // once the block is erased below.
    const blocks::Block* block = ws.find_block(id);
    const bool existed = block != nullptr;
    if (block && std::holds_alternative<blocks::AgentBlock>(block->kind.value) && runs_agents_here(ws))
        ws.discard_agent_session(id);
    ws.forget_block(id);
    std::erase_if(ws.canvas().mutable_blocks(), [id](const blocks::Block& block) { return block.id == id; });
    return {existed, id, party::Frame{frames::BlockRemoved{id}}};
}

Applied add_comment(Workspace& ws, AddComment add) {
    const std::uint64_t id = ws.fresh_id();
    blocks::Block* block = ws.find_block(add.block_id);
    if (!block) return {};
    // Replaces whatever id the comment came with, so the window that applies the change gives the
    // number, also for a comment proposed by a guest.
    add.comment.id = id;
    block->comments.push_back(add.comment);
    // Comments hidden on this block are shown again, or the new one would be added out of sight.
    block->hide_comments = false;
    return {true, id, party::Frame{frames::CommentAdded{add.block_id, std::move(add.comment)}}};
}

Applied save_comment(Workspace& ws, SaveComment save) {
    blocks::Comment* comment = find_comment(ws.find_block(save.block_id), save.comment_id);
    if (!comment) return {};
    comment->body = std::move(save.body);
    // Announced with the same frame as a new comment, carrying the whole comment under its
    // existing id. The body was moved into the comment above, so the frame copies it from there
    // and not from the change.
    return {true, save.comment_id, party::Frame{frames::CommentAdded{save.block_id, *comment}}};
}

Applied resolve_comment(Workspace& ws, const ResolveComment& resolve) {
    blocks::Comment* comment = find_comment(ws.find_block(resolve.block_id), resolve.comment_id);
    if (!comment) return {};
    comment->resolved = resolve.resolved;
    return {true, resolve.comment_id,
            party::Frame{frames::CommentResolved{resolve.block_id, resolve.comment_id, resolve.resolved}}};
}

Applied delete_comment(Workspace& ws, const DeleteComment& remove) {
    blocks::Block* block = ws.find_block(remove.block_id);
    if (!block) return {};
    const auto removed = std::erase_if(block->comments, [&](const auto& c) { return c.id == remove.comment_id; });
    // Closes the editor also when no comment matched, so none stays open for a comment that is
    // gone. The announcement below goes out in that case too, with changed false.
    ws.comment_editors().close_editor(remove.comment_id);
    return {removed > 0, remove.comment_id, party::Frame{frames::CommentDeleted{remove.block_id, remove.comment_id}}};
}

// The host's build of a placed request: its host state makes the block, the two id counters
// kept in step.
std::function<Result<blocks::Block>()> host_build(Workspace& ws, party::AddSpec request) {
    // Meant to run once: the request is moved out of the closure by the build. It holds the
    // workspace by reference, which is fine as submit has it run within the same call.
    return [&ws, request = std::move(request)]() mutable -> Result<blocks::Block> {
        // An empty error text is the sign for a missing host state, which callers can tell from a
        // read that failed with a reason.
        if (!ws.party_session().party() || !ws.party_session().party()->host_state) return fail("");
        party::HostState& host = *ws.party_session().live_party()->host_state;
        // Before the build the host's counter catches up with the canvas, and afterwards the
        // canvas catches up with the host. With 9 at the host and 12 on the canvas, the host
        // builds from 12, so it does not hand out an id the canvas has already used.
        host.next_id = std::max(host.next_id, ws.canvas().next_id());
        blocks::Block block = host.build_block(std::move(request));
        ws.canvas().raise_next_id(host.next_id);
        log::info(kLogTarget, "host broadcasting BlockAdded",
                  {{"block_id", block.id}, {"kind", zanfold::block_record::kind_name(block)}});
        return block;
    };
}

Submitted submitted(Applied applied) {
    // Whether a failure is set decides, not its text. A change that found nothing to act on has no
    // failure, so it comes out as Applied with changed false.
    if (applied.failure) return {Submitted::Outcome::Failed, false, 0, std::move(*applied.failure)};
    return {Submitted::Outcome::Applied, applied.changed, applied.id, {}};
}

}  // namespace

blocks::Block code_block(std::string title, std::string source, const blocks::WorldRect& rect) {
    blocks::CodeBlock code;
    // Read before the next line moves the title away.
    code.language = blocks::language_from_path(title);
    code.title = SharedText(std::move(title));
    code.source = SharedText(std::move(source));
    code.starting_line = 1;
    blocks::Block block;
    block.rect = rect;
    block.kind.value = std::move(code);
    return block;
}

blocks::Block diff_block(std::string title, std::string diff, const blocks::WorldRect& rect) {
    blocks::Block block;
    block.rect = rect;
    block.kind.value = blocks::DiffBlock{SharedText(std::move(title)), SharedText(std::move(diff))};
    return block;
}

AddBlock add_project_file(std::filesystem::path root, std::string path, const blocks::WorldRect& rect,
                          UnreadableText unreadable) {
    // Copies the path before the closure takes it by move. The request is filled in although
    // guests may not propose it, because a host builds the block from it instead of calling the
    // closure.
    const party::AddSpec request{party::AddSpec::File{path, rect}};
    return {[root = std::move(root), path = std::move(path), rect,
             unreadable = std::move(unreadable)]() -> Result<blocks::Block> {
                auto text = project_paths::read_project_file(root, path);
                // The callback gets a pointer into the local read result, so it must not keep it
                // beyond the call. A null pointer, below, means the file was read but is empty.
                if (!text) return fail(unreadable(&text.error()));
                if (text.value().empty()) return fail(unreadable(nullptr));
                return code_block(path, std::move(text.value()), rect);
            },
            request, false};
}

AddBlock add_diff(std::string title, std::string diff, const blocks::WorldRect& rect) {
    // Made before the closure moves the title and the text away. As for a project file, the false
    // at the end is what makes proposal_of return nothing for a guest.
    const party::AddSpec request{party::AddSpec::Diff{title, diff, rect}};
    return {[title = std::move(title), diff = std::move(diff), rect]() -> Result<blocks::Block> {
                return diff_block(title, diff, rect);
            },
            request, false};
}

Applied apply(Workspace& ws, CanvasChange change) {
    return std::visit(
        [&](auto& c) -> Applied {
            using T = std::decay_t<decltype(c)>;
            // The change is this function's own copy, so the branches that store text or a block
            // may move from it. The last branch takes whatever type is left, so a type added to
            // CanvasChange needs a branch of its own above it.
            if constexpr (std::is_same_v<T, AddBlock>) return add_block(ws, std::move(c));
            else if constexpr (std::is_same_v<T, MoveBlock>) return move_block(ws, c);
            else if constexpr (std::is_same_v<T, ResizeBlock>) return resize_block(ws, c);
            else if constexpr (std::is_same_v<T, RemoveBlock>) return remove_block(ws, c);
            else if constexpr (std::is_same_v<T, AddComment>) return add_comment(ws, std::move(c));
            else if constexpr (std::is_same_v<T, SaveComment>) return save_comment(ws, std::move(c));
            else if constexpr (std::is_same_v<T, ResolveComment>) return resolve_comment(ws, c);
            else return delete_comment(ws, c);
        },
        change);
}

bool kept_by_own_copy(const CanvasChange& change) {
    return std::holds_alternative<MoveBlock>(change) || std::holds_alternative<ResizeBlock>(change);
}

std::optional<party::Frame> proposal_of(const CanvasChange& change) {
    return std::visit(
        [](const auto& c) -> std::optional<party::Frame> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, AddBlock>) {
                // Without a request there is nothing a host could build from: the make function
                // stays in this window and cannot be sent. Either reason gives no frame, and
                // submit answers Refused.
                if (!c.guests_propose || !c.request) return std::nullopt;
                return party::Frame{*c.request};
            } else if constexpr (std::is_same_v<T, MoveBlock>) {
                return party::Frame{frames::ProposeMove{c.id, c.origin}};
            } else if constexpr (std::is_same_v<T, ResizeBlock>) {
                return party::Frame{frames::ProposeResize{c.id, c.width, c.height}};
            } else if constexpr (std::is_same_v<T, RemoveBlock>) {
                return party::Frame{frames::ProposeRemove{c.id}};
            } else if constexpr (std::is_same_v<T, AddComment>) {
                // Sends the rows, the quoted text and the body but no comment id, as the host
                // numbers the comment when it applies it.
                return party::Frame{frames::ProposeAddComment{c.block_id, c.comment.start_line, c.comment.end_line,
                                                              c.comment.original_text, c.comment.body}};
            } else if constexpr (std::is_same_v<T, SaveComment>) {
                return party::Frame{frames::ProposeSaveComment{c.block_id, c.comment_id, c.body}};
            } else if constexpr (std::is_same_v<T, ResolveComment>) {
                return party::Frame{frames::ProposeResolveComment{c.block_id, c.comment_id, c.resolved}};
            } else {
                return party::Frame{frames::ProposeDeleteComment{c.block_id, c.comment_id}};
            }
        },
        change);
}

bool host_takes(Workspace& ws, const CanvasChange& change) {
    // Removing a block or deleting a comment yields an announcement even when nothing was found,
    // so the host asks here first. Moves, resizes, saves and resolves need no test: on a missing
    // target they return before making an announcement.
    if (const auto* remove = std::get_if<RemoveBlock>(&change))
        return std::as_const(ws).find_block(remove->id) != nullptr;
    if (const auto* remove = std::get_if<DeleteComment>(&change))
        return find_comment(ws.find_block(remove->block_id), remove->comment_id) != nullptr;
    if (const auto* add = std::get_if<AddComment>(&change)) {
        const blocks::Block* block = std::as_const(ws).find_block(add->block_id);
        if (!block) return false;
        // Reversed ranges, rows beyond the text and blocks that take no comments are refused.
        const auto rows = commentable_rows(*block);
        const blocks::Comment& comment = add->comment;
        // Rows count from 0, so with 10 rows the last valid end is 9. The minimum of 1 lets an
        // empty text take a comment on row 0. The start needs no bound of its own, since it is at
        // most the end.
        return rows && comment.start_line <= comment.end_line && comment.end_line < std::max<std::size_t>(*rows, 1);
    }
    return true;
}

std::string not_changed_text(std::string_view change, const std::optional<state::PartyState>& party) {
    return fmt::format("Block not {}: {}", change, state::no_host_reason(party));
}

}  // namespace canvas_changes

canvas_changes::Submitted Workspace::submit(canvas_changes::CanvasChange change) {
    using canvas_changes::Submitted;
    using Outcome = Submitted::Outcome;
    // The canvas file's blocks replace the empty canvas when they are in: a change made before
    // would be lost with it.
    if (refuse_while_canvas_loads()) return {Outcome::Failed, false, 0, std::string(kCanvasStillOpening)};
    // Applies a copy and leaves the change whole, because the proposal is read from it afterwards.
    // The announcement is dropped: a guest's own move is not a decision to pass on.
    const auto keep_own_copy = [&] {
        if (canvas_changes::kept_by_own_copy(change)) canvas_changes::apply(*this, change);
    };
    return route_by_role<Submitted>(
        party_session().party(),
        {
            .solo = [&] { return canvas_changes::submitted(canvas_changes::apply(*this, std::move(change))); },
            .host =
                [&] {
                    // Replaces the builder when there is a request, so the block is made by the
                    // host state. An add without a request keeps its own make function.
                    if (auto* add = std::get_if<canvas_changes::AddBlock>(&change); add && add->request)
                        add->make = canvas_changes::host_build(*this, *add->request);
                    canvas_changes::Applied applied = canvas_changes::apply(*this, std::move(change));
                    // Sent after the canvas has changed, and skipped when the block could not be
                    // made or a target was missing. Moving the frame out does no harm to the call
                    // below, which reads just the other fields.
                    if (applied.announcement)
                        announce_to_peers(party_session().party(), std::move(*applied.announcement));
                    return canvas_changes::submitted(std::move(applied));
                },
            .guest =
                [&] {
                    keep_own_copy();
                    std::optional<party::Frame> proposal = canvas_changes::proposal_of(change);
                    // Nothing has been changed locally at this point: the one change without a
                    // proposal is an added block, and the guest's own copy takes moves and resizes
                    // alone.
                    if (!proposal) return Submitted{Outcome::Refused};
                    propose_to_host(*party_session().party(), std::move(*proposal));
                    return Submitted{Outcome::Proposed};
                },
            // A window that set out to host keeps changing its own canvas until the relay names it;
            // a joining one changes nothing: the host's snapshot would undo it unseen.
            // A guest reconnecting is told so, whatever asked for the change.
            .no_host =
                [&] {
                    const state::PartyState& party = *party_session().party();
                    // Applied as if alone, with the announcement dropped as there are no guests to
                    // tell. An added block comes from its own make function here, not from a host
                    // state.
                    if (party.mode == state::PartyMode::Host)
                        return canvas_changes::submitted(canvas_changes::apply(*this, std::move(change)));
                    if (party.reconnecting) flash(std::string(canvas_changes::kReconnectingNotice));
                    return Submitted{Outcome::Refused};
                },
        });
}

}  // namespace zanfold::app

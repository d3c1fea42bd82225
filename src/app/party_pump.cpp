// The party event pump: what the relay delivers becomes changes of this window's workspace. The
// host's canvas is authoritative: guests propose, the host applies and announces, guests apply the
// host's announcements; presence goes from every peer to every peer. Transport failures reconnect
// with back-off.
#include "app/party_pump.h"

#include "agent/transcript_updates.h"
#include "app/block_geometry.h"
#include "app/canvas_changes.h"
#include "app/party_lifecycle.h"
#include "app/party_ops.h"
#include "app/text_fields.h"
#include "app/workspace.h"
#include "base/logging.h"
#include "base/text.h"
#include "control/block_record.h"
#include "model/global_state.h"
#include "model/session_log.h"
#include "party/client.h"
#include "rt/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <type_traits>
#include <utility>

namespace zanfold::app {

namespace party_pump {

namespace {

using Frame = party::Frame;

// What each frame kind is taken by, one row per kind in the order of the frame variant: from whom
// (its gate) and which rate of its sender it counts toward (what any peer may send and every
// proposal; announcements come from the host alone).
struct KindRule {
    // Tested first, before the frame's contents are looked at, so a frame from the wrong sender
    // costs neither checks nor rate.
    Gate gate;
    RateKind rate;
};
// The tables are read by the variant's index, so a row's position is what ties it to a frame kind;
// the trailing comments are for the reader alone. A kind inserted in the middle of the variant
// needs its row inserted at the same place, or the kinds after it take their neighbour's gate and
// rate.
constexpr std::array<KindRule, std::variant_size_v<decltype(Frame::value)>> kRules = {{
    {Gate::AnyPeer, RateKind::Presence},        // cursor
    {Gate::AnyPeer, RateKind::Presence},        // viewport
    {Gate::AnyPeer, RateKind::Presence},        // selection
    {Gate::AnyPeer, RateKind::Presence},        // identity
    {Gate::HostOnly, RateKind::Proposal},       // request_snapshot
    {Gate::FromHost, RateKind::None},           // snapshot
    {Gate::HostOnly, RateKind::Proposal},       // propose_add (acts only with a host state)
    {Gate::HostOnly, RateKind::Proposal},       // propose_move
    {Gate::HostOnly, RateKind::Proposal},       // propose_resize
    {Gate::HostOnly, RateKind::Proposal},       // propose_remove
    {Gate::FromHost, RateKind::None},           // block_added
    {Gate::FromHost, RateKind::None},           // block_moved
    {Gate::FromHost, RateKind::None},           // block_resized
    {Gate::FromHost, RateKind::None},           // block_removed
    {Gate::HostOnly, RateKind::Comment},        // propose_add_comment
    {Gate::HostOnly, RateKind::Comment},        // propose_save_comment
    {Gate::HostOnly, RateKind::Comment},        // propose_resolve_comment
    {Gate::HostOnly, RateKind::Comment},        // propose_delete_comment
    {Gate::FromHost, RateKind::None},           // comment_added
    {Gate::FromHost, RateKind::None},           // comment_resolved
    {Gate::FromHost, RateKind::None},           // comment_deleted
    {Gate::AnyPeer, RateKind::Proposal},        // file_query
    {Gate::FromHost, RateKind::None},           // file_matches
    {Gate::FromHost, RateKind::None},           // agent_session_shared
    {Gate::FromHost, RateKind::None},           // agent_input_draft
    {Gate::HostOnly, RateKind::Proposal},       // propose_agent_prompt
    {Gate::HostOnly, RateKind::Proposal},       // propose_agent_abort
    {Gate::HostOnly, RateKind::Proposal},       // propose_agent_readonly
    {Gate::HostOnly, RateKind::Proposal},       // propose_agent_provider
    {Gate::HostOnly, RateKind::Proposal},       // request_models
    {Gate::FromHostElsewhere, RateKind::None},  // provider_catalog
    {Gate::FromHostElsewhere, RateKind::None},  // agent_update
    {Gate::FromHostElsewhere, RateKind::None},  // notice
}};
// The array takes its size from the variant, so a new frame kind without a row would still
// compile, with a zero-filled last row. This fixed count stops the build until somebody has added
// the row and raised the number.
static_assert(kRules.size() == 33, "one rule per frame kind");

bool usable_size(float value) { return std::isfinite(value) && std::fabs(value) <= kMaxWorldExtent; }
// The bound itself is refused: the largest id that passes is kMaxWireId - 1.
bool usable_id(std::uint64_t id) { return id < kMaxWireId; }

// Looks at the block on its own: its id, its rectangle and the ids of its comments. Whether those
// ids differ from one another is left to ids_are_unique, which the snapshot and block_added checks
// call after this one.
bool usable_block(const blocks::Block& block) {
    if (!usable_id(block.id) || !usable_rect(block.rect)) return false;
    return std::all_of(block.comments.begin(), block.comments.end(),
                       [](const blocks::Comment& comment) { return usable_id(comment.id); });
}

}  // namespace

// Turns a transport error into the words shown in the reconnecting message. "connect failed: timed
// out" becomes "timed out"; a disconnect text followed by ": " and a reason becomes the relay
// sentence with that reason, the + 2 stepping over the colon and space. Other errors come back
// unchanged.
std::string failure_words(std::string_view error) {
    constexpr std::string_view kConnectFailed = "connect failed: ";
    if (error.starts_with(kConnectFailed)) return std::string(error.substr(kConnectFailed.size()));
    if (error == party::kDisconnectedText) return "the relay closed the connection";
    if (error.starts_with(party::kDisconnectedText) && error.substr(party::kDisconnectedText.size()).starts_with(": "))
        return fmt::format("the relay closed the connection: {}", error.substr(party::kDisconnectedText.size() + 2));
    return std::string(error);
}

std::uint32_t reconnect_delay_ms(std::uint32_t attempts) {
    // Doubles from half a second: attempts 0, 1, 2, 3 and 4 give 500, 1000, 2000, 4000 and 8000
    // ms. From 5 on the shift gives 16000, which the next line cuts to 15000. Holding the shift at
    // 5 also keeps it below the width of the type, however long the relay stays away.
    const std::uint32_t delay = 500u << std::min<std::uint32_t>(attempts, 5u);
    return std::min<std::uint32_t>(delay, 15000u);
}

Gate gate_of(const party::Frame& frame) { return kRules[frame.value.index()].gate; }

// An empty `host` stands for a party without a host, as handle_party_frame passes it. It is tested
// apart from the comparison, because an empty sender would otherwise equal it and pass as the
// host.
bool passes_gate(Gate gate, bool is_host, std::string_view from, std::string_view host) {
    switch (gate) {
        case Gate::AnyPeer: return true;
        case Gate::HostOnly: return is_host;
        case Gate::FromHost: return !host.empty() && from == host;
        // Unlike FromHost, this also refuses the frame at the window that is itself the host,
        // whose own agent blocks and catalog are the source of such frames.
        case Gate::FromHostElsewhere: return !is_host && !host.empty() && from == host;
    }
    return false;
}

bool usable_coordinate(float value) { return std::isfinite(value) && std::fabs(value) <= kMaxWorldExtent; }

bool usable_point(const blocks::WorldPoint& point) { return usable_coordinate(point.x) && usable_coordinate(point.y); }

bool usable_rect(const blocks::WorldRect& rect) {
    return usable_point(rect.origin) && usable_size(rect.width) && usable_size(rect.height);
}

// Blocks and comments share one id space, so both go into the same set. A block 3 carrying a
// comment 3 fails, as do two blocks that each hold a comment 7. The first repeated id ends the
// search.
bool ids_are_unique(const std::vector<blocks::Block>& blocks) {
    std::set<std::uint64_t> seen;
    for (const auto& block : blocks) {
        if (!seen.insert(block.id).second) return false;
        for (const auto& comment : block.comments)
            if (!seen.insert(comment.id).second) return false;
    }
    return true;
}

// Tells whether `id` is used by something other than the block `block_id` and its comments. With
// both 5, block 5 itself does not count, but a comment 5 inside block 2 does. The named block is
// left out because its caller is about to replace or extend it.
bool id_held_outside(const std::vector<blocks::Block>& blocks, std::uint64_t id, std::uint64_t block_id) {
    for (const auto& block : blocks) {
        if (block.id == id && block.id != block_id) return true;
        if (block.id == block_id) continue;
        for (const auto& comment : block.comments)
            if (comment.id == id) return true;
    }
    return false;
}

// The frame's numbers are checked here once, before a handler sees them, so the handlers use
// coordinates and ids as they come. The order of the branches matters: named types come first,
// then the member tests from the narrowest to the widest, so that a frame with both a comment id
// and a block id has both checked. Kinds with none of these members pass.
bool frame_is_usable(const party::Frame& frame) {
    namespace f = party::frames;
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, f::Cursor>) {
                return usable_coordinate(v.x) && usable_coordinate(v.y);
            } else if constexpr (std::is_same_v<T, f::Viewport>) {
                return usable_point(v.pan) && usable_zoom(v.zoom);
            } else if constexpr (std::is_same_v<T, f::Snapshot>) {
                // The counter is bounded like an id because the snapshot handler makes it this
                // canvas's own next id. The uniqueness test comes last, after the cheaper test of
                // the single blocks.
                return usable_id(v.next_block_id) && std::all_of(v.blocks.begin(), v.blocks.end(), usable_block) &&
                       ids_are_unique(v.blocks);
            } else if constexpr (std::is_same_v<T, party::AddSpec>) {
                return std::visit([](const auto& spec) { return usable_rect(spec.rect); }, v.value);
            } else if constexpr (std::is_same_v<T, f::ProposeMove> || std::is_same_v<T, f::BlockMoved>) {
                return usable_id(v.id) && usable_point(v.origin);
            } else if constexpr (std::is_same_v<T, f::ProposeResize> || std::is_same_v<T, f::BlockResized>) {
                // A NaN side of a proposal is taken as the minimum; an infinite one is refused.
                const auto side = [](float s) { return std::isnan(s) || usable_size(s); };
                return usable_id(v.id) && side(v.width) && side(v.height);
            } else if constexpr (std::is_same_v<T, f::BlockAdded>) {
                // This compares the ids within the new block alone; a clash with what the canvas
                // already holds is found by the handler, which can see the canvas.
                return usable_block(v.block) && ids_are_unique({v.block});
            } else if constexpr (std::is_same_v<T, f::CommentAdded>) {
                return usable_id(v.block_id) && usable_id(v.comment.id);
            } else if constexpr (requires { v.comment_id; }) {
                return usable_id(v.block_id) && usable_id(v.comment_id);
            } else if constexpr (requires { v.block_id; }) {
                return usable_id(v.block_id);
            } else if constexpr (requires { v.id; }) {
                return usable_id(v.id);
            } else {
                return true;
            }
        },
        frame.value);
}

bool is_dropped_from_names(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0 and C1 controls, DEL
    // The ranges include both their ends.
    for (const auto& [first, last] : kDroppedNameRanges)
        if (c >= first && c <= last) return true;
    return false;
}

std::string received_name(std::string_view name) { return received_text(name, kMaxNameChars); }

std::string received_text(std::string_view given, std::size_t max_chars) {
    std::string kept;
    std::size_t chars = 0, cut = 0;
    for (std::size_t at = 0; at < given.size();) {
        const text::DecodedChar decoded = text::decode_at(given, at);
        // A reported length of zero still moves on by one byte; without this the loop would stay
        // at the same place for good.
        const std::size_t length = std::max<std::size_t>(decoded.length, 1);
        if (!is_dropped_from_names(decoded.code_point)) {
            // Remembers how many bytes the first max_chars - 1 characters take. Whether the text
            // is too long shows only when a further character turns up, and by then the last one
            // has already been appended; cutting at this byte makes room for the ellipsis without
            // splitting a character.
            if (chars + 1 == max_chars) cut = kept.size();
            if (chars == max_chars) return kept.substr(0, cut) + "\u2026";
            text::append_utf8(kept, decoded.code_point);  // a byte that is not UTF-8 shows as U+FFFD
            ++chars;
        }
        at += length;
    }
    return kept;
}

// Works in place on the host's catalog before it is kept. A `models` value that is not an object
// is left as it is, and so is an entry in it that is not an array.
void bound_catalog(party::frames::ProviderCatalog& catalog) {
    if (catalog.providers.size() > kMaxCatalogEntries) catalog.providers.resize(kMaxCatalogEntries);
    if (!catalog.models.is_object()) return;
    json::Object& lists = catalog.models.as_object();
    if (lists.size() > kMaxCatalogEntries) lists.resize(kMaxCatalogEntries);
    // One allowance is shared by the model lists together, not given to each. If it were 100,
    // lists of 70 and 50 names would end as 70 and 30, and later lists would be emptied. The cut
    // comes before the subtraction, so `left` cannot drop below zero.
    std::size_t left = kMaxCatalogEntries;
    for (auto& list : lists) {
        if (!list.second.is_array()) continue;
        json::Array& names = list.second.as_array();
        if (names.size() > left) names.resize(left);
        left -= names.size();
    }
}

// The pointer leads into `frame` and holds only while that frame lives and its body has not been
// moved out. Null means that the kind carries no comment body, so the length check lets it
// through.
const std::string* comment_body_of(const party::Frame& frame) {
    namespace f = party::frames;
    if (const auto* add = std::get_if<f::ProposeAddComment>(&frame.value)) return &add->body;
    if (const auto* save = std::get_if<f::ProposeSaveComment>(&frame.value)) return &save->body;
    if (const auto* added = std::get_if<f::CommentAdded>(&frame.value)) return &added->comment.body;
    return nullptr;
}

bool comment_body_too_long(const party::Frame& frame) {
    const std::string* body = comment_body_of(frame);
    // Measured in bytes, not characters; a body of exactly the bound passes.
    return body && body->size() > kMaxCommentBodyBytes;
}

// Counts the free text that a guest puts into a proposed block: a file's path, a diff's title and
// text together, or an agent's first prompt if there is one. A diff with a 10-byte title and 500
// bytes of text counts 510. The rectangle has been checked already and is not counted.
std::size_t proposed_content_bytes(const party::AddSpec& spec) {
    using S = party::AddSpec;
    return std::visit(
        [](const auto& s) -> std::size_t {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, S::File>) return s.path.size();
            else if constexpr (std::is_same_v<T, S::Diff>) return s.title.size() + s.diff.size();
            else return s.initial_prompt ? s.initial_prompt->size() : 0;
        },
        spec.value);
}

RateKind rate_kind_of(const party::Frame& frame) { return kRules[frame.value.index()].rate; }

std::string rate_notice(RateKind kind) {
    switch (kind) {
        case RateKind::Presence:
            return fmt::format("The host drops your pointer and view updates past {} a second", kMaxPresencePerSecond);
        case RateKind::Comment:
            return fmt::format("The host drops your comment changes past {} a second", kMaxCommentProposalsPerSecond);
        // Stands for the plain proposals. A kind of None does not come here, since
        // handle_party_frame skips the rate for it.
        default: return fmt::format("The host drops your proposals past {} a second", kMaxProposalsPerSecond);
    }
}

// Counts frames per sender in windows of one second, the first frame opening the window. With a
// rate of 3, frames 1 to 3 are Taken, the 4th is FirstDropped and later ones are Dropped.
// FirstDropped comes once in a window, which lets the caller log and notify without repeating
// itself for the whole flood.
ProposalRate::Verdict ProposalRate::admit(const std::string& peer, std::chrono::steady_clock::time_point now) {
    constexpr std::chrono::seconds kWindow{1};
    // Windows of peers that have gone quiet are forgotten once there are many.
    if (windows_.size() > 256)
        std::erase_if(windows_, [&](const auto& entry) { return now - entry.second.start >= kWindow; });
    auto [window, fresh] = windows_.try_emplace(peer, Window{now, 0});
    // The window restarts from the first frame that comes a second or more after its start.
    // Dropped frames raise the count but do not move the start, so a peer that keeps sending too
    // fast is still heard again in the next window.
    if (!fresh && now - window->second.start >= kWindow) window->second = Window{now, 0};
    const std::size_t count = ++window->second.count;
    if (count <= per_second_) return Verdict::Taken;
    return count == per_second_ + 1 ? Verdict::FirstDropped : Verdict::Dropped;
}

}  // namespace party_pump

namespace {

constexpr const char* kLogTarget = "zanfold::app::party_pump";

using party::Frame;
namespace frames = party::frames;
namespace changes = canvas_changes;

const char* spec_kind(const party::AddSpec& spec) {
    // Relies on the order of the alternatives in AddSpec: file, then diff, then agent.
    switch (spec.value.index()) {
        case 0: return "file";
        case 1: return "diff";
        default: return "agent";
    }
}

bool is_agent(const blocks::Block& block) { return std::holds_alternative<blocks::AgentBlock>(block.kind.value); }

blocks::Comment* find_comment(blocks::Block& block, std::uint64_t id) {
    for (auto& comment : block.comments)
        if (comment.id == id) return &comment;
    return nullptr;
}

// Whether the host's new `comment` on `block_id` answers one of this guest's own Add Comment
// proposals (the same lines and text); that proposal is then taken off the list.
bool take_own_comment_proposal(state::PartyState& party, std::uint64_t block_id, const blocks::Comment& comment) {
    auto& proposals = party.own_comment_proposals;
    // Erases the first match alone, so two equal proposals are answered by two announcements, one
    // each. The body is not compared. The host's comment id cannot help here, as the guest did not
    // know it when it proposed.
    const auto found = std::find_if(proposals.begin(), proposals.end(), [&](const frames::ProposeAddComment& p) {
        return p.block_id == block_id && p.start_line == comment.start_line && p.end_line == comment.end_line &&
               p.original_text == comment.original_text;
    });
    if (found == proposals.end()) return false;
    proposals.erase(found);
    return true;
}

// ---- Frame handlers ----
// One per frame kind, each reached only once the frame passed its gate and its checks. A guest's
// proposal becomes the canvas change it asks for, which the host submits when it takes it.

// One frame from peer `from` at this window.
struct Received {
    // Holds references, good for the one handle_party_frame call that builds it; a handler must
    // not keep them for a later callback.
    Workspace& ws;
    state::PartyState& party;
    const std::string& from;
};

// A guest's proposed change, submitted by the host when it takes it.
void take_proposal(Received& r, changes::CanvasChange change) {
    // A change that the host does not take is dropped without an answer from here; the guest's
    // copy stays as it was, since guests change theirs on the host's announcement.
    if (changes::host_takes(r.ws, change)) r.ws.submit(std::move(change));
}

// -- Presence --

void on_frame(Received& r, frames::Cursor& v) { r.party.cursors[r.from] = {v.x, v.y}; }

void on_frame(Received& r, frames::Viewport& v) {
    // The view is stored as received and clamped when this window takes it, here or in
    // toggle_follow, so both ways end in the same view.
    r.party.viewports[r.from] = blocks::Viewport{v.pan, v.zoom};
    if (r.party.follow != r.from) return;
    r.ws.canvas().set_viewport(party_ops::followed_view({v.pan, v.zoom}));
}

void on_frame(Received& r, frames::Selection& v) {
    // A frame without a selection means that the peer cleared it; the entry goes, rather than
    // staying as an empty one.
    if (v.sel) r.party.selections[r.from] = *v.sel;
    else r.party.selections.erase(r.from);
}

void on_frame(Received& r, frames::Identity& v) {
    const auto peer = r.party.peers.find(r.from);
    // An identity from a peer that the relay has not listed is ignored, so this frame cannot add a
    // peer. Entries come from a welcome or a peer_joined.
    if (peer == r.party.peers.end()) return;
    if (std::string name = party_pump::received_name(v.name); !text::is_blank(name))
        peer->second.name = std::move(name);
    // Taken even when the name was blank after cleaning, in which case the earlier name stays.
    peer->second.color = v.color;
    r.ws.notify();
}

// -- The canvas --

void on_frame(Received& r, frames::RequestSnapshot&) {
    // The canvas goes to the asking peer alone. Its next id travels with the blocks, so that the
    // guest's counter starts where the host's stands.
    if (!r.party.host_state || !r.party.conn) return;
    r.party.conn->unicast(r.from, Frame{frames::Snapshot{r.ws.canvas().blocks(), r.party.host_state->files,
                                                         r.party.host_state->project_label, r.ws.canvas().next_id()}});
}

void on_frame(Received& r, frames::Snapshot& v) {
    Workspace& ws = r.ws;
    // What this window holds for its old blocks goes before the list is replaced, because the ids
    // in the snapshot may name quite different blocks.
    ws.forget_blocks(std::nullopt);
    ws.canvas().mutable_blocks() = std::move(v.blocks);
    // Takes the larger of the announced counter and the highest_id of the new blocks: 5 against 9
    // gives 9. A counter that lags behind the blocks would hand out an id already on the canvas.
    ws.canvas().set_next_id(std::max(v.next_block_id, Workspace::highest_id(ws.canvas().blocks())));
    ws.overlays().set_palette_files(std::move(v.palette_files));
    ws.file_filter.forget();
    // Done after the replacement, since only then can it be seen whether the selected id still
    // names a block.
    if (ws.canvas().selected_block() && !ws.find_block(*ws.canvas().selected_block())) ws.canvas().deselect_block();
    for (const auto& block : ws.canvas().blocks())
        if (is_agent(block)) ws.ensure_agent_input(block.id);
}

void on_frame(Received& r, party::AddSpec& v) {
    log::info(kLogTarget, "host received ProposeAdd", {{"from", r.from}, {"kind", spec_kind(v)}});
    if (!r.party.host_state) return;
    // Tested before the submit, so an oversized block does not reach the canvas and is not
    // announced to the other guests. The host is told who sent it, by name if the peer is listed
    // and otherwise by id.
    if (party_pump::proposed_content_bytes(v) > party_pump::kMaxProposedContentBytes) {
        log::warn(kLogTarget, "party: proposed block over 2 MiB refused", {{"from", r.from}, {"kind", spec_kind(v)}});
        const auto peer = r.party.peers.find(r.from);
        r.ws.flash(fmt::format("Refused a block from {}: over 2 MiB",
                               peer != r.party.peers.end() ? peer->second.name : r.from));
        return;
    }
    const auto* agent_spec = std::get_if<party::AddSpec::Agent>(&v.value);
    // Copied now because the next line moves the whole spec into the change, after which the
    // prompt can no longer be read from it.
    const std::optional<std::string> prompt = agent_spec ? agent_spec->initial_prompt : std::nullopt;
    const changes::Submitted done = r.ws.submit(changes::AddBlock{{}, std::move(v)});
    if (!done.applied()) return;
    // An agent block's first prompt goes back to its proposer as the composer's draft.
    const blocks::Block* block = r.ws.find_block(done.id);
    // The party is read afresh from the session after the submit instead of through `r.party`, so
    // the answer is skipped if the party or its connection has gone in the meantime.
    if (block && is_agent(*block) && prompt && r.ws.party_session().party() && r.ws.party_session().party()->conn)
        r.ws.party_session().party()->conn->unicast(r.from, Frame{frames::AgentInputDraft{done.id, *prompt}});
}

// Proposals go through take_proposal and so through submit on the host; the matching announcements
// below go through apply on the guest. Keeping the two paths apart is what makes the host's canvas
// the one that decides.
void on_frame(Received& r, frames::ProposeMove& v) { take_proposal(r, changes::MoveBlock{v.id, v.origin}); }
void on_frame(Received& r, frames::ProposeResize& v) {
    take_proposal(r, changes::ResizeBlock{v.id, v.width, v.height});
}
void on_frame(Received& r, frames::ProposeRemove& v) { take_proposal(r, changes::RemoveBlock{v.id}); }

void on_frame(Received& r, frames::BlockAdded& v) {
    Workspace& ws = r.ws;
    log::info(kLogTarget, "received BlockAdded from peer",
              {{"block_id", v.block.id}, {"kind", block_record::kind_name(v.block)}});
    const std::uint64_t id = v.block.id;
    // A block replaces the one of its id; ids that another block or comment holds are refused.
    const bool clashes = party_pump::id_held_outside(ws.canvas().blocks(), id, id) ||
                         std::any_of(v.block.comments.begin(), v.block.comments.end(), [&](const auto& c) {
                             // Compared against everything but the block being replaced. If block
                             // 4 arrives with comment 9, a comment 9 already in block 4 is fine,
                             // but one in block 2 makes the whole block refused.
                             return party_pump::id_held_outside(ws.canvas().blocks(), c.id, id);
                         });
    if (clashes) {
        log::warn(kLogTarget, "party: added block whose ids are taken refused", {{"block_id", id}});
        return;
    }
    if (auto* existing = ws.find_block(id)) *existing = std::move(v.block);
    else ws.canvas().mutable_blocks().push_back(std::move(v.block));
    // Raised after the insertion, so that the new block counts and an id given out here later does
    // not repeat one of the host's.
    ws.canvas().raise_next_id(Workspace::highest_id(ws.canvas().blocks()));
    // Looked up again by the id saved above: `v.block` has been moved from, and adding to the list
    // may have moved its blocks in memory.
    if (const auto* block = ws.find_block(id); block && is_agent(*block)) ws.ensure_agent_input(id);
}

// The host's announcements change this copy as the host's own change did.
void on_frame(Received& r, frames::BlockMoved& v) { changes::apply(r.ws, changes::MoveBlock{v.id, v.origin}); }
void on_frame(Received& r, frames::BlockResized& v) {
    // No host_takes question is asked here: the gate has let through the host's word alone, and
    // the host has already decided.
    changes::apply(r.ws, changes::ResizeBlock{v.id, v.width, v.height});
}
void on_frame(Received& r, frames::BlockRemoved& v) { changes::apply(r.ws, changes::RemoveBlock{v.id}); }

// -- Comments --

void on_frame(Received& r, frames::ProposeAddComment& v) {
    // The proposal carries no comment id, so the comment goes in with id 0 and unresolved; the
    // guest learns the real id from the comment_added that follows.
    take_proposal(
        r, changes::AddComment{v.block_id, blocks::Comment{0, v.start_line, v.end_line, std::move(v.original_text),
                                                           std::move(v.body), false}});
}
void on_frame(Received& r, frames::ProposeSaveComment& v) {
    take_proposal(r, changes::SaveComment{v.block_id, v.comment_id, std::move(v.body)});
}
void on_frame(Received& r, frames::ProposeResolveComment& v) {
    take_proposal(r, changes::ResolveComment{v.block_id, v.comment_id, v.resolved});
}
void on_frame(Received& r, frames::ProposeDeleteComment& v) {
    take_proposal(r, changes::DeleteComment{v.block_id, v.comment_id});
}

void on_frame(Received& r, frames::CommentAdded& v) {
    Workspace& ws = r.ws;
    blocks::Block* block = ws.find_block(v.block_id);
    if (!block) return;
    const std::uint64_t id = v.comment.id;
    // id_held_outside passes over the block itself, so its own id has to be compared separately.
    // For block 4, a new comment 4 is refused by the second test, while an existing comment 9 of
    // block 4 passes both and is updated.
    if (party_pump::id_held_outside(ws.canvas().blocks(), id, v.block_id) || id == v.block_id) {
        log::warn(kLogTarget, "party: added comment whose id is taken refused", {{"comment_id", id}});
        return;
    }
    blocks::Comment* existing = find_comment(*block, id);
    const bool existed = existing != nullptr;
    // A copy, because the received comment is moved into the block below and its lines and text
    // are still needed to find the proposal that it answers.
    const blocks::Comment comment = v.comment;
    if (existing) {
        *existing = std::move(v.comment);
    } else {
        block->comments.push_back(std::move(v.comment));
        // A comment that is new here opens the block's comments to view; an update to a known one
        // leaves them hidden if they were.
        block->hide_comments = false;
    }
    ws.canvas().raise_next_id(id);
    // Only the comment this window proposed with Add Comment opens an editor here; every other
    // comment shows as a card with its text.
    if (!existed && take_own_comment_proposal(r.party, v.block_id, comment) &&
        !ws.comment_editors().comment_inputs().contains(id)) {
        // Reached with the proposal already off the list, since that test runs before the one for
        // an open editor. A repeat of the same announcement therefore does not open a second
        // editor.
        const auto& editor = ws.comment_editors().open_editor(id, ws.new_field(fields::FieldKind::NewComment));
        ws.focus_field(*editor);
    }
}

void on_frame(Received& r, frames::CommentResolved& v) {
    changes::apply(r.ws, changes::ResolveComment{v.block_id, v.comment_id, v.resolved});
}
void on_frame(Received& r, frames::CommentDeleted& v) {
    changes::apply(r.ws, changes::DeleteComment{v.block_id, v.comment_id});
}

// -- File search --

void on_frame(Received& r, frames::FileQuery& v) {
    // A peer without a host state still answers, with an empty list, and the query's own number
    // goes back with it. Guests take file_matches from the host alone, so such an answer changes
    // nothing for them.
    std::vector<std::string> matches;
    if (r.party.host_state) matches = r.party.host_state->search(v.query, v.limit);
    if (r.party.conn) r.party.conn->unicast(r.from, Frame{frames::FileMatches{v.seq, std::move(matches)}});
}

void on_frame(Received& r, frames::FileMatches& v) {
    r.ws.overlays().set_palette_files(std::move(v.matches));
    // Follows the change of the palette files, as it does after a snapshot.
    r.ws.file_filter.forget();
}

// -- Agent blocks --

void on_frame(Received& r, frames::AgentSessionShared& v) {
    log::info(kLogTarget, "received agent session from peer");
    // Once the bound has been met, later sessions are ignored even if a short one would still fit,
    // so the log does not end up with gaps and the notice is not repeated.
    if (r.party.shared_sessions_stopped) return;
    const std::filesystem::path& root = r.ws.project().root();
    // Built once, so that the bytes measured against the two bounds are the bytes written. One
    // bound is on what this join may add, the other on the project's log as a whole, and the
    // session must fit within both before anything is written.
    const std::string line = session::record_line(v.session);
    if (r.party.shared_session_bytes + line.size() > party_pump::kMaxSharedSessionBytesPerJoin ||
        session::log_bytes(root) + line.size() > session::kMaxLogBytes) {
        log::warn(kLogTarget, "party: shared agent sessions past the bound no longer saved",
                  {{"bytes", r.party.shared_session_bytes}});
        r.party.shared_sessions_stopped = true;
        r.ws.flash(std::string(party_pump::kSharedSessionsStoppedNotice));
        return;
    }
    r.party.shared_session_bytes += line.size();
    session::append_line(root, line);
    r.ws.flash(fmt::format("\u2726 {} ran: {}", party_pump::received_name(v.session.actor), v.session.prompt));
}

void on_frame(Received& r, frames::AgentInputDraft& v) {
    Workspace& ws = r.ws;
    if (!ws.find_block(v.block_id)) return;
    // Comes before the lookup, so that a block whose agent input has not been made yet can still
    // receive the draft.
    ws.ensure_agent_input(v.block_id);
    if (auto input = ws.agents().agent_inputs().find(v.block_id);
        input != ws.agents().agent_inputs().end() && input->second)
        fields::set_text_when_empty(*input->second, v.text);
    ws.canvas().select_block(v.block_id);
    ws.notify();
}

void on_frame(Received& r, frames::ProposeAgentPrompt& v) {
    // A refused prompt is answered to its guest alone, as the block's status there.
    std::optional<std::string> refusal = r.ws.host_apply_agent_prompt(v.block_id, std::move(v.text));
    if (!refusal) return;
    log::info(kLogTarget, "refused a guest's prompt", {{"from", r.from}, {"block_id", v.block_id}});
    // Read again from the session, since the host has acted on the prompt in between.
    if (!r.ws.party_session().party() || !r.ws.party_session().party()->conn) return;
    // The refusal travels as an ordinary agent update, so the guest's usual handler for
    // agent_update shows it and no frame kind of its own is needed. The other guests do not see
    // it.
    r.ws.party_session().party()->conn->unicast(
        r.from,
        Frame{frames::AgentUpdate{v.block_id, blocks::AgentUpdate{blocks::AgentUpdate::Status{blocks::AgentStatus{
                                                  blocks::AgentStatus::Failed{SharedText(std::move(*refusal))}}}}}});
}

void on_frame(Received& r, frames::ProposeAgentAbort& v) {
    // A block without a runtime has nothing to abort, so the proposal is passed over, and the
    // result of the abort is not reported to the guest.
    if (AgentRuntime* runtime = r.ws.agents().runtime_of(v.block_id)) (void)runtime->agent.abort();
}

void on_frame(Received& r, frames::ProposeAgentReadonly& v) {
    r.ws.host_apply_agent_readonly(v.block_id, v.readonly);
    r.ws.notify();
}

void on_frame(Received& r, frames::ProposeAgentProvider& v) {
    // Only the host's own providers, and their own or listed models: a guest's value chooses which
    // of the host's keys a child gets.
    if (!r.ws.guest_provider_choice_allowed(v.provider, v.model)) {
        log::info(kLogTarget, "refused a guest's provider choice", {{"provider", v.provider}});
        return;
    }
    r.ws.host_apply_agent_provider(v.block_id, std::move(v.provider), std::move(v.model));
    r.ws.notify();
}

void on_frame(Received& r, frames::RequestModels& v) { r.ws.host_answer_request_models(v.provider_id); }

void on_frame(Received& r, frames::ProviderCatalog& v) {
    // Cut to size first, so that what the workspace takes over is already within the limit.
    party_pump::bound_catalog(v);
    r.ws.take_provider_catalog(v);
}

void on_frame(Received& r, frames::AgentUpdate& v) {
    blocks::Block* block = r.ws.find_block(v.block_id);
    // Null both when the block is unknown and when it is not an agent block. An update for a block
    // that was removed in the meantime is thus ignored.
    auto* agent = block ? std::get_if<blocks::AgentBlock>(&block->kind.value) : nullptr;
    if (agent) agent_updates::apply_agent_update(*agent, v.update);
}

void on_frame(Received& r, frames::Notice& v) {
    r.ws.flash(party_pump::received_text(v.text, party_pump::kMaxNoticeChars));
}

// A comment body over the bound: a host refuses the guest's proposal and tells that guest; a guest
// drops the host's announcement. Either way it is never applied, drawn or saved.
void refuse_long_comment(const state::PartyState& party, const std::string& from, std::size_t body_bytes) {
    if (!party.is_host()) {
        log::warn(kLogTarget, "party: announced comment over 64 KiB dropped", {{"from", from}, {"bytes", body_bytes}});
        return;
    }
    log::warn(kLogTarget, "party: proposed comment over 64 KiB refused", {{"from", from}, {"bytes", body_bytes}});
    // Goes as a notice frame, which the guest's window flashes; the other guests hear nothing of
    // it.
    if (party.conn) party.conn->unicast(from, Frame{frames::Notice{std::string(party_pump::kLongCommentNotice)}});
}

}  // namespace

// ---- The pump ----

void Workspace::pump_party_events() {
    if (!party_session().party() || !party_session().party()->conn) return;
    {
        std::deque<party::PartyItem>& pending = party_session().live_party()->pending;
        // New items join the end of the queue, behind what an earlier turn left over, so messages
        // are handled in the order in which the relay delivered them.
        for (party::PartyItem& item : party_session().party()->conn->drain()) pending.push_back(std::move(item));
        if (pending.empty()) return;
    }
    // The connection may be replaced while handling (a reconnect): keep this batch's alive.
    const std::shared_ptr<party::PartyConn> keep = party_session().party()->conn;
    // A turn handles what came for one slice of time, so that a burst from a peer never holds the
    // UI loop; the rest waits in `pending` for the next turn, which comes as soon as the loop is free.
    const auto slice_end = std::chrono::steady_clock::now() + party_pump::kPumpSlice;
    // What is still waiting is dropped: the batch ends with the party or its connection.
    const auto drop_rest = [&] {
        // The party is tested because stopping as a refused host may have ended it before this
        // runs.
        if (party_session().party()) party_session().live_party()->pending.clear();
    };
    // The party is read again on each round, since handling an item may end it or empty the queue.
    while (party_session().party() && !party_session().party()->pending.empty()) {
        // Checked between items, so a single item is finished even if it outlasts the slice.
        if (std::chrono::steady_clock::now() >= slice_end) break;
        // Taken out of the queue before it is handled: a handler or drop_rest may clear the queue,
        // and the item must outlive that.
        party::PartyItem item = std::move(party_session().live_party()->pending.front());
        party_session().live_party()->pending.pop_front();
        // Asked ahead of the error branch, because a refusal can arrive as a closing reason.
        // Treated as a plain transport error, it would start a reconnect with the same token and
        // be refused again.
        if (party_lifecycle::refused_as_host(item, *party_session().party(), party_session().shows_host_canvas())) {
            stop_hosting_refused();
            drop_rest();
            break;
        }
        if (auto* error = std::get_if<std::string>(&item)) {
            // One unreadable message is lost on its own; the connection and the batch go on.
            if (error->starts_with("bad msg")) {
                log::warn(kLogTarget, "party: unreadable message skipped", {{"error", *error}});
                continue;
            }
            // An address the client refuses is refused again on every attempt: say why, once.
            if (auto refusal = party::client::refuse_address(party_session().party()->relay_url,
                                                             party_session().party()->host_token.has_value())) {
                log::warn(kLogTarget, "party: relay address refused, not reconnecting", {{"reason", *refusal}});
                party_session().live_party()->stopped_reason = *refusal;
                // With `reconnecting` off, a reconnect timer that is still running does nothing
                // when it fires, as reconnect_party returns at once.
                party_session().live_party()->reconnecting = false;
                party_session().live_party()->reconnect_scheduled = false;
                flash(fmt::format("Party not connected: {}", *refusal));
                drop_rest();
                break;
            }
            // While a reconnect is waiting, further errors neither restart its timer nor change
            // the reason shown. The attempt count rises in reconnect_party, so the first error
            // waits for the delay of attempt 0, 500 ms.
            if (!party_session().party()->reconnect_scheduled) {
                party_session().live_party()->reconnecting = true;
                party_session().live_party()->reconnect_scheduled = true;
                party_session().live_party()->reconnect_reason = party_pump::failure_words(*error);
                log::warn(kLogTarget, "party: transport error, reconnecting", {{"error", *error}});
                flash(fmt::format("Party: reconnecting\u2026 ({})", *party_session().party()->reconnect_reason));
                schedule_reconnect(party_pump::reconnect_delay_ms(party_session().party()->reconnect_attempts));
            }
            drop_rest();  // the rest of the batch is dropped
            break;
        }
        // An item that is not an error string is a relay message; the branch above leaves by
        // continue or break in each case, so this get cannot meet a string.
        auto& message = std::get<party::FromRelay>(item);
        std::visit(
            [&](auto& m) {
                using T = std::decay_t<decltype(m)>;
                using R = party::FromRelay;
                if constexpr (std::is_same_v<T, R::Welcome>) {
                    log::info(kLogTarget, "party: Welcome received",
                              {{"own_id", m.you}, {"host", m.host.value_or("")}, {"peers", m.peers.size()}});
                    // The own id and the host are stored before anything below asks is_host or
                    // has_host, which decide between serving a canvas and requesting one.
                    party_session().live_party()->own_peer_id = m.you;
                    note_host(m.host);
                    // The welcome's list replaces the old one entirely. Names are cleaned on the
                    // way in, as for joins and identity frames, so the messages and logs that use
                    // them later need no cleaning of their own.
                    party_session().live_party()->peers.clear();
                    for (auto& peer : m.peers) {
                        peer.name = party_pump::received_name(peer.name);
                        party_session().live_party()->peers[peer.peer_id] = peer;
                    }
                    // Peers that left while this one was away get no "peer_left": keep only the listed.
                    const auto listed = [&](const std::string& id) {
                        return party_session().party()->peers.contains(id);
                    };
                    std::erase_if(party_session().live_party()->cursors,
                                  [&](const auto& entry) { return !listed(entry.first); });
                    std::erase_if(party_session().live_party()->selections,
                                  [&](const auto& entry) { return !listed(entry.first); });
                    std::erase_if(party_session().live_party()->viewports,
                                  [&](const auto& entry) { return !listed(entry.first); });
                    if (party_session().party()->follow && !listed(*party_session().party()->follow))
                        party_session().live_party()->follow.reset();
                    party_session().live_party()->reconnecting = false;
                    party_session().live_party()->reconnect_scheduled = false;
                    // The back-off starts over on a welcome, not when a connection is merely
                    // attempted. A relay that accepts and then drops the connection before
                    // welcoming this window is therefore still tried at growing intervals.
                    party_session().live_party()->reconnect_attempts = 0;
                    party_session().live_party()->reconnect_reason.reset();
                    if (party_session().party()->is_host()) {
                        // A host that comes back after a lost connection keeps the host state it
                        // has; a new one is made only if there is none.
                        if (!party_session().party()->host_state)
                            party_session().live_party()->host_state = new_host_state();
                    } else {
                        party_session().live_party()->host_state.reset();
                        if (!party_session().party()->has_host()) {
                            // Nothing is lost by waiting: when a host arrives, the host-changed
                            // message makes this guest request the canvas.
                            log::warn(kLogTarget, "party: no host yet, snapshot not requested");
                        } else {
                            request_host_canvas();
                        }
                    }
                    // Reaches the peers who were already there. They in turn send their identity
                    // to this window when they handle its peer_joined, so both sides learn each
                    // other's name and colour.
                    broadcast_identity();
                } else if constexpr (std::is_same_v<T, R::PeerJoined>) {
                    m.name = party_pump::received_name(m.name);
                    party_session().live_party()->peers[m.peer_id] = m;
                    // Sent to the newcomer alone: it missed this peer's earlier broadcast, and the
                    // others have it already.
                    party_session().party()->conn->unicast(
                        m.peer_id,
                        Frame{frames::Identity{party_session().party()->display_name,
                                               party_ops::identity_color(party_session().party()->own_peer_id)}});
                    broadcast_provider_catalog();
                    flash(fmt::format("{} joined", m.name));
                } else if constexpr (std::is_same_v<T, R::PeerLeft>) {
                    // The id serves as the name for a peer that is not listed. The name is copied
                    // out before the entry is erased, because the message at the end still needs
                    // it.
                    std::string name = m.peer;
                    if (auto found = party_session().party()->peers.find(m.peer);
                        found != party_session().party()->peers.end()) {
                        name = found->second.name;
                        party_session().live_party()->peers.erase(found);
                    }
                    party_session().live_party()->cursors.erase(m.peer);
                    party_session().live_party()->selections.erase(m.peer);
                    party_session().live_party()->viewports.erase(m.peer);
                    if (party_session().party()->follow == m.peer) party_session().live_party()->follow.reset();
                    // The relay names no host once the host has gone.
                    if (party_session().party()->host_id == m.peer) note_host(std::nullopt);
                    flash(fmt::format("{} left", name));
                } else if constexpr (std::is_same_v<T, R::HostChanged>) {
                    note_host(m.host);
                    if (party_session().party()->is_host()) {
                        // Made anew even if an old one exists, unlike after a welcome, since the
                        // role has just passed to this window.
                        party_session().live_party()->host_state = new_host_state();
                        flash("You are now the host");
                    } else if (party_session().party()->has_host()) {
                        // A former host stops serving, and every guest takes the new host's canvas.
                        party_session().live_party()->host_state.reset();
                        request_host_canvas();
                    }
                } else if constexpr (std::is_same_v<T, R::Forwarded>) {
                    handle_party_frame(m.from, std::move(m.payload));
                } else if constexpr (std::is_same_v<T, R::Notice>) {
                    flash(m.text);
                }
            },
            message.value);
    }
    // Leftovers get a turn straight away instead of waiting for the next tick of the regular
    // timer. The test for a turn already asked for keeps a second one from being set on top of it.
    if (party_session().party() && !party_session().party()->pending.empty() && !party_session().party_pump_soon()) {
        party_session().set_party_pump_soon(rt::ui_after<Workspace>(weak_from_this(), std::chrono::milliseconds(0),
                                                                    [](Workspace& ws) { ws.pump_party_events(); }));
    }
    // One redraw request covers the whole turn, however many items it handled.
    notify();
}

// The caller must hold a party, as it is used here without a test.
void Workspace::note_host(std::optional<std::string> host) {
    state::PartyState& party = *party_session().live_party();
    // Worked out before the host is overwritten. From host "a" to none, host_left turns true; a
    // second message without a host keeps it true through the old flag; a new host "b" clears it.
    // A party that has had no host yet stays at false, so "not here yet" and "left" can be told
    // apart.
    const bool had_host = party.has_host() || party.host_left;
    party.host_id = std::move(host);
    party.host_left = had_host && !party.has_host();
}

void Workspace::handle_party_frame(const std::string& from, party::Frame frame) {
    if (!party_session().party()) return;
    // The checks run in a fixed order: sender, numbers, rate, comment length, then the handler.
    // Frames refused by the first two do not use up the sender's rate, and a handler can count on
    // all of them having passed.
    const party_pump::Gate gate = party_pump::gate_of(frame);
    if (!party_pump::passes_gate(gate, party_session().party()->is_host(), from,
                                 party_session().party()->host_id.value_or("")))
        return;
    if (!party_pump::frame_is_usable(frame)) {
        log::warn(kLogTarget, "party: frame with unusable geometry or ids refused", {{"from", from}});
        return;
    }
    auto& p = *party_session().live_party();
    if (const party_pump::RateKind kind = party_pump::rate_kind_of(frame); kind != party_pump::RateKind::None) {
        // Three separate counts, so that a stream of pointer moves cannot use up what a guest may
        // propose, and comments do not compete with block changes.
        party_pump::ProposalRate& rate = kind == party_pump::RateKind::Presence  ? p.presence_rate
                                         : kind == party_pump::RateKind::Comment ? p.comment_rate
                                                                                 : p.proposal_rate;
        const auto verdict = rate.admit(from, std::chrono::steady_clock::now());
        if (verdict == party_pump::ProposalRate::Verdict::FirstDropped) {
            log::warn(kLogTarget, "party: frames beyond the rate dropped",
                      {{"from", from}, {"kind", static_cast<int>(kind)}});
            // Told by the host alone and once per window; a guest that drops a flood of presence
            // frames just logs it.
            if (p.is_host() && p.conn) p.conn->unicast(from, Frame{frames::Notice{party_pump::rate_notice(kind)}});
        }
        if (verdict != party_pump::ProposalRate::Verdict::Taken) return;
    }
    // Within the rate, so that a flood of long comments costs as many notices as it may send comments.
    if (party_pump::comment_body_too_long(frame)) {
        refuse_long_comment(p, from, party_pump::comment_body_of(frame)->size());
        return;
    }
    Received received{*this, p, from};
    // The handler is picked by overload on the frame's type, so a frame kind without its own
    // on_frame does not compile.
    std::visit([&](auto& v) { on_frame(received, v); }, frame.value);
}

void Workspace::request_host_canvas() {
    if (!party_session().party() || !party_session().party()->conn || !party_session().party()->has_host()) return;
    // Marked when the canvas is requested, not when the snapshot arrives, so refused_as_host
    // already sees the new state for messages that come in between.
    mark_showing_host_canvas();
    log::info(kLogTarget, "party: requesting snapshot from host");
    party_session().party()->conn->unicast(*party_session().party()->host_id, Frame{frames::RequestSnapshot{}});
}

// ---- Reconnecting ----

void Workspace::schedule_reconnect(std::uint32_t delay_ms) {
    // Given a weak pointer, so a waiting reconnect does not keep a closed window alive.
    party_session().set_party_reconnect_timer(rt::ui_after<Workspace>(
        weak_from_this(), std::chrono::milliseconds(delay_ms), [](Workspace& ws) { ws.reconnect_party(); }));
}

void Workspace::reconnect_party() {
    // The state may have changed while the timer ran: the party may have ended, or its address
    // been refused.
    if (!party_session().party() || !party_session().party()->reconnecting) return;
    // Uses the same relay, room, name and host token as before, so a window that asked to host
    // asks for it again.
    party_session().live_party()->conn = party::client::connect(
        rt::Runtime::instance(), party_session().party()->relay_url, party_session().party()->room,
        party_session().party()->display_name, party_session().party()->host_token);
    // Stops at the largest value, because wrapping round to 0 would bring the delay back to 500
    // ms.
    if (party_session().party()->reconnect_attempts < std::numeric_limits<std::uint32_t>::max())
        ++party_session().live_party()->reconnect_attempts;
    // Lets the next transport error schedule another attempt. `reconnecting` stays on until a
    // welcome arrives, so the window goes on showing that it is not connected yet.
    party_session().live_party()->reconnect_scheduled = false;
    notify();
}

void Workspace::start_party_pump() {
    party_session().set_party_pump_timer(rt::UiTimer::start(party_pump::kPumpPeriod, true, [weak = weak_from_this()] {
        // Holds the window for the length of one turn. The callback returns false once the window
        // is gone or its party has ended during the turn, and true while there is still a party to
        // pump.
        const auto ws = weak.lock();
        if (!ws) return false;
        ws->pump_party_events();
        return ws->party_session().party().has_value();
    }));
}

}  // namespace zanfold::app

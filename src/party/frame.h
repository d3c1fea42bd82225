// Peer frames: what one party peer sends another through the relay, tagged by "frame".
//
// A frame travels as the `payload` of a relay "send" / "forwarded" message. The 32 variants and their
// order are part of the wire format (a variant's index is accepted as its tag). Every field is
// required unless it says otherwise; writing puts "frame" first, then the fields in the order below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/block.h"
#include "model/geometry.h"
#include "json/json.h"
#include "model/agent_update.h"
#include "base/result.h"
#include "model/session_log.h"

namespace zanfold::party {

using blocks::Block;
using blocks::Comment;
using blocks::WorldPoint;
using blocks::WorldRect;
using session::AgentSession;

// ---- Records carried by frames ---------------------------------------------------------------------

// A text selection inside one block: lines and byte offsets of its two (unordered) ends.
struct SelectionFrame {
    std::uint64_t block_id = 0;
    std::uint64_t anchor_line = 0;
    std::uint64_t anchor_byte = 0;
    std::uint64_t cursor_line = 0;
    std::uint64_t cursor_byte = 0;
    friend bool operator==(const SelectionFrame&, const SelectionFrame&) = default;
};

// One provider the host offers to guests.
struct ProviderInfo {
    std::string id;
    std::string label;  // the id when the provider has no label
    std::string model;
    friend bool operator==(const ProviderInfo&, const ProviderInfo&) = default;
};

// A block a guest asks the host to create, tagged by "kind"; its rect is already placed.
struct AddSpec {
    struct File {
        std::string path;  // inside the host's project folder
        WorldRect rect;
    };
    struct Diff {
        std::string title;
        std::string diff;  // unified diff text
        WorldRect rect;
    };
    struct Agent {
        WorldRect rect;
        std::optional<std::string> initial_prompt;  // left out of the JSON when none
    };
    std::variant<File, Diff, Agent> value;
};

// One provider's model names, as a "provider_catalog" frame lists them.
struct ModelList {
    std::string provider_id;
    std::vector<std::string> models;
    friend bool operator==(const ModelList&, const ModelList&) = default;
};

// ---- The frame -------------------------------------------------------------------------------------

// The variants' records; `Frame::Cursor` and the like name them.
namespace frames {

// Presence, from any peer.
struct Cursor {
    float x = 0;
    float y = 0;
};  // pointer, world units
struct Viewport {
    WorldPoint pan;
    float zoom = 1;
};  // the sender's view
struct Selection {
    std::optional<SelectionFrame> sel;
};  // none: no selection
struct Identity {
    std::string name;
    std::uint32_t color = 0;
};  // 0xRRGGBB
// Snapshot and blocks: guests propose, the host announces.
struct RequestSnapshot {};
struct Snapshot {
    std::vector<Block> blocks;
    std::vector<std::string> palette_files;
    std::string project_label;
    std::uint64_t next_block_id = 0;
};
struct ProposeMove {
    std::uint64_t id = 0;
    WorldPoint origin;
};
struct ProposeResize {
    std::uint64_t id = 0;
    float width = 0;
    float height = 0;
};
struct ProposeRemove {
    std::uint64_t id = 0;
};
struct BlockAdded {
    Block block;
};
struct BlockMoved {
    std::uint64_t id = 0;
    WorldPoint origin;
};
struct BlockResized {
    std::uint64_t id = 0;
    float width = 0;
    float height = 0;
};
struct BlockRemoved {
    std::uint64_t id = 0;
};
// Comments: guests propose, the host announces.
struct ProposeAddComment {
    std::uint64_t block_id = 0;
    std::uint64_t start_line = 0;
    std::uint64_t end_line = 0;  // included
    std::string original_text;
    std::string body;
};
struct ProposeSaveComment {
    std::uint64_t block_id = 0;
    std::uint64_t comment_id = 0;
    std::string body;
};
struct ProposeResolveComment {
    std::uint64_t block_id = 0;
    std::uint64_t comment_id = 0;
    bool resolved = false;
};
struct ProposeDeleteComment {
    std::uint64_t block_id = 0;
    std::uint64_t comment_id = 0;
};
struct CommentAdded {
    std::uint64_t block_id = 0;
    Comment comment;
};
struct CommentResolved {
    std::uint64_t block_id = 0;
    std::uint64_t comment_id = 0;
    bool resolved = false;
};
struct CommentDeleted {
    std::uint64_t block_id = 0;
    std::uint64_t comment_id = 0;
};
// File search in the host's project.
struct FileQuery {
    std::uint32_t seq = 0;
    std::string query;
    std::uint64_t limit = 0;
};
struct FileMatches {
    std::uint32_t seq = 0;
    std::vector<std::string> matches;
};
// Agent blocks.
struct AgentSessionShared {
    AgentSession session;
};
struct AgentInputDraft {
    std::uint64_t block_id = 0;
    std::string text;
};
struct ProposeAgentPrompt {
    std::uint64_t block_id = 0;
    std::string text;
};
struct ProposeAgentAbort {
    std::uint64_t block_id = 0;
};
struct ProposeAgentReadonly {
    std::uint64_t block_id = 0;
    bool readonly = false;
};
struct ProposeAgentProvider {
    std::uint64_t block_id = 0;
    std::string provider;
    std::string model;
};
struct RequestModels {
    std::string provider_id;
};
struct ProviderCatalog {
    std::vector<ProviderInfo> providers;
    json::Value models = json::Value::object();  // {"<provider id>": ["model", ...], ...}
};
struct AgentUpdate {
    std::uint64_t block_id = 0;
    blocks::AgentUpdate update;
};
// A message of the host to one guest, shown there as a toast (why the host refused its proposal).
struct Notice {
    std::string text;
};

}  // namespace frames

struct Frame {
    using Cursor = frames::Cursor;
    using Viewport = frames::Viewport;
    using Selection = frames::Selection;
    using Identity = frames::Identity;
    using RequestSnapshot = frames::RequestSnapshot;
    using Snapshot = frames::Snapshot;
    using ProposeAdd = AddSpec;  // the AddSpec's keys stand beside "frame"
    using ProposeMove = frames::ProposeMove;
    using ProposeResize = frames::ProposeResize;
    using ProposeRemove = frames::ProposeRemove;
    using BlockAdded = frames::BlockAdded;
    using BlockMoved = frames::BlockMoved;
    using BlockResized = frames::BlockResized;
    using BlockRemoved = frames::BlockRemoved;
    using ProposeAddComment = frames::ProposeAddComment;
    using ProposeSaveComment = frames::ProposeSaveComment;
    using ProposeResolveComment = frames::ProposeResolveComment;
    using ProposeDeleteComment = frames::ProposeDeleteComment;
    using CommentAdded = frames::CommentAdded;
    using CommentResolved = frames::CommentResolved;
    using CommentDeleted = frames::CommentDeleted;
    using FileQuery = frames::FileQuery;
    using FileMatches = frames::FileMatches;
    using AgentSessionShared = frames::AgentSessionShared;
    using AgentInputDraft = frames::AgentInputDraft;
    using ProposeAgentPrompt = frames::ProposeAgentPrompt;
    using ProposeAgentAbort = frames::ProposeAgentAbort;
    using ProposeAgentReadonly = frames::ProposeAgentReadonly;
    using ProposeAgentProvider = frames::ProposeAgentProvider;
    using RequestModels = frames::RequestModels;
    using ProviderCatalog = frames::ProviderCatalog;
    using AgentUpdate = frames::AgentUpdate;
    using Notice = frames::Notice;

    std::variant<Cursor, Viewport, Selection, Identity, RequestSnapshot, Snapshot, ProposeAdd, ProposeMove,
                 ProposeResize, ProposeRemove, BlockAdded, BlockMoved, BlockResized, BlockRemoved, ProposeAddComment,
                 ProposeSaveComment, ProposeResolveComment, ProposeDeleteComment, CommentAdded, CommentResolved,
                 CommentDeleted, FileQuery, FileMatches, AgentSessionShared, AgentInputDraft, ProposeAgentPrompt,
                 ProposeAgentAbort, ProposeAgentReadonly, ProposeAgentProvider, RequestModels, ProviderCatalog,
                 AgentUpdate, Notice>
        value;
};

// ---- Reading and writing ---------------------------------------------------------------------------
// The field tables read and write a frame (below); a catalogue's `models` shape is checked apart.

// A frame from the already read `payload` of a relay message; errors carry no position.
Result<Frame> read_frame(const json::Value& payload);
// What the tables cannot check: a "provider_catalog" frame's `models` must be an object of arrays
// of strings. Other frames pass.
Result<void> check_frame(const Frame& frame);
// The compact JSON object of a frame: "frame" first, then the fields (a propose_add's spec inline).
std::string write_frame(const Frame& frame);

// The `models` object of a catalogue from lists (later lists win over earlier ones with the same id).
json::Value model_lists_value(const std::vector<ModelList>& lists);
// The lists of a catalogue's `models` object, in its order; an error when it is not an object of
// arrays of strings.
Result<std::vector<ModelList>> read_model_lists(const json::Value& models);

// ---- JSON form -------------------------------------------------------------------------------------

constexpr auto json_schema(json::Tag<SelectionFrame>) {
    using S = SelectionFrame;
    return json::record<S>(
        "SelectionFrame", json::required("block_id", &S::block_id), json::required("anchor_line", &S::anchor_line),
        json::required("anchor_byte", &S::anchor_byte), json::required("cursor_line", &S::cursor_line),
        json::required("cursor_byte", &S::cursor_byte));
}

constexpr auto json_schema(json::Tag<ProviderInfo>) {
    using P = ProviderInfo;
    return json::record<P>("ProviderInfo", json::required("id", &P::id), json::required("label", &P::label),
                           json::required("model", &P::model));
}

constexpr auto json_schema(json::Tag<AddSpec>) {
    using A = AddSpec;
    return json::internal<A>(
        "AddSpec", "kind",
        json::struct_variant<A::File>("file", json::required("path", &A::File::path),
                                      json::required("rect", &A::File::rect)),
        json::struct_variant<A::Diff>("diff", json::required("title", &A::Diff::title),
                                      json::required("diff", &A::Diff::diff), json::required("rect", &A::Diff::rect)),
        json::struct_variant<A::Agent>("agent", json::required("rect", &A::Agent::rect),
                                       json::skip_if_none("initial_prompt", &A::Agent::initial_prompt)));
}

constexpr auto json_schema(json::Tag<Frame>) {
    using F = Frame;
    using json::required;
    using json::struct_variant;
    return json::internal<F>(
        "Frame", "frame",
        struct_variant<F::Cursor>("cursor", required("x", &F::Cursor::x), required("y", &F::Cursor::y)),
        struct_variant<F::Viewport>("viewport", required("pan", &F::Viewport::pan),
                                    required("zoom", &F::Viewport::zoom)),
        struct_variant<F::Selection>("selection", json::optional("sel", &F::Selection::sel)),
        struct_variant<F::Identity>("identity", required("name", &F::Identity::name),
                                    required("color", &F::Identity::color)),
        json::unit<F::RequestSnapshot>("request_snapshot"),
        struct_variant<F::Snapshot>("snapshot", required("blocks", &F::Snapshot::blocks),
                                    required("palette_files", &F::Snapshot::palette_files),
                                    required("project_label", &F::Snapshot::project_label),
                                    required("next_block_id", &F::Snapshot::next_block_id)),
        json::newtype<F::ProposeAdd>("propose_add"),  // the AddSpec's "kind" and fields beside "frame"
        struct_variant<F::ProposeMove>("propose_move", required("id", &F::ProposeMove::id),
                                       required("origin", &F::ProposeMove::origin)),
        struct_variant<F::ProposeResize>("propose_resize", required("id", &F::ProposeResize::id),
                                         required("width", &F::ProposeResize::width),
                                         required("height", &F::ProposeResize::height)),
        struct_variant<F::ProposeRemove>("propose_remove", required("id", &F::ProposeRemove::id)),
        struct_variant<F::BlockAdded>("block_added", required("block", &F::BlockAdded::block)),
        struct_variant<F::BlockMoved>("block_moved", required("id", &F::BlockMoved::id),
                                      required("origin", &F::BlockMoved::origin)),
        struct_variant<F::BlockResized>("block_resized", required("id", &F::BlockResized::id),
                                        required("width", &F::BlockResized::width),
                                        required("height", &F::BlockResized::height)),
        struct_variant<F::BlockRemoved>("block_removed", required("id", &F::BlockRemoved::id)),
        struct_variant<F::ProposeAddComment>("propose_add_comment",
                                             required("block_id", &F::ProposeAddComment::block_id),
                                             required("start_line", &F::ProposeAddComment::start_line),
                                             required("end_line", &F::ProposeAddComment::end_line),
                                             required("original_text", &F::ProposeAddComment::original_text),
                                             required("body", &F::ProposeAddComment::body)),
        struct_variant<F::ProposeSaveComment>(
            "propose_save_comment", required("block_id", &F::ProposeSaveComment::block_id),
            required("comment_id", &F::ProposeSaveComment::comment_id), required("body", &F::ProposeSaveComment::body)),
        struct_variant<F::ProposeResolveComment>("propose_resolve_comment",
                                                 required("block_id", &F::ProposeResolveComment::block_id),
                                                 required("comment_id", &F::ProposeResolveComment::comment_id),
                                                 required("resolved", &F::ProposeResolveComment::resolved)),
        struct_variant<F::ProposeDeleteComment>("propose_delete_comment",
                                                required("block_id", &F::ProposeDeleteComment::block_id),
                                                required("comment_id", &F::ProposeDeleteComment::comment_id)),
        struct_variant<F::CommentAdded>("comment_added", required("block_id", &F::CommentAdded::block_id),
                                        required("comment", &F::CommentAdded::comment)),
        struct_variant<F::CommentResolved>("comment_resolved", required("block_id", &F::CommentResolved::block_id),
                                           required("comment_id", &F::CommentResolved::comment_id),
                                           required("resolved", &F::CommentResolved::resolved)),
        struct_variant<F::CommentDeleted>("comment_deleted", required("block_id", &F::CommentDeleted::block_id),
                                          required("comment_id", &F::CommentDeleted::comment_id)),
        struct_variant<F::FileQuery>("file_query", required("seq", &F::FileQuery::seq),
                                     required("query", &F::FileQuery::query), required("limit", &F::FileQuery::limit)),
        struct_variant<F::FileMatches>("file_matches", required("seq", &F::FileMatches::seq),
                                       required("matches", &F::FileMatches::matches)),
        struct_variant<F::AgentSessionShared>("agent_session_shared",
                                              required("session", &F::AgentSessionShared::session)),
        struct_variant<F::AgentInputDraft>("agent_input_draft", required("block_id", &F::AgentInputDraft::block_id),
                                           required("text", &F::AgentInputDraft::text)),
        struct_variant<F::ProposeAgentPrompt>("propose_agent_prompt",
                                              required("block_id", &F::ProposeAgentPrompt::block_id),
                                              required("text", &F::ProposeAgentPrompt::text)),
        struct_variant<F::ProposeAgentAbort>("propose_agent_abort",
                                             required("block_id", &F::ProposeAgentAbort::block_id)),
        struct_variant<F::ProposeAgentReadonly>("propose_agent_readonly",
                                                required("block_id", &F::ProposeAgentReadonly::block_id),
                                                required("readonly", &F::ProposeAgentReadonly::readonly)),
        struct_variant<F::ProposeAgentProvider>("propose_agent_provider",
                                                required("block_id", &F::ProposeAgentProvider::block_id),
                                                required("provider", &F::ProposeAgentProvider::provider),
                                                required("model", &F::ProposeAgentProvider::model)),
        struct_variant<F::RequestModels>("request_models", required("provider_id", &F::RequestModels::provider_id)),
        struct_variant<F::ProviderCatalog>("provider_catalog", required("providers", &F::ProviderCatalog::providers),
                                           required("models", &F::ProviderCatalog::models)),
        struct_variant<F::AgentUpdate>("agent_update", required("block_id", &F::AgentUpdate::block_id),
                                       required("update", &F::AgentUpdate::update)),
        struct_variant<F::Notice>("notice", required("text", &F::Notice::text)));
}

}  // namespace zanfold::party

#include "party/frame.h"

#include <fmt/format.h>

namespace zanfold::party {

namespace {

// The variant index of "propose_add", whose spec's keys stand beside the frame's tag.
constexpr std::size_t propose_add_index = 6;

// The table the frame's envelope is read and written with: the frame's alternatives, with an empty
// stand-in for "propose_add" (the JSON layer puts only records beside a tag).
struct ProposeAddSlot {};

template <class V, std::size_t Slot, class Replacement>
struct ReplaceAlternative;
template <class... A, std::size_t Slot, class Replacement>
struct ReplaceAlternative<std::variant<A...>, Slot, Replacement> {
    template <std::size_t... Is>
    static auto make(std::index_sequence<Is...>)
        -> std::variant<std::conditional_t<Is == Slot, Replacement, std::variant_alternative_t<Is, std::variant<A...>>>...>;
    using type = decltype(make(std::index_sequence_for<A...>{}));
};

struct FrameTable {
    typename ReplaceAlternative<decltype(Frame::value), propose_add_index, ProposeAddSlot>::type value;
};

constexpr auto json_schema(json::Tag<FrameTable>) {
using F = Frame;
using json::required;
using json::struct_variant;
return json::internal<FrameTable>(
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
    // Stands in for the spec, which is read and written by its own table beside the tag.
    json::unit<ProposeAddSlot>("propose_add"),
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
    struct_variant<F::ProposeAddComment>(
        "propose_add_comment", required("block_id", &F::ProposeAddComment::block_id),
        required("start_line", &F::ProposeAddComment::start_line),
        required("end_line", &F::ProposeAddComment::end_line),
        required("original_text", &F::ProposeAddComment::original_text),
        required("body", &F::ProposeAddComment::body)),
    struct_variant<F::ProposeSaveComment>("propose_save_comment",
                                          required("block_id", &F::ProposeSaveComment::block_id),
                                          required("comment_id", &F::ProposeSaveComment::comment_id),
                                          required("body", &F::ProposeSaveComment::body)),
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
                                 required("query", &F::FileQuery::query),
                                 required("limit", &F::FileQuery::limit)),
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
                                   required("update", &F::AgentUpdate::update)));
}


// Moves alternative `index` of one variant into the other, which has the same alternatives there.
template <std::size_t... Is, class From, class To>
void move_alternative(From&& from, To& to, std::index_sequence<Is...>) {
    (void)((from.index() == Is ? ([&] {
        if constexpr (Is != propose_add_index) to.template emplace<Is>(std::move(std::get<Is>(from)));
    }(), true) : false) || ...);
}
constexpr auto frame_indices = std::make_index_sequence<std::variant_size_v<decltype(Frame::value)>>{};

// How an unexpected value is named in an error text.
std::string describe(const json::Value& value) {
    using Kind = json::Value::Kind;
    switch (value.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return fmt::format("boolean `{}`", value.as_bool());
        case Kind::Unsigned: return fmt::format("integer `{}`", value.as_unsigned());
        case Kind::Signed: return fmt::format("integer `{}`", value.as_signed());
        case Kind::Float: {
            std::string digits = fmt::format("{}", value.as_float());
            if (digits.find_first_of(".eEni") == std::string::npos) digits += ".0";
            return fmt::format("floating point `{}`", digits);
        }
        case Kind::String: return fmt::format("string \"{}\"", value.as_string());
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

// True when an array-form frame's tag names "propose_add".
bool names_propose_add(const json::Value& tag) {
    if (tag.is_string()) return tag.as_string() == "propose_add";
    return tag.kind() == json::Value::Kind::Unsigned && tag.as_unsigned() == propose_add_index;
}

}  // namespace

Result<Frame> read_frame(const json::Value& payload) { return json::from_value<Frame>(payload); }

std::string write_frame(const Frame& frame) { return json::to_compact(frame); }

json::Value model_lists_value(const std::vector<ModelList>& lists) {
    json::Value models = json::Value::object();
    for (const ModelList& list : lists) models.set(list.provider_id, json::to_value(list.models));
    return models;
}

Result<std::vector<ModelList>> read_model_lists(const json::Value& models) {
    if (!models.is_object()) return fail(fmt::format("invalid type: {}, expected a map", describe(models)));
    std::vector<ModelList> lists;
    for (const auto& [provider_id, names] : models.as_object()) {
        auto read = json::from_value<std::vector<std::string>>(names);
        if (!read) return fail(read.error());
        lists.push_back({provider_id, std::move(read).value()});
    }
    return lists;
}

}  // namespace zanfold::party

namespace zanfold::json::detail {

using party::AddSpec;
using party::Frame;
using party::FrameTable;

bool Codec<Frame>::read(TextReader& reader, Frame& out) {
    // Frames are read from buffered values; from text, buffer first (repeated keys kept).
    Value value;
    if (!reader.parse_value(value, true)) return false;
    ValueErrors errors;
    if (!read(value, out, errors)) return reader.fail_unpositioned(std::move(errors.message));
    return true;
}

bool Codec<Frame>::read(const Value& value, Frame& out, ValueErrors& errors) {
    // The array form: the tag, then the spec's tag and fields.
    if (value.is_array() && !value.as_array().empty() && party::names_propose_add(value.as_array().front())) {
        const Array& items = value.as_array();
        AddSpec spec;
        if (!Codec<AddSpec>::read(Value(Array(items.begin() + 1, items.end())), spec, errors)) return false;
        out.value = std::move(spec);
        return true;
    }
    FrameTable table;
    if (!Codec<FrameTable>::read(value, table, errors)) return false;
    if (table.value.index() == party::propose_add_index) {
        // Every key but "frame" belongs to the spec, whose reader skips the tag as an unknown key.
        AddSpec spec;
        if (!Codec<AddSpec>::read(value, spec, errors)) return false;
        out.value = std::move(spec);
        return true;
    }
    if (const auto* catalog = std::get_if<Frame::ProviderCatalog>(&table.value)) {
        auto lists = party::read_model_lists(catalog->models);
        if (!lists) return errors.fail(lists.error());
    }
    party::move_alternative(std::move(table.value), out.value, party::frame_indices);
    return true;
}

void Codec<Frame>::write(Writer& writer, const Frame& frame) {
    if (const auto* spec = std::get_if<AddSpec>(&frame.value)) {
        writer.begin_object();
        writer.key("frame");
        writer.string("propose_add");
        const Value keys = to_value_tree(*spec);
        for (const auto& [key, member] : keys.as_object()) {
            writer.key(key);
            writer.value(member);
        }
        writer.end_object();
        return;
    }
    FrameTable table;
    party::move_alternative(Frame(frame).value, table.value, party::frame_indices);
    Codec<FrameTable>::write(writer, table);
}

}  // namespace zanfold::json::detail

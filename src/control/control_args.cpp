/*
 * Turns a request's JSON arguments into typed records and builds the texts for failures and log
 * lines. The per-method readers fetch values through `arg_u64`, `arg_f32` and `arg_str`, which
 * give the same empty result for an absent value and an unusable one; the readers turn that into a
 * failure led by the method's wire name. Nothing is kept between calls, so they may come in any
 * order. Whether a block with the given id exists is not checked by the readers.
 */
#include "control_args.h"

#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zanfold::control_ops {
namespace {

struct MethodRow {
    Method method;
    std::string_view name;
};
// Searched in both directions, by name and by method. A new `Method` needs a row: without one its
// name is unknown and its failure texts start with an empty name.
constexpr MethodRow kMethods[] = {
    {Method::ListCanvas, "list_canvas"},      {Method::GetBlock, "get_block"},
    {Method::MoveBlock, "move_block"},        {Method::ResizeBlock, "resize_block"},
    {Method::RemoveBlock, "remove_block"},    {Method::AddComment, "add_comment"},
    {Method::AddCodeBlock, "add_code_block"}, {Method::AddDiffBlock, "add_diff_block"},
};

Failure<std::string> missing_id(Method method) {
    return fail(fmt::format("{}: missing integer `id`", method_name(method)));
}

Result<BlockId> read_id_only(const json::Value& args, Method method) {
    auto id = arg_u64(args, "id");
    if (!id) return missing_id(method);
    return BlockId{*id};
}

// id plus two numbers, e.g. x / y.
struct IdAndPair {
    std::uint64_t id;
    float first, second;
};
// The id is checked before the pair, so a request lacking both is told about the id. `first` and
// `second` are the member names to look up and also appear in the failure text.
Result<IdAndPair> read_id_and_pair(const json::Value& args, Method method, std::string_view first,
                                   std::string_view second) {
    auto id = arg_u64(args, "id");
    if (!id) return missing_id(method);
    auto a = arg_f32(args, first);
    auto b = arg_f32(args, second);
    // One text covers both numbers: a move with `x` but no `y` still reports "move_block: missing
    // numeric `x` / `y`".
    if (!a || !b) return fail(fmt::format("{}: missing numeric `{}` / `{}`", method_name(method), first, second));
    return IdAndPair{*id, *a, *b};
}

}  // namespace

std::optional<Method> method_from_name(std::string_view name) {
    for (const MethodRow& row : kMethods) {
        if (row.name == name) return row.method;
    }
    return std::nullopt;
}

std::string_view method_name(Method method) {
    for (const MethodRow& row : kMethods) {
        if (row.method == method) return row.name;
    }
    return {};
}

std::string unknown_method(std::string_view name) { return fmt::format("unknown method: {}", name); }

std::optional<std::uint64_t> arg_u64(const json::Value& args, std::string_view name) {
    const json::Value* value = args.find(name);
    // The kind is tested before `as_unsigned` is called. A -1 or a quoted "7" counts as missing,
    // not as an error of its own.
    if (value == nullptr || value->kind() != json::Value::Kind::Unsigned) return std::nullopt;
    return value->as_unsigned();
}

std::optional<float> arg_f32(const json::Value& args, std::string_view name) {
    const json::Value* value = args.find(name);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    // Each kind rounds once to the nearest float: a decimal from its digits, an integer from itself.
    float narrowed = 0.0f;
    // Large integers lose precision: 16777217 becomes 16777216, the nearest float.
    switch (value->kind()) {
        case json::Value::Kind::Float: narrowed = value->as_f32(); break;
        case json::Value::Kind::Unsigned: narrowed = static_cast<float>(value->as_unsigned()); break;
        // Written with a minus sign.
        default: narrowed = static_cast<float>(value->as_signed()); break;
    }
    // Geometry beyond the float range would turn infinite and could never be saved.
    if (!std::isfinite(narrowed)) return std::nullopt;
    return narrowed;
}

std::optional<std::string> arg_str(const json::Value& args, std::string_view name) {
    const json::Value* value = args.find(name);
    // An empty string counts as absent, so an empty `path` beside a filled `source` selects the
    // source. A single space is kept as a value.
    if (value == nullptr || !value->is_string() || value->as_string().empty()) return std::nullopt;
    return value->as_string();
}

Result<BlockId> read_get_block(const json::Value& args) { return read_id_only(args, Method::GetBlock); }

Result<BlockId> read_remove_block(const json::Value& args) { return read_id_only(args, Method::RemoveBlock); }

Result<MoveTo> read_move_block(const json::Value& args) {
    auto read = read_id_and_pair(args, Method::MoveBlock, "x", "y");
    if (!read) return fail(read.error());
    return MoveTo{read->id, read->first, read->second};
}

Result<ResizeTo> read_resize_block(const json::Value& args) {
    auto read = read_id_and_pair(args, Method::ResizeBlock, "w", "h");
    if (!read) return fail(read.error());
    // Each side is raised on its own: 100 by 500 becomes 280 by 500. Zero and negative sizes end
    // at the minimum too, and `arg_f32` has already kept out NaN.
    return ResizeTo{read->id, std::max(read->first, kMinBlockWidth), std::max(read->second, kMinBlockHeight)};
}

Result<CommentAt> read_add_comment(const json::Value& args) {
    auto target = arg_str(args, "target");
    auto anchor = arg_str(args, "anchor");
    auto body = arg_str(args, "body");
    if (!target || !anchor || !body) return fail("add_comment: `target`, `anchor`, and `body` are all required");
    return CommentAt{std::move(*target), std::move(*anchor), std::move(*body)};
}

Result<CodeBlockSource> read_add_code_block(const json::Value& args) {
    auto path = arg_str(args, "path");
    auto source = arg_str(args, "source");
    if (!path && !source) return fail("add_code_block: provide either `path` or `source`");
    // `path` wins when both are given, and `source` is then dropped. It is copied, not moved,
    // because the title is read from it afterwards.
    if (path) return CodeBlockSource{path, "", *path};
    return CodeBlockSource{std::nullopt, std::move(*source), arg_str(args, "title").value_or("untitled")};
}

Result<DiffBlockSource> read_add_diff_block(const json::Value& args) {
    auto git_ref = arg_str(args, "git_ref");
    auto diff = arg_str(args, "diff");
    if (!git_ref && !diff) return fail("add_diff_block: provide either `git_ref` or `diff`");
    auto title = arg_str(args, "title");
    // `git_ref` wins over `diff`. A missing title stays absent here, while the text form below
    // fills in "diff".
    if (git_ref) return DiffBlockSource{std::move(git_ref), "", std::move(title)};
    return DiffBlockSource{std::nullopt, std::move(*diff),
                           title ? std::move(title) : std::optional<std::string>("diff")};
}

// The window's middle is divided by the zoom before the pan and half the block size apply, so
// those two are in canvas units. A 1200 by 800 window at zoom 2 with pan (100, 50) gives (130,
// 70). `zoom` must not be zero.
Corner new_block_corner(float window_width, float window_height, float zoom, float pan_x, float pan_y) {
    return {window_width * 0.5f / zoom + pan_x - kNewBlockWidth / 2,
            window_height * 0.5f / zoom + pan_y - kNewBlockHeight / 2};
}

std::string no_block(Method method, std::uint64_t id) {
    return fmt::format("{}: no block #{}", method_name(method), id);
}

std::string only_host_may_add(Method method) {
    return fmt::format("{}: only the host may add in party mode", method_name(method));
}

std::string code_block_unreadable(std::string_view path, std::string_view project,
                                  const project_paths::PathError* why) {
    using project_paths::Refusal;
    // A null `why`, or a kind not listed, falls through to the general text below.
    if (why != nullptr && (why->kind == Refusal::Outside || why->kind == Refusal::NotRegularFile ||
                           why->kind == Refusal::TooLarge || why->kind == Refusal::HoldsNul)) {
        return fmt::format("add_code_block: {}", why->message);
    }
    return fmt::format("add_code_block: could not read `{}` under project `{}` (missing or empty)", path, project);
}

std::string host_could_not_add_code(std::string_view path) {
    return fmt::format("add_code_block: host could not add `{}`", path);
}

std::string diff_failed(std::string_view git_ref, std::string_view error) {
    return fmt::format("add_diff_block `{}`: {}", git_ref, error);
}

std::string host_could_not_add_diff() { return "add_diff_block: host could not add diff"; }

std::string cut_for_log(std::string_view text) {
    std::size_t offset = 0;
    for (std::size_t chars = 0; offset < text.size(); ++chars) {
        // Steps by whole characters, so a cut never splits a multi-byte one. With 200 characters
        // the last step reaches the end and the text is returned whole; with 201 it is cut after
        // 199.
        const std::size_t next = offset + text::decode_at(text, offset).length;
        // At the last character kept: a longer text ends here, with "…" in its place.
        if (chars == kLoggedStringChars - 1 && next < text.size()) return std::string(text.substr(0, offset)) + "…";
        offset = next;
    }
    return std::string(text);
}

// Recurses through arrays and objects, keeping their shape and order. Only strings are shortened;
// the number of items is not limited, and numbers, booleans and null pass through unchanged.
json::Value args_for_log(const json::Value& args) {
    switch (args.kind()) {
        case json::Value::Kind::String: return cut_for_log(args.as_string());
        case json::Value::Kind::Array: {
            json::Array items;
            items.reserve(args.as_array().size());
            for (const auto& item : args.as_array()) items.push_back(args_for_log(item));
            return items;
        }
        case json::Value::Kind::Object: {
            json::Object members;
            members.reserve(args.as_object().size());
            for (const auto& [name, value] : args.as_object())
                members.emplace_back(cut_for_log(name), args_for_log(value));
            return members;
        }
        default: return args;
    }
}

}  // namespace zanfold::control_ops

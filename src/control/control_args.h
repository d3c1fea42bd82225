// The eight control methods: their names, how each reads its arguments, and the
// texts of their failures. Pure functions of the request; the workspace applies
// what they read.
#pragma once

#include "json/value.h"
#include "base/project_paths.h"
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zanfold::control_ops {

// ---- Methods ----

enum class Method { ListCanvas, GetBlock, MoveBlock, ResizeBlock, RemoveBlock, AddComment, AddCodeBlock, AddDiffBlock };

// The method named exactly (byte for byte) `name`, or none.
std::optional<Method> method_from_name(std::string_view name);
// The wire name of a method ("list_canvas", ...).
std::string_view method_name(Method method);
// "unknown method: {}".
std::string unknown_method(std::string_view name);

// ---- Argument readers (args that is not an object has no arguments) ----

// A JSON number written as a non-negative integer; anything else is missing.
std::optional<std::uint64_t> arg_u64(const json::Value& args, std::string_view name);
// Any JSON number narrowed to a 32-bit float; missing when the result is not finite.
std::optional<float> arg_f32(const json::Value& args, std::string_view name);
// A JSON string of at least one byte, untrimmed; anything else is missing.
std::optional<std::string> arg_str(const json::Value& args, std::string_view name);

// ---- Per-method arguments, read in the order the methods check them ----

// Smallest block size a resize gives.
inline constexpr float kMinBlockWidth = 280.0f;
inline constexpr float kMinBlockHeight = 160.0f;
// Size of a block added by a control command, centred in the window.
inline constexpr float kNewBlockWidth = 540.0f;
inline constexpr float kNewBlockHeight = 360.0f;

struct BlockId {
    std::uint64_t id = 0;
};
struct MoveTo {
    std::uint64_t id = 0;
    float x = 0, y = 0;
};
struct ResizeTo {
    std::uint64_t id = 0;
    float w = 0, h = 0;  // already raised to the minimum size
};
struct CommentAt {
    std::string target, anchor, body;
};
// A code block from a project file (path set; source and title unused) or from text.
struct CodeBlockSource {
    std::optional<std::string> path;
    std::string source;
    std::string title;  // the title argument, or "untitled"; with a path, the path
};
// A diff block from a git spec (git_ref set) or from diff text.
struct DiffBlockSource {
    std::optional<std::string> git_ref;
    std::string diff;
    std::optional<std::string> title;  // the title argument; absent: git's title, or "diff"
};

Result<BlockId> read_get_block(const json::Value& args);
Result<MoveTo> read_move_block(const json::Value& args);
Result<ResizeTo> read_resize_block(const json::Value& args);
Result<BlockId> read_remove_block(const json::Value& args);
Result<CommentAt> read_add_comment(const json::Value& args);
Result<CodeBlockSource> read_add_code_block(const json::Value& args);
Result<DiffBlockSource> read_add_diff_block(const json::Value& args);

// Top-left corner of a new block centred in the window: (W/2/zoom + pan.x - 270, H/2/zoom + pan.y - 180).
struct Corner {
    float x = 0, y = 0;
};
Corner new_block_corner(float window_width, float window_height, float zoom, float pan_x, float pan_y);

// ---- Logging a request ----

// Characters kept of each string when a request's arguments are logged.
inline constexpr std::size_t kLoggedStringChars = 200;
// A text as the log shows it: longer than 200 characters, it is cut to 199 of them and "…".
std::string cut_for_log(std::string_view text);
// The arguments as the log shows them: every string (member names too) cut as `cut_for_log` does,
// so code, diff and comment bodies stay out of the log.
json::Value args_for_log(const json::Value& args);

// ---- Failure texts of the workspace's checks ----

// "{method}: no block #{id}".
std::string no_block(Method method, std::uint64_t id);
// "{method}: only the host may add in party mode".
std::string only_host_may_add(Method method);
// Why a code block's file could not be used: the outside-the-project, not-a-file,
// too-large and NUL-character refusals are named; everything else is
// "add_code_block: could not read `{}` under project `{}` (missing or empty)".
std::string code_block_unreadable(std::string_view path, std::string_view project, const project_paths::PathError* why);
// "add_code_block: host could not add `{}`".
std::string host_could_not_add_code(std::string_view path);
// "add_diff_block `{}`: {}".
std::string diff_failed(std::string_view git_ref, std::string_view error);
// "add_diff_block: host could not add diff".
std::string host_could_not_add_diff();

}  // namespace zanfold::control_ops

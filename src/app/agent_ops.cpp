// The canvas tools that a block's `pi` child calls through its tool bridge: list the
// canvas, read one block, open a project file or a git diff as a new block, and add
// an anchored comment. Each call runs on the UI thread and answers one ToolReply.
#include "app/block_geometry.h"
#include "app/canvas_changes.h"
#include "app/workspace.h"
#include "control/block_record.h"
#include "control/git_diff.h"
#include "base/logging.h"
#include "base/project_paths.h"
#include "base/text.h"

#include <fmt/format.h>

#include <functional>
#include <utility>

namespace zanfold::app {

namespace {

using agent_tool_bridge::ToolReply;

constexpr std::string_view kLogTarget = "zanfold::app::agent_ops";

// A text argument: present and a JSON string, else the empty text.
std::string text_arg(const json::Value& args, std::string_view key) {
    const json::Value* value = args.is_object() ? args.find(key) : nullptr;
    return value && value->is_string() ? value->as_string() : std::string();
}

// A canvas tool's reply: the record in compact JSON.
template <class Record>
ToolReply record_reply(const Record& record) {
    return {true, json::to_compact(record)};
}

ToolReply read_block(const std::vector<blocks::Block>& list, const json::Value& args) {
    const json::Value* id_arg = args.is_object() ? args.find("id") : nullptr;
    const std::uint64_t id = id_arg && id_arg->kind() == json::Value::Kind::Unsigned ? id_arg->as_unsigned() : 0;
    for (const auto& block : list)
        if (block.id == id) return record_reply(block_record::detail_of(block));
    return {false, fmt::format("read_block: no block #{}", id)};
}

// The reply for a new block: selected and described by `added`, or why it was not added.
ToolReply added_reply(Workspace& ws, const canvas_changes::Submitted& done, std::string_view method,
                      const std::string& host_failed, const std::function<std::string(std::uint64_t)>& added) {
    using Outcome = canvas_changes::Submitted::Outcome;
    if (done.outcome == Outcome::Refused || done.outcome == Outcome::Proposed)
        return {false, fmt::format("{}: only the host may add blocks in party mode", method)};
    if (done.outcome == Outcome::Failed) return {false, done.error.empty() ? host_failed : done.error};
    ws.canvas().select_block(done.id);
    ws.notify();
    return {true, added(done.id)};
}

}  // namespace

ToolReply Workspace::apply_agent_tool_call(std::uint64_t /*block_id*/, const agent_tool_bridge::ToolRequest& request) {
    const std::string& method = request.method;
    const json::Value& args = request.args;
    log::info(kLogTarget, "agent tool call", {{"method", method}, {"args", json::to_compact(args)}});

    // A new block goes to a free spot near the middle of the view.
    const auto placed = [this] {
        const blocks::WorldPoint centre =
            view_centre(canvas().viewport(), {canvas().canvas_width(), canvas().canvas_height()});
        return place_new_rect(centre.x - 270.0f, centre.y - 180.0f, 540.0f, 360.0f);
    };

    if (method == "read_canvas") return record_reply(block_record::canvas_of(canvas().blocks()));
    if (method == "read_block") return read_block(canvas().blocks(), args);
    if (method == "open_file") {
        const std::string path = text_arg(args, "path");
        if (path.empty()) return {false, "open_file: missing `path`"};
        // Only files inside the project are read for the agent.
        auto add =
            canvas_changes::add_project_file(project().root(), path, placed(), [&](const project_paths::PathError*) {
                return fmt::format("open_file: could not read `{}` (file missing or empty)", path);
            });
        return added_reply(*this, submit(std::move(add)), method,
                           fmt::format("open_file: host could not add `{}`", path),
                           [&](std::uint64_t id) { return fmt::format("opened `{}` as code block #{}", path, id); });
    }
    if (method == "open_diff") {
        const std::string git_ref = text_arg(args, "git_ref");
        auto resolved = git_diff::resolve(project().root(), git_ref);
        if (!resolved) return {false, fmt::format("open_diff `{}`: {}", git_ref, resolved.error())};
        std::string title = text_arg(args, "title");
        if (text::is_blank(title)) title = resolved.value().title;
        auto add = canvas_changes::add_diff(title, std::move(resolved.value().diff), placed());
        return added_reply(*this, submit(std::move(add)), method,
                           fmt::format("open_diff: host could not add diff `{}`", title),
                           [&](std::uint64_t id) { return fmt::format("opened diff `{}` as block #{}", title, id); });
    }
    if (method == "add_comment") {
        CommentReply reply =
            agent_add_comment_tool(text_arg(args, "target"), text_arg(args, "anchor"), text_arg(args, "body"));
        return {reply.ok, std::move(reply.message)};
    }
    return {false, fmt::format("unknown tool method: {}", method)};
}

void Workspace::start_agent_tool_call_task(std::uint64_t block_id, agent_tool_bridge::CallReceiver calls) {
    rt::spawn_ui_task<Workspace, agent_tool_bridge::ToolCall>(
        weak_from_this(), std::move(calls), [block_id](Workspace& ws, agent_tool_bridge::ToolCall call) {
            call.reply.send(ws.apply_agent_tool_call(block_id, call.request));
        });
}

}  // namespace zanfold::app

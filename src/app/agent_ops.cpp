// The canvas tools that a block's `pi` child calls through its tool bridge: list the
// canvas, read one block, open a project file or a git diff as a new block, and add
// an anchored comment. Each call runs on the UI thread and answers one ToolReply.
#include "app/block_geometry.h"
#include "app/workspace.h"
#include "control/git_diff.h"
#include "base/logging.h"
#include "base/project_paths.h"
#include "base/text.h"

#include <fmt/format.h>

#include <cmath>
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

const char* kind_name(const blocks::Block& block) {
    if (std::holds_alternative<blocks::CodeBlock>(block.kind.value)) return "code";
    if (std::holds_alternative<blocks::DiffBlock>(block.kind.value)) return "diff";
    return "agent";
}

std::string title_of(const blocks::Block& block) {
    return std::visit([](const auto& body) { return std::string(body.title.view()); }, block.kind.value);
}

json::Value geometry(float value) { return std::isfinite(value) ? json::Value(value) : json::Value(nullptr); }

json::Value member_object(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Value object = json::Value::object();
    for (const auto& [key, value] : members) object.as_object().push_back({key, value});
    return object;
}

ToolReply read_canvas(const std::vector<blocks::Block>& list) {
    json::Value rows = json::Value::array();
    for (const auto& block : list) {
        rows.push_back(member_object({{"id", block.id},
                                      {"kind", kind_name(block)},
                                      {"title", title_of(block)},
                                      {"x", geometry(block.rect.origin.x)},
                                      {"y", geometry(block.rect.origin.y)},
                                      {"w", geometry(block.rect.width)},
                                      {"h", geometry(block.rect.height)},
                                      {"comment_count", static_cast<std::uint64_t>(block.comments.size())}}));
    }
    return {true, json::to_compact(member_object({{"blocks", std::move(rows)}}))};
}

ToolReply read_block(const std::vector<blocks::Block>& list, const json::Value& args) {
    const json::Value* id_arg = args.is_object() ? args.find("id") : nullptr;
    const std::uint64_t id = id_arg && id_arg->kind() == json::Value::Kind::Unsigned ? id_arg->as_unsigned() : 0;
    for (const auto& block : list) {
        if (block.id != id) continue;
        std::string content;
        if (auto* code = std::get_if<blocks::CodeBlock>(&block.kind.value)) content = code->source.view();
        if (auto* diff = std::get_if<blocks::DiffBlock>(&block.kind.value)) content = diff->diff.view();
        json::Value comments = json::Value::array();
        for (const auto& comment : block.comments) {
            comments.push_back(member_object({{"id", comment.id},
                                              {"start_line", comment.start_line + 1},
                                              {"end_line", comment.end_line + 1},
                                              {"body", comment.body},
                                              {"resolved", comment.resolved}}));
        }
        return {true, json::to_compact(member_object({{"id", block.id},
                                                      {"kind", kind_name(block)},
                                                      {"title", title_of(block)},
                                                      {"content", std::move(content)},
                                                      {"comments", std::move(comments)}}))};
    }
    return {false, fmt::format("read_block: no block #{}", id)};
}

}  // namespace

ToolReply Workspace::apply_agent_tool_call(std::uint64_t /*block_id*/, const agent_tool_bridge::ToolRequest& request) {
    const std::string& method = request.method;
    const json::Value& args = request.args;
    log::info(kLogTarget, "agent tool call", {{"method", method}, {"args", json::to_compact(args)}});

    // A new block goes to a free spot near the middle of the view.
    const auto placed = [this] {
        const blocks::WorldPoint centre = view_centre(viewport, {canvas_width, canvas_height});
        return place_new_rect(centre.x - 270.0f, centre.y - 180.0f, 540.0f, 360.0f);
    };

    if (method == "read_canvas") return read_canvas(blocks);
    if (method == "read_block") return read_block(blocks, args);
    if (method == "open_file") {
        const std::string path = text_arg(args, "path");
        if (path.empty()) return {false, "open_file: missing `path`"};
        const blocks::WorldRect rect = placed();
        if (party) {
            if (!party->is_host()) return {false, "open_file: only the host may add blocks in party mode"};
            const auto [added, id] = host_apply_add_placed(place_add_spec({party::AddSpec::File{path, rect}}));
            if (!added) return {false, fmt::format("open_file: host could not add `{}`", path)};
            selected_block = id;
            notify();
            return {true, fmt::format("opened `{}` as code block #{}", path, id)};
        }
        // Only files inside the project are read for the agent.
        auto text = project_paths::read_project_file(root, path);
        if (!text || text.value().empty()) {
            return {false, fmt::format("open_file: could not read `{}` (file missing or empty)", path)};
        }
        const std::uint64_t id = append_code_block(path, std::move(text.value()), rect);
        notify();
        return {true, fmt::format("opened `{}` as code block #{}", path, id)};
    }
    if (method == "open_diff") {
        const std::string git_ref = text_arg(args, "git_ref");
        auto resolved = git_diff::resolve(root, git_ref);
        if (!resolved) return {false, fmt::format("open_diff `{}`: {}", git_ref, resolved.error())};
        std::string title = text_arg(args, "title");
        if (text::is_blank(title)) title = resolved.value().title;
        const blocks::WorldRect rect = placed();
        if (party) {
            if (!party->is_host()) return {false, "open_diff: only the host may add blocks in party mode"};
            const auto [added, id] = host_apply_add_placed(
                place_add_spec({party::AddSpec::Diff{title, std::move(resolved.value().diff), rect}}));
            if (!added) return {false, fmt::format("open_diff: host could not add diff `{}`", title)};
            selected_block = id;
            notify();
            return {true, fmt::format("opened diff `{}` as block #{}", title, id)};
        }
        const std::uint64_t id = append_diff_block(title, std::move(resolved.value().diff), rect);
        notify();
        return {true, fmt::format("opened diff `{}` as block #{}", title, id)};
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

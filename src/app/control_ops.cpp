// The eight control commands against the window's canvas.
#include "app/control_ops.h"

#include "app/party_routing.h"
#include "app/workspace.h"
#include "control/control_args.h"
#include "control/git_diff.h"
#include "json/json.h"
#include "base/logging.h"
#include "base/project_paths.h"

#include <fmt/format.h>

namespace zanfold::app {

namespace control_data {

std::string_view kind_name(const blocks::Block& block) {
    static constexpr std::string_view kNames[] = {"code", "diff", "agent"};
    return kNames[block.kind.value.index()];
}

std::string_view title_of(const blocks::Block& block) {
    return std::visit([](const auto& body) { return body.title.view(); }, block.kind.value);
}

std::string_view content_of(const blocks::Block& block) {
    if (const auto* code = std::get_if<blocks::CodeBlock>(&block.kind.value)) return code->source.view();
    if (const auto* diff = std::get_if<blocks::DiffBlock>(&block.kind.value)) return diff->diff.view();
    return {};
}

json::Value list_row(const blocks::Block& block) {
    json::Value row = json::Value::object();
    row.set("id", block.id);
    row.set("kind", kind_name(block));
    row.set("title", title_of(block));
    row.set("x", block.rect.origin.x);
    row.set("y", block.rect.origin.y);
    row.set("w", block.rect.width);
    row.set("h", block.rect.height);
    row.set("comment_count", static_cast<std::uint64_t>(block.comments.size()));
    return row;
}

json::Value block_detail(const blocks::Block& block) {
    json::Value comments = json::Value::array();
    for (const auto& comment : block.comments) {
        json::Value entry = json::Value::object();
        entry.set("id", comment.id);
        entry.set("start_line", comment.start_line + 1);
        entry.set("end_line", comment.end_line + 1);
        entry.set("body", comment.body);
        entry.set("resolved", comment.resolved);
        comments.push_back(std::move(entry));
    }
    json::Value data = json::Value::object();
    data.set("id", block.id);
    data.set("kind", kind_name(block));
    data.set("title", title_of(block));
    data.set("content", content_of(block));
    data.set("comments", std::move(comments));
    return data;
}

}  // namespace control_data

namespace {

constexpr const char* kLogTarget = "zanfold::app::control_ops";
using control::ControlReply;
using Method = zanfold::control_ops::Method;
namespace args = zanfold::control_ops;

// The reply of a party without a host, where the command would change nothing.
ControlReply no_host_yet(Method method) {
    return ControlReply::err(fmt::format("{}: party has no host yet", args::method_name(method)));
}

// A local change told to the party: a guest proposes it to the host, the host announces it.
void tell_party(std::optional<state::PartyState>& party, party::Frame proposal, party::Frame announcement) {
    const auto nothing = [] {};
    route_by_role(party, {
                             .solo = nothing,
                             .host = [&] { announce_to_peers(party, std::move(announcement)); },
                             .guest = [&] { propose_to_host(*party, std::move(proposal)); },
                             .no_host = nothing,
                         });
}

json::Value id_and_title(std::uint64_t id, std::string_view title) {
    json::Value data = json::Value::object();
    data.set("id", id);
    data.set("title", title);
    return data;
}

}  // namespace

control::ControlReply Workspace::apply_control_command(const control::ControlRequest& request) {
    // Strings are cut: code, diff and comment bodies would otherwise land in the log whole.
    log::info(
        kLogTarget, "control command",
        {{"method", args::cut_for_log(request.method)}, {"args", json::to_compact(args::args_for_log(request.args))}});
    const auto method = args::method_from_name(request.method);
    if (!method) return ControlReply::err(args::unknown_method(request.method));

    switch (*method) {
        case Method::ListCanvas: {
            json::Value rows = json::Value::array();
            for (const auto& block : blocks) rows.push_back(control_data::list_row(block));
            json::Value data = json::Value::object();
            data.set("blocks", std::move(rows));
            return ControlReply::success(std::move(data));
        }

        case Method::GetBlock: {
            auto read = args::read_get_block(request.args);
            if (!read) return ControlReply::err(read.error());
            const blocks::Block* block = find_block(read.value().id);
            if (!block) return ControlReply::err(args::no_block(*method, read.value().id));
            return ControlReply::success(control_data::block_detail(*block));
        }

        case Method::MoveBlock: {
            auto read = args::read_move_block(request.args);
            if (!read) return ControlReply::err(read.error());
            const auto [id, x, y] = read.value();
            blocks::Block* block = find_block(id);
            if (!block) return ControlReply::err(args::no_block(*method, id));
            block->rect.origin = {x, y};
            tell_party(party, {party::frames::ProposeMove{id, {x, y}}}, {party::frames::BlockMoved{id, {x, y}}});
            notify();
            json::Value data = json::Value::object();
            data.set("id", id);
            data.set("x", x);
            data.set("y", y);
            return ControlReply::success(std::move(data));
        }

        case Method::ResizeBlock: {
            auto read = args::read_resize_block(request.args);
            if (!read) return ControlReply::err(read.error());
            const auto [id, w, h] = read.value();
            blocks::Block* block = find_block(id);
            if (!block) return ControlReply::err(args::no_block(*method, id));
            block->rect.width = w;
            block->rect.height = h;
            tell_party(party, {party::frames::ProposeResize{id, w, h}}, {party::frames::BlockResized{id, w, h}});
            notify();
            json::Value data = json::Value::object();
            data.set("id", id);
            data.set("w", w);
            data.set("h", h);
            return ControlReply::success(std::move(data));
        }

        case Method::RemoveBlock: {
            auto read = args::read_remove_block(request.args);
            if (!read) return ControlReply::err(read.error());
            const std::uint64_t id = read.value().id;
            if (!find_block(id)) return ControlReply::err(args::no_block(*method, id));
            if (!delete_block_by_id(id)) return no_host_yet(*method);
            json::Value data = json::Value::object();
            data.set("removed", id);
            return ControlReply::success(std::move(data));
        }

        case Method::AddComment: {
            auto read = args::read_add_comment(request.args);
            if (!read) return ControlReply::err(read.error());
            const auto added = agent_add_comment_tool(read.value().target, read.value().anchor, read.value().body);
            if (!added.ok) return ControlReply::err(added.message);
            json::Value data = json::Value::object();
            data.set("message", added.message);
            return ControlReply::success(std::move(data));
        }

        case Method::AddCodeBlock: {
            auto read = args::read_add_code_block(request.args);
            if (!read) return ControlReply::err(read.error());
            auto& source = read.value();
            const auto corner =
                args::new_block_corner(canvas_width, canvas_height, viewport.zoom, viewport.pan.x, viewport.pan.y);
            const auto rect = place_new_rect(corner.x, corner.y, args::kNewBlockWidth, args::kNewBlockHeight);
            const auto add_text = [&] {
                const std::uint64_t id = append_code_block(source.title, std::move(source.source), rect);
                announce_to_peers(party, party::Frame{party::frames::BlockAdded{blocks.back()}});
                notify();
                return ControlReply::success(id_and_title(id, source.title));
            };
            const auto refuse = [&] { return ControlReply::err(args::only_host_may_add(*method)); };
            return route_by_role<ControlReply>(
                party,
                {
                    .solo =
                        [&] {
                            if (!source.path) return add_text();
                            auto text = project_paths::read_project_file(root, *source.path);
                            if (!text || text.value().empty()) {
                                return ControlReply::err(args::code_block_unreadable(
                                    *source.path, project_paths::path_text(root), text ? nullptr : &text.error()));
                            }
                            const std::uint64_t id = append_code_block(*source.path, std::move(text.value()), rect);
                            notify();
                            return ControlReply::success(id_and_title(id, *source.path));
                        },
                    .host =
                        [&] {
                            if (!source.path) return add_text();
                            // The host state reads the file inside the project and announces the block.
                            const auto [added, id] =
                                host_apply_add_placed(place_add_spec({party::AddSpec::File{*source.path, rect}}));
                            if (!added) return ControlReply::err(args::host_could_not_add_code(*source.path));
                            selected_block = id;
                            notify();
                            return ControlReply::success(id_and_title(id, *source.path));
                        },
                    .guest = refuse,
                    .no_host = refuse,
                });
        }

        case Method::AddDiffBlock: {
            auto read = args::read_add_diff_block(request.args);
            if (!read) return ControlReply::err(read.error());
            auto& source = read.value();
            std::string title, diff;
            if (source.git_ref) {
                auto resolved = git_diff::resolve(root, *source.git_ref);
                if (!resolved) return ControlReply::err(args::diff_failed(*source.git_ref, resolved.error()));
                title = source.title.value_or(resolved.value().title);
                diff = std::move(resolved.value().diff);
            } else {
                title = source.title.value_or("diff");
                diff = std::move(source.diff);
            }
            const auto corner =
                args::new_block_corner(canvas_width, canvas_height, viewport.zoom, viewport.pan.x, viewport.pan.y);
            const auto rect = place_new_rect(corner.x, corner.y, args::kNewBlockWidth, args::kNewBlockHeight);
            const auto refuse = [&] { return ControlReply::err(args::only_host_may_add(*method)); };
            return route_by_role<ControlReply>(
                party, {
                           .solo =
                               [&] {
                                   const std::uint64_t id = append_diff_block(title, std::move(diff), rect);
                                   notify();
                                   return ControlReply::success(id_and_title(id, title));
                               },
                           .host =
                               [&] {
                                   const auto [added, id] =
                                       host_apply_add_placed(place_add_spec({party::AddSpec::Diff{title, diff, rect}}));
                                   if (!added) return ControlReply::err(args::host_could_not_add_diff());
                                   selected_block = id;
                                   notify();
                                   return ControlReply::success(id_and_title(id, title));
                               },
                           .guest = refuse,
                           .no_host = refuse,
                       });
        }
    }
    return ControlReply::err(args::unknown_method(request.method));
}

}  // namespace zanfold::app

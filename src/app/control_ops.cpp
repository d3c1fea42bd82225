// The eight control commands against the window's canvas; changes go through Workspace::submit.
#include "app/control_ops.h"

#include "app/canvas_changes.h"
#include "app/workspace.h"
#include "control/control_args.h"
#include "control/git_diff.h"
#include "json/json.h"
#include "base/logging.h"
#include "base/project_paths.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace zanfold::app {

namespace {

constexpr const char* kLogTarget = "zanfold::app::control_ops";
using control::ControlReply;
using Method = zanfold::control_ops::Method;
namespace args = zanfold::control_ops;

// The reply of a party without a host, where the command would change nothing.
ControlReply no_host_yet(const Workspace& ws, Method method) {
    // The reply reads "<method name>: <reason>", the reason being derived from the party at the
    // moment of the call, so ask for it right after the refusal. It serves moves and resizes
    // through change_refused, and removals directly.
    return ControlReply::err(
        fmt::format("{}: {}", args::method_name(method), state::no_host_reason(ws.party_session().party())));
}

// The reply of a move or resize that was not made: no host yet, or a canvas still opening.
std::optional<ControlReply> change_refused(const Workspace& ws, Method method, const canvas_changes::Submitted& done) {
    using Outcome = canvas_changes::Submitted::Outcome;
    // Refused carries the party's reason, while Failed passes on the text the submission itself
    // left in done.error.
    if (done.outcome == Outcome::Refused) return no_host_yet(ws, method);
    if (done.outcome == Outcome::Failed) return ControlReply::err(done.error);
    // Applied and Proposed both end here, and the empty optional tells the caller to go on to its
    // success reply. A guest's proposed move is therefore answered like one made at once.
    return std::nullopt;
}

// The success data shared by both add commands, so code and diff blocks answer in the same shape.
json::Value id_and_title(std::uint64_t id, std::string_view title) {
    json::Value data = json::Value::object();
    data.set("id", id);
    data.set("title", title);
    return data;
}

}  // namespace

// Turns one request into one reply. The method name is resolved first, then a case that takes
// arguments reads them into a typed value, and only after that does it look up or change a block;
// a request with bad arguments leaves the canvas as it was. Failures come back as error replies
// for the caller to pass on.
control::ControlReply Workspace::apply_control_command(const control::ControlRequest& request) {
    // Strings are cut: code, diff and comment bodies would otherwise land in the log whole.
    log::info(
        kLogTarget, "control command",
        {{"method", args::cut_for_log(request.method)}, {"args", json::to_compact(args::args_for_log(request.args))}});
    // Resolved after the log entry, so a request with an unknown name still shows up in the log.
    const auto method = args::method_from_name(request.method);
    if (!method) return ControlReply::err(args::unknown_method(request.method));

    // A new block goes to a free spot near the corner of the view that new blocks start from.
    const auto new_block_rect = [this] {
        // Worked out when the lambda is called, from the canvas size, zoom and pan of that moment;
        // commands that add nothing never search for a spot.
        const auto corner =
            args::new_block_corner(canvas().canvas_width(), canvas().canvas_height(), canvas().viewport().zoom,
                                   canvas().viewport().pan.x, canvas().viewport().pan.y);
        return place_new_rect(corner.x, corner.y, args::kNewBlockWidth, args::kNewBlockHeight);
    };
    // The reply for a new block: selected and named, or why it was not added.
    const auto added_reply = [this](Method method, const canvas_changes::Submitted& done, std::string_view title,
                                    const std::string& host_failed) {
        using Outcome = canvas_changes::Submitted::Outcome;
        // Unlike a move, a proposed addition counts as an error here: the success reply has to
        // name and select a block by its id, which needs the block to be on this canvas.
        if (done.outcome == Outcome::Refused || done.outcome == Outcome::Proposed)
            return ControlReply::err(args::only_host_may_add(method));
        // The submission's own error text wins; host_failed fills in only when that text is empty.
        if (done.outcome == Outcome::Failed) return ControlReply::err(done.error.empty() ? host_failed : done.error);
        canvas().select_block(done.id);
        notify();
        return ControlReply::success(id_and_title(done.id, title));
    };

    switch (*method) {
        case Method::ListCanvas: return ControlReply::success_record(block_record::canvas_of(canvas().blocks()));

        case Method::GetBlock: {
            auto read = args::read_get_block(request.args);
            if (!read) return ControlReply::err(read.error());
            // The const view picks the read-only lookup, as this command only reports on the
            // block.
            const blocks::Block* block = std::as_const(*this).find_block(read.value().id);
            if (!block) return ControlReply::err(args::no_block(*method, read.value().id));
            return ControlReply::success_record(block_record::detail_of(*block));
        }

        case Method::MoveBlock: {
            auto read = args::read_move_block(request.args);
            if (!read) return ControlReply::err(read.error());
            // Copies of the requested numbers. The reply below is built from them and not from the
            // block, so it repeats what was asked for and does not touch the block pointer after
            // submit.
            const auto [id, x, y] = read.value();
            blocks::Block* block = find_block(id);
            if (!block) return ControlReply::err(args::no_block(*method, id));
            // A refusal returns before notify, so only a move that was applied or proposed asks
            // for a redraw.
            if (auto refusal = change_refused(*this, *method, submit(canvas_changes::MoveBlock{block->id, {x, y}})))
                return *refusal;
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
            if (auto refusal = change_refused(*this, *method, submit(canvas_changes::ResizeBlock{block->id, w, h})))
                return *refusal;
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
            if (!std::as_const(*this).find_block(id)) return ControlReply::err(args::no_block(*method, id));
            // False is answered as a party without a host, because the lookup above has already
            // ruled out an unknown id.
            if (!delete_block_by_id(id)) return no_host_yet(*this, *method);
            json::Value data = json::Value::object();
            data.set("removed", id);
            return ControlReply::success(std::move(data));
        }

        case Method::AddComment: {
            auto read = args::read_add_comment(request.args);
            if (!read) return ControlReply::err(read.error());
            // The tool reports its outcome as a flag and a message, and that message becomes
            // either the error or the success data.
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
            // A path takes precedence over a given title: with path "src/a.cpp" and title "Parser"
            // the reply's title is "src/a.cpp".
            const auto rect = new_block_rect();
            // Source text is added as it is; a path is read inside the project (alone here, else by
            // the host state).
            const std::string title = source.path ? *source.path : source.title;
            canvas_changes::AddBlock add =
                source.path ? canvas_changes::add_project_file(project().root(), *source.path, rect,
                                                               [&](const project_paths::PathError* why) {
                                                                   return args::code_block_unreadable(
                                                                       *source.path,
                                                                       project_paths::path_text(project().root()), why);
                                                               })
                            : canvas_changes::AddBlock{[&]() -> Result<blocks::Block> {
                                                           // The builder holds source and rect by reference and
                                                           // moves the text out, so it must run at most once
                                                           // and before this case returns.
                                                           return canvas_changes::code_block(
                                                               source.title, std::move(source.source), rect);
                                                       },
                                                       std::nullopt, false};
            return added_reply(*method, submit(std::move(add)), title,
                               source.path ? args::host_could_not_add_code(*source.path) : std::string());
        }

        case Method::AddDiffBlock: {
            auto read = args::read_add_diff_block(request.args);
            if (!read) return ControlReply::err(read.error());
            auto& source = read.value();
            std::string title, diff;
            // A git reference takes precedence over diff text sent along with it. It is resolved
            // before a spot is sought, so a failed diff returns with nothing placed.
            if (source.git_ref) {
                auto resolved = git_diff::resolve(project().root(), *source.git_ref);
                if (!resolved) return ControlReply::err(args::diff_failed(*source.git_ref, resolved.error()));
                // A title from the request wins in both branches. Without one, a git reference
                // uses the title its resolution gives, and plain diff text is called "diff".
                title = source.title.value_or(resolved.value().title);
                diff = std::move(resolved.value().diff);
            } else {
                title = source.title.value_or("diff");
                diff = std::move(source.diff);
            }
            const auto rect = new_block_rect();
            return added_reply(*method, submit(canvas_changes::add_diff(title, std::move(diff), rect)), title,
                               args::host_could_not_add_diff());
        }
    }
    // Every case above returns, so this is reached only by a Method value without a case; it also
    // gives the function a reply on every path. With no default label, compilers can warn when a
    // new method lacks its case.
    return ControlReply::err(args::unknown_method(request.method));
}

}  // namespace zanfold::app

// The block creator's operations: opening it at a point or for a drawn rectangle, switching its
// mode, moving its selected row, and accepting it into a code or diff block.
#include "app/workspace.h"

#include "app/creator.h"
#include "app/fuzzy_search.h"
#include "app/canvas_changes.h"
#include "base/logging.h"
#include "control/git_diff.h"
#include "model/language.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace zanfold::app {

namespace {

constexpr const char* kLogTarget = "zanfold::app::creator_ops";

fields::FieldKind field_kind(state::CreatorMode mode) {
    return mode == state::CreatorMode::File ? fields::FieldKind::CreatorFile : fields::FieldKind::CreatorDiff;
}

// Replaces any open creator by a new one at `rect` with an empty focused field.
void show_creator(Workspace& ws, state::CreatorMode mode, const blocks::WorldRect& rect) {
    auto input = ws.new_field(field_kind(mode));
    ws.focus_field(*input);
    ws.overlays().open_creator(state::BlockCreator{mode, std::move(input), rect, 0});
    ws.notify();
}

// The first line of a message: a toast shows one line.
std::string first_line(std::string_view message) { return std::string(message.substr(0, message.find('\n'))); }

// The diff a diff block made from the creator holds: what git shows for the typed name in the
// project; the sample diff when git cannot answer for it (no repository, no git, an unknown
// revision, nothing to show), with a toast that says why; none for a name that would be taken for
// something other than a revision, whose reason the toast shows. Toast and log keep one line.
std::optional<std::string> creator_diff_text(Workspace& ws, const std::string& name) {
    if (auto planned = git_diff::plan(name); !planned) {
        ws.flash(first_line(planned.error()));
        log::info(kLogTarget, "creator diff refused", {{"reason", first_line(planned.error())}});
        return std::nullopt;
    }
    auto resolved = git_diff::resolve(ws.project().root(), name);
    if (resolved) return std::move(resolved.value().diff);
    const std::string reason = first_line(resolved.error());
    ws.flash(reason + " \u2014 the block shows a sample diff");
    log::info(kLogTarget, "creator diff falls back to the sample", {{"reason", reason}});
    return std::string(state::kSampleDiff);
}

}  // namespace

void Workspace::index_project_files() {
    if (!project().project_open() || overlays().files_indexed()) return;
    overlays().set_palette_files(app::palette::collect_files(project().root(), state::kFileListDepth));
    file_filter.forget();
    overlays().set_files_indexed(true);
}

void Workspace::open_creator_at(state::CreatorMode mode, blocks::WorldPoint at) {
    index_project_files();
    show_creator(*this, mode, place_new_rect(at.x, at.y, state::kCreatorWidth, state::kCreatorHeight));
}

void Workspace::open_creator_at(const blocks::WorldRect& drawn) {
    index_project_files();
    show_creator(*this, state::CreatorMode::File, drawn);
}

void Workspace::creator_set_kind(state::CreatorMode mode) {
    if (!overlays().creator()) return;
    overlays().set_creator_mode(mode);
    if (overlays().creator()->input) fields::set_placeholder_by_mode(*overlays().creator()->input, mode);
    notify();
}

void Workspace::creator_up() {
    if (!overlays().creator() || overlays().creator()->selected == 0) return;
    overlays().select_creator_row(overlays().creator()->selected - 1);
    notify();
}

void Workspace::creator_down() {
    if (!overlays().creator()) return;
    const std::size_t rows = creator_match_rows().size();
    if (rows == 0 || overlays().creator()->selected + 1 >= rows) return;
    overlays().select_creator_row(overlays().creator()->selected + 1);
    notify();
}

std::vector<std::reference_wrapper<const std::string>> Workspace::creator_match_rows() const {
    if (!overlays().creator() || !overlays().creator()->input) return {};
    return state::creator_rows(overlays().creator()->mode, overlays().creator()->input->content,
                               overlays().palette_files(), file_filter);
}

void Workspace::creator_accept() {
    if (!overlays().creator()) return;
    std::string name = overlays().creator()->input ? overlays().creator()->input->content : std::string();
    if (const auto rows = creator_match_rows(); !rows.empty()) {
        name = rows[*state::highlighted_row(overlays().creator()->selected, rows.size())].get();
    }
    const state::BlockCreator closed = std::move(*overlays().creator());
    overlays().close_creator();
    focus_canvas();  // the creator's field is gone; the keys go back to the canvas
    const bool file_mode = closed.mode == state::CreatorMode::File;
    const blocks::WorldRect& wanted = closed.rect;
    // A name git refuses makes no block: its reason is in the toast.
    std::optional<std::string> diff;
    if (!file_mode && !(diff = creator_diff_text(*this, name))) {
        notify();
        return;
    }

    // Alone the block is made here; in a party the host makes it from the request (reading the
    // file from its own project), which a guest proposes.
    const blocks::WorldRect rect = place_new_rect(wanted.origin.x, wanted.origin.y, wanted.width, wanted.height);
    canvas_changes::AddBlock add;
    if (file_mode) {
        add.make = [&]() -> Result<blocks::Block> {
            blocks::Block block = canvas_changes::code_block(name.empty() ? std::string("untitled.rs") : name,
                                                             state::creator_file_text(project().root(), name), rect);
            // The language follows the typed name: an empty one is plain text.
            std::get<blocks::CodeBlock>(block.kind.value).language = blocks::language_from_path(name);
            return block;
        };
        add.request = party::AddSpec{party::AddSpec::File{name, rect}};
    } else {
        add.make = [&]() -> Result<blocks::Block> {
            return canvas_changes::diff_block(name.empty() ? std::string("uncommitted changes") : name, *diff, rect);
        };
        add.request =
            party::AddSpec{party::AddSpec::Diff{name.empty() ? std::string("uncommitted") : name, *diff, rect}};
    }
    if (const auto done = submit(std::move(add)); done.applied()) canvas().select_block(done.id);
    notify();
}

}  // namespace zanfold::app

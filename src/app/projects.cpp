// Opening projects in new windows, the recent-projects list, the folder picker and drops.
#include "app/workspace.h"
#include "base/project_paths.h"

#include "model/global_state.h"
#include "base/text.h"

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace zanfold::app {

namespace {

// The block text of a dropped file: its UTF-8 text, a notice when it is too large, or none.
std::optional<std::string> dropped_file_text(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    if (size > kMaxDroppedFileBytes) return fmt::format("// file too large ({} KB)", size / 1024);
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// The title of a dropped file: relative to the project when inside it, else the whole path.
std::string dropped_file_title(const std::filesystem::path& path, const std::filesystem::path& root) {
    return project_paths::display_path(path, root);
}

}  // namespace

void Workspace::close_palette_and_creator() {
    overlays().close_palette();
    overlays().close_creator();
}

void Workspace::open_project_with(const std::filesystem::path& path, bool show_palette) {
    if (project().project_open() && project_paths::same_path(path, project().root())) return;
    // A folder deleted since it was listed (a recent project, a drop) opens nothing: a window on
    // it would make it again with its first save.
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
        const bool gone = !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
        flash(fmt::format("{} {}", project_paths::path_text(path), gone ? "no longer exists" : "is not a folder"));
        notify();
        return;
    }
    project().dismiss_welcome();
    close_palette_and_creator();
    overlays().close_canvas_menu();
    record_project_in_global_state(path);
    if (host_.open_project_window) host_.open_project_window(path, show_palette);
    notify();
}

void Workspace::record_project_in_global_state(const std::filesystem::path& path) {
    (void)persist::record_project(path);  // unreadable or unwritable settings are left alone
}

void Workspace::pick_folder_via_system_dialog() {
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Choose project folder"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, weak = weak_from_this()](int result) {
        if (result != QDialog::Accepted) return;
        const QStringList chosen = dialog->selectedFiles();
        if (chosen.isEmpty()) return;
        if (auto ws = weak.lock()) ws->open_project_with(std::filesystem::path(chosen.first().toStdString()), false);
    });
    dialog->open();
}

void Workspace::on_paths_dropped(const std::vector<std::filesystem::path>& paths) {
    for (const auto& path : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            overlays().close_palette();
            open_project_with(path, true);
            return;
        }
    }
    for (const auto& path : paths) {
        auto text = dropped_file_text(path);
        if (!text) continue;
        add_code_block_at_viewport_center(dropped_file_title(path, project().root()), std::move(*text));
    }
    notify();
}

}  // namespace zanfold::app

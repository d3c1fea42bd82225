// The folder a window shows and its canvas file: whether a project is open, where the canvas is
// written and what autosave wrote last.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zanfold::app {

class ProjectFile {
public:
    const std::filesystem::path& root() const { return root_; }
    bool project_open() const { return project_open_; }
    // The folder the window shows, and whether it is a project (the welcome window has none).
    void set_folder(std::filesystem::path root, bool project_open) {
        root_ = std::move(root);
        project_open_ = project_open;
    }
    const std::optional<std::filesystem::path>& canvas_path() const { return canvas_path_; }
    void set_canvas_path(std::optional<std::filesystem::path> path) { canvas_path_ = std::move(path); }
    // Why the project's canvas file was refused unread (not a regular file, a link out, too large),
    // set by the load that refused it: no save then writes over that file. None otherwise.
    const std::optional<std::string>& canvas_refusal() const { return canvas_refusal_; }
    void set_canvas_refusal(std::optional<std::string> why) { canvas_refusal_ = std::move(why); }
    bool welcome_dismissed() const { return welcome_dismissed_; }
    void dismiss_welcome() { welcome_dismissed_ = true; }
    // The text this window last wrote to its canvas file (set once a write has ended well).
    const std::shared_ptr<const std::string>& autosave_last_written() const { return autosave_last_written_; }
    void set_autosave_last_written(std::shared_ptr<const std::string> text) {
        autosave_last_written_ = std::move(text);
    }

private:
    std::filesystem::path root_;
    bool project_open_ = false;
    std::optional<std::filesystem::path> canvas_path_;
    std::optional<std::string> canvas_refusal_;
    bool welcome_dismissed_ = false;
    std::shared_ptr<const std::string> autosave_last_written_;
};

}  // namespace zanfold::app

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
    std::filesystem::path& root() { return root_; }
    bool project_open() const { return project_open_; }
    bool& project_open() { return project_open_; }
    const std::optional<std::filesystem::path>& canvas_path() const { return canvas_path_; }
    std::optional<std::filesystem::path>& canvas_path() { return canvas_path_; }
    bool welcome_dismissed() const { return welcome_dismissed_; }
    bool& welcome_dismissed() { return welcome_dismissed_; }
    // The text this window last wrote to its canvas file (set once a write has ended well).
    const std::shared_ptr<const std::string>& autosave_last_written() const { return autosave_last_written_; }
    std::shared_ptr<const std::string>& autosave_last_written() { return autosave_last_written_; }

private:
    std::filesystem::path root_;
    bool project_open_ = false;
    std::optional<std::filesystem::path> canvas_path_;
    bool welcome_dismissed_ = false;
    std::shared_ptr<const std::string> autosave_last_written_;
};

}  // namespace zanfold::app

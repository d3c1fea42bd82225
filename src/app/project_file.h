// The folder a window shows and its canvas file: whether a project is open, where the canvas is
// written, which state of the canvas the file holds and how big its text was.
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
    // Why the project's canvas file, a file, could not be read (it does not parse, is not UTF-8, or
    // cannot be opened), set by the load that failed: a save writes over it only once asked twice
    // (`replace_asked`). None otherwise.
    const std::optional<std::string>& canvas_unread() const { return canvas_unread_; }
    void set_canvas_unread(std::optional<std::string> why) {
        canvas_unread_ = std::move(why);
        replace_asked_ = false;
    }
    bool replace_asked() const { return replace_asked_; }
    void ask_replace() { replace_asked_ = true; }
    // The canvas's change count when a load left the canvas file unread (refused or failed): work
    // done since then is in no file until a save, and is kept beside it at the end. None otherwise.
    const std::optional<std::uint64_t>& unread_since() const { return unread_since_; }
    void set_unread_since(std::optional<std::uint64_t> count) { unread_since_ = count; }
    bool welcome_dismissed() const { return welcome_dismissed_; }
    void dismiss_welcome() { welcome_dismissed_ = true; }
    // The canvas's change count (`CanvasState::change_count`) of the state the file holds, or of
    // the state a write under way is writing; none until the first write, or after a write failed
    // or the canvas was replaced, so that the next autosave tick writes.
    const std::optional<std::uint64_t>& saved_change_count() const { return saved_change_count_; }
    void set_saved_change_count(std::optional<std::uint64_t> count) { saved_change_count_ = count; }
    // The size of the text written last: the next write reserves its buffer at once.
    std::size_t last_written_bytes() const { return last_written_bytes_; }
    void set_last_written_bytes(std::size_t bytes) { last_written_bytes_ = bytes; }

private:
    std::filesystem::path root_;
    bool project_open_ = false;
    std::optional<std::filesystem::path> canvas_path_;
    std::optional<std::string> canvas_refusal_;
    std::optional<std::string> canvas_unread_;
    bool replace_asked_ = false;
    std::optional<std::uint64_t> unread_since_;
    bool welcome_dismissed_ = false;
    std::optional<std::uint64_t> saved_change_count_;
    std::size_t last_written_bytes_ = 0;
};

}  // namespace zanfold::app

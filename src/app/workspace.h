// The state of one window: its folder, canvas, overlays, party membership, text fields, toast and
// the one id counter for blocks and comments. Changed on the UI thread only. Its operations are
// methods defined by feature: workspace.cpp (creation, ids, toast, block removal), canvas_file_ops.cpp
// (canvas open, save, autosave), view_ops.cpp (zoom, copy, delete), projects.cpp (projects, drops,
// recent list), placement.cpp, anchored_comments.cpp (anchored comments), control_ops.cpp (the
// control socket's commands), agent_runtime.cpp (agent prompts and children), agent_ops.cpp (the
// agents' canvas tools) and agent_block_ops.cpp (creating and switching agent blocks).
#pragma once

#include "app/agent_block_ops.h"
#include "app/agent_runtime.h"
#include "app/state.h"
#include "app/text_fields.h"
#include "model/block.h"
#include "views/render_cache.h"
#include "views/text_layout.h"
#include "control/control_wire.h"
#include "control/control_server.h"
#include "base/result.h"
#include "rt/ui_task.h"
#include "base/shared_text.h"
#include "views/text_input.h"
#include "views/theme.h"
#include "ui/focus.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zanfold::ui {
class Clipboard;
class Window;
}  // namespace zanfold::ui

namespace zanfold::app {

// What a workspace needs of its window and of the application.
struct WorkspaceHost {
    // The window whose root view the workspace is (redraws, focus); none in headless use.
    ui::Window* window = nullptr;
    // The window opener: a new project window for a folder, its file palette opened at once when asked.
    std::function<void(const std::filesystem::path& folder, bool show_palette)> open_project_window;
};

// The toast: its message and when it was stored.
struct Flash {
    SharedText message;
    std::chrono::steady_clock::time_point at;
};

// How long a toast shows.
inline constexpr std::chrono::seconds kFlashDuration{3};
// The autosave loop's period.
inline constexpr std::chrono::milliseconds kAutosavePeriod{1500};
// The canvas file's name in the project folder.
inline constexpr const char* kCanvasFileName = "canvas.zanfold";
// A dropped file larger than this becomes a block holding a notice instead of its text.
inline constexpr std::uintmax_t kMaxDroppedFileBytes = 2 * 1024 * 1024;

// The answer of an anchored comment: success and the text for the calling program.
struct CommentReply {
    bool ok = false;
    std::string message;
};

class Workspace : public std::enable_shared_from_this<Workspace> {
public:
    // ---- Creation ----

    // A window's workspace: loads the project's canvas (when a project is open), reads the settings,
    // records `root` as the most recent project, starts autosave and the control server.
    static std::shared_ptr<Workspace> create(std::filesystem::path root, bool project_open, WorkspaceHost host = {});
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // ---- Folder and canvas file ----
    std::filesystem::path root;
    bool project_open = false;
    std::optional<std::filesystem::path> canvas_path;
    bool welcome_dismissed = false;

    // ---- Canvas ----
    std::vector<blocks::Block> blocks;
    blocks::Viewport viewport{{-100.0f, -100.0f}, 1.0f};
    std::uint64_t next_id = 0;
    std::optional<std::uint64_t> selected_block;
    std::optional<state::TextSelection> text_sel;
    state::Drag drag;
    float canvas_width = 1400.0f, canvas_height = 900.0f;  // window pixels, stored by the render
    bool space_held = false, z_held = false;
    std::map<std::uint64_t, float> block_scroll;
    blocks::LayoutCache layout_cache;  // where each block's rows were painted
    blocks::RenderCache render_cache;  // each code or diff block's rows, runs and shaped lines

    // ---- Overlays and menus ----
    std::optional<state::CommandPalette> palette;
    std::vector<std::string> palette_files;
    bool files_indexed = false;
    std::optional<state::BlockCreator> creator;
    bool settings_open = false;
    std::shared_ptr<TextInput> settings_key_input, settings_name_input;
    std::optional<state::PartyModal> party_modal;
    std::optional<state::CommentMenu> comment_menu;
    std::optional<state::BlockMenu> block_menu;
    std::optional<state::CanvasMenu> canvas_menu;
    std::optional<state::AgentMenu> provider_menu, model_menu;
    bool show_sync_debug = false;
    std::optional<Flash> flash_message;

    // ---- Settings, theme and agents ----
    Theme theme = Theme::dark();
    bool is_light = false;
    std::optional<std::string> agent_api_key;
    std::size_t provider_count = 1;
    std::map<std::uint64_t, std::shared_ptr<TextInput>> comment_inputs;
    std::set<std::uint64_t> pending_ai;
    std::map<std::uint64_t, std::shared_ptr<TextInput>> agent_inputs;
    std::map<std::uint64_t, AgentRuntime> agent_runtimes;  // the running child of each agent block
    std::map<std::string, std::vector<std::string>> model_cache;
    std::map<std::string, std::chrono::steady_clock::time_point> models_fetched_at;
    std::set<std::string> models_in_flight;
    std::set<std::string> models_failed;

    // ---- Party and control ----
    std::optional<state::PartyState> party;
    std::optional<control_server::ControlServerAlive> control_server;
    ui::FocusHandle focus_handle;

    // ---- Ids, toast, redraw (workspace.cpp) ----

    // A fresh id for a block or comment: the counter raised by one.
    std::uint64_t fresh_id() { return ++next_id; }
    // The highest block or comment id held by `list`, 0 when there is none.
    static std::uint64_t highest_id(const std::vector<blocks::Block>& list);
    // Stores the toast, replacing any earlier one (no redraw now; one when it expires).
    void flash(std::string message);
    // The toast's message while it is still showing at `now`.
    std::optional<std::string_view> visible_flash(std::chrono::steady_clock::time_point now) const;
    // Asks the window to redraw.
    void notify();
    // Gives the keyboard focus to the canvas.
    void focus_canvas();
    // Gives the keyboard focus to a text field of the window.
    void focus_field(const TextInput& field);
    // The block with this id.
    blocks::Block* find_block(std::uint64_t id);
    // Removes a block (alone or as host, announcing it), or proposes its removal (guest); false
    // when nothing was done (no such block, or a party without a host).
    bool delete_block_by_id(std::uint64_t id);
    // Drops everything kept for a block that goes: its agent runtime and composer, the editors of
    // its comments, its scroll offset, cached layout and rows, and the selection, text selection,
    // menus and pointer drag that refer to it. Called before the block leaves `blocks`.
    void forget_block(std::uint64_t id);
    // A new text field of `kind` with the window's theme and repaint.
    std::shared_ptr<TextInput> new_field(fields::FieldKind kind, std::string_view text = {});

    // ---- Agent composers ----

    // Gives an agent block its composer when it has none.
    void ensure_agent_input(std::uint64_t block_id);
    // Forgets what is kept for an agent block (its composer).
    void cleanup_agent_block(std::uint64_t block_id);

    // ---- Agent runtime and prompts (agent_runtime.cpp) ----

    // The composer of an agent block was submitted: runs it here (solo, host) or proposes it to the host.
    void submit_agent_prompt(std::uint64_t block_id);
    // Runs one prompt on the block as solo or host, starting its child when none runs.
    void host_submit_agent_prompt(std::uint64_t block_id, std::string text);
    // A prompt a party guest proposed, run on the host with the guest tool list (no shell, no edits);
    // a blank one is dropped.
    void host_apply_agent_prompt(std::uint64_t block_id, std::string text);
    // One event of the block's child of runtime `generation`; its exit drops only that runtime.
    void handle_pi_event(std::uint64_t block_id, agent_pi::PiEvent event, std::uint64_t generation);
    // Marks the block failed with `error`.
    void set_agent_failed(std::uint64_t block_id, std::string error);
    // Applies one agent update to the block and, as party host, sends it to the guests.
    void apply_and_broadcast(std::uint64_t block_id, party::AgentUpdate update);

    // ---- Agent canvas tools (agent_ops.cpp) ----

    // Runs one canvas tool that the child of `block_id` called through its bridge.
    agent_tool_bridge::ToolReply apply_agent_tool_call(std::uint64_t block_id,
                                                       const agent_tool_bridge::ToolRequest& request);
    // Answers the bridge's calls on the UI thread until the bridge closes or the workspace is gone.
    void start_agent_tool_call_task(std::uint64_t block_id, agent_tool_bridge::CallReceiver calls);

    // ---- Agent block operations (agent_block_ops.cpp) ----

    // The palette's "?" prompt as a new read-only agent block in the middle of the view, run at once.
    void run_agent_prompt();
    // A new agent block wanted at (x, y): (true, id) when it was added here; a guest proposes it.
    // The first prompt is not stored in the block (the caller puts it in the composer).
    std::pair<bool, std::uint64_t> create_agent_block_with_initial_prompt(std::optional<std::string> first_prompt,
                                                                          float x, float y);
    // A new agent block beside the block whose composer quotes the block's text selection.
    void start_agent_block_from_selection(std::uint64_t block_id);
    // The project's agent session log as a new plain-text code block (alone only).
    void open_agent_history();
    // Frames a new block in the view and, in a party, announces the view.
    void focus_new_block(const blocks::WorldRect& rect);
    // Flips the block's read-only flag (alone, host) or proposes it (guest); the child stops.
    void toggle_agent_readonly(std::uint64_t block_id);
    // A guest's read-only request on the host; lifting read-only is refused.
    void host_apply_agent_readonly(std::uint64_t block_id, bool readonly);
    // Gives the block another provider and model (alone, host) or proposes it (guest); the child stops.
    void set_agent_provider(std::uint64_t block_id, std::string provider_id, std::string model);
    // The provider change as the host applies it, without comparing first.
    void host_apply_agent_provider(std::uint64_t block_id, std::string provider_id, std::string model);
    // The agent-side provider name and key of an agent block, after the settings.
    static std::optional<PiProviderChoice> block_pi_provider(const std::vector<blocks::Block>& list,
                                                            std::uint64_t block_id);
    // Switches the transcript between Markdown and raw text (local to this window).
    void toggle_agent_view_mode(std::uint64_t block_id);
    // Opens or folds a thinking or tool segment (local to this window); redraws.
    void toggle_agent_segment(std::uint64_t block_id, std::size_t message, std::size_t segment);
    // Ends the children of agent blocks that a joined party's or a snapshot's canvas replaces: all of
    // them when this window does not host, else those whose id names no agent block of `incoming`.
    void stop_replaced_agent_runtimes(const std::vector<blocks::Block>& incoming);

    // ---- Canvas file (canvas_file_ops.cpp) ----

    // root / "canvas.zanfold".
    std::filesystem::path default_canvas_path() const;
    // Reloads the canvas from the default canvas path; reports the outcome as a toast.
    void open_canvas();
    // Writes the canvas to `canvas_path` (else the default path); reports the outcome as a toast.
    void save_canvas();
    // One autosave tick: writes the canvas when this window may and its text changed since the
    // last write. Returns false when the loop must end (the canvas cannot be serialised).
    bool autosave_tick();
    // Starts the loop calling autosave_tick every 1.5 s while the workspace lives.
    void spawn_autosave_loop();

    // ---- Canvas commands of the root element (view_ops.cpp) ----

    // One zoom step in or out about the canvas centre, announced to the party.
    void zoom_in();
    void zoom_out();
    // Zoom 1.0 with the pan kept, announced to the party.
    void reset_zoom();
    // In a party: stops following a peer and sends this window's view to every peer.
    void announce_viewport();
    // Puts the text of the block's text selection on the clipboard (nothing when it is empty).
    void copy_selection(ui::Clipboard& clipboard);
    // Clears the block selection and deletes the block that was selected.
    void delete_selected_block();

    // ---- Projects (projects.cpp) ----

    // Opens `path` as a project in a new window (nothing when it is this window's project).
    void open_project_with(const std::filesystem::path& path, bool show_palette);
    // Records a folder as the most recent project in the settings (failures ignored).
    static void record_project_in_global_state(const std::filesystem::path& path);
    // Shows the system folder picker and opens the chosen folder.
    void pick_folder_via_system_dialog();
    // Files or folders dropped on the window: the first folder opens as a project; else each
    // readable text file becomes a code block.
    void on_paths_dropped(const std::vector<std::filesystem::path>& paths);
    // Closes the command palette and the block creator (dropping their fields).
    void close_palette_and_creator();

    // ---- Placement (placement.cpp) ----

    // A free spot for a block of at least 80 × 60 inside the visible area, near (x, y).
    blocks::WorldRect place_new_rect(float x, float y, float w, float h) const;
    // A code block in the middle of the view (locally, or through the party).
    void add_code_block_at_viewport_center(std::string title, std::string source);
    // Appends a new code block with a fresh id at `rect` and selects it; returns the id.
    std::uint64_t append_code_block(std::string title, std::string source, const blocks::WorldRect& rect);
    // Appends a new diff block with a fresh id at `rect` and selects it; returns the id.
    std::uint64_t append_diff_block(std::string title, std::string diff, const blocks::WorldRect& rect);

    // ---- Anchored comments (comments.cpp) ----

    // Adds a comment to the block titled `target` on the lines where `anchor` occurs once.
    CommentReply agent_add_comment_tool(std::string_view target, std::string_view anchor, std::string_view body);

    // ---- Review comments (comments.cpp) ----

    // A new comment on the lines of the text selection in that block, with its editor open.
    void add_comment_for_selection(std::uint64_t block_id);
    // Opens the editor of an existing comment with its body selected.
    void start_edit_comment(std::uint64_t block_id, std::uint64_t comment_id);
    // Drops a comment's editor.
    void cancel_edit_comment(std::uint64_t comment_id);
    // Stores the editor's text as the comment's body; a mention of @ai asks for a reply.
    void save_comment(std::uint64_t block_id, std::uint64_t comment_id);
    // Sets a comment's resolved flag.
    void resolve_comment(std::uint64_t block_id, std::uint64_t comment_id, bool resolved);
    // Removes a comment (and its editor).
    void delete_comment(std::uint64_t block_id, std::uint64_t comment_id);
    // Puts a comment's body on the clipboard.
    void copy_comment(std::uint64_t block_id, std::uint64_t comment_id, ui::Clipboard& clipboard);
    // Selects the commented lines and scrolls them into view.
    void select_comment_lines(std::uint64_t block_id, std::uint64_t comment_id);
    // Starts the language model's reply to a comment that mentions @ai.
    void trigger_ai_reply(std::uint64_t block_id, std::uint64_t comment_id, const std::string& text);
    // Posts the model's answer as a new comment on the same lines.
    Result<void> add_ai_reply_comment(std::uint64_t block_id, std::uint64_t start_line, std::uint64_t end_line,
                                      const std::string& original_text, const std::string& answer);

    // ---- Jump to definition (definitions.cpp) ----

    // Opens a copy of a code block beside it, highlighting the definition of the selected identifier.
    void jump_to_definition_from_selection(std::uint64_t block_id);

    // ---- Control commands (control_ops.cpp) ----

    // Carries out one control request and returns its reply.
    control::ControlReply apply_control_command(const control::ControlRequest& request);

    // ---- Shared party operations (party_ops.cpp) ----

    // As host: the block the host state builds from an already placed request, appended and announced;
    // (true, its id). Without a party or a host state nothing is added: (false, 0).
    std::pair<bool, std::uint64_t> host_apply_add_placed(party::AddSpec spec);
    // Sends this peer's name and colour to every peer of the party.
    void broadcast_identity();
    // Follows `peer_id`'s view (taking its last known one at once), or stops when it is followed; redraws.
    void toggle_follow(const std::string& peer_id);
    // Sends the window's text selection (or none) to every peer of the party.
    void broadcast_text_selection();

    // ---- Party lifecycle (party_lifecycle.cpp) ----

    // Leaves the window's party (nothing without one): drops it, clears the saved party session and
    // its host token, flashes "Left party".
    void leave_party();
    // Stores a new display name (unless blank after trimming) and colour, announces them to the party.
    void set_identity(std::string_view name, std::uint32_t color);

    // ---- Autosave loop state ----
    std::optional<std::string> autosave_last_written;

private:
    Workspace() = default;
    // Runs a prompt here with its child started for `tools` (a child with other tools is replaced).
    void run_prompt_here(std::uint64_t block_id, std::string text, AgentTools tools);
    // Applies a read-only or provider change, drops the child and, unless failed, sets Idle.
    void apply_agent_settings_change(std::uint64_t block_id, party::AgentUpdate change);
    void start_control_server();
    void take_loaded_canvas(std::vector<blocks::Block> loaded, const blocks::Viewport& loaded_view);
    // forget_block for `only`, or for every block of the canvas when none (then also the editors,
    // caches and drags that name no block: all of it belongs to the canvas being replaced).
    void forget_blocks(std::optional<std::uint64_t> only);

    WorkspaceHost host_;
    rt::UiTimer autosave_timer_;
    rt::UiTimer flash_expiry_;  // redraws once the toast's 3 seconds are over
};

}  // namespace zanfold::app

// The state of one window: its folder, canvas, overlays, party membership, text fields, toast and
// the one id counter for blocks and comments. Changed on the UI thread only. Its operations are
// methods defined by feature, one file each (src/README.md lists them too):
//   workspace.cpp          creation, ids, the toast, a block's removal
//   canvas_file_ops.cpp    canvas open, save and autosave
//   view_ops.cpp           zoom steps, the selected text, copy, delete of the selected block
//   projects.cpp           projects, drops, the recent list, the folder picker
//   placement.cpp          placement of new blocks and of block requests
//   creator_ops.cpp        the block creator
//   comments.cpp           review comments on a block's lines and their `@ai` replies
//   anchored_comments.cpp  comments placed by anchor text
//   definitions.cpp        jump to definition
//   minimap.cpp            minimap navigation
//   control_ops.cpp        the control socket's commands
//   palette_ops.cpp        the command palette
//   settings_ops.cpp       theme, font, agent API key, the settings modal
//   model_catalog.cpp      model listing and the provider catalogue
//   agent_runtime.cpp      agent prompts, children and their events
//   agent_ops.cpp          the agents' canvas tools
//   agent_block_ops.cpp    creating and switching agent blocks
//   party_lifecycle.cpp    party start, dialog, leave and identity
//   party_ops.cpp          what a party shares: placed blocks, identity, follow, text selections
//   party_pump.cpp         the party event pump, host canvas requests and reconnects
#pragma once

#include "agent/pi_models.h"
#include "app/agent_block_ops.h"
#include "app/agent_runtime.h"
#include "app/canvas_loader.h"
#include "app/canvas_writer.h"
#include "app/canvas_changes.h"
#include "app/fuzzy_search.h"
#include "app/state.h"
#include "app/canvas_state.h"
#include "app/overlays.h"
#include "app/comment_editors.h"
#include "app/agents.h"
#include "app/party_session.h"
#include "app/look.h"
#include "app/project_file.h"
#include "app/text_fields.h"
#include "model/block.h"
#include "model/global_state.h"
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
#include <deque>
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

namespace state {
// The sample program shown for a file that cannot be read, chosen by the path's ending.
std::string synthetic_source_for(std::string_view path);
}  // namespace state

// What a workspace needs of its window and of the application.
struct WorkspaceHost {
    // The window whose root view the workspace is (redraws, focus); none in headless use.
    ui::Window* window = nullptr;
    // The window opener: a new project window for a folder, its file palette opened at once when asked.
    std::function<void(const std::filesystem::path& folder, bool show_palette)> open_project_window;
    // The clipboard party invites go to; none: the window's application clipboard.
    ui::Clipboard* clipboard = nullptr;
    // A window on screen that draws its first frame before anything else: the project's canvas
    // file is read on a thread of its own, and recording the recent project and starting the control
    // server wait for `first_frame_drawn`. Without it everything is done before `create` returns.
    bool first_frame_first = false;
};

// How long a toast shows.
inline constexpr std::chrono::seconds kFlashDuration{3};
// The autosave loop's period.
inline constexpr std::chrono::milliseconds kAutosavePeriod{1500};
// The canvas file's name in the project folder.
inline constexpr const char* kCanvasFileName = "canvas.zanfold";
// The toast of a change or save asked for while the canvas file is still being read.
inline constexpr std::string_view kCanvasStillOpening = "canvas.zanfold is still opening \u2014 try again in a moment";
// How long a control call waits for the canvas file being read before it is answered with
// `kCanvasStillOpening` instead (and never carried out): well within the second a caller may wait.
inline constexpr std::chrono::milliseconds kControlWaitForCanvas{700};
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
    // records `root` as the most recent project when it is one, starts autosave and the control server.
    static std::shared_ptr<Workspace> create(std::filesystem::path root, bool project_open, WorkspaceHost host = {});
    // The window has drawn its first frame (or waited long enough for it): with `first_frame_first`,
    // records the recent project and starts the control server. Once only; later calls do nothing.
    void first_frame_drawn();
    // Before a frame is built: installs the canvas file read in the background when its thread has
    // ended the read, so that this frame already shows it; the calls that waited for the canvas run
    // right after the frame. Does nothing when no read is awaited or it has not ended.
    void install_ended_canvas_read();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // palette_files ready for filtering, with the last file query's matches; forgotten whenever the list changes.
    mutable app::palette::FilterIndex file_filter;

    std::optional<control_server::ControlServerAlive> control_server;
    ui::FocusHandle focus_handle;

    // ---- The parts of a window's state ----

    CanvasState& canvas() { return canvas_; }
    const CanvasState& canvas() const { return canvas_; }
    Overlays& overlays() { return overlays_; }
    const Overlays& overlays() const { return overlays_; }
    CommentEditors& comment_editors() { return comment_editors_; }
    const CommentEditors& comment_editors() const { return comment_editors_; }
    Agents& agents() { return agents_; }
    const Agents& agents() const { return agents_; }
    PartySession& party_session() { return party_session_; }
    const PartySession& party_session() const { return party_session_; }
    Look& look() { return look_; }
    const Look& look() const { return look_; }
    ProjectFile& project() { return project_; }
    const ProjectFile& project() const { return project_; }

    // ---- Ids, toast, redraw (workspace.cpp) ----

    // A fresh id for a block or comment: the counter raised by one.
    std::uint64_t fresh_id() { return canvas().fresh_id(); }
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
    void focus_field(const views::TextInput& field);
    // The window this workspace draws into; none in headless use.
    ui::Window* host_window() const { return host_.window; }
    // The block with this id, for changing it (counts as a change of the canvas).
    blocks::Block* find_block(std::uint64_t id);
    // The block with this id, for reading it.
    const blocks::Block* find_block(std::uint64_t id) const;
    // Submits the block's removal (alone or as host it is announced even when this window has no
    // such block; a guest proposes it); false when there was no such block here to remove, or in a
    // party without a host (which the toast then says).
    bool delete_block_by_id(std::uint64_t id);
    // Drops everything kept for a block that goes: its agent runtime and composer, the editors of
    // its comments, its scroll offset, cached layout and rows, and the selection, text selection,
    // menus and pointer drag that refer to it. Called before the block leaves `blocks`.
    void forget_block(std::uint64_t id);
    // forget_block for `only`, or for every block of the canvas when none (then also the editors,
    // caches and drags that name no block: all of it belongs to the canvas being replaced).
    void forget_blocks(std::optional<std::uint64_t> only);
    // A new text field of `kind` with the window's theme and repaint.
    std::shared_ptr<views::TextInput> new_field(fields::FieldKind kind, std::string_view text = {});

    // ---- Shared canvas changes (canvas_changes.cpp) ----

    // Sends one change of the shared canvas by the party role: alone it is applied, the host applies
    // and announces it, a guest proposes it (moves and resizes are kept by the own copy in every
    // role), without a host nothing is sent. The caller redraws.
    canvas_changes::Submitted submit(canvas_changes::CanvasChange change);

    // ---- Agent composers ----

    // Gives an agent block its composer when it has none.
    void ensure_agent_input(std::uint64_t block_id);
    // Forgets what is kept for an agent block (its composer).
    void cleanup_agent_block(std::uint64_t block_id);
    // For an agent block deleted here (alone or as host): stops its child and then removes its
    // session folder, so that no later block given the same id continues its conversation.
    void discard_agent_session(std::uint64_t block_id);
    // For a new agent block: removes a session folder left under its id (a block deleted while
    // another program ran), so that its first prompt starts a conversation of its own.
    void clear_agent_session(std::uint64_t block_id);

    // ---- Agent runtime and prompts (agent_runtime.cpp) ----

    // The composer of an agent block was submitted: runs it here (solo, host) or proposes it to the host.
    void submit_agent_prompt(std::uint64_t block_id);
    // Runs one prompt on the block as solo or host, starting its child when none runs.
    void host_submit_agent_prompt(std::uint64_t block_id, std::string text);
    // A prompt a party guest proposed, run on the host with the guest tool list (no shell, no edits).
    // A blank one, or one for a block that is missing or no agent block, is dropped. Returns the
    // notice for that guest when the prompt is refused: another guest prompt still runs on the
    // block, or the guests' children are all busy (kMaxGuestAgentChildren).
    std::optional<std::string> host_apply_agent_prompt(std::uint64_t block_id, std::string text);
    // One event of the block's child of runtime `generation`; its exit drops only that runtime.
    void handle_pi_event(std::uint64_t block_id, agent_pi::PiEvent event, std::uint64_t generation);
    // Marks the block failed with `error`.
    void set_agent_failed(std::uint64_t block_id, std::string error);
    // Applies one agent update to the block and, as party host, sends it to the guests.
    void apply_and_broadcast(std::uint64_t block_id, blocks::AgentUpdate update);
    // The prompts of a block that are not in its transcript yet (waiting, or not yet taken by pi), oldest first.
    std::vector<std::string> queued_agent_prompts(std::uint64_t block_id) const;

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
    // Writes the canvas to `canvas_path` (else the default path) on the writer thread; reports the
    // outcome as a toast once the write has ended.
    void save_canvas();
    // One autosave tick: writes the canvas when this window may and it changed (its change count
    // moved) since the state last written; costs nothing otherwise. Also the save before a window
    // closes or the program ends. Returns false when the loop must end.
    bool autosave_tick();
    // The save before the window goes or the program ends: autosave_tick, whose failure is said in
    // the log with its reason (nobody is left to see a toast).
    void save_at_end();
    // The end of a program whose windows cannot close (its display is gone): save_at_end, and the
    // control socket removed, as the window's closing would.
    void end_without_window();
    // Starts the loop calling autosave_tick every 1.5 s while the workspace lives.
    void spawn_autosave_loop();
    // Says in a toast that the project's folder (or its canvas file) cannot be written, so that
    // changes will not be kept; true when it said so.
    bool say_if_read_only();
    // Hands a snapshot of the canvas to the canvas writer for `target`; `done` runs on the UI
    // thread after the write, while the workspace lives; `at_end` logs a failed write.
    void write_canvas(const std::filesystem::path& target,
                      std::function<void(Workspace&, const canvas_writer::Outcome&)> done, bool at_end = false);
    // Whether the canvas file read in the background at creation is not installed yet. Meanwhile
    // nothing writes the canvas file (autosave waits, a save is refused), local canvas changes are
    // refused, and control calls and party starts wait for it (`after_canvas_loaded`).
    bool canvas_loading() const { return canvas_load_ != 0; }
    // Runs `fn` once the canvas is in: at once when no background read is on its way, else in the
    // order asked, right after the read's outcome has been installed (or, without the workspace,
    // never). Calls asked for after an install whose waiting calls have not run yet go after them.
    void after_canvas_loaded(std::function<void(Workspace&)> fn);
    // While the canvas is still loading: flashes that it is and redraws, and returns true (the
    // caller then changes nothing); false otherwise.
    bool refuse_while_canvas_loads();
    // True once, for the first frame after a background read installed its canvas: that frame
    // builds only the blocks on screen and asks for another that builds the ones near it.
    bool take_fresh_canvas() { return std::exchange(fresh_canvas_, false); }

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
    // Clears the block selection and deletes the block that was selected. A block holding comments
    // or an agent transcript is only armed by a first press (a toast names what would go); a second
    // press within `kDeleteConfirmTime` deletes it.
    void delete_selected_block();
    // Deletes block `id` by the same rule (the Delete key on the selected block, the header's
    // close button): a first press on a block that holds what cannot be made again only arms it.
    void delete_block_asking(std::uint64_t id);
    static constexpr std::chrono::milliseconds kDeleteConfirmTime{2000};

    // ---- Text selections (view_ops.cpp) ----

    // The text of `selection` in its block's laid-out rows; empty when the block was not painted.
    std::string selected_text(const state::TextSelection& selection) const;
    // The identifier around (line, byte) of the block's laid-out rows as a selection (anchor at its
    // start, cursor at its end); none without a layout, past the last row or without an identifier.
    std::optional<state::TextSelection> word_selection_at(std::uint64_t block_id, std::uint64_t line,
                                                          std::uint64_t byte) const;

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
    // The same block request with its rect placed by place_new_rect.
    party::AddSpec place_add_spec(party::AddSpec spec) const;
    // A code block in the middle of the view (locally, or through the party).
    void add_code_block_at_viewport_center(std::string title, std::string source);
    // Appends a new code block with a fresh id at `rect` and selects it, outside any party; returns the id.
    std::uint64_t append_code_block(std::string title, std::string source, const blocks::WorldRect& rect);

    // ---- Block creator (creator_ops.cpp) ----

    // Collects the project's file list once (a project window only; the welcome window has none).
    void index_project_files();
    // Opens the creator in `mode` at a free 540 × 360 spot near world point `at`, its field focused,
    // replacing an open one.
    void open_creator_at(state::CreatorMode mode, blocks::WorldPoint at);
    // Opens the creator in file mode for a rectangle drawn on the canvas, kept unplaced until accepted.
    void open_creator_at(const blocks::WorldRect& drawn);
    // Switches the open creator's mode: first row selected, the mode's placeholder, the text kept.
    void creator_set_kind(state::CreatorMode mode);
    // Moves the open creator's selected row one up or down; no wrap.
    void creator_up();
    void creator_down();
    // Closes the creator and makes its block at a free spot near its rectangle: alone directly, as
    // host through the host state, as a guest by proposing it to the host.
    void creator_accept();
    // The open creator's match rows for its current text (none when it is closed).
    std::vector<std::reference_wrapper<const std::string>> creator_match_rows() const;

    // ---- Anchored comments (anchored_comments.cpp) ----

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

    // As host: submits the block the host state builds from an already placed request (appended and
    // announced); (true, its id). Without a party or a host state nothing is added: (false, 0).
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

    // ---- Command palette (palette_ops.cpp) ----

    // Opens a fresh palette (the file search; "@" without a project), collecting the project's
    // files the first time a project window opens it.
    void show_palette();
    // Closes the palette, the creator, every menu and the settings; the canvas takes the keys.
    void hide_palette();
    // Moves the palette's selection one row down or up within its mode's rows; no wrap.
    void palette_down();
    void palette_up();
    // Acts on the selected row of the palette's mode.
    void palette_accept();
    // The number of rows the palette's current mode offers (0 while closed).
    std::size_t palette_row_count() const;
    // The palette's command list, in its fixed order ("Leave Party" only in a party), each row
    // naming the action it runs.
    std::vector<state::CommandEntry> all_commands() const;
    // Runs the command of an action by its registered name, with this window's clipboard; nothing
    // for an action no command runs without a menu.
    void run_command(std::string_view action);
    // Opens the palette (when closed) in the recent-projects mode: its text becomes "@".
    void show_recent_projects();

    // ---- Settings (settings_ops.cpp) ----

    // Switches the theme of the window and of every text field it has open, and stores the choice
    // in the settings.
    void set_theme(bool light);
    // Makes `name` the monospace family and stores it in the settings.
    void set_font_family(std::string_view name);
    // Takes the settings key field's text (trimmed) as the agent API key and stores it in the
    // settings; an empty field keeps the saved key. Nothing without the field.
    void save_agent_api_key();
    // Deletes the saved agent API key from the settings and the keyring.
    void remove_agent_api_key();
    // Opens the settings modal, creating its fields when missing, the key field focused when asked.
    void open_settings_modal(bool focus_key_field);

    // ---- Party pump, reconnect and lifecycle (party_pump.cpp, party_lifecycle.cpp) ----

    // Handles everything the relay connection delivered so far, in order; redraws after a
    // non-empty batch. Nothing without a party.
    void pump_party_events();
    // One frame forwarded from peer `from`, handled under its gate (see party_pump.h).
    void handle_party_frame(const std::string& from, party::Frame frame);
    // The host the relay names now (none: no host), and whether a host named before has left.
    void note_host(std::optional<std::string> host);
    // Starts this window's one party pump, replacing an earlier one; it ends when the party goes.
    void start_party_pump();
    // After `delay_ms`, reconnects the party if it is still reconnecting.
    void schedule_reconnect(std::uint32_t delay_ms);
    // Opens a new relay connection for the same party (only while reconnecting).
    void reconnect_party();
    // Hosts a new party under a fresh room code, copies its invite and says so.
    void start_party();
    // Hosts (`join` false) or joins a party; "Room and relay URL required" when either is blank.
    void start_party_with(bool join, std::string room, std::string relay, std::string name,
                          std::optional<std::string> host_token);
    // Opens the party dialog in host or join mode, replacing an open one.
    void open_party_modal(bool join);
    // Closes the party dialog and starts the party it describes.
    void confirm_party_modal();
    // The clipboard of this window (the host's, else the window application's); none headless.
    ui::Clipboard* clipboard() const;
    // The default display name (the party_lifecycle rule over the settings read now).
    static std::string saved_display_name();
    // Back to the project's own canvas file (or an empty canvas) after showing a joined party's.
    void restore_own_canvas();
    // The host state for this window's project, starting from the workspace's id counter.
    party::HostState new_host_state() const;
    // Starts the minimap navigation of a left press at window point (x, y).
    void begin_minimap_navigation(const state::MinimapGeometry& geometry, float x, float y);
    // One step of the minimap navigation: centres the view on the mapped point, tells the party.
    void minimap_navigate_to(const state::MinimapGeometry& geometry, float x, float y);
    // From now on the window shows another peer's canvas: sets `shows_host_canvas`, and the file
    // list waits for the host's.
    void mark_showing_host_canvas();
    // Asks the named host for its canvas (a snapshot), which this window shows from then on.
    void request_host_canvas();
    // The relay will not have this window as the host of its room: the party ends, the window
    // keeps its own canvas and says "Room {} already has another host".
    void stop_hosting_refused();

    // ---- Model catalogue and the agent menus (model_catalog.cpp) ----

    // Starts `pi --list-models <provider>` unless a listing of it runs or a fresh list is cached;
    // the outcome lands in model_cache (and goes to the guests) or in models_failed, and redraws.
    void fetch_models(const std::string& provider, const std::optional<std::string>& api_key);
    // As host: sends the provider catalogue (providers and cached lists) to every peer; else nothing.
    void broadcast_provider_catalog();
    // As host, a guest's "request_models": lists the models of that configured provider (an id the
    // settings do not name starts nothing), then sends the catalogue.
    void host_answer_request_models(std::string_view provider_id);
    // As guest, the host's "provider_catalog": both parts replaced whole; redraws.
    void take_provider_catalog(const party::frames::ProviderCatalog& catalog);
    // Whether a guest's provider and model choice may be applied here: only configured providers
    // and their own or cached models (model_catalog::guest_choice_allowed).
    bool guest_provider_choice_allowed(std::string_view provider_id, std::string_view model) const;
    // Opens an agent block's model menu at a window point and asks for its models: a guest asks the
    // host, solo and host windows list them here.
    void open_model_menu(std::uint64_t block_id, state::WindowPoint point);

    // Canvas writes handed over whose outcome has not come back yet.
    std::size_t canvas_writes_in_flight = 0;

private:
    Workspace() = default;
    // Runs a prompt here with its child started for `tools` (a child with other tools is replaced).
    void run_prompt_here(std::uint64_t block_id, std::string text, AgentTools tools);
    // Applies a read-only or provider change, drops the child and, unless failed, sets Idle.
    void apply_agent_settings_change(std::uint64_t block_id, blocks::AgentUpdate change);
    // Whether a prompt for the block has to wait: its child answers, pi has not taken the last
    // prompt yet, or other prompts wait already.
    bool agent_prompt_must_wait(std::uint64_t block_id) const;
    // Shows (when asked), starts the child if needed and writes one prompt; false when it failed.
    bool start_agent_prompt(std::uint64_t block_id, QueuedPrompt prompt, bool show_first);
    // Sends the oldest waiting prompt of the block once its child is free.
    void send_next_queued_prompt(std::uint64_t block_id);
    // What pi's answer to the prompt written last means: shown, failed, or sent again later.
    // True when the event's own updates are to be applied.
    bool take_prompt_response(std::uint64_t block_id, AgentRuntime& runtime, agent_pi::PiEvent::Response& response);
    // A block loaded from a file shows no child at work: no process is there to back it.
    void settle_unbacked_agent_statuses();
    // Stops the block's child; a prompt it had not taken yet waits for the next one.
    void drop_agent_runtime(std::uint64_t block_id);
    void start_control_server();
    // The autosave tick (see autosave_tick); `at_end` for the save before the window goes.
    bool autosave(bool at_end);
    // Work done since the canvas file was left unread (refused, or it failed to load), written to
    // "canvas-unsaved-{time}.zanfold" beside it and said in the log; nothing when none was done.
    void keep_unsaved_work();
    // Answers a call that came over the control socket (at once, or once the canvas being read is in).
    void apply_control_call(control_server::ControlCall call);
    // Hosts or joins (see start_party_with); with `copy_invite` a started host party's invite goes
    // to the clipboard and the toast says so.
    void begin_party(bool join, std::string room, std::string relay, std::string name,
                     std::optional<std::string> host_token, bool copy_invite);
    // Leaves the party (there is one): drops it, clears the saved session, goes back to the own
    // canvas and flashes `message`.
    void end_party(std::string message);
    void take_loaded_canvas(std::vector<blocks::Block> loaded, const blocks::Viewport& loaded_view);
    // Keeps, from a load of the project's canvas file, whether the file was refused unread (then no
    // save writes over it) or not.
    void note_canvas_outcome(const canvas_loader::Loaded& loaded);
    // Why the canvas file is read: at creation (the window is empty meanwhile, and the first frames
    // show the viewport written at the file's head), for Open Canvas (the canvas shown stays until
    // the file's replaces it, and the outcome is said either way), or to go back to the own canvas
    // after a party host's (the window is empty meanwhile).
    enum class CanvasLoad { Creation, Reopen, OwnAfterParty };
    // Starts reading the canvas file at `path` in the background; a read already under way is no
    // longer awaited.
    void begin_canvas_load(const std::filesystem::path& path, CanvasLoad why = CanvasLoad::Creation);
    // The background read `load` ended: its blocks and viewport are installed (a file that failed
    // leaves the canvas shown, and an Open Canvas says why), then the calls that waited run (at
    // once, or with `waiting_later` from a task posted to the UI thread). The outcome of a read no
    // longer awaited (another canvas was opened meanwhile) is dropped.
    void finish_canvas_load(std::uint64_t load, canvas_loader::Loaded loaded, bool waiting_later = false);
    // Ends the wait for the background read (its outcome will be dropped) and runs what waited,
    // at once or, with `later`, from a task posted to the UI thread.
    void end_canvas_load(bool later = false);
    // Runs the calls that waited for the canvas, in the order they were asked for.
    void run_after_canvas_load();

    WorkspaceHost host_;
    CanvasState canvas_;
    Overlays overlays_;
    CommentEditors comment_editors_;
    Agents agents_;
    PartySession party_session_;
    Look look_;
    ProjectFile project_;
    rt::UiTimer autosave_timer_;
    bool autosave_failure_said_ = false;                 // a failed autosave was said; again only after one succeeds
    rt::UiTimer flash_expiry_;                           // redraws once the toast's 3 seconds are over
    rt::UiTimer delete_disarm_;                          // ends an armed delete after its two seconds
    bool services_started_ = false;                      // the recent project recorded, the control server started
    std::uint64_t canvas_load_ = 0;                      // the background read awaited, 0 when none
    CanvasLoad canvas_load_why_ = CanvasLoad::Creation;  // why it was started
    std::filesystem::path canvas_load_path_;             // the file it reads
    std::shared_ptr<canvas_loader::Read> canvas_read_;   // its outcome, taken by a frame or its posted task
    blocks::Viewport viewport_before_load_;              // the view shown when it started
    std::vector<std::function<void(Workspace&)>> after_canvas_load_;
    bool fresh_canvas_ = false;  // a background read installed the canvas; no frame built it yet
};

}  // namespace zanfold::app

// Creating a window's workspace, the id counter, the toast and the agent composers.
#include "app/workspace.h"

#include "model/global_state.h"
#include "base/logging.h"
#include "party/client.h"
#include "model/canvas_file.h"
#include "rt/runtime.h"
#include "base/text.h"
#include "ui/window.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace zanfold::app {

namespace {
constexpr const char* kLog = "zanfold::app::workspace";

// A loaded view that would turn the canvas to NaN gets the defaults instead.
blocks::Viewport usable_viewport(const blocks::Viewport& loaded) {
  blocks::Viewport view = loaded;
  if (!std::isfinite(view.zoom) || !(view.zoom > 0.0f)) view.zoom = 1.0f;
  if (!std::isfinite(view.pan.x) || !std::isfinite(view.pan.y)) view.pan = {-100.0f, -100.0f};
  return view;
}
}  // namespace

std::shared_ptr<Workspace> Workspace::create(std::filesystem::path root, bool project_open, WorkspaceHost host) {
  std::shared_ptr<Workspace> ws(new Workspace());
  ws->host_ = std::move(host);
  ws->root = std::move(root);
  ws->project_open = project_open;

  // 1. The dark theme (replaced below when the settings name the light one).
  ws->theme = Theme::dark();

  // 2. The project's canvas file; a missing or broken file leaves the defaults, unreported.
  if (project_open) {
    const auto path = ws->default_canvas_path();
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      auto loaded = persist::load(path);
      if (loaded) {
        ws->take_loaded_canvas(std::move(loaded.value().blocks), loaded.value().viewport);
        ws->canvas_path = path;
      }
    }
  }

  // 3. The settings: providers, the agent key and the theme.
  if (auto settings = persist::load_global_state()) {
    const auto& state = settings.value();
    ws->provider_count = state.effective_providers().size();
    if (state.agent_api_key && !text::trim_white_space(*state.agent_api_key).empty()) ws->agent_api_key = state.agent_api_key;
    if (state.theme == persist::ThemeName::Light) {
      ws->theme = Theme::light();
      ws->is_light = true;
    }
  }

  // 4. The focus handle and the view caches (the maps, sets and fields start empty).
  ws->focus_handle = ui::FocusHandle::create();
  ws->layout_cache = blocks::layout_cache::new_cache();
  ws->render_cache = blocks::render_cache::new_render_cache();

  // 6. Every window records its folder as the most recent project.
  record_project_in_global_state(ws->root);

  // 7. Composers for the loaded agent blocks.
  for (const auto& block : ws->blocks) {
    if (std::holds_alternative<blocks::AgentBlock>(block.kind.value)) ws->ensure_agent_input(block.id);
  }

  // 8. Autosave, 9. the run time, 10. the control server.
  ws->spawn_autosave_loop();
  (void)llm::RUNTIME.get();
  ws->start_control_server();

  // 11. Key input goes to the canvas.
  ws->focus_canvas();
  return ws;
}

Workspace::~Workspace() = default;

void Workspace::start_control_server() {
  auto started = control_server::start(llm::RUNTIME.get());
  if (!started) {
    log::warn(kLog, "control server: failed to start (MCP disabled this session)", {{"error", started.error()}});
    return;
  }
  control_server.emplace(std::move(started.value().alive));
  control_server::spawn_control_task<Workspace>(
      weak_from_this(), std::move(started.value().calls),
      [](Workspace& ws, const control::ControlRequest& request) { return ws.apply_control_command(request); });
}

void Workspace::take_loaded_canvas(std::vector<blocks::Block> loaded, const blocks::Viewport& loaded_view) {
  blocks = std::move(loaded);
  viewport = usable_viewport(loaded_view);
  next_id = highest_id(blocks);
}

std::uint64_t Workspace::highest_id(const std::vector<blocks::Block>& list) {
  std::uint64_t highest = 0;
  for (const auto& block : list) {
    highest = std::max(highest, block.id);
    for (const auto& comment : block.comments) highest = std::max(highest, comment.id);
  }
  return highest;
}

void Workspace::flash(std::string message) {
  flash_message = Flash{SharedText(std::move(message)), std::chrono::steady_clock::now()};
  // Qt's coarse timers may fire up to 5 % early; the slack makes the repaint land after the expiry.
  constexpr std::chrono::milliseconds kExpirySlack{200};
  flash_expiry_ =
      rt::ui_after<Workspace>(weak_from_this(), kFlashDuration + kExpirySlack, [](Workspace& ws) { ws.notify(); });
}

std::optional<std::string_view> Workspace::visible_flash(std::chrono::steady_clock::time_point now) const {
  if (!flash_message || now - flash_message->at >= kFlashDuration) return std::nullopt;
  return flash_message->message.view();
}

void Workspace::notify() {
  if (host_.window) host_.window->notify();
}

void Workspace::focus_canvas() {
  if (host_.window) host_.window->focus(focus_handle);
}

blocks::Block* Workspace::find_block(std::uint64_t id) {
  for (auto& block : blocks) {
    if (block.id == id) return &block;
  }
  return nullptr;
}

std::shared_ptr<TextInput> Workspace::new_field(fields::FieldKind kind, std::string_view text) {
  return fields::make_field(kind, theme, text, [weak = weak_from_this()] {
    if (auto ws = weak.lock()) ws->notify();
  });
}

void Workspace::ensure_agent_input(std::uint64_t block_id) {
  if (agent_inputs.count(block_id)) return;
  agent_inputs.emplace(block_id, new_field(fields::FieldKind::AgentComposer));
}

// Dropping the runtime stops the block's pi child and closes its tool bridge.
void Workspace::cleanup_agent_block(std::uint64_t block_id) {
  agent_inputs.erase(block_id);
  agent_runtimes.erase(block_id);
}

bool Workspace::delete_block_by_id(std::uint64_t id) {
  blocks::Block* block = find_block(id);
  if (!block) return false;
  switch (state::role_of(party)) {
    case state::Role::NoHost:
      return false;
    case state::Role::Guest:
      if (party->conn) party->conn->unicast(*party->host_id, party::Frame{party::frames::ProposeRemove{id}});
      return true;
    case state::Role::Solo:
    case state::Role::Host:
      break;
  }
  for (const auto& comment : block->comments) {
    comment_inputs.erase(comment.id);
  }
  blocks.erase(blocks.begin() + (block - blocks.data()));
  cleanup_agent_block(id);
  block_scroll.erase(id);
  layout_cache->remove(id);
  render_cache->remove(id);
  if (selected_block == id) selected_block.reset();
  if (text_sel && text_sel->block_id == id) text_sel.reset();
  if (block_menu && block_menu->block_id == id) block_menu.reset();
  if (comment_menu && comment_menu->block_id == id) comment_menu.reset();
  if (provider_menu && provider_menu->block_id == id) provider_menu.reset();
  if (model_menu && model_menu->block_id == id) model_menu.reset();
  if (party && party->conn) party->conn->broadcast(party::Frame{party::frames::BlockRemoved{id}});
  notify();
  return true;
}

}  // namespace zanfold::app

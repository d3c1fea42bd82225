// What a window shows over its canvas: the palette, the block creator, the settings modal, the
// party dialog, the context and agent menus, the sync panel and the toast.
#pragma once

#include "app/state.h"
#include "base/shared_text.h"
#include "views/text_input.h"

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

// The toast: its message and when it was stored.
struct Flash {
    SharedText message;
    std::chrono::steady_clock::time_point at;
};

class Overlays {
public:
    const std::optional<state::CommandPalette>& palette() const { return palette_; }
    std::optional<state::CommandPalette>& palette() { return palette_; }
    const std::vector<std::string>& palette_files() const { return palette_files_; }
    std::vector<std::string>& palette_files() { return palette_files_; }
    bool files_indexed() const { return files_indexed_; }
    bool& files_indexed() { return files_indexed_; }
    const std::optional<state::BlockCreator>& creator() const { return creator_; }
    std::optional<state::BlockCreator>& creator() { return creator_; }
    bool settings_open() const { return settings_open_; }
    bool& settings_open() { return settings_open_; }
    const std::shared_ptr<TextInput>& settings_key_input() const { return settings_key_input_; }
    std::shared_ptr<TextInput>& settings_key_input() { return settings_key_input_; }
    const std::shared_ptr<TextInput>& settings_name_input() const { return settings_name_input_; }
    std::shared_ptr<TextInput>& settings_name_input() { return settings_name_input_; }
    const std::optional<state::PartyModal>& party_modal() const { return party_modal_; }
    std::optional<state::PartyModal>& party_modal() { return party_modal_; }
    const std::optional<state::CommentMenu>& comment_menu() const { return comment_menu_; }
    std::optional<state::CommentMenu>& comment_menu() { return comment_menu_; }
    const std::optional<state::BlockMenu>& block_menu() const { return block_menu_; }
    std::optional<state::BlockMenu>& block_menu() { return block_menu_; }
    const std::optional<state::CanvasMenu>& canvas_menu() const { return canvas_menu_; }
    std::optional<state::CanvasMenu>& canvas_menu() { return canvas_menu_; }
    const std::optional<state::AgentMenu>& provider_menu() const { return provider_menu_; }
    std::optional<state::AgentMenu>& provider_menu() { return provider_menu_; }
    const std::optional<state::AgentMenu>& model_menu() const { return model_menu_; }
    std::optional<state::AgentMenu>& model_menu() { return model_menu_; }
    bool show_sync_debug() const { return show_sync_debug_; }
    bool& show_sync_debug() { return show_sync_debug_; }
    const std::optional<Flash>& flash_message() const { return flash_message_; }
    std::optional<Flash>& flash_message() { return flash_message_; }

private:
    std::optional<state::CommandPalette> palette_;
    std::vector<std::string> palette_files_;
    bool files_indexed_ = false;
    std::optional<state::BlockCreator> creator_;
    bool settings_open_ = false;
    std::shared_ptr<TextInput> settings_key_input_;
    std::shared_ptr<TextInput> settings_name_input_;
    std::optional<state::PartyModal> party_modal_;
    std::optional<state::CommentMenu> comment_menu_;
    std::optional<state::BlockMenu> block_menu_;
    std::optional<state::CanvasMenu> canvas_menu_;
    std::optional<state::AgentMenu> provider_menu_;
    std::optional<state::AgentMenu> model_menu_;
    bool show_sync_debug_ = false;
    std::optional<Flash> flash_message_;
};

}  // namespace zanfold::app

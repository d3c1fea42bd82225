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
#include <utility>
#include <vector>

namespace zanfold::app {

// The toast: its message and when it was stored.
struct Flash {
    SharedText message;
    std::chrono::steady_clock::time_point at;
};

class Overlays {
public:
    // ---- The command palette ----

    const std::optional<state::CommandPalette>& palette() const { return palette_; }
    // Opens the palette with `palette`'s field and selection, replacing an open one.
    void open_palette(state::CommandPalette palette) { palette_ = std::move(palette); }
    void close_palette() { palette_.reset(); }
    // Selects row `row` of the open palette (nothing while it is closed).
    void select_palette_row(std::size_t row) {
        if (palette_) palette_->selected = row;
    }
    // Whether this frame brings the palette's selected row into view: its text or selection moved
    // since the last frame that did (which it now is).
    bool palette_reveal_due() {
        if (!palette_ || !palette_->input) return false;
        if (palette_->revealed && palette_->revealed->first == palette_->input->content &&
            palette_->revealed->second == palette_->selected)
            return false;
        palette_->revealed.emplace(palette_->input->content, palette_->selected);
        return true;
    }
    const std::vector<std::string>& palette_files() const { return palette_files_; }
    void set_palette_files(std::vector<std::string> files) { palette_files_ = std::move(files); }
    bool files_indexed() const { return files_indexed_; }
    void set_files_indexed(bool indexed) { files_indexed_ = indexed; }

    // ---- The block creator ----

    const std::optional<state::BlockCreator>& creator() const { return creator_; }
    void open_creator(state::BlockCreator creator) { creator_ = std::move(creator); }
    void close_creator() { creator_.reset(); }
    // Switches the open creator's mode, its first row selected.
    void set_creator_mode(state::CreatorMode mode) {
        if (!creator_) return;
        creator_->mode = mode;
        creator_->selected = 0;
    }
    // Selects row `row` of the open creator.
    void select_creator_row(std::size_t row) {
        if (creator_) creator_->selected = row;
    }

    // ---- The settings modal and the party dialog ----

    bool settings_open() const { return settings_open_; }
    void set_settings_open(bool open) { settings_open_ = open; }
    const std::shared_ptr<views::TextInput>& settings_key_input() const { return settings_key_input_; }
    const std::shared_ptr<views::TextInput>& settings_name_input() const { return settings_name_input_; }
    void set_settings_key_input(std::shared_ptr<views::TextInput> field) { settings_key_input_ = std::move(field); }
    void set_settings_name_input(std::shared_ptr<views::TextInput> field) { settings_name_input_ = std::move(field); }
    // Closes the settings modal and drops its fields.
    void close_settings() {
        settings_open_ = false;
        settings_key_input_.reset();
        settings_name_input_.reset();
    }
    const std::optional<state::PartyModal>& party_modal() const { return party_modal_; }
    void open_party_modal(state::PartyModal modal) { party_modal_ = std::move(modal); }
    void close_party_modal() { party_modal_.reset(); }

    // ---- The context and agent menus ----
    // (each close returns whether the menu was open)

    const std::optional<state::CommentMenu>& comment_menu() const { return comment_menu_; }
    void open_comment_menu(state::CommentMenu menu) { comment_menu_ = menu; }
    bool close_comment_menu() { return std::exchange(comment_menu_, std::nullopt).has_value(); }
    // Moves the open comment menu to window point `at`.
    void move_comment_menu(state::WindowPoint at) {
        if (comment_menu_) comment_menu_->position = at;
    }
    const std::optional<state::BlockMenu>& block_menu() const { return block_menu_; }
    void open_block_menu(state::BlockMenu menu) { block_menu_ = std::move(menu); }
    bool close_block_menu() { return std::exchange(block_menu_, std::nullopt).has_value(); }
    const std::optional<state::CanvasMenu>& canvas_menu() const { return canvas_menu_; }
    void open_canvas_menu(state::CanvasMenu menu) { canvas_menu_ = menu; }
    bool close_canvas_menu() { return std::exchange(canvas_menu_, std::nullopt).has_value(); }
    const std::optional<state::AgentMenu>& provider_menu() const { return provider_menu_; }
    void open_provider_menu(state::AgentMenu menu) { provider_menu_ = menu; }
    bool close_provider_menu() { return std::exchange(provider_menu_, std::nullopt).has_value(); }
    const std::optional<state::AgentMenu>& model_menu() const { return model_menu_; }
    void open_model_menu(state::AgentMenu menu) { model_menu_ = menu; }
    bool close_model_menu() { return std::exchange(model_menu_, std::nullopt).has_value(); }
    // Closes the comment, block, canvas, provider and model menus.
    void close_menus() {
        comment_menu_.reset();
        block_menu_.reset();
        canvas_menu_.reset();
        provider_menu_.reset();
        model_menu_.reset();
    }
    // Closes every menu that belongs to a block `gone` names.
    template <typename Pred>
    void close_menus_of(Pred gone) {
        if (block_menu_ && gone(block_menu_->block_id)) block_menu_.reset();
        if (comment_menu_ && gone(comment_menu_->block_id)) comment_menu_.reset();
        if (provider_menu_ && gone(provider_menu_->block_id)) provider_menu_.reset();
        if (model_menu_ && gone(model_menu_->block_id)) model_menu_.reset();
    }

    // ---- The sync panel and the toast ----

    bool show_sync_debug() const { return show_sync_debug_; }
    void set_show_sync_debug(bool show) { show_sync_debug_ = show; }
    void toggle_sync_debug() { show_sync_debug_ = !show_sync_debug_; }
    const std::optional<Flash>& flash_message() const { return flash_message_; }
    // Stores the toast `message` as shown at `now`, replacing any earlier one.
    void flash(std::string message, std::chrono::steady_clock::time_point now) {
        flash_message_ = Flash{SharedText(std::move(message)), now};
    }
    void clear_flash() { flash_message_.reset(); }

private:
    std::optional<state::CommandPalette> palette_;
    std::vector<std::string> palette_files_;
    bool files_indexed_ = false;
    std::optional<state::BlockCreator> creator_;
    bool settings_open_ = false;
    std::shared_ptr<views::TextInput> settings_key_input_;
    std::shared_ptr<views::TextInput> settings_name_input_;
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

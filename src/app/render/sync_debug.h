// The sync debug overlay: a panel at the window's top-right showing how this window sees the
// shared canvas (party identity and role, peers, the id counter) and one line per block with a
// fingerprint of its content, so that two peers' panels can be compared at a glance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "model/block.h"
#include "ui/element.h"
#include "views/theme.h"

namespace zanfold::app {
class Workspace;
}

namespace zanfold::app::render {

// ---- Fingerprints ----

// The low 32 bits of the SipHash-1-3 digest (keys 0) of the block's shared content: id, kind,
// title and body (source and starting line, diff, or provider, model and transcript) and its
// comments' ids, bodies and resolved flags. Geometry, view flags and status do not count.
std::uint32_t block_fingerprint(const blocks::Block& block);

// ---- Texts ----

// One label/value row of the panel.
struct SyncDebugRow {
    std::string_view label;
    std::string value;
    friend bool operator==(const SyncDebugRow&, const SyncDebugRow&) = default;
};
// The eight rows: me, host, role, host_state, peer_count, peer_names, next_id, block_count.
std::vector<SyncDebugRow> sync_debug_rows(const std::optional<state::PartyState>& party, std::uint64_t next_id,
                                          std::size_t block_count);
// "code", "diff" or "agent".
std::string_view block_kind_name(const blocks::Block& block);
// A block's line: "#{id:>3}  {kind:<5}  {fingerprint:08x}  comments={n}".
std::string block_line(std::uint64_t id, std::string_view kind, std::uint32_t fingerprint, std::size_t comments);

// ---- Elements ----

// The panel "sync-debug" with its close button "sync-debug-close" and block list "sync-debug-blocks";
// an empty box while the command palette or the settings cover the window (nothing shows over them).
ui::Element render_sync_debug(Workspace& ws, const views::Theme& theme);

}  // namespace zanfold::app::render

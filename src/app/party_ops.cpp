#include "app/party_ops.h"

#include "app/workspace.h"
#include "model/global_state.h"
#include "base/logging.h"
#include "base/text.h"
#include "party/client.h"

#include <algorithm>
#include <utility>

namespace zanfold::app {

namespace {

constexpr const char* kLogTarget = "zanfold::app::party_ops";

const char* kind_name(const blocks::Block& block) {
    switch (block.kind.value.index()) {
        case 0: return "code";
        case 1: return "diff";
        default: return "agent";
    }
}

}  // namespace

std::uint32_t party_ops::palette_color(std::string_view own_id) {
    return kIdentityPalette[text::fnv1a_32(own_id) % kIdentityPalette.size()];
}

std::uint32_t party_ops::identity_color(std::string_view own_id) {
    if (auto settings = persist::load_global_state(); settings && settings.value().display_color) {
        return *settings.value().display_color;
    }
    return palette_color(own_id);
}

std::pair<bool, std::uint64_t> Workspace::host_apply_add_placed(party::AddSpec spec) {
    if (!party || !party->host_state) return {false, 0};
    auto& host = *party->host_state;
    host.next_id = std::max(host.next_id, next_id);
    blocks::Block block = host.build_block(std::move(spec));
    next_id = std::max(next_id, host.next_id);
    blocks.push_back(block);
    const std::uint64_t id = block.id;
    log::info(kLogTarget, "host broadcasting BlockAdded", {{"block_id", id}, {"kind", kind_name(block)}});
    if (party->conn) party->conn->broadcast(party::Frame{party::frames::BlockAdded{std::move(block)}});
    return {true, id};
}

void Workspace::broadcast_identity() {
    if (!party || !party->conn) return;
    party->conn->broadcast(
        party::Frame{party::frames::Identity{party->display_name, party_ops::identity_color(party->own_peer_id)}});
}

void Workspace::toggle_follow(const std::string& peer_id) {
    if (party) {
        if (party->follow == peer_id) {
            party->follow.reset();
        } else {
            party->follow = peer_id;
            if (auto seen = party->viewports.find(peer_id); seen != party->viewports.end()) {
                viewport.pan = seen->second.pan;
                viewport.zoom = seen->second.zoom;
            }
        }
    }
    notify();
}

void Workspace::broadcast_text_selection() {
    if (!party || !party->conn) return;
    party->conn->broadcast(party::Frame{party::frames::Selection{text_sel}});
}

}  // namespace zanfold::app

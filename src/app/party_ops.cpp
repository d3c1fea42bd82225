/*
 * Works out the colour this peer shows, sends its presence to the party, and lets the host add a
 * block that already has its place. The broadcasts do nothing without a party and a connection, so
 * callers need not test for them. Following a peer reads the views that the pump stores as
 * viewport frames arrive.
 */
#include "app/party_ops.h"

#include "app/block_geometry.h"
#include "app/canvas_changes.h"
#include "app/workspace.h"
#include "model/global_state.h"
#include "base/logging.h"
#include "base/text.h"
#include "party/client.h"

#include <algorithm>
#include <utility>

namespace zanfold::app {

std::uint32_t party_ops::palette_color(std::string_view own_id) {
    // The remainder keeps the index within 0 to 7: a hash of 19 picks entry 3. The same id gives
    // the same colour again.
    return kIdentityPalette[text::fnv1a_32(own_id) % kIdentityPalette.size()];
}

std::uint32_t party_ops::identity_color(std::string_view own_id) {
    if (auto settings = persist::load_global_state(); settings && settings.value().display_color) {
        return *settings.value().display_color;
    }
    return palette_color(own_id);
}

blocks::Viewport party_ops::followed_view(const blocks::Viewport& seen) { return {seen.pan, clamp_zoom(seen.zoom)}; }

std::pair<bool, std::uint64_t> Workspace::host_apply_add_placed(party::AddSpec spec) {
    // A guest gets {false, 0}, since a host state is required before anything is submitted.
    if (!party_session().party() || !party_session().party()->host_state) return {false, 0};
    const canvas_changes::Submitted done = submit(canvas_changes::AddBlock{{}, std::move(spec)});
    return {done.applied(), done.id};
}

void Workspace::broadcast_identity() {
    if (!party_session().party() || !party_session().party()->conn) return;
    party_session().party()->conn->broadcast(party::Frame{party::frames::Identity{
        party_session().party()->display_name, party_ops::identity_color(party_session().party()->own_peer_id)}});
}

void Workspace::toggle_follow(const std::string& peer_id) {
    if (party_session().party()) {
        if (party_session().party()->follow == peer_id) {
            party_session().live_party()->follow.reset();
        } else {
            // Set before the view is looked up: if no view has come yet, the canvas stays put
            // until the peer's next viewport frame moves it.
            party_session().live_party()->follow = peer_id;
            if (auto seen = party_session().party()->viewports.find(peer_id);
                seen != party_session().party()->viewports.end()) {
                canvas().set_viewport(party_ops::followed_view(seen->second));
            }
        }
    }
    notify();
}

void Workspace::broadcast_text_selection() {
    if (!party_session().party() || !party_session().party()->conn) return;
    party_session().party()->conn->broadcast(party::Frame{party::frames::Selection{canvas().text_sel()}});
}

}  // namespace zanfold::app

// A window's party membership: the connection and its state, the pump and reconnect timers, whose
// canvas is shown, and the party this window hosted last.
#pragma once

#include "app/state.h"
#include "model/global_state.h"
#include "rt/ui_task.h"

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

class PartySession {
public:
    const std::optional<state::PartyState>& party() const { return party_; }
    // The party's state for changing in place (its peers, cursors, views, connection); none
    // without a party. The pump and the party operations update many of its maps per frame.
    state::PartyState* live_party() { return party_ ? &*party_ : nullptr; }
    // Makes `party` this window's party, replacing (and so closing) an earlier one.
    void set_party(state::PartyState party) { party_ = std::move(party); }
    // Drops the party and its connection.
    void drop_party() { party_.reset(); }
    // The one pump of this window's party (replaced at each start, ended when the party goes).
    const rt::UiTimer& party_pump_timer() const { return party_pump_timer_; }
    void set_party_pump_timer(rt::UiTimer timer) { party_pump_timer_ = std::move(timer); }
    void set_party_reconnect_timer(rt::UiTimer timer) { party_reconnect_timer_ = std::move(timer); }
    void stop_reconnect_timer() { party_reconnect_timer_.stop(); }
    // The pump's next turn as soon as the UI loop is free, while it has frames left over.
    bool party_pump_soon() const { return party_soon_timer_.active(); }
    void set_party_pump_soon(rt::UiTimer timer) { party_soon_timer_ = std::move(timer); }
    // Ends the pump and a pending reconnect.
    void stop_timers() {
        party_pump_timer_.stop();
        party_soon_timer_.stop();
        party_reconnect_timer_.stop();
    }
    // The canvas shown is a joined party's: the project's canvas file is not written meanwhile.
    bool shows_host_canvas() const { return shows_host_canvas_; }
    void set_shows_host_canvas(bool shows) { shows_host_canvas_ = shows; }
    // The party this window hosted last (its room, relay and host token, a secret kept in memory
    // only): hosting the same room again proves the host role with the same token.
    const std::optional<persist::PartySession>& hosted_party() const { return hosted_party_; }
    void set_hosted_party(persist::PartySession session) { hosted_party_ = std::move(session); }
    void forget_hosted_party() { hosted_party_.reset(); }

private:
    std::optional<state::PartyState> party_;
    rt::UiTimer party_pump_timer_;
    rt::UiTimer party_reconnect_timer_;
    rt::UiTimer party_soon_timer_;
    bool shows_host_canvas_ = false;
    std::optional<persist::PartySession> hosted_party_;
};

}  // namespace zanfold::app

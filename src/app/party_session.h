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
    std::optional<state::PartyState>& party() { return party_; }
    // The one pump of this window's party (replaced at each start, ended when the party goes).
    const rt::UiTimer& party_pump_timer() const { return party_pump_timer_; }
    rt::UiTimer& party_pump_timer() { return party_pump_timer_; }
    const rt::UiTimer& party_reconnect_timer() const { return party_reconnect_timer_; }
    rt::UiTimer& party_reconnect_timer() { return party_reconnect_timer_; }
    // The canvas shown is a joined party's: the project's canvas file is not written meanwhile.
    bool shows_host_canvas() const { return shows_host_canvas_; }
    bool& shows_host_canvas() { return shows_host_canvas_; }
    // The party this window hosted last (its room, relay and host token, a secret kept in memory
    // only): hosting the same room again proves the host role with the same token.
    const std::optional<persist::PartySession>& hosted_party() const { return hosted_party_; }
    std::optional<persist::PartySession>& hosted_party() { return hosted_party_; }

private:
    std::optional<state::PartyState> party_;
    rt::UiTimer party_pump_timer_;
    rt::UiTimer party_reconnect_timer_;
    bool shows_host_canvas_ = false;
    std::optional<persist::PartySession> hosted_party_;
};

}  // namespace zanfold::app

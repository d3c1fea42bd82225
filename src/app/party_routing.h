// The one rule for how a change to the shared canvas takes part in a party. By the window's role
// (alone, hosting, a guest, or in a party whose host the relay has not named yet) an operation runs
// one of four routes it gives; typically: alone it changes the canvas here, the host changes it and
// announces it, a guest proposes it to the host and changes nothing, and without a host it is
// refused. Every operation that acts by role goes through `route_by_role`, so the roles are decided
// in one place; the changes of the shared canvas reach it through `Workspace::submit`
// (canvas_changes.h).
#pragma once

#include "app/state.h"
#include "party/frame.h"

#include <cassert>
#include <functional>
#include <optional>

namespace zanfold::app {

// ---- Routing ----

// What an operation does in each role; every route is given.
template <class Result = void>
struct RoleRoutes {
    std::function<Result()> solo;     // outside a party
    std::function<Result()> host;     // this window hosts the party
    std::function<Result()> guest;    // a guest: the host decides
    std::function<Result()> no_host;  // in a party whose host is not named yet
};

// Runs the route of the window's role (`state::role_of`) and returns its result. Without a
// template argument the routes return nothing: `route_by_role(party, {.solo = …, .host = …, …})`.
template <class Result = void>
Result route_by_role(const std::optional<state::PartyState>& party, const RoleRoutes<Result>& routes) {
    const std::function<Result()>* route = &routes.no_host;
    switch (state::role_of(party)) {
        case state::Role::Solo: route = &routes.solo; break;
        case state::Role::Host: route = &routes.host; break;
        case state::Role::Guest: route = &routes.guest; break;
        case state::Role::NoHost: route = &routes.no_host; break;
    }
    assert(*route);
    return (*route)();
}

// ---- Party sends ----

// A guest's proposal: sends `frame` to the host (nothing when the connection or the host is gone).
void propose_to_host(const state::PartyState& party, party::Frame frame);

// A change announced by the host: sends `frame` to every peer; alone, as a guest or without a
// host nothing is sent.
void announce_to_peers(const std::optional<state::PartyState>& party, party::Frame frame);

}  // namespace zanfold::app

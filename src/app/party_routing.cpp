/*
 * Sends a frame over the party connection, to the named host or from the host to its peers,
 * dropping it silently otherwise.
 */
#include "app/party_routing.h"

#include "party/client.h"

#include <utility>

namespace zanfold::app {

void propose_to_host(const state::PartyState& party, party::Frame frame) {
    if (party.conn && party.host_id) party.conn->unicast(*party.host_id, std::move(frame));
}

void announce_to_peers(const std::optional<state::PartyState>& party, party::Frame frame) {
    // route_by_role asserts that the chosen route is set, so silent roles still need a callable.
    const auto nothing = [] {};
    route_by_role(party, {
                             .solo = nothing,
                             .host =
                                 [&] {
                                     // Capturing by reference works because the route runs before
                                     // route_by_role returns.
                                     if (party->conn) party->conn->broadcast(std::move(frame));
                                 },
                             .guest = nothing,
                             .no_host = nothing,
                         });
}

}  // namespace zanfold::app

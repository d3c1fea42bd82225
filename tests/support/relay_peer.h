#pragma once
// A test's connection to a real relay, collecting everything it receives while the UI loop runs.

#include "support/app_test_support.h"
#include "party/client.h"
#include "party/frame.h"
#include "support/relay_process.h"
#include "rt/runtime.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zanfold::testing {

// One relay connection of the test, with everything it received so far.
struct Peer {
    std::shared_ptr<party::PartyConn> conn;
    std::vector<party::PartyItem> items;

    // Pumps the UI loop, collecting items, until `done` holds or the time runs out.
    bool wait(const std::function<bool()>& done, int timeout_ms = 15000) {
        return pump_until(
            [&] {
                for (auto& item : conn->drain()) items.push_back(std::move(item));
                return done();
            },
            timeout_ms);
    }
    // The peer id the relay's welcome gave this connection, or "".
    std::string id() const {
        for (const auto& item : items)
            if (auto* message = std::get_if<party::FromRelay>(&item))
                if (auto* welcome = std::get_if<party::FromRelay::Welcome>(&message->value)) return welcome->you;
        return "";
    }
    // The frames forwarded to this peer.
    std::vector<party::Frame> frames() const {
        std::vector<party::Frame> found;
        for (const auto& item : items)
            if (auto* message = std::get_if<party::FromRelay>(&item))
                if (auto* frame = std::get_if<party::FromRelay::Forwarded>(&message->value))
                    found.push_back(frame->payload);
        return found;
    }
    // The frames forwarded to this peer, as compact JSON, with their senders.
    std::vector<std::pair<std::string, std::string>> forwarded() const {
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& item : items)
            if (auto* message = std::get_if<party::FromRelay>(&item))
                if (auto* frame = std::get_if<party::FromRelay::Forwarded>(&message->value))
                    found.emplace_back(frame->from, party::write_frame(frame->payload));
        return found;
    }
};

// Connects `name` (with the host's `token`, if any) to `room` on `relay` and waits for the welcome.
inline Peer join_relay(rt::Runtime& runtime, const RelayProcess& relay, const std::string& room,
                       const std::string& name, std::optional<std::string> token) {
    Peer peer{party::client::connect(runtime, relay.url(), room, name, std::move(token)), {}};
    EXPECT_TRUE(peer.wait([&] { return !peer.id().empty(); })) << name;
    return peer;
}

// The window `ws` takes part through `peer`'s connection, the host being `host_id`.
inline void take_part(app::Workspace& ws, const Peer& peer, const std::string& host_id) {
    ws.party_session().set_party({});
    ws.party_session().live_party()->conn = peer.conn;
    ws.party_session().live_party()->own_peer_id = peer.id();
    ws.party_session().live_party()->host_id = host_id;
}

}  // namespace zanfold::testing

// The application state's small helpers: the party role, room codes and the default relay.
#include "app/state.h"

#include <QRandomGenerator>

#include <cstdint>

namespace zanfold::app {

namespace state {

#ifndef ZANFOLD_DEFAULT_RELAY_URL
#define ZANFOLD_DEFAULT_RELAY_URL "wss://relay.zanfold.app"
#endif
const std::string_view kDefaultRelayUrl = ZANFOLD_DEFAULT_RELAY_URL;

std::optional<std::uint64_t> Drag::block_id() const {
    if (const auto* move = std::get_if<MoveBlock>(&value)) return move->block_id;
    if (const auto* resize = std::get_if<ResizeBlock>(&value)) return resize->block_id;
    return std::nullopt;
}

bool PartyState::is_host() const { return has_host() && *host_id == own_peer_id; }

Role role_of(const std::optional<PartyState>& party) {
    if (!party) return Role::Solo;
    if (party->is_host()) return Role::Host;
    return party->has_host() && !party->reconnecting ? Role::Guest : Role::NoHost;
}

std::string_view no_host_reason(const std::optional<PartyState>& party) {
    if (party && party->reconnecting) return "party is reconnecting";
    if (party && party->host_left) return "party's host has left";
    return "party has no host yet";
}

std::string random_room_code() {
    static constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
    // The largest multiple of 31 that a 32-bit draw can reach: draws at or above it are redrawn so
    // every character is equally likely.
    constexpr std::uint64_t kLimit = (std::uint64_t{1} << 32) / kAlphabet.size() * kAlphabet.size();
    std::string code;
    while (code.size() < 6) {
        const std::uint64_t draw = QRandomGenerator::system()->generate();
        if (draw >= kLimit) continue;
        code.push_back(kAlphabet[draw % kAlphabet.size()]);
    }
    return code;
}

}  // namespace state

}  // namespace zanfold::app

// The party event pump's rules that do not need a window: how often it runs, the reconnect back-off,
// which peer each frame is taken from, and the bounds on what peers may send. The pump itself is
// Workspace::pump_party_events (party_pump.cpp).
#pragma once

#include "model/geometry.h"
#include "party/frame.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace zanfold::app::party_pump {

// ---- Timing ----

// The pump's period.
inline constexpr std::chrono::milliseconds kPumpPeriod{40};
// The wait before reconnect attempt `attempts` + 1: 500 ms × 2^min(attempts, 5), at most 15 s.
std::uint32_t reconnect_delay_ms(std::uint32_t attempts);

// ---- Gating ----

// From whom a frame is taken.
enum class Gate {
    AnyPeer,            // presence and file queries
    HostOnly,           // proposals: only the peer that hosts (and holds a host state where it needs one)
    FromHost,           // announcements: only when the sender is the named host
    FromHostElsewhere,  // from the host, and ignored on the host itself
};
// The gate of a frame kind.
Gate gate_of(const party::Frame& frame);
// Whether a frame from `from` is handled at a peer with this role: `is_host` this peer hosts,
// `host` the named host ("" when none).
bool passes_gate(Gate gate, bool is_host, std::string_view from, std::string_view host);

// ---- What peers may send ----

// The largest coordinate or size a peer may send, in world units: far beyond any real canvas, yet
// small enough that no view or placement arithmetic on it overflows.
inline constexpr float kMaxWorldExtent = 1.0e15f;
// Ids at or above this are refused from the wire, so the counter never wraps.
inline constexpr std::uint64_t kMaxWireId = std::uint64_t{1} << 63;
// The zoom range a followed peer's view is kept within.
inline constexpr float kMinFollowZoom = 0.25f;
inline constexpr float kMaxFollowZoom = 1.0f;

// A finite coordinate within the world bounds.
bool usable_coordinate(float value);
// A finite point within the world bounds.
bool usable_point(const blocks::WorldPoint& point);
// A rectangle with a usable origin and finite sizes within the bounds.
bool usable_rect(const blocks::WorldRect& rect);
// A frame whose geometry and ids can be applied: every point, size and rectangle usable (a
// viewport's zoom only finite and positive), every id and counter below 2^63.
bool frame_is_usable(const party::Frame& frame);

}  // namespace zanfold::app::party_pump

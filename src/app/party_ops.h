// The party operations a window shares between its pump and its other operations: the host's add
// of an already placed block, and this peer's presence (identity, followed view, text selection).
// They are Workspace methods (declared in workspace.h, defined in party_ops.cpp); the colour a peer
// shows is computed here.
#pragma once

#include "model/geometry.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace zanfold::app::party_ops {

// The eight colours a peer without a saved colour is given, as 0xRRGGBB.
inline constexpr std::array<std::uint32_t, 8> kIdentityPalette = {0xE06C75, 0xE5C07B, 0x98C379, 0x56B6C2,
                                                                  0x61AFEF, 0xC678DD, 0xD19A66, 0x6CB389};

// The palette colour for a peer id: index FNV-1a-32 of its bytes, mod 8.
std::uint32_t palette_color(std::string_view own_id);

// This peer's colour: the saved display colour of the settings, else palette_color(own_id).
std::uint32_t identity_color(std::string_view own_id);

// A followed peer's view as this window takes it: the peer's pan, its zoom clamped to the zoom range.
blocks::Viewport followed_view(const blocks::Viewport& seen);

}  // namespace zanfold::app::party_ops

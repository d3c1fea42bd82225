// What the ways of starting a party share: the display-name rule, the room-name cleaner, the
// host-token generator and reuse, and how the relay's refusal of a host is recognised.
#pragma once

#include "app/state.h"
#include "base/result.h"
#include "model/global_state.h"
#include "party/client.h"

#include <filesystem>

#include <optional>
#include <string>
#include <string_view>

namespace zanfold::app::party_lifecycle {

// The longest room name a typed one is cut to.
inline constexpr std::size_t kMaxRoomChars = 40;
// A host token's length, drawn from the lower-case ASCII letters and digits.
inline constexpr std::size_t kHostTokenChars = 24;

// ---- The display name ----

// The display-name rule: `saved` when it is not blank after trimming (as stored), else `user`
// (USER) when set, even empty, else `username` (USERNAME) when set, else "guest".
std::string display_name_from(const std::optional<std::string>& saved, const std::optional<std::string>& user,
                              const std::optional<std::string>& username);

// The rule over the settings as read (a failed read counts as no name) and the environment's USER
// and USERNAME (a value that is not UTF-8 counts as unset).
std::string display_name_fallback(const Result<persist::GlobalState>& settings);

// The rule over the settings read now: the name the party dialog, the settings and a resumed party
// start with.
std::string saved_display_name();

// ---- Rooms and tokens ----

// A typed room name made safe: trimmed, lower-cased, ASCII letters, digits and "_" kept, every run of
// other characters one "-" (none at either end), at most 40 characters; none when nothing is left.
std::optional<std::string> sanitize_room(std::string_view text);

// A fresh host token: 24 characters of [a-z0-9] from the system's secure random source.
std::string random_token();

// The token to host `room` at `relay` from the project `root` with again: the token of `kept` (the
// window's own last hosted party), else of the saved session, when that party was hosted from the
// same project, in the same room, through the same relay. None: a fresh token is drawn.
std::optional<std::string> reusable_host_token(const std::optional<persist::PartySession>& kept,
                                               const Result<persist::GlobalState>& settings,
                                               const std::filesystem::path& root, std::string_view room,
                                               std::string_view relay);

// ---- The relay's refusal of a host ----

// Whether `item` says that the relay will not have this window as the host of its room: the
// relay's words for a host token that does not match the room (a notice or a closing reason), or a
// welcome naming another host while this window asked to host and still shows its own canvas.
// Every refusal is recognised here and nowhere else.
bool refused_as_host(const party::PartyItem& item, const state::PartyState& party, bool shows_host_canvas);

}  // namespace zanfold::app::party_lifecycle

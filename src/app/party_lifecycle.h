// What the ways of starting a party share: the default display name, the room-name cleaner and the
// host-token generator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zanfold::app::party_lifecycle {

// The longest room name a typed one is cut to.
inline constexpr std::size_t kMaxRoomChars = 40;
// A host token's length, drawn from the lower-case ASCII letters and digits.
inline constexpr std::size_t kHostTokenChars = 24;

// The saved display name as stored when it is not blank; else USER when set (even empty), else
// USERNAME when set, else "guest".
std::string saved_display_name();

// A typed room name made safe: trimmed, lower-cased, ASCII letters, digits and "_" kept, every run of
// other characters one "-" (none at either end), at most 40 characters; none when nothing is left.
std::optional<std::string> sanitize_room(std::string_view text);

// A fresh host token: 24 characters of [a-z0-9] from the system's secure random source.
std::string random_token();

}  // namespace zanfold::app::party_lifecycle

// The command palette's text rules, shared by its drawing and its keys: which mode a text is in,
// the query each mode filters by, the invite code of the join mode and the recent projects a
// query lists. Pure functions; the Workspace operations live in palette_ops.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanfold::app {

// ---- Modes ----

// What the palette's rows are, chosen by the first byte of its text exactly as typed.
enum class PaletteMode { Files, Commands, Recents, Join, Agent };

// ">" commands, "@" recent projects, "+" join, "?" agent prompt; anything else (the empty text and
// a text starting with a blank included) searches the project's files.
PaletteMode palette_mode(std::string_view text);

// ---- Queries ----

// The commands mode's query: every leading ">" dropped, then trimmed.
std::string command_query(std::string_view text);
// The recents mode's query: every leading "@" dropped, trimmed, lower-cased.
std::string recents_query(std::string_view text);
// The join mode's invite code: the text after the "+", trimmed; none when nothing is left.
std::optional<std::string> join_code(std::string_view text);
// The room a typed or pasted invite names: the text trimmed, and a leading "+" dropped with the
// blanks after it ("  +qa-room " names "qa-room"; a bare room name stays as it is).
std::string invite_room(std::string_view text);

// ---- Recent projects ----

// The recents whose lower-cased path contains `query` (all for an empty query), in their order.
std::vector<std::string> listed_recents(const std::vector<std::string>& recents, std::string_view query);
// The settings' recent projects, newest first; none when the settings cannot be read.
std::vector<std::string> saved_recents();

// ---- The file search ----

// The most file matches the palette lists.
inline constexpr std::size_t kPaletteFileLimit = 200;

}  // namespace zanfold::app

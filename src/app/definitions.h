// Jump to definition: the identifier rules (also behind the double-click word selection) and a
// language-independent search for a symbol's definition in a text, by keywords and the
// punctuation around each whole-word occurrence. The Workspace operation of this feature
// (`jump_to_definition_from_selection`) is defined in definitions.cpp and declared with the Workspace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state.h"

namespace zanfold::app::definition_ops {

// ---- Identifiers ----------------------------------------------------------------------------------

// Whether the text is an identifier: an ASCII letter or "_", then ASCII letters, digits, "_" or "$".
bool is_identifier(std::string_view text);

// The tokens of the text (maximal runs of identifier characters), left to right.
std::vector<std::string_view> tokens_before(std::string_view text);

// Whether the character starting at byte `position` is an identifier character (false at the end).
bool is_ident_byte_at(std::string_view text, std::size_t position);

// The byte range (start, end) of the word at `position` in a line: the token under it, else the
// last token that starts before it; nothing for an empty line or a line without one before it.
std::optional<std::pair<std::size_t, std::size_t>> identifier_bounds(std::string_view line, std::size_t position);

// The symbol to look up for a selected text: the whole text when it is an identifier, else its
// longest token that is an identifier (the first of equal length), else "".
std::string symbol_for_selection(std::string_view selected);

// ---- Definitions ----------------------------------------------------------------------------------

// Where a definition was found: line index (from 0, lines cut at line feeds) and the symbol's
// byte range within that line.
struct DefinitionHit {
    std::size_t line = 0;
    std::size_t start_byte = 0;
    std::size_t end_byte = 0;
    friend bool operator==(const DefinitionHit&, const DefinitionHit&) = default;
};

// The definition of `symbol` in the text: the first line whose definition keyword before it is a
// strong one (fn, class, struct, ...), else the first weaker hit (let, var, const, "x =", "x:",
// a parameter or field), else nothing.
std::optional<DefinitionHit> find_definition(std::string_view text, std::string_view symbol);

// ---- Agent block from a selection -----------------------------------------------------------------

// The prompt a new agent block's composer starts with: the block's title and the selected text,
// quoted exactly as selected in a fenced block.
std::string agent_prompt_for_selection(std::string_view block_title, std::string_view selected);

// ---- Selections and the definition copy -----------------------------------------------------------

// The scroll offset in pixels that puts `hit_line` about a third of the way down the body of a
// copy `placed_height` world units high, at the window's zoom (lines are clamp(17 × zoom, 11, 30) px).
float definition_scroll(std::size_t hit_line, float placed_height, float zoom);

}  // namespace zanfold::app::definition_ops

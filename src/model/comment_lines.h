// Review comments on the lines of a block's text: the one rule that cuts a text into lines
// (used when a comment is made, placed by anchor text and checked for being outdated, and by the
// diff rows, the agent session log, definition search and model listings), and the detection of
// an `@ai` mention in a saved comment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanfold::comments {

// ---- Lines ----------------------------------------------------------------------------------------

// The text cut at line feeds; a carriage return just before a line feed is dropped, and a line
// feed at the very end starts no further line ("" has no lines).
std::vector<std::string_view> split_lines(std::string_view text);

// Lines start_line through end_line of the text joined with line feeds; nothing when a line is
// out of range or start_line > end_line.
std::optional<std::string> lines_text(std::string_view text, std::uint64_t start_line, std::uint64_t end_line);

// Whether a comment made on those lines with that original text no longer matches the text: the
// lines are out of range, or their text differs byte for byte.
bool is_outdated(std::string_view text, std::uint64_t start_line, std::uint64_t end_line,
                 std::string_view original_text);

// ---- Mentions -------------------------------------------------------------------------------------

// Whether the text holds "@ai" in any case as a word of its own: the bytes around it are not
// ASCII letters, digits or "_" (non-ASCII bytes count as boundaries).
bool mentions_ai(std::string_view text);

}  // namespace zanfold::comments

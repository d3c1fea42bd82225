// Review comments on the lines of a block's text: the text of a comment's lines, the check that
// finds a comment outdated, and the detection of an `@ai` mention in a saved comment. Lines are cut
// by `text::split_lines`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zanfold::comments {

// ---- Lines ----------------------------------------------------------------------------------------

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

#include "comment_lines.h"

#include <algorithm>

#include <vector>

#include "base/text.h"

namespace zanfold::comments {

namespace {

bool is_word_byte(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '_';
}

// Lines first through last (first may be last + 1: no lines) joined with line feeds.
std::string join_lines(const std::vector<std::string_view>& lines, std::uint64_t first, std::uint64_t last) {
    std::string joined;
    for (std::uint64_t index = first; index <= last && index < lines.size(); ++index) {
        if (index > first) joined.push_back('\n');
        joined.append(lines[index]);
    }
    return joined;
}

// The text up to the end of line `line` (its line feed included), or the whole text when it has
// fewer lines: split_lines cuts the same first lines from it, and no more, however long the text.
std::string_view through_line(std::string_view text, std::uint64_t line) {
    std::size_t at = 0;
    for (std::uint64_t index = 0; index <= line; ++index) {
        const std::size_t feed = text.find('\n', at);
        if (feed == std::string_view::npos) return text;
        at = feed + 1;
    }
    return text.substr(0, at);
}

}  // namespace

std::optional<std::string> lines_text(std::string_view text, std::uint64_t start_line, std::uint64_t end_line) {
    if (start_line > end_line) return std::nullopt;
    const auto lines = text::split_lines(through_line(text, end_line));
    if (start_line > end_line || end_line >= lines.size()) return std::nullopt;
    return join_lines(lines, start_line, end_line);
}

bool is_outdated(std::string_view text, std::uint64_t start_line, std::uint64_t end_line,
                 std::string_view original_text) {
    const auto lines = text::split_lines(through_line(text, std::max(start_line, end_line)));
    if (start_line >= lines.size() || end_line >= lines.size() || start_line > end_line + 1) return true;
    return join_lines(lines, start_line, end_line) != original_text;
}

bool mentions_ai(std::string_view text) {
    if (text.size() < 3) return false;
    for (std::size_t at = 0; at + 3 <= text.size(); ++at) {
        if (text[at] != '@' || (text[at + 1] | 0x20) != 'a' || (text[at + 2] | 0x20) != 'i') continue;
        if (at > 0 && is_word_byte(static_cast<unsigned char>(text[at - 1]))) continue;
        if (at + 3 < text.size() && is_word_byte(static_cast<unsigned char>(text[at + 3]))) continue;
        return true;
    }
    return false;
}

}  // namespace zanfold::comments

/*
 * Finds where a symbol is defined by looking at the text around its occurrences, without parsing
 * any language, and opens the place in a copy of the code block. A selection is reduced to one
 * identifier, each whole-word occurrence is graded by the word before it and the punctuation
 * beside it, and a strong hit wins over an earlier weak one. The Workspace operation at the end
 * runs these steps in order, and a step that fails shows a toast and leaves the canvas unchanged.
 * Positions are byte offsets within a line.
 */
#include "app/definitions.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "app/block_geometry.h"
#include "app/canvas_ops.h"
#include "app/party_routing.h"
#include "app/workspace.h"
#include "base/text.h"

namespace zanfold::app::definition_ops {

namespace {

// Words after which a name is being defined, and how sure that makes the hit.
struct Keyword {
    std::string_view word;
    bool strong;  // a definition of a function, type or contract rather than a variable
};
// Compared with whole tokens and by exact case, so "Class" or "classes" is no keyword.
constexpr std::array<Keyword, 19> kDefinitionKeywords{{
    {"fn", true},       {"def", true},      {"let", false},     {"var", false},      {"func", true},
    {"enum", true},     {"type", true},     {"class", true},    {"trait", false},    {"event", true},
    {"error", true},    {"const", false},   {"struct", true},   {"static", false},   {"library", true},
    {"function", true}, {"contract", true}, {"modifier", true}, {"interface", true},
}};
// Declarations that may be followed by "mut" before the name.
constexpr std::array<std::string_view, 4> kMutableDeclarations{"let", "var", "const", "static"};

const Keyword* definition_keyword(std::string_view token) {
    auto found = std::find_if(kDefinitionKeywords.begin(), kDefinitionKeywords.end(),
                              [&](const Keyword& keyword) { return keyword.word == token; });
    // The pointer leads into the constant table, so it stays valid after the call.
    return found == kDefinitionKeywords.end() ? nullptr : &*found;
}

// Accepts digits and "$", which `is_ident_start` refuses: "a$1" is an identifier, but "1a" and
// "$a" are only tokens.
bool is_ident_char(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte == '$';
}

bool is_ident_start(char byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_'; }

// The first character at or after `from` that is not Unicode white space; 0 when there is none.
char32_t first_non_space_after(std::string_view line, std::size_t from) {
    while (from < line.size()) {
        const text::DecodedChar c = text::decode_at(line, from);
        if (!text::is_white_space(c.code_point)) return c.code_point;
        // Advances by the whole decoded character, so white space of several bytes is skipped in
        // one step and decoding never starts inside a character.
        from += c.length;
    }
    return 0;
}

// The last character before `to` that is not Unicode white space; 0 when there is none.
char32_t last_non_space_before(std::string_view line, std::size_t to) {
    while (to > 0) {
        const text::DecodedChar c = text::decode_before(line, to);
        if (!text::is_white_space(c.code_point)) return c.code_point;
        to -= c.length;
    }
    return 0;
}

// 0 is the searches' mark for "nothing there" and must not match a set.
bool one_of(char32_t c, std::u32string_view set) { return c != 0 && set.find(c) != std::u32string_view::npos; }

enum class HitStrength { None, Weak, Strong };

// Whether the whole-word occurrence [start, end) of a line defines its symbol.
HitStrength hit_strength(std::string_view line, std::size_t start, std::size_t end) {
    // Only the nearest tokens before the name matter. Punctuation is dropped on the way, so in
    // "let (a, b)" the token before `a` is still "let".
    const auto tokens = tokens_before(line.substr(0, start));
    if (!tokens.empty()) {
        if (const Keyword* keyword = definition_keyword(tokens.back())) {
            return keyword->strong ? HitStrength::Strong : HitStrength::Weak;
        }
        // Covers "let mut total", where the nearest token is "mut" and the declaration stands one
        // further back. A "mut" without such a declaration, as in "&mut total", falls through to
        // the punctuation tests.
        if (tokens.back() == "mut" && tokens.size() >= 2 &&
            std::find(kMutableDeclarations.begin(), kMutableDeclarations.end(), tokens[tokens.size() - 2]) !=
                kMutableDeclarations.end()) {
            return HitStrength::Weak;
        }
    }
    const char32_t after = first_non_space_after(line, end);
    if (one_of(after, U"=:")) return HitStrength::Weak;
    // Catches names in a list: in "(left, right)", `left` stands between "(" and ",", and `right`
    // between "," and ")". Both sides must fit, so `left` in "(left + 1)" is no hit.
    if (one_of(last_non_space_before(line, start), U"(,{") && one_of(after, U":,)")) return HitStrength::Weak;
    return HitStrength::None;
}

}  // namespace

bool is_identifier(std::string_view text) {
    return !text.empty() && is_ident_start(text.front()) && std::all_of(text.begin(), text.end(), is_ident_char);
}

// The tokens are views into `text` and must not outlive it. A token may start with a digit, so
// callers that need an identifier check it themselves.
std::vector<std::string_view> tokens_before(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_ident_char(text[at])) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < text.size() && is_ident_char(text[at])) ++at;
        tokens.push_back(text.substr(start, at - start));
    }
    return tokens;
}

bool is_ident_byte_at(std::string_view text, std::size_t position) {
    // Identifier characters are ASCII, so the byte alone decides; a byte inside a multi-byte
    // character is never one.
    return position < text.size() && is_ident_char(text[position]);
}

std::optional<std::pair<std::size_t, std::size_t>> identifier_bounds(std::string_view line, std::size_t position) {
    if (line.empty()) return std::nullopt;
    // A position past the end is clamped to it, and one inside a multi-byte character moves back
    // to that character's start.
    std::size_t at = text::floor_char_boundary(line, std::min(position, line.size()));
    if (!is_ident_byte_at(line, at)) {
        // Walks back over non-identifier bytes to the end of the previous word. In "foo  bar"
        // position 4 is a space: `before` stops at 3, `at` becomes 2 and the result is (0, 3).
        std::size_t before = at;
        while (before > 0 && !is_ident_byte_at(line, before - 1)) --before;
        if (before == 0) return std::nullopt;
        at = before - 1;
    }
    std::size_t start = at;
    while (start > 0 && is_ident_byte_at(line, start - 1)) --start;
    // Needs no length test, because `is_ident_byte_at` is false at the end of the line. `end` is
    // one past the word.
    std::size_t end = at;
    while (is_ident_byte_at(line, end)) ++end;
    return std::pair{start, end};
}

std::string symbol_for_selection(std::string_view selected) {
    if (is_identifier(selected)) return std::string(selected);
    std::string_view best;
    for (std::string_view token : tokens_before(selected)) {
        // The strict comparison keeps the first of equally long tokens. From "a.total + 12count"
        // comes "total": "12count" is longer but starts with a digit.
        if (token.size() > best.size() && is_identifier(token)) best = token;
    }
    return std::string(best);
}

std::optional<DefinitionHit> find_definition(std::string_view text, std::string_view symbol) {
    // An empty symbol is found at every position without moving `from` on, so the inner loop could
    // run forever.
    if (symbol.empty()) return std::nullopt;
    std::optional<DefinitionHit> weak;
    // The line numbers are the code view's rows: both count line feeds.
    const std::vector<std::string_view> lines = text::split_lines(text);
    for (std::size_t line_index = 0; line_index < lines.size(); ++line_index) {
        const std::string_view line = lines[line_index];
        for (std::size_t from = 0;;) {
            const std::size_t at = line.find(symbol, from);
            if (at == std::string_view::npos) break;
            const std::size_t end = at + symbol.size();
            // Set before the whole-word test, so a rejected occurrence is also passed. For "total"
            // in "subtotal total" the match at 3 is refused because of the "b" before it, and the
            // search goes on from 8 to find the one at 9.
            from = end;
            if ((at > 0 && is_ident_byte_at(line, at - 1)) || is_ident_byte_at(line, end)) continue;
            const HitStrength strength = hit_strength(line, at, end);
            if (strength == HitStrength::None) continue;
            const DefinitionHit hit{line_index, at, end};
            // A strong hit ends the search at once, while a weak one is only held back because a
            // later line may still bring a strong one.
            if (strength == HitStrength::Strong) return hit;
            if (!weak) weak = hit;
            break;
        }
    }
    return weak;
}

float definition_scroll(std::size_t hit_line, float placed_height, float zoom) {
    // The height is in world units and is multiplied by the zoom, so that body and line height are
    // both in pixels.
    return scroll_to_line(hit_line, block_text_metrics(zoom).line_height, body_height(placed_height * zoom));
}

std::string agent_prompt_for_selection(std::string_view block_title, std::string_view selected) {
    std::string prompt = "Use this selected code from `";
    prompt += block_title;
    prompt += "` as context:\n\n```\n";
    prompt += selected;
    // The prompt ends with an empty line, so text typed after it starts below the fence.
    prompt += "\n```\n\n";
    return prompt;
}

}  // namespace zanfold::app::definition_ops

namespace zanfold::app {

void Workspace::jump_to_definition_from_selection(std::uint64_t block_id) {
    const auto yes = [] { return true; };
    const auto no = [] { return false; };
    // The copy is a new block: only a window that changes its canvas itself opens it.
    if (!route_by_role<bool>(party_session().party(), {.solo = yes, .host = yes, .guest = no, .no_host = no})) {
        flash("Jump to definition is host-only while sharing");
        return notify();
    }
    blocks::Block* source_block = find_block(block_id);
    if (!canvas().text_sel() || canvas().text_sel()->block_id != block_id || !source_block) {
        flash("Select an identifier first");
        return notify();
    }
    // The selection's text as the block's view painted its rows (none before a paint).
    const std::string selected = selected_text(*canvas().text_sel());
    // Null for a block that is not code. That is tested only after the symbol, so a selection
    // without an identifier gets its own toast first.
    auto* code = std::get_if<blocks::CodeBlock>(&source_block->kind.value);
    const std::string symbol = definition_ops::symbol_for_selection(selected);
    if (symbol.empty()) {
        flash("Select an identifier first");
        return notify();
    }
    if (!code) {
        flash("Jump to definition works in code blocks");
        return notify();
    }
    // Searches this block's source only, not other blocks or project files.
    const auto hit = definition_ops::find_definition(code->source.view(), symbol);
    if (!hit) {
        flash(fmt::format("No definition found for `{}`", symbol));
        return notify();
    }

    blocks::Block copy;
    copy.id = fresh_id();
    // A full copy of the body, so the new title and highlight leave the source block as it was.
    blocks::CodeBlock body = *code;
    body.title = SharedText(fmt::format("{} \u00b7 def {}", code->title.view(), symbol));
    body.highlight_range.reset();
    body.highlight_text = std::array<std::uint64_t, 4>{hit->line, hit->start_byte, hit->line, hit->end_byte};
    copy.kind.value = std::move(body);
    const blocks::WorldRect& from = source_block->rect;
    // Asks for a place 28 units right of the source block and 24 below its top, with the size kept
    // within limits: a source of 300 by 900 gives a copy of 460 by 520.
    copy.rect = place_new_rect(from.origin.x + from.width + 28.0f, from.origin.y + 24.0f,
                               std::clamp(from.width, 460.0f, 700.0f), std::clamp(from.height, 320.0f, 520.0f));
    // Worked out here because `copy` is moved into the lambda below.
    const float scroll = definition_ops::definition_scroll(hit->line, copy.rect.height, canvas().viewport().zoom);
    // Alone the copy is added; as host it is added and announced.
    const canvas_changes::Submitted done = submit(canvas_changes::AddBlock{
        [copy = std::move(copy)]() -> Result<blocks::Block> { return copy; }, std::nullopt, false});
    // Without an added block there is nothing to scroll or select, and the success toast must not
    // appear.
    if (!done.applied()) return notify();
    canvas().set_block_scroll(done.id, scroll);
    canvas().select_block(done.id);
    flash(fmt::format("Opened definition for `{}`", symbol));
    notify();
}

}  // namespace zanfold::app

/*
 * Maps capture names to highlight names and theme colours, and is the entry point for highlighting
 * a text in a given language. highlight fetches the calling thread's configuration, which
 * build_config makes from the language's grammar and queries on first use, and hands it to
 * highlight_with for the actual walk. Colours are chosen through slot_for_highlight, while
 * highlight_fingerprint hashes the inputs that decide the runs, so its colour list has to keep up
 * with the slots used here.
 */
#include "highlight.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "config.h"
#include "queries.h"
#include "runs.h"
#include "base/text.h"

namespace zanfold::highlight {

// ---- Highlight names ------------------------------------------------------------------------------

namespace {

// The theme slot of each first part of a highlight name.
struct SlotRow {
    std::string_view first_part;
    views::Slot slot;
};

// Together with the attribute and tag slots below, these rows cover the first part of every entry
// in kRecognizedNames. The array size must equal the number of rows: a spare row would have an
// empty first part and match an empty name.
constexpr std::array<SlotRow, 19> kSlotTable = {{
    {"keyword", views::Slot::SyntaxKeyword},   {"label", views::Slot::SyntaxKeyword},
    {"repeat", views::Slot::SyntaxKeyword},    {"include", views::Slot::SyntaxKeyword},
    {"exception", views::Slot::SyntaxKeyword}, {"conditional", views::Slot::SyntaxKeyword},
    {"function", views::Slot::SyntaxFunction}, {"constructor", views::Slot::SyntaxFunction},
    {"type", views::Slot::SyntaxType},         {"string", views::Slot::SyntaxString},
    {"number", views::Slot::SyntaxNumber},     {"comment", views::Slot::SyntaxComment},
    {"operator", views::Slot::SyntaxOperator}, {"punctuation", views::Slot::SyntaxPunctuation},
    {"variable", views::Slot::SyntaxVariable}, {"parameter", views::Slot::SyntaxVariable},
    {"constant", views::Slot::SyntaxConstant}, {"property", views::Slot::SyntaxProperty},
    {"field", views::Slot::SyntaxProperty},
}};
constexpr views::Slot kAttributeSlot = views::Slot::SyntaxAttribute;
constexpr views::Slot kTagSlot = views::Slot::SyntaxTag;
constexpr views::Slot kDefaultTextSlot = views::Slot::Text;

// Splits a dotted name into its parts.
template <class Visit>
void for_each_part(std::string_view name, Visit&& visit) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        if (!visit(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) return;
        if (dot == std::string_view::npos) return;
        start = dot + 1;
    }
}

}  // namespace

std::optional<std::size_t> recognized_name_for_capture(std::string_view capture_name) {
    std::vector<std::string_view> capture_parts;
    for_each_part(capture_name, [&](std::string_view part) {
        capture_parts.push_back(part);
        return true;
    });
    std::optional<std::size_t> best;
    std::size_t best_length = 0;
    for (std::size_t i = 0; i < kRecognizedNames.size(); ++i) {
        std::size_t length = 0;
        bool matches = true;
        for_each_part(kRecognizedNames[i], [&](std::string_view part) {
            ++length;
            // Looks for the part anywhere in the capture name, so the order of parts does not
            // matter.
            matches = std::find(capture_parts.begin(), capture_parts.end(), part) != capture_parts.end();
            return matches;
        });
        // The strict comparison keeps the earlier name on a tie. "function.method.builtin" first
        // takes "function" with 1 part, then "function.builtin" with 2; "function.method" also has
        // 2 but comes later and does not replace it.
        if (matches && length > best_length) {
            best = i;
            best_length = length;
        }
    }
    return best;
}

views::Slot slot_for_highlight(std::string_view name) {
    // Without a dot, find returns npos and substr yields the whole name.
    const std::string_view first_part = name.substr(0, name.find('.'));
    for (const SlotRow& row : kSlotTable) {
        if (row.first_part == first_part) return row.slot;
    }
    if (first_part == "attribute") return kAttributeSlot;
    if (first_part == "tag") return kTagSlot;
    return kDefaultTextSlot;
}

Rgba color_for_highlight(std::string_view name, const views::Theme& theme) { return theme[slot_for_highlight(name)]; }

// ---- Configurations -------------------------------------------------------------------------------

Result<std::shared_ptr<const HighlightConfig>> build_config(Language language) {
    const GrammarSource source = grammar_source(language);
    if (source.grammar == nullptr) return fail("plain text has no highlight configuration");
    return make_config(source.grammar, source.highlights, source.injections, source.locals);
}

namespace {

// This thread's configurations: built on first use, kept (a failed build as null) for good.
const HighlightConfig* thread_config(Language language) {
    // One map per thread, because a configuration's regular expressions write to their own match
    // data during a search and so cannot be shared between threads.
    thread_local std::unordered_map<Language, std::shared_ptr<const HighlightConfig>> configs;
    auto found = configs.find(language);
    if (found == configs.end()) {
        auto built = build_config(language);
        // A failure is stored as null, so a language that cannot be built is not tried again at
        // each call.
        found = configs.emplace(language, built ? std::move(built.value()) : nullptr).first;
    }
    // The raw pointer stays valid until the thread ends, since entries are never erased and the
    // map's shared pointer owns the configuration.
    return found->second.get();
}

}  // namespace

// ---- Highlighting ---------------------------------------------------------------------------------

std::vector<HighlightRun> highlight(std::string_view text, Language language, const views::Theme& theme) {
    const HighlightConfig* config = thread_config(language);
    // Covers plain text as well as a failed build: no runs at all, rather than one run in the
    // default colour.
    if (config == nullptr) return {};
    return highlight_with(*config, text, theme);
}

// ---- Fingerprint ----------------------------------------------------------------------------------

std::uint64_t highlight_fingerprint(std::string_view text, Language language, const views::Theme& theme) {
    text::SipHasher13 hasher;
    hasher.write_str(text);
    hasher.write_u64(blocks::language_number(language));
    auto write_color = [&](const Rgba& color) {
        for (const float component : {color.r, color.g, color.b, color.a}) {
            // Hashes the exact bits of each component, so any change counts, however small; 1.0f
            // goes in as 0x3F800000.
            hasher.write_u32(std::bit_cast<std::uint32_t>(component));
        }
    };
    write_color(theme[kDefaultTextSlot]);
    // Relies on the order of the Slot enum and includes both ends. A slot used for highlighting
    // has to lie in this range, or a change of its colour would leave the fingerprint as it was.
    for (std::size_t slot = views::slot_index(views::Slot::SyntaxKeyword);
         slot <= views::slot_index(views::Slot::SyntaxTag); ++slot)
        write_color(theme.slots[slot]);
    return hasher.finish();
}

}  // namespace zanfold::highlight

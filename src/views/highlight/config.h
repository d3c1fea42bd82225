// A language's highlight configuration: the grammar, the combined query (injections, then locals,
// then highlights) with the pattern ranges of each part, the text predicates and properties of
// every pattern (which tree-sitter parses but leaves to us), and the recognised name of every
// capture. Used by the highlighter; a configuration is used by one thread at a time.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "highlight.h"

namespace zanfold::highlight {

// ---- Regular expressions of #match? ---------------------------------------------------------------

// A compiled pattern (UTF-8 with Unicode classes; invalid bytes never match a character).
class Regex {
public:
    // Compiles a pattern; the error says what is wrong with it.
    static Result<std::shared_ptr<Regex>> compile(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    // Whether the pattern matches somewhere in `text`.
    bool search(std::string_view text) const;

private:
    Regex() = default;
    struct Code;
    Code* code_ = nullptr;
};

// ---- Pattern predicates ---------------------------------------------------------------------------

// One text predicate of a pattern: `#eq?`, `#not-eq?` (with a text or a second capture),
// `#match?`, `#not-match?` or `#any-of?`.
struct TextPredicate {
    enum class Kind { EqualText, EqualCapture, Match, AnyOf };
    Kind kind = Kind::EqualText;
    bool positive = true;
    std::uint32_t capture = 0;
    std::uint32_t other_capture = 0;  // EqualCapture
    std::vector<std::string> texts;   // EqualText (one), AnyOf (several)
    std::shared_ptr<Regex> regex;     // Match
};

// A property set by `#set! key [value]`.
struct PropertySetting {
    std::string key;
    std::optional<std::string> value;
};

// What the query says about one pattern beyond its shape.
struct PatternInfo {
    std::vector<TextPredicate> predicates;
    std::vector<PropertySetting> settings;
    bool non_local = false;  // `(#is-not? local)`: not applied to local variables
};

// A capture id that the query does not have.
inline constexpr std::uint32_t kNoCapture = UINT32_MAX;

// ---- The configuration ----------------------------------------------------------------------------

class HighlightConfig {
public:
    HighlightConfig() = default;
    ~HighlightConfig();
    HighlightConfig(const HighlightConfig&) = delete;
    HighlightConfig& operator=(const HighlightConfig&) = delete;

    const TSLanguage* language = nullptr;
    TSQuery* query = nullptr;
    // Patterns below this index are injections; below `highlights_pattern_index`, locals.
    std::uint32_t locals_pattern_index = 0;
    std::uint32_t highlights_pattern_index = 0;
    std::vector<PatternInfo> patterns;
    // The recognised name of each capture id (an index into `kRecognizedNames`), if any.
    std::vector<std::optional<std::size_t>> highlight_indices;
    std::uint32_t local_scope_capture = kNoCapture;
    std::uint32_t local_definition_capture = kNoCapture;
    std::uint32_t local_definition_value_capture = kNoCapture;
    std::uint32_t local_reference_capture = kNoCapture;

    // Whether a match passes its pattern's text predicates over `source`.
    bool satisfies_text_predicates(const TSQueryMatch& match, std::string_view source) const;
    // The value of a pattern's `#set!` property, when it sets `key` (an empty value when none).
    const PropertySetting* setting(std::uint32_t pattern_index, std::string_view key) const;
};

// Builds a configuration from a grammar and its three query texts.
Result<std::shared_ptr<const HighlightConfig>> make_config(const TSLanguage* grammar, std::string_view highlights,
                                                           std::string_view injections, std::string_view locals);

}  // namespace zanfold::highlight

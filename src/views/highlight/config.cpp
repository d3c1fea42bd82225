/*
 * Turns a grammar and three query texts into a HighlightConfig, and answers questions about its
 * patterns while a text is highlighted. make_config joins the texts into one tree-sitter query,
 * works out which patterns came from which text, and has read_predicates turn each pattern's raw
 * steps into predicate and property records, compiling regular expressions with PCRE2 on the way.
 * Later, satisfies_text_predicates runs the stored records of a match's pattern over the source
 * text. Failures travel back as Result values that name the query part or predicate at fault.
 */
#include "config.h"

// Must come before pcre2.h: it makes the unsuffixed pcre2_ names stand for the 8-bit library,
// which reads patterns and texts as bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace zanfold::highlight {

// ---- Regex ----------------------------------------------------------------------------------------

struct Regex::Code {
    // Owned by the Regex that holds this struct and freed in its destructor.
    pcre2_code* code = nullptr;
    // Scratch space that each search writes its result into, so even the const search must not run
    // on two threads at once for one Regex.
    pcre2_match_data* match_data = nullptr;
};

Result<std::shared_ptr<Regex>> Regex::compile(std::string_view pattern) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    // Unicode mode like tree-sitter's own matcher: UTF-8 patterns and texts, Unicode classes, "$"
    // only at the very end; a text with invalid UTF-8 is still searched (bad bytes match nothing).
    const std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error_code,
                                     &error_offset, nullptr);
    // A null result is the only sign of failure; error_code and error_offset then say what went
    // wrong and at which code unit of the pattern.
    if (code == nullptr) {
        std::array<PCRE2_UCHAR, 256> message{};
        pcre2_get_error_message(error_code, message.data(), message.size());
        return fail(fmt::format("bad regular expression \"{}\" at offset {}: {}", pattern, error_offset,
                                reinterpret_cast<const char*>(message.data())));
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter is used when JIT is unavailable
    // The constructor is private, so std::make_shared cannot reach it; the new object goes
    // straight into the shared pointer.
    std::shared_ptr<Regex> regex(new Regex());
    regex->code_ = new Code{code, pcre2_match_data_create_from_pattern(code, nullptr)};
    return regex;
}

Regex::~Regex() {
    // A Regex that never received its Code has nothing to free.
    if (code_ == nullptr) return;
    pcre2_match_data_free(code_->match_data);
    pcre2_code_free(code_->code);
    delete code_;
}

bool Regex::search(std::string_view text) const {
    // The search starts at offset 0 and is not anchored, so a match anywhere counts. The length is
    // passed along, so the text needs no terminating zero.
    const int result = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                                   code_->match_data, nullptr);
    // Negative results cover both "no match" and matching errors; either way the answer is false.
    return result >= 0;
}

// ---- Predicates -----------------------------------------------------------------------------------

namespace {

// Returns a view into `source`, valid only as long as that text. Both ends are clamped to its
// size, so a node at bytes 8 to 12 of a 10-byte text gives the 2 bytes from 8 to 10, and a node
// wholly past the end gives an empty view.
std::string_view node_text(TSNode node, std::string_view source) {
    const std::size_t start = std::min<std::size_t>(ts_node_start_byte(node), source.size());
    const std::size_t end = std::min<std::size_t>(ts_node_end_byte(node), source.size());
    return source.substr(start, end > start ? end - start : 0);
}

// Each node of the match captured as `capture`, in order.
template <class Visit>
bool all_nodes(const TSQueryMatch& match, std::uint32_t capture, Visit&& visit) {
    // Stops at the first node that `visit` refuses. When the match has no node for this capture,
    // `visit` is not called and the result is true, so a predicate on an absent optional capture
    // holds.
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
        if (match.captures[i].index == capture && !visit(match.captures[i].node)) return false;
    }
    return true;
}

// The comparison with `positive` serves both forms of an operator: for `#not-eq? @x "self"` on a
// node "self", the texts are equal (true), `positive` is false, and true == false rejects the
// match. Every captured node has to pass, not just one.
bool predicate_holds(const TextPredicate& predicate, const TSQueryMatch& match, std::string_view source) {
    switch (predicate.kind) {
        case TextPredicate::Kind::EqualText:
            // texts.front() relies on read_predicates having stored exactly one text for this
            // kind.
            return all_nodes(match, predicate.capture, [&](TSNode node) {
                return (node_text(node, source) == predicate.texts.front()) == predicate.positive;
            });
        case TextPredicate::Kind::EqualCapture: {
            // The two captures' nodes are compared pairwise; a shorter list ends the comparison.
            std::vector<TSNode> first, second;
            // The visitor returns true throughout, so all_nodes serves here as a plain collecting
            // loop.
            all_nodes(match, predicate.capture, [&](TSNode node) {
                first.push_back(node);
                return true;
            });
            all_nodes(match, predicate.other_capture, [&](TSNode node) {
                second.push_back(node);
                return true;
            });
            const std::size_t count = std::min(first.size(), second.size());
            for (std::size_t i = 0; i < count; ++i) {
                const bool equal = node_text(first[i], source) == node_text(second[i], source);
                if (equal != predicate.positive) return false;
            }
            // Captures with different node counts fail the predicate, for `#not-eq?` as well. Two
            // empty lists pass.
            return first.size() == second.size();
        }
        case TextPredicate::Kind::Match:
            return all_nodes(match, predicate.capture, [&](TSNode node) {
                return predicate.regex->search(node_text(node, source)) == predicate.positive;
            });
        case TextPredicate::Kind::AnyOf:
            // `positive` plays no part here, as read_predicates accepts no negated form of this
            // operator.
            return all_nodes(match, predicate.capture, [&](TSNode node) {
                const std::string_view text = node_text(node, source);
                return std::find(predicate.texts.begin(), predicate.texts.end(), text) != predicate.texts.end();
            });
    }
    return true;
}

// One predicate as the query holds it: the operator name and its arguments.
struct PredicateArgument {
    // Selects the field that counts: `capture` when true, `text` when false.
    bool is_capture = false;
    std::uint32_t capture = 0;
    std::string text;
};

std::string query_string(const TSQuery* query, std::uint32_t id) {
    std::uint32_t length = 0;
    const char* text = ts_query_string_value_for_id(query, id, &length);
    return std::string(text, length);
}

// Reads the predicates of one pattern into `info`; an error names the predicate that is wrong.
Result<void> read_predicates(const TSQuery* query, std::uint32_t pattern, PatternInfo& info) {
    std::uint32_t step_count = 0;
    // The steps of all the pattern's predicates come as one flat array, with a Done step closing
    // each. `(#eq? @a "x")` is four steps: the string "eq?", the capture a, the string "x" and
    // Done.
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(query, pattern, &step_count);
    std::uint32_t at = 0;
    while (at < step_count) {
        std::vector<PredicateArgument> parts;
        // Gathers one predicate up to its Done step; the bound on `at` also ends the loop if the
        // array runs out first.
        for (; at < step_count && steps[at].type != TSQueryPredicateStepTypeDone; ++at) {
            PredicateArgument part;
            part.is_capture = steps[at].type == TSQueryPredicateStepTypeCapture;
            if (part.is_capture) part.capture = steps[at].value_id;
            else part.text = query_string(query, steps[at].value_id);
            parts.push_back(std::move(part));
        }
        // Without this the next round would begin on the same Done step and find an empty
        // predicate.
        ++at;  // the Done step
        if (parts.empty() || parts.front().is_capture) return fail("a predicate must start with its name");
        // A string step holds the name without the leading "#", which `refuse` puts back in its
        // messages.
        const std::string name = parts.front().text;
        const std::vector<PredicateArgument> args(parts.begin() + 1, parts.end());
        auto refuse = [&](std::string_view why) { return fail(fmt::format("#{} predicate: {}", name, why)); };

        if (name == "eq?" || name == "not-eq?") {
            if (args.size() != 2) return refuse("expected 2 arguments");
            if (!args[0].is_capture) return refuse("the first argument must be a capture");
            TextPredicate predicate;
            predicate.positive = name == "eq?";
            predicate.capture = args[0].capture;
            // The type of the second argument picks the comparison: a capture compares node
            // against node, a string compares each node with that fixed text.
            if (args[1].is_capture) {
                predicate.kind = TextPredicate::Kind::EqualCapture;
                predicate.other_capture = args[1].capture;
            } else {
                predicate.kind = TextPredicate::Kind::EqualText;
                predicate.texts.push_back(args[1].text);
            }
            info.predicates.push_back(std::move(predicate));
        } else if (name == "match?" || name == "not-match?") {
            if (args.size() != 2) return refuse("expected 2 arguments");
            if (!args[0].is_capture) return refuse("the first argument must be a capture");
            if (args[1].is_capture) return refuse("the second argument must be a string");
            // Compiled once here, so that checking a match costs only a search; a bad pattern
            // fails the whole configuration instead of showing up while highlighting.
            auto regex = Regex::compile(args[1].text);
            if (!regex) return refuse(regex.error());
            TextPredicate predicate;
            predicate.kind = TextPredicate::Kind::Match;
            predicate.positive = name == "match?";
            predicate.capture = args[0].capture;
            predicate.regex = std::move(regex.value());
            info.predicates.push_back(std::move(predicate));
        } else if (name == "any-of?") {
            if (args.size() < 2) return refuse("expected at least 2 arguments");
            if (!args[0].is_capture) return refuse("the first argument must be a capture");
            TextPredicate predicate;
            predicate.kind = TextPredicate::Kind::AnyOf;
            predicate.capture = args[0].capture;
            // Starts at 1 because args[0] is the capture; the rest are the accepted values.
            for (std::size_t i = 1; i < args.size(); ++i) {
                if (args[i].is_capture) return refuse("the values must be strings");
                predicate.texts.push_back(args[i].text);
            }
            info.predicates.push_back(std::move(predicate));
        } else if (name == "set!" || name == "is?" || name == "is-not?") {
            // A property: a key, an optional value and an optional capture, in any order.
            if (args.empty() || args.size() > 3) return refuse("expected 1 to 3 arguments");
            PropertySetting property;
            bool have_key = false, have_capture = false;
            // Arguments are told apart by type and order: the first string is the key, the second
            // the value. `(#set! local.scope-inherits "false")` gives the key
            // "local.scope-inherits" and the value "false". A capture is accepted but not stored.
            for (const PredicateArgument& arg : args) {
                if (arg.is_capture) {
                    if (have_capture) return refuse("more than one capture");
                    have_capture = true;
                } else if (!have_key) {
                    property.key = arg.text;
                    have_key = true;
                } else if (!property.value) {
                    property.value = arg.text;
                } else {
                    return refuse("too many arguments");
                }
            }
            if (!have_key) return refuse("a property needs a key");
            // Only `set!` keeps its property. `is-not?` has an effect only with the key "local",
            // and `is?` is checked for form and then dropped.
            if (name == "set!") info.settings.push_back(std::move(property));
            else if (name == "is-not?" && property.key == "local") info.non_local = true;
        }
        // Other predicates (such as #offset!) do not affect highlighting and are ignored.
    }
    return {};
}

// "row R, column C" of a byte offset in a text (both from 1).
std::string position_in(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    // Counts the newlines before the offset. In "ab\ncd" offset 4, the "d", has one before it,
    // which gives row 2.
    const std::size_t row = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
    // The search begins one byte before the offset, so that an offset on a newline itself still
    // belongs to the line which that newline ends.
    const std::size_t line_start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    // With a newline at index 2, offset 4 gives column 4 - 2 = 2. On the first line there is no
    // newline to subtract, so the column is the offset plus 1. Columns count bytes, not
    // characters.
    const std::size_t column = line_start == std::string_view::npos || offset == 0 ? offset + 1 : offset - line_start;
    return fmt::format("row {}, column {}", row, column);
}

std::string_view query_error_name(TSQueryError error) {
    switch (error) {
        case TSQueryErrorSyntax: return "syntax error";
        case TSQueryErrorNodeType: return "unknown node type";
        case TSQueryErrorField: return "unknown field";
        case TSQueryErrorCapture: return "unknown capture";
        case TSQueryErrorStructure: return "impossible pattern";
        case TSQueryErrorLanguage: return "incompatible language";
        case TSQueryErrorNone: break;
    }
    return "error";
}

}  // namespace

bool HighlightConfig::satisfies_text_predicates(const TSQueryMatch& match, std::string_view source) const {
    // A pattern index without an entry has no predicates to fail, so the match passes.
    if (match.pattern_index >= patterns.size()) return true;
    for (const TextPredicate& predicate : patterns[match.pattern_index].predicates) {
        if (!predicate_holds(predicate, match, source)) return false;
    }
    return true;
}

const PropertySetting* HighlightConfig::setting(std::uint32_t pattern_index, std::string_view key) const {
    if (pattern_index >= patterns.size()) return nullptr;
    // When a pattern sets the same key twice, the first setting is the one returned. The pointer
    // refers into the configuration and must not outlive it.
    for (const PropertySetting& property : patterns[pattern_index].settings) {
        if (property.key == key) return &property;
    }
    return nullptr;
}

HighlightConfig::~HighlightConfig() {
    if (query != nullptr) ts_query_delete(query);
}

Result<std::shared_ptr<const HighlightConfig>> make_config(const TSLanguage* grammar, std::string_view highlights,
                                                           std::string_view injections, std::string_view locals) {
    if (grammar == nullptr) return fail("no grammar");
    // One query from the three texts, injections first, then locals, then highlights; the
    // patterns of each part are told apart by where they start.
    std::string source;
    source.append(injections);
    // The offsets are taken between the appends, so each is the first byte of the part that
    // follows; an empty part makes its offset equal to the next one.
    const std::size_t locals_offset = source.size();
    source.append(locals);
    const std::size_t highlights_offset = source.size();
    source.append(highlights);

    // Created before the query so that its destructor deletes the query on every early return
    // below.
    auto config = std::make_shared<HighlightConfig>();
    config->language = grammar;
    std::uint32_t error_offset = 0;
    TSQueryError error_type = TSQueryErrorNone;
    config->query =
        ts_query_new(grammar, source.data(), static_cast<std::uint32_t>(source.size()), &error_offset, &error_type);
    if (config->query == nullptr) {
        // The last part is tested first, so when the locals text is empty an error at the shared
        // offset is put down to the highlights. With 100 bytes of injections and 50 of locals, an
        // error at 120 lies in the locals, at offset 20 of that part.
        const bool in_highlights = error_offset >= highlights_offset;
        const bool in_locals = !in_highlights && error_offset >= locals_offset;
        const std::size_t part_start = in_highlights ? highlights_offset : in_locals ? locals_offset : 0;
        const std::string_view part = std::string_view(source).substr(part_start);
        return fail(fmt::format("{} in the {} query at {}", query_error_name(error_type),
                                in_highlights ? "highlights"
                                : in_locals   ? "locals"
                                              : "injections",
                                position_in(part, error_offset - part_start)));
    }
    TSQuery* query = config->query;

    const std::uint32_t pattern_count = ts_query_pattern_count(query);
    config->patterns.resize(pattern_count);
    // Patterns are numbered in source order, so counting those that start before an offset gives
    // the index of the first pattern at or after it. With offsets 100 and 150 and patterns at 0,
    // 40, 100 and 160, the two indices become 2 and 3.
    for (std::uint32_t i = 0; i < pattern_count; ++i) {
        const std::uint32_t start = ts_query_start_byte_for_pattern(query, i);
        if (start < locals_offset) ++config->locals_pattern_index;
        if (start < highlights_offset) ++config->highlights_pattern_index;
        auto read = read_predicates(query, i, config->patterns[i]);
        if (!read) return fail(read.error());
    }
    // No injected language is highlighted and injection matches colour nothing, so the query
    // cursor is spared those patterns.
    for (std::uint32_t i = 0; i < config->locals_pattern_index; ++i) ts_query_disable_pattern(query, i);

    // Capture ids are shared by the whole query: a name used in both the locals and the highlights
    // has one id, so one pass over the names covers all three parts.
    const std::uint32_t capture_count = ts_query_capture_count(query);
    config->highlight_indices.resize(capture_count);
    for (std::uint32_t i = 0; i < capture_count; ++i) {
        std::uint32_t length = 0;
        const char* text = ts_query_capture_name_for_id(query, i, &length);
        const std::string_view name(text, length);
        // These four names steer the tracking of local variables and must match exactly. A name
        // the query lacks leaves its field at kNoCapture.
        if (name == "local.scope") config->local_scope_capture = i;
        else if (name == "local.definition") config->local_definition_capture = i;
        else if (name == "local.definition-value") config->local_definition_value_capture = i;
        else if (name == "local.reference") config->local_reference_capture = i;
        config->highlight_indices[i] = recognized_name_for_capture(name);
    }
    // Handed out as const: after this point the fields are only read.
    return std::shared_ptr<const HighlightConfig>(std::move(config));
}

}  // namespace zanfold::highlight

// The highlighter: parses a text, walks the captures of the language's combined query in text
// order and turns them into coloured runs. Injection matches are dropped (no injected language is
// highlighted), locals patterns record scopes, definitions and references (a reference takes the
// highlight of its definition), and of several highlight patterns on one node the last wins.
// Two guards keep malformed texts from stalling the walk: a cap on the depth at which patterns
// start and a time budget, past which the rest of the text keeps the default colour.
#include "runs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "config.h"
#include "base/text.h"

namespace zanfold::highlight {

namespace {

// Patterns start only at nodes up to this depth. The query cursor keeps a match's start depth in
// 16 bits; on deeper trees (tens of thousands of nested brackets) its matches stop ending and
// the walk slows down without bound. Real code never comes near this depth; deeper nodes keep
// the default colour.
constexpr std::uint32_t kMaxPatternStartDepth = 60000;

// How long the walk over the captures may take. On some malformed texts (a long run of unnamed
// tokens under one error node, such as a megabyte of "{") the query cursor's work grows with the
// square of the run's length; past this time the rest of the text keeps the default colour.
// Real files, up to the 2 MiB that a code block holds, take a fraction of it.
constexpr std::chrono::milliseconds kQueryTimeBudget{2000};
// The clock is read once per this many captures.
constexpr unsigned kCapturesPerClockCheck = 64;

using Clock = std::chrono::steady_clock;

// One capture of a match that passed its text predicates.
struct Capture {
    std::uint32_t match_id = 0;
    std::uint32_t pattern_index = 0;
    std::uint32_t capture_id = 0;
    TSNode node{};
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t definition_value_end = 0;  // end of the match's local.definition-value node, 0 if none
};

// The query's captures in text order with one capture of look-ahead; matches whose text
// predicates fail are removed before they are seen.
class CaptureStream {
public:
    CaptureStream(TSQueryCursor* cursor, const HighlightConfig& config, std::string_view source,
                  Clock::time_point deadline)
        : cursor_(cursor), config_(config), source_(source), deadline_(deadline) {}

    const Capture* peek() {
        if (!peeked_) peeked_ = fetch();
        return peeked_ ? &*peeked_ : nullptr;
    }
    Capture next() {
        peek();
        Capture capture = *peeked_;
        peeked_.reset();
        return capture;
    }
    // Drops the rest of a capture's match.
    void remove(const Capture& capture) { ts_query_cursor_remove_match(cursor_, capture.match_id); }
    // Whether the next capture is on the same node as `capture`.
    bool next_on_same_node(const Capture& capture) {
        const Capture* following = peek();
        return following != nullptr && ts_node_eq(following->node, capture.node);
    }

private:
    std::optional<Capture> fetch() {
        TSQueryMatch match;
        std::uint32_t index = 0;
        while (!ended_) {
            if (!ts_query_cursor_next_capture(cursor_, &match, &index)) {
                // Done, or halted by the cursor's timeout: either way nothing more is asked of it.
                ended_ = true;
                break;
            }
            if (++fetched_ % kCapturesPerClockCheck == 0 && Clock::now() >= deadline_) {
                ended_ = true;
                break;
            }
            if (!config_.satisfies_text_predicates(match, source_)) {
                ts_query_cursor_remove_match(cursor_, match.id);
                continue;
            }
            const TSQueryCapture& found = match.captures[index];
            Capture capture;
            capture.match_id = match.id;
            capture.pattern_index = match.pattern_index;
            capture.capture_id = found.index;
            capture.node = found.node;
            capture.start = std::min<std::size_t>(ts_node_start_byte(found.node), source_.size());
            capture.end = std::max(capture.start, std::min<std::size_t>(ts_node_end_byte(found.node), source_.size()));
            for (std::uint16_t i = 0; i < match.capture_count; ++i) {
                if (match.captures[i].index == config_.local_definition_value_capture) {
                    capture.definition_value_end = ts_node_end_byte(match.captures[i].node);
                }
            }
            return capture;
        }
        return std::nullopt;
    }

    TSQueryCursor* cursor_;
    const HighlightConfig& config_;
    std::string_view source_;
    Clock::time_point deadline_;
    unsigned fetched_ = 0;
    bool ended_ = false;
    std::optional<Capture> peeked_;
};

struct LocalDefinition {
    std::string_view name;
    std::size_t value_end = 0;
    std::optional<std::size_t> highlight;
};

constexpr std::size_t kNoScope = std::numeric_limits<std::size_t>::max();

struct LocalScope {
    bool inherits = true;
    std::size_t end = 0;
    std::vector<LocalDefinition> definitions;
};

// Owners of the tree-sitter objects of one call.
struct ParserOwner {
    TSParser* parser = ts_parser_new();
    ~ParserOwner() { ts_parser_delete(parser); }
};
struct TreeOwner {
    TSTree* tree = nullptr;
    ~TreeOwner() {
        if (tree != nullptr) ts_tree_delete(tree);
    }
};
struct CursorOwner {
    TSQueryCursor* cursor = ts_query_cursor_new();
    ~CursorOwner() { ts_query_cursor_delete(cursor); }
};

// The pieces of text out of the highlight events: each source range labelled by the innermost
// open highlight, through `Labels` (a colour for the runs, a name for the spans). A piece with
// the label of the piece before it lengthens that piece, so neighbouring pieces always differ.
template <class Labels>
class PieceBuilder {
public:
    using Piece = typename Labels::Piece;
    PieceBuilder(Labels labels, std::size_t text_size) : labels_(std::move(labels)), text_size_(text_size) {
        // About one piece per ten bytes in real code: one allocation for most texts.
        pieces_.reserve(text_size / 10 + 16);
    }
    void start(std::size_t offset, std::size_t highlight) {
        source_to(offset);
        open_.push_back(highlight);
    }
    void end(std::size_t offset) {
        source_to(offset);
        if (!open_.empty()) open_.pop_back();
    }
    std::vector<Piece> finish() {
        source_to(text_size_);
        return std::move(pieces_);
    }

private:
    void source_to(std::size_t offset) {
        if (offset <= byte_offset_) return;
        const auto label = open_.empty() ? labels_.none() : labels_.of(open_.back());
        if (!pieces_.empty() && Labels::label(pieces_.back()) == label) pieces_.back().end = offset;
        else pieces_.push_back(Labels::piece(label, byte_offset_, offset));
        byte_offset_ = offset;
    }

    Labels labels_;
    std::size_t text_size_;
    std::vector<std::size_t> open_;
    std::size_t byte_offset_ = 0;
    std::vector<Piece> pieces_;
};

// Runs: the theme colour of each recognised name, slot 9 outside every highlight.
struct ColourLabels {
    using Piece = HighlightRun;
    explicit ColourLabels(const views::Theme& theme) : default_color(theme[views::Slot::Text]) {
        for (std::size_t i = 0; i < kRecognizedNames.size(); ++i)
            colors[i] = color_for_highlight(kRecognizedNames[i], theme);
    }
    Rgba none() const { return default_color; }
    Rgba of(std::size_t highlight) const { return colors[highlight]; }
    static const Rgba& label(const HighlightRun& run) { return run.color; }
    static HighlightRun piece(const Rgba& color, std::size_t start, std::size_t end) { return {color, start, end}; }

    std::array<Rgba, kRecognizedNames.size()> colors{};
    Rgba default_color;
};

// Spans: the recognised name itself.
struct NameLabels {
    using Piece = HighlightSpan;
    std::optional<std::size_t> none() const { return std::nullopt; }
    std::optional<std::size_t> of(std::size_t highlight) const { return highlight; }
    static const std::optional<std::size_t>& label(const HighlightSpan& span) { return span.name; }
    static HighlightSpan piece(std::optional<std::size_t> name, std::size_t start, std::size_t end) {
        return {start, end, name};
    }
};

// Walks the captures of `text` in text order and tells `out` where each highlight starts and
// ends; false when parsing cannot start (then `out` was told nothing).
template <class Out>
bool walk_highlights(const HighlightConfig& config, std::string_view text, Out& out) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    ParserOwner parser;
    if (!ts_parser_set_language(parser.parser, config.language)) return false;
    TreeOwner tree{
        ts_parser_parse_string(parser.parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size()))};
    if (tree.tree == nullptr) return false;
    CursorOwner cursor;
    ts_query_cursor_set_max_start_depth(cursor.cursor, kMaxPatternStartDepth);
    // The cursor's own timeout also stops it when it walks for long without finding a capture.
    // It is the timeout and not a progress callback because with a callback the cursor looks up
    // its node's byte offset at every step, which costs a tenth of the highlighting.
    const Clock::time_point deadline = Clock::now() + kQueryTimeBudget;
    ts_query_cursor_set_timeout_micros(
        cursor.cursor, std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(kQueryTimeBudget).count()));
    ts_query_cursor_exec(cursor.cursor, config.query, ts_tree_root_node(tree.tree));

    CaptureStream captures(cursor.cursor, config, text, deadline);
    std::vector<std::size_t> end_stack;  // end offsets of the open highlights
    std::vector<LocalScope> scopes{LocalScope{false, std::numeric_limits<std::size_t>::max(), {}}};

    while (true) {
        const Capture* upcoming = captures.peek();
        // Close every highlight that ends before the next capture starts (or all at the end).
        if (!end_stack.empty() && (upcoming == nullptr || end_stack.back() <= upcoming->start)) {
            out.end(end_stack.back());
            end_stack.pop_back();
            continue;
        }
        if (upcoming == nullptr) break;

        Capture capture = captures.next();
        if (capture.pattern_index < config.locals_pattern_index) {
            captures.remove(capture);  // an injection: its language is not highlighted
            continue;
        }
        while (capture.start > scopes.back().end) scopes.pop_back();

        // Locals patterns: scopes, definitions and references, for every capture on this node.
        std::optional<std::size_t> reference_highlight;
        std::size_t definition_scope = kNoScope;  // the scope holding this node's definition
        bool only_locals = false;
        while (capture.pattern_index < config.highlights_pattern_index) {
            const std::string_view name = text.substr(capture.start, capture.end - capture.start);
            if (capture.capture_id == config.local_scope_capture) {
                definition_scope = kNoScope;
                LocalScope scope{true, capture.end, {}};
                if (const PropertySetting* inherits = config.setting(capture.pattern_index, "local.scope-inherits")) {
                    scope.inherits = !inherits->value || *inherits->value == "true";
                }
                scopes.push_back(std::move(scope));
            } else if (capture.capture_id == config.local_definition_capture) {
                reference_highlight.reset();
                definition_scope = kNoScope;
                if (text::is_valid_utf8(name)) {
                    scopes.back().definitions.push_back({name, capture.definition_value_end, std::nullopt});
                    definition_scope = scopes.size() - 1;
                }
            } else if (capture.capture_id == config.local_reference_capture && definition_scope == kNoScope) {
                if (text::is_valid_utf8(name)) {
                    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
                        const auto& defs = scope->definitions;
                        auto found = std::find_if(defs.rbegin(), defs.rend(), [&](const LocalDefinition& def) {
                            return def.name == name && capture.start >= def.value_end;
                        });
                        if (found != defs.rend()) {
                            reference_highlight = found->highlight;
                            break;
                        }
                        if (!scope->inherits) break;
                    }
                }
            }
            if (!captures.next_on_same_node(capture)) {
                only_locals = true;
                break;
            }
            capture = captures.next();
        }
        if (only_locals) continue;

        // Of the highlight patterns on one node the last wins (the queries are written from the
        // general pattern to the particular), except that on a local variable a later pattern
        // marked `(#is-not? local)` is passed over. A pattern that loses drops the rest of its match.
        const bool local = definition_scope != kNoScope || reference_highlight;
        while (captures.next_on_same_node(capture)) {
            Capture following = captures.next();
            if (local && config.patterns[following.pattern_index].non_local) continue;
            captures.remove(capture);
            capture = following;
        }

        const std::optional<std::size_t> current = config.highlight_indices[capture.capture_id];
        if (definition_scope != kNoScope) scopes[definition_scope].definitions.back().highlight = current;
        if (const std::optional<std::size_t> chosen = reference_highlight ? reference_highlight : current) {
            end_stack.push_back(capture.end);
            out.start(capture.start, *chosen);
        }
    }
    return true;
}

}  // namespace

std::vector<HighlightRun> highlight_with(const HighlightConfig& config, std::string_view text,
                                         const views::Theme& theme) {
    PieceBuilder runs(ColourLabels(theme), text.size());
    if (!walk_highlights(config, text, runs)) return {};
    return runs.finish();
}

std::vector<HighlightSpan> highlight_spans_with(const HighlightConfig& config, std::string_view text) {
    PieceBuilder spans(NameLabels{}, text.size());
    if (!walk_highlights(config, text, spans)) return {};
    return spans.finish();
}

}  // namespace zanfold::highlight

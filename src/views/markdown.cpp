#include "views/markdown.h"

#include <md4c.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "fonts.h"
#include "base/text.h"

namespace zanfold::views::markdown {

namespace {

// Lists nested deeper than this add no further boxes: their items join the deepest list kept,
// so that a text of thousands of nested markers still gives a shallow element tree.
constexpr std::size_t kMaxListDepth = 32;
// Pixels between the word boxes of a row.
constexpr float kWordGapPx = 3.0f;

struct Entity {
    std::string_view name;
    std::string_view text;
};

constexpr Entity kEntities[] = {
#include "views/markdown_entities.inc"
};

// One open list.
struct ListCtx {
    std::vector<std::vector<ui::Element>> items;
    std::optional<std::vector<ui::Element>> item;
    std::uint64_t number = 1;
    std::uint64_t start = 1;
    bool ordered = false;
    char mark = 0;
};

using Cell = std::vector<Span>;

// The text of an attribute (a code block's info string) with its entities decoded.
std::string attribute_text(const MD_ATTRIBUTE& attribute) {
    std::string out;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        std::string_view part(attribute.text + attribute.substr_offsets[i],
                              attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
        switch (attribute.substr_types[i]) {
            case MD_TEXT_ENTITY: out += decode_entity(part); break;
            case MD_TEXT_NULLCHAR: text::append_utf8(out, 0xFFFD); break;
            default: out += part; break;
        }
    }
    return out;
}

Alignment alignment_of(MD_ALIGN align) {
    switch (align) {
        case MD_ALIGN_LEFT: return Alignment::Left;
        case MD_ALIGN_CENTER: return Alignment::Center;
        case MD_ALIGN_RIGHT: return Alignment::Right;
        default: return Alignment::None;
    }
}

// What a code block shows: its language and its text without its last line feeds.
struct CodeData {
    std::optional<std::string> language;
    std::string code;
};

// What a table shows: its columns' alignments, its head's cells and its rows' cells.
struct TableData {
    std::vector<Alignment> alignments;
    std::vector<Cell> head;
    std::vector<std::vector<Cell>> rows;
};

// A list at the top level: ordered or not, its first number, how many items, and the character
// of its markers (a bullet's, or the delimiter after an ordered item's number).
struct ListData {
    bool ordered = false;
    std::uint64_t start = 1;
    std::size_t items = 0;
    char mark = 0;
};

// The code blocks, tables and top-level lists a walk met, in order.
struct Captured {
    std::vector<CodeData> code;
    std::vector<TableData> tables;
    std::vector<ListData> lists;
};

// How a walk shows a text that is a run of a list's items: numbered from `first_number` (an
// ordered list's), and without the list's left padding (the box of the whole list has it).
struct ListRun {
    std::uint64_t first_number = 1;
};

ui::Element space(float height) { return ui::div().h(std::max(0.0f, height)).flex_none(); }

// A table's box (or a part of it, as `code_box` has them) with rows [first, last) built between
// spaces `above` and `below` tall.
ui::Element table_box(BoxPart part, const TableData& table, std::size_t first, std::size_t last, float above,
                      float below, const Theme& theme, float size) {
    const float u = size / 13.0f;
    const auto alignment = [&](std::size_t column) {
        return column < table.alignments.size() ? table.alignments[column] : Alignment::None;
    };
    ui::Element box = ui::div().flex_col().border(1, theme[Slot::Border]);
    if (part == BoxPart::Whole) box.rounded(4 * u).overflow_hidden();
    if (part != BoxPart::Whole && part != BoxPart::Top) box.border_t(0);
    if (part != BoxPart::Whole && part != BoxPart::Bottom) box.border_b(0);
    if (part == BoxPart::Whole || part == BoxPart::Top) {
        std::vector<ui::Element> head;
        for (std::size_t j = 0; j < table.head.size(); ++j)
            head.push_back(table_cell(table.head[j], alignment(j), theme, true, size));
        box.child(ui::div().flex_row().bg(theme[Slot::Bar]).children(std::move(head)));
    }
    if (part != BoxPart::Whole && part != BoxPart::Sides) return box;
    if (above > 0) box.child(space(above));
    for (std::size_t i = first; i < last && i < table.rows.size(); ++i) {
        std::vector<ui::Element> cells;
        for (std::size_t j = 0; j < table.rows[i].size(); ++j)
            cells.push_back(table_cell(table.rows[i][j], alignment(j), theme, false, size));
        ui::Element row = ui::div().flex_row().border_t(1).border_color(theme[Slot::Border]).children(std::move(cells));
        if (i % 2 == 1) row.bg(theme[Slot::Raised]);
        box.child(std::move(row));
    }
    if (below > 0) box.child(space(below));
    return box;
}

// The inline style a span sets, if any.
std::optional<SpanStyle> style_of(MD_SPANTYPE type) {
    switch (type) {
        case MD_SPAN_EM: return SpanStyle::Emphasis;
        case MD_SPAN_STRONG: return SpanStyle::Strong;
        case MD_SPAN_DEL: return SpanStyle::Strikethrough;
        case MD_SPAN_A: return SpanStyle::Link;
        case MD_SPAN_CODE: return SpanStyle::InlineCode;
        default: return std::nullopt;  // images: their alt text arrives as plain text
    }
}

// What a text event adds to the spans: its content, a blank, a line feed, an entity's or U+FFFD's
// text; none for inline HTML.
template <typename Push>
void text_event(MD_TEXTTYPE type, std::string_view content, Push&& push) {
    switch (type) {
        case MD_TEXT_NORMAL:
        case MD_TEXT_CODE: push(content); break;
        case MD_TEXT_SOFTBR: push(" "); break;
        case MD_TEXT_BR: push("\n"); break;
        case MD_TEXT_ENTITY: push(decode_entity(content)); break;
        case MD_TEXT_NULLCHAR: push("\xEF\xBF\xBD"); break;
        default: break;  // inline HTML
    }
}

// Calls `word` with each word of a text, as `split_words` cuts them.
template <typename Word>
void for_each_word(std::string_view content, Word&& word) {
    std::size_t start = 0, end = 0;  // the word being read
    auto end_word = [&] {
        if (end > start) word(content.substr(start, end - start));
    };
    for (std::size_t at = 0; at < content.size();) {
        // ASCII (most of a text) without decoding.
        const unsigned char byte = static_cast<unsigned char>(content[at]);
        const text::DecodedChar c = byte < 0x80 ? text::DecodedChar{char32_t(byte), 1} : text::decode_at(content, at);
        const std::size_t next = at + std::max<std::size_t>(c.length, 1);
        if (c.code_point == U'\n') {
            end_word();
            word("\n");
            start = end = next;
        } else if (text::is_white_space(c.code_point)) {
            end_word();
            start = end = next;
        } else {
            end = next;
        }
        at = next;
    }
    end_word();
}

class Walker {
public:
    Walker(const Theme& theme, float size, Captured* captured = nullptr, std::optional<ListRun> run = std::nullopt)
        : theme_(theme), size_(size), u_(size / 13.0f), captured_(captured), run_(run) {}
    // The blocks drawn so far, with a paragraph still open.
    std::size_t block_count() const { return blocks_.size() + (spans_.empty() ? 0 : 1); }

    ui::Element finish() {
        flush_paragraph();
        return ui::div().flex_col().gap(6 * u_).children(std::move(blocks_));
    }

    void enter_block(MD_BLOCKTYPE type, void* detail) {
        switch (type) {
            case MD_BLOCK_CODE: {
                flush_paragraph();
                in_code_block_ = true;
                code_text_.clear();
                code_language_.reset();
                auto* code = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
                if (code->fence_char != 0) {
                    std::string info = attribute_text(code->info);
                    if (!info.empty()) code_language_ = std::move(info);
                }
                break;
            }
            case MD_BLOCK_UL: start_list(std::nullopt, static_cast<MD_BLOCK_UL_DETAIL*>(detail)->mark); break;
            case MD_BLOCK_OL: {
                auto* ordered = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                start_list(ordered->start, ordered->mark_delimiter);
                break;
            }
            case MD_BLOCK_LI: {
                flush_paragraph();
                if (skipped_lists_ == 0 && !lists_.empty()) lists_.back().item.emplace();
                auto* item = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
                if (item->is_task) push_text(item->task_mark == 'x' || item->task_mark == 'X' ? "☑ " : "☐ ");
                break;
            }
            case MD_BLOCK_HR:
                flush_paragraph();
                blocks_.push_back(ui::div().w_full().h(1).mt(8 * u_).mb(8 * u_).bg(theme_[Slot::Border]).opacity(0.6f));
                break;
            case MD_BLOCK_TABLE:
                flush_paragraph();
                in_table_ = true;
                alignments_.clear();
                head_cells_.clear();
                rows_.clear();
                break;
            case MD_BLOCK_THEAD: in_table_head_ = true; break;
            case MD_BLOCK_TR: row_cells_.clear(); break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD: {
                in_table_cell_ = true;
                if (in_table_head_) {
                    head_cells_.emplace_back();
                    alignments_.push_back(alignment_of(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align));
                } else {
                    row_cells_.emplace_back();
                }
                break;
            }
            default: break;  // document, paragraph, heading, quote, HTML
        }
    }

    void leave_block(MD_BLOCKTYPE type) {
        switch (type) {
            case MD_BLOCK_P:
            case MD_BLOCK_QUOTE: flush_paragraph(); break;
            case MD_BLOCK_H: {
                ui::Element row = inline_row(std::exchange(spans_, {}), theme_[Slot::TextStrong], theme_, size_);
                place(ui::div().pt(4 * u_).pb(2 * u_).child(std::move(row)));
                break;
            }
            case MD_BLOCK_CODE:
                blocks_.push_back(code_block());
                in_code_block_ = false;
                break;
            case MD_BLOCK_LI: {
                flush_paragraph();
                if (skipped_lists_ > 0 || lists_.empty()) break;
                ListCtx& list = lists_.back();
                if (list.item) list.items.push_back(*std::exchange(list.item, std::nullopt));
                if (list.ordered) ++list.number;
                break;
            }
            case MD_BLOCK_UL:
            case MD_BLOCK_OL: end_list(); break;
            case MD_BLOCK_THEAD: in_table_head_ = false; break;
            case MD_BLOCK_TR:
                if (!in_table_head_) rows_.push_back(std::exchange(row_cells_, {}));
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD: in_table_cell_ = false; break;
            case MD_BLOCK_TABLE:
                blocks_.push_back(table());
                in_table_ = false;
                alignments_.clear();
                head_cells_.clear();
                rows_.clear();
                row_cells_.clear();
                break;
            default: break;
        }
    }

    void enter_span(MD_SPANTYPE type) {
        if (auto style = style_of(type)) styles_.push_back(*style);
    }

    void leave_span(MD_SPANTYPE type) {
        if (style_of(type) && !styles_.empty()) styles_.pop_back();
    }

    void text(MD_TEXTTYPE type, std::string_view content) {
        text_event(type, content, [&](std::string_view pushed) { push_text(pushed); });
    }

private:
    SpanStyle top_style() const { return styles_.empty() ? SpanStyle::Plain : styles_.back(); }

    void push_text(std::string_view content) {
        if (in_code_block_) {
            code_text_ += content;
        } else if (in_table_cell_) {
            std::vector<Cell>& cells = in_table_head_ ? head_cells_ : row_cells_;
            if (!cells.empty()) cells.back().push_back({std::string(content), top_style()});
        } else {
            spans_.push_back({std::string(content), top_style()});
        }
    }

    // Paragraphs, headings and lists go into the list item being filled, else to the top level.
    void place(ui::Element element) {
        if (!lists_.empty() && lists_.back().item) lists_.back().item->push_back(std::move(element));
        else blocks_.push_back(std::move(element));
    }

    void flush_paragraph() {
        if (spans_.empty()) return;
        place(inline_row(std::exchange(spans_, {}), theme_[Slot::Text], theme_, size_));
    }

    void start_list(std::optional<unsigned> start, char mark) {
        flush_paragraph();
        if (lists_.size() >= kMaxListDepth) {
            ++skipped_lists_;
            return;
        }
        ListCtx list;
        list.ordered = start.has_value();
        list.start = list.number = start.value_or(1);
        if (lists_.empty() && run_ && list.ordered) list.start = list.number = run_->first_number;
        list.mark = mark;
        lists_.push_back(std::move(list));
    }

    void end_list() {
        if (skipped_lists_ > 0) {
            --skipped_lists_;
            return;
        }
        if (lists_.empty()) return;
        ListCtx list = std::move(lists_.back());
        lists_.pop_back();
        if (lists_.empty() && captured_)
            captured_->lists.push_back({list.ordered, list.start, list.items.size(), list.mark});
        const bool padded = !lists_.empty() || !run_;
        place(list_box(std::move(list), padded));
    }

    ui::Element list_box(ListCtx list, bool padded = true) {
        std::vector<ui::Element> rows;
        rows.reserve(list.items.size());
        for (std::size_t k = 0; k < list.items.size(); ++k) {
            std::string marker = list.ordered ? fmt::format("{}.", list.start + k) : std::string("•");
            rows.push_back(ui::div()
                               .flex_row()
                               .gap(6 * u_)
                               .child(ui::div()
                                          .w(16 * u_)
                                          .text_size(size_)
                                          .text_color(theme_[Slot::TextDim])
                                          .child(std::move(marker)))
                               .child(ui::div().flex_col().gap(2 * u_).flex_1().children(std::move(list.items[k]))));
        }
        ui::Element box = ui::div().flex_col().gap(2 * u_).children(std::move(rows));
        if (padded) box.pl(6 * u_);
        return box;
    }

    ui::Element code_block() {
        std::string code = std::move(code_text_);
        while (!code.empty() && code.back() == '\n') code.pop_back();
        code_text_.clear();
        if (captured_) captured_->code.push_back({code_language_, code});
        std::vector<ui::Element> body;
        body.push_back(ui::text(std::move(code)));
        return code_box(BoxPart::Whole, code_language_, std::move(body), theme_, size_);
    }

    ui::Element table() {
        TableData table{std::move(alignments_), std::move(head_cells_), std::move(rows_)};
        ui::Element box = table_box(BoxPart::Whole, table, 0, table.rows.size(), 0, 0, theme_, size_);
        if (captured_) captured_->tables.push_back(std::move(table));
        return box;
    }

    Theme theme_;
    float size_;
    float u_;
    std::vector<ui::Element> blocks_;
    std::vector<Span> spans_;
    std::vector<SpanStyle> styles_;
    std::string code_text_;
    std::vector<ListCtx> lists_;
    std::size_t skipped_lists_ = 0;
    std::vector<Alignment> alignments_;
    std::vector<Cell> head_cells_;
    std::vector<std::vector<Cell>> rows_;
    std::vector<Cell> row_cells_;
    std::optional<std::string> code_language_;
    bool in_code_block_ = false;
    bool in_table_ = false;
    bool in_table_head_ = false;
    bool in_table_cell_ = false;
    Captured* captured_ = nullptr;
    std::optional<ListRun> run_;
};

// Parses a valid UTF-8 text (tables, strikethrough and task lists on), handing every block, span
// and text to `reader`.
template <typename Reader>
void parse(const std::string& valid, Reader& reader) {
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
        static_cast<Reader*>(self)->enter_block(type, detail);
        return 0;
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
        static_cast<Reader*>(self)->leave_block(type);
        return 0;
    };
    parser.enter_span = [](MD_SPANTYPE type, void*, void* self) {
        static_cast<Reader*>(self)->enter_span(type);
        return 0;
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
        static_cast<Reader*>(self)->leave_span(type);
        return 0;
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* content, MD_SIZE length, void* self) {
        static_cast<Reader*>(self)->text(type, std::string_view(content, length));
        return 0;
    };
    md_parse(valid.data(), static_cast<MD_SIZE>(valid.size()), &parser, &reader);
}

// One word box styled by its span.
ui::Element word_box(std::string word, SpanStyle style, Rgba base, const Theme& theme, float size) {
    ui::Element box = ui::div().text_size(size).text_color(base);
    switch (style) {
        case SpanStyle::Plain: break;
        case SpanStyle::Strong: box.font_weight(700).text_color(theme[Slot::TextStrong]); break;
        case SpanStyle::Emphasis: box.italic(); break;
        case SpanStyle::InlineCode:
            box.font_family(fonts::mono_family())
                .text_size(size - 1)
                .text_color(theme[Slot::TextStrong])
                .bg(theme[Slot::Raised])
                .pl(4)
                .pr(4)
                .rounded(3);
            break;
        case SpanStyle::Link: box.text_color(theme[Slot::Accent]).underline(); break;
        case SpanStyle::Strikethrough: box.text_color(theme[Slot::TextSecondary]).strikethrough(); break;
    }
    return box.child(ui::text(std::move(word)));
}

// The row of a paragraph's word boxes: a horizontal gap only, so wrapped lines sit directly below
// each other.
ui::Element word_row(std::vector<ui::Element> words) {
    return ui::div().flex_row().flex_wrap().gap_x(kWordGapPx).children(std::move(words));
}

}  // namespace

std::vector<std::string> split_words(std::string_view content) {
    std::vector<std::string> words;
    for_each_word(content, [&](std::string_view word) { words.emplace_back(word); });
    return words;
}

std::string decode_entity(std::string_view reference) {
    if (reference.size() < 3 || reference.front() != '&' || reference.back() != ';') return std::string(reference);
    std::string_view body = reference.substr(1, reference.size() - 2);
    if (body.front() == '#') {
        std::string_view digits = body.substr(1);
        int base = 10;
        if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        if (digits.empty() || end != digits.data() + digits.size()) {
            // A number too long for 32 bits names no character; anything else is not a reference.
            if (error != std::errc::result_out_of_range) return std::string(reference);
            value = 0xFFFFFFFF;
        }
        std::string out;
        bool valid = value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        text::append_utf8(out, valid ? char32_t(value) : char32_t(0xFFFD));
        return out;
    }
    const Entity* found = std::lower_bound(std::begin(kEntities), std::end(kEntities), body,
                                           [](const Entity& e, std::string_view name) { return e.name < name; });
    if (found != std::end(kEntities) && found->name == body) return std::string(found->text);
    return std::string(reference);
}

ui::Element inline_row(const std::vector<Span>& spans, Rgba base, const Theme& theme, float size) {
    std::vector<ui::Element> words;
    for (const Span& span : spans)
        for_each_word(span.text, [&](std::string_view word) {
            words.push_back(word_box(std::string(word), span.style, base, theme, size));
        });
    return word_row(std::move(words));
}

ui::Element paragraph_row(const ParagraphWords& words, std::size_t first, std::size_t last, const Theme& theme,
                          float size) {
    last = std::min(last, words.size());
    std::vector<ui::Element> boxes;
    boxes.reserve(last > first ? last - first : 0);
    for (std::size_t i = first; i < last; ++i)
        boxes.push_back(word_box(std::string(words.text(i)), words.words[i].style, theme[Slot::Text], theme, size));
    return word_row(std::move(boxes));
}

ui::Element table_cell(const std::vector<Span>& spans, Alignment alignment, const Theme& theme, bool is_header,
                       float size) {
    ui::Element row =
        inline_row(spans, is_header ? theme[Slot::TextStrong] : theme[Slot::Text], theme, size - size / 26.0f);
    if (alignment == Alignment::Center) row.justify_center();
    else if (alignment == Alignment::Right) row.justify_end();
    const float u = size / 13.0f;
    return ui::div()
        .flex_1()
        .pt(4 * u)
        .pb(4 * u)
        .pl(8 * u)
        .pr(8 * u)
        .border_r(1)
        .border_color(theme[Slot::Border])
        .child(std::move(row));
}

ui::Element code_box(BoxPart frame, const std::optional<std::string>& language, std::vector<ui::Element> body,
                     const Theme& theme, float size) {
    const float u = size / 13.0f;
    const bool top = frame == BoxPart::Whole || frame == BoxPart::Top;
    const bool bottom = frame == BoxPart::Whole || frame == BoxPart::Bottom;
    ui::Element box = ui::div().flex_col().bg(theme[Slot::Raised]).border(1, theme[Slot::Border]);
    if (frame == BoxPart::Whole) box.rounded(4 * u).overflow_hidden();
    if (!top) box.border_t(0);
    if (!bottom) box.border_b(0);
    const std::string mono = fonts::mono_family();
    if (top && language) {
        box.child(ui::div()
                      .pt(2 * u)
                      .pb(2 * u)
                      .pl(8 * u)
                      .pr(8 * u)
                      .text_size(10 * u)
                      .text_color(theme[Slot::TextDim])
                      .font_family(mono)
                      .bg(theme[Slot::Bar])
                      .border_b(1)
                      .border_color(theme[Slot::Border])
                      .child(*language));
    }
    ui::Element code =
        ui::div().pl(10 * u).pr(10 * u).text_size(12 * u).text_color(theme[Slot::Text]).font_family(mono);
    if (top) code.pt(6 * u);
    if (bottom) code.pb(6 * u);
    if (frame == BoxPart::Whole || frame == BoxPart::Sides) code.children(std::move(body));
    return std::move(box).child(std::move(code));
}

namespace {

// One run: [start, end) of a code block's bytes (whole lines) or of a table's rows.
struct Run {
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint64_t hash = 0;
};

class CodeRuns final : public BlockRuns {
public:
    CodeRuns(CodeData data, std::size_t run_lines) : data_(std::move(data)) {
        const std::string& code = data_.code;
        std::size_t start = 0, lines = 0;
        for (std::size_t at = 0; at <= code.size(); ++at) {
            if (at < code.size() && code[at] != '\n') continue;
            if (++lines < run_lines && at < code.size()) continue;
            runs_.push_back({start, at, text::fnv1a_64(std::string_view(code).substr(start, at - start))});
            start = at + 1;
            lines = 0;
        }
    }
    std::size_t size() const override { return runs_.size(); }
    std::uint64_t hash(std::size_t run) const override { return runs_[run].hash; }
    std::uint64_t frame_hash() const override { return data_.language ? text::fnv1a_64(*data_.language) ^ 1 : 0; }
    std::string_view text(std::size_t run) const override {
        return std::string_view(data_.code).substr(runs_[run].start, runs_[run].end - runs_[run].start);
    }
    ui::Element part(BoxPart part, std::size_t run, const Theme& theme, float size) const override {
        std::vector<ui::Element> body;
        if (part == BoxPart::Sides) body.push_back(ui::text(std::string(text(run))));
        return code_box(part, data_.language, std::move(body), theme, size);
    }
    ui::Element box(std::size_t first, std::size_t last, float above, float below, const Theme& theme,
                    float size) const override {
        std::vector<ui::Element> body;
        if (above > 0) body.push_back(space(above));
        for (std::size_t run = first; run < last && run < runs_.size(); ++run)
            body.push_back(ui::text(std::string(text(run))));
        if (below > 0) body.push_back(space(below));
        return ui::div().flex_col().child(code_box(BoxPart::Whole, data_.language, std::move(body), theme, size));
    }

private:
    CodeData data_;
    std::vector<Run> runs_;
};

class TableRuns final : public BlockRuns {
public:
    TableRuns(TableData data, std::size_t run_rows) : data_(std::move(data)) {
        for (std::size_t start = 0; start < data_.rows.size(); start += run_rows) {
            const std::size_t end = std::min(data_.rows.size(), start + run_rows);
            std::string shown;
            for (std::size_t i = start; i < end; ++i) {
                for (const Cell& cell : data_.rows[i]) {
                    for (const Span& span : cell) (shown += span.text) += char(0x10 + int(span.style));
                    shown += '\x1e';
                }
                shown += '\n';
            }
            runs_.push_back({start, end, text::fnv1a_64(shown)});
            texts_.push_back(std::move(shown));
        }
    }
    std::size_t size() const override { return runs_.size(); }
    std::uint64_t hash(std::size_t run) const override { return runs_[run].hash; }
    std::uint64_t frame_hash() const override {
        std::string head;
        for (const Cell& cell : data_.head) {
            for (const Span& span : cell) (head += span.text) += char(0x10 + int(span.style));
            head += '\x1e';
        }
        return text::fnv1a_64(head) ^ 2;
    }
    std::string_view text(std::size_t run) const override { return texts_[run]; }
    ui::Element part(BoxPart part, std::size_t run, const Theme& theme, float size) const override {
        return table_box(part, data_, runs_[run].start, runs_[run].end, 0, 0, theme, size);
    }
    ui::Element box(std::size_t first, std::size_t last, float above, float below, const Theme& theme,
                    float size) const override {
        const std::size_t from = first < runs_.size() ? runs_[first].start : data_.rows.size();
        const std::size_t to = last > first && last <= runs_.size() ? runs_[last - 1].end : from;
        return ui::div().flex_col().child(table_box(BoxPart::Whole, data_, from, to, above, below, theme, size));
    }

private:
    TableData data_;
    std::vector<Run> runs_;
    std::vector<std::string> texts_;
};

// Where the content of an item of `list` starting on `line` begins (its marker indented by three
// blanks at most, then one to four blanks, or the line's end); none when no item starts there.
std::optional<std::size_t> item_content(std::string_view line, const ListData& list) {
    std::size_t at = 0;
    while (at < line.size() && line[at] == ' ') ++at;
    if (at > 3) return std::nullopt;
    if (list.ordered) {
        const std::size_t digits = at;
        while (at < line.size() && at - digits < 10 && line[at] >= '0' && line[at] <= '9') ++at;
        if (at == digits || at - digits > 9) return std::nullopt;
    }
    if (at >= line.size() || line[at] != list.mark) return std::nullopt;
    ++at;
    if (at == line.size() || line[at] == '\r') return at + 1;
    if (line[at] != ' ') return std::nullopt;  // a tab after the marker: its width is not known here
    std::size_t blanks = 0;
    while (at + blanks < line.size() && line[at + blanks] == ' ') ++blanks;
    return at + (blanks > 4 ? 1 : blanks);
}

// Whether a line may define a link reference, which items of other runs would then not see.
bool may_define_link(std::string_view line) {
    const std::size_t at = line.find_first_not_of(' ');
    return at != std::string_view::npos && at <= 3 && line[at] == '[' && line.find("]:") != std::string_view::npos;
}

class ListRuns final : public BlockRuns {
public:
    // The runs of `text`, a list of `list.items` items; empty when the items' lines are not found
    // for certain (each run must walk as a list of its own items).
    ListRuns(std::string text, const ListData& list, std::size_t run_items) : text_(std::move(text)) {
        // An item starts on a line with a marker left of the last item's content (further right
        // it starts a nested list, or is code in that item).
        std::vector<std::size_t> starts;
        std::size_t content = 4;
        for (std::size_t line = 0; line < text_.size();) {
            const std::size_t feed = text_.find('\n', line);
            const std::size_t end = feed == std::string::npos ? text_.size() : feed;
            const std::string_view row = std::string_view(text_).substr(line, end - line);
            if (may_define_link(row)) return;
            const std::size_t indent = std::min(row.find_first_not_of(' '), row.size());
            if (indent < content)
                if (const auto at = item_content(row, list)) {
                    starts.push_back(line);
                    content = *at;
                }
            line = end + 1;
        }
        if (starts.size() != list.items || starts.empty()) return;
        for (std::size_t first = 0; first < starts.size(); first += run_items) {
            const std::size_t next = first + run_items;
            const std::size_t start = first == 0 ? 0 : starts[first];
            const std::size_t end = next < starts.size() ? starts[next] : text_.size();
            const std::uint64_t number = list.start + first;
            const std::string_view run = std::string_view(text_).substr(start, end - start);
            Captured captured;
            Walker walker(Theme::dark(), 13, &captured, ListRun{number});
            parse(std::string(run), walker);
            if (walker.block_count() != 1 || captured.lists.size() != 1 ||
                captured.lists[0].items != std::min(run_items, starts.size() - first)) {
                runs_.clear();
                return;
            }
            runs_.push_back({start, end, text::fnv1a_64(run) ^ number});
            numbers_.push_back(number);
        }
    }
    std::size_t size() const override { return runs_.size(); }
    std::uint64_t hash(std::size_t run) const override { return runs_[run].hash; }
    std::uint64_t frame_hash() const override { return 3; }
    float run_gap(float size) const override { return 2 * size / 13.0f; }
    std::string_view text(std::size_t run) const override {
        return std::string_view(text_).substr(runs_[run].start, runs_[run].end - runs_[run].start);
    }
    ui::Element part(BoxPart part, std::size_t run, const Theme& theme, float size) const override {
        if (part != BoxPart::Sides) return ui::div();
        return ui::div().pl(6 * size / 13.0f).child(items(run, theme, size));
    }
    ui::Element box(std::size_t first, std::size_t last, float above, float below, const Theme& theme,
                    float size) const override {
        const float u = size / 13.0f;
        ui::Element list = ui::div().flex_col().gap(2 * u).pl(6 * u);
        if (first >= last) {
            list.child(space(above + below));
        } else {
            // The list's gap stands between a space and the run beside it.
            if (above > 0) list.child(space(above - 2 * u));
            for (std::size_t run = first; run < last && run < runs_.size(); ++run) list.child(items(run, theme, size));
            if (below > 0) list.child(space(below - 2 * u));
        }
        return ui::div().flex_col().child(std::move(list));
    }

private:
    // The items of a run, as the whole list shows them.
    ui::Element items(std::size_t run, const Theme& theme, float size) const {
        Walker walker(theme, size, nullptr, ListRun{numbers_[run]});
        parse(std::string(text(run)), walker);
        return walker.finish();
    }

    std::string text_;
    std::vector<Run> runs_;
    std::vector<std::uint64_t> numbers_;
};

// Reads the words of a text that is one paragraph: counts the top-level blocks, and cuts the
// paragraph's texts into words as `inline_row` cuts the walker's spans (one span per text event).
class ParagraphReader {
public:
    explicit ParagraphReader(ParagraphWords& out) : out_(out) {}
    bool one_paragraph() const { return blocks_ == 1 && paragraph_ && !nested_; }

    void enter_block(MD_BLOCKTYPE type, void*) {
        if (++depth_ == 2) {
            ++blocks_;
            paragraph_ = type == MD_BLOCK_P;
        } else if (depth_ > 2) {
            nested_ = true;
        }
    }
    void leave_block(MD_BLOCKTYPE) { --depth_; }
    void enter_span(MD_SPANTYPE type) {
        if (auto style = style_of(type)) styles_.push_back(*style);
    }
    void leave_span(MD_SPANTYPE type) {
        if (style_of(type) && !styles_.empty()) styles_.pop_back();
    }
    void text(MD_TEXTTYPE type, std::string_view content) {
        if (blocks_ != 1 || !paragraph_) return;
        const SpanStyle style = styles_.empty() ? SpanStyle::Plain : styles_.back();
        // A word's source: where it lies in the source, or where its text event starts when the
        // word is not the source's text (an entity's), or where the last text in the source ended
        // when the event's text is not in the source (a break).
        const char* begin = source_.data();
        const auto offset = [&](const char* at) { return static_cast<std::uint32_t>(at - begin); };
        const bool event_in_source =
            content.data() >= begin && content.data() + content.size() <= begin + source_.size();
        const std::uint32_t event = event_in_source ? offset(content.data()) : last_end_;
        if (event_in_source) last_end_ = offset(content.data() + content.size());
        text_event(type, content, [&](std::string_view pushed) {
            for_each_word(pushed, [&](std::string_view word) {
                const bool in_source = word.data() >= begin && word.data() + word.size() <= begin + source_.size();
                out_.words.push_back({static_cast<std::uint32_t>(out_.chars.size()),
                                      static_cast<std::uint32_t>(word.size()), style,
                                      in_source ? offset(word.data()) : event});
                out_.chars += word;
            });
        });
    }
    // The text being parsed (where words come from).
    void set_source(std::string_view source) { source_ = source; }

private:
    ParagraphWords& out_;
    std::string_view source_;
    std::uint32_t last_end_ = 0;
    std::vector<SpanStyle> styles_;
    int depth_ = 0;
    std::size_t blocks_ = 0;
    bool paragraph_ = false;
    bool nested_ = false;
};

class ParagraphRuns final : public BlockRuns {
public:
    ParagraphRuns(std::shared_ptr<const ParagraphWords> words, const ParagraphLines& lines, std::size_t run_lines)
        : words_(std::move(words)) {
        const std::size_t count = lines.starts.size();
        for (std::size_t first = 0; first < count; first += run_lines) {
            const std::size_t next = first + run_lines;
            Run run{lines.starts[first], next < count ? lines.starts[next] : words_->size(), 0};
            // The run's bytes (its words lie in one piece of `chars`), and each word's size and style.
            std::uint64_t shape = run.end - run.start;
            for (std::size_t i = run.start; i < run.end; ++i)
                shape = shape * 1099511628211ull +
                        (std::uint64_t(words_->words[i].size) << 3 | std::uint64_t(words_->words[i].style));
            run.hash = text::fnv1a_64(text_of(run)) ^ (shape * 0x9E3779B97F4A7C15ull);
            runs_.push_back(run);
            heights_.push_back((next < count ? lines.tops[next] : lines.height) - lines.tops[first]);
        }
    }
    std::size_t size() const override { return runs_.size(); }
    std::uint64_t hash(std::size_t run) const override { return runs_[run].hash; }
    std::uint64_t frame_hash() const override { return 4; }
    std::string_view text(std::size_t run) const override { return text_of(runs_[run]); }
    std::optional<float> known_height(std::size_t run) const override { return heights_[run]; }
    ui::Element part(BoxPart part, std::size_t run, const Theme& theme, float size) const override {
        if (part != BoxPart::Sides) return ui::div();
        return paragraph_row(*words_, runs_[run].start, runs_[run].end, theme, size);
    }
    ui::Element box(std::size_t first, std::size_t last, float above, float below, const Theme& theme,
                    float size) const override {
        ui::Element column = ui::div().flex_col();
        if (above > 0) column.child(space(above));
        for (std::size_t run = first; run < last && run < runs_.size(); ++run)
            column.child(paragraph_row(*words_, runs_[run].start, runs_[run].end, theme, size));
        if (below > 0) column.child(space(below));
        return column;
    }

private:
    std::string_view text_of(const Run& run) const {
        if (run.end <= run.start) return {};
        const std::size_t from = words_->words[run.start].start;
        const std::size_t to = words_->words[run.end - 1].start + words_->words[run.end - 1].size;
        return std::string_view(words_->chars).substr(from, to - from);
    }

    std::shared_ptr<const ParagraphWords> words_;
    std::vector<Run> runs_;
    std::vector<float> heights_;
};

}  // namespace

std::optional<ParagraphWords> paragraph_words(std::string_view source) {
    // Word offsets are 32 bits; a text near that size is far beyond what an answer holds.
    if (source.size() >= std::numeric_limits<std::uint32_t>::max() / 4) return std::nullopt;
    const std::string valid = text::is_valid_utf8(source) ? std::string(source) : text::from_utf8_lossy(source);
    ParagraphWords words;
    ParagraphReader reader(words);
    reader.set_source(valid);
    parse(valid, reader);
    if (!reader.one_paragraph() || words.words.empty()) return std::nullopt;
    return words;
}

namespace {

// Whether a word read before a line could change with text after it: it holds a character that
// opens an inline construct still open (a literal "*", "`", "~", "[" or "<"; an "_" that is not
// between letters or digits). Words of a code span are literal inside a span already closed.
bool may_open(std::string_view word, SpanStyle style) {
    if (style == SpanStyle::InlineCode) return false;
    const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c == '*' || c == '`' || c == '~' || c == '[' || c == '<') return true;
        if (c == '_' && !(i > 0 && i + 1 < word.size() && alnum(word[i - 1]) && alnum(word[i + 1]))) return true;
    }
    return false;
}

}  // namespace

std::optional<ParagraphWords> paragraph_words_after(std::string_view text, std::string_view before,
                                                    const ParagraphWords& old) {
    // The last lines read again: from a line at least this far before the old text's end.
    constexpr std::size_t kTailBytes = 2048;
    constexpr std::size_t kFarthestBytes = 65536;
    if (old.words.empty() || text.size() <= before.size() || !text.starts_with(before) ||
        text.size() >= std::numeric_limits<std::uint32_t>::max() / 4 || !text::is_valid_utf8(text))
        return paragraph_words(text);
    // A line that starts with a letter, or with digits not followed by "." or ")" (a date, a count):
    // in the paragraph it goes on with it, and read on its own it starts a paragraph (no list,
    // heading, quote, code or table starts so).
    const auto plain_start = [&](std::size_t at) {
        std::size_t digits = at;
        while (digits < before.size() && std::isdigit(static_cast<unsigned char>(before[digits])) != 0) ++digits;
        if (digits > at) return digits < before.size() && before[digits] != '.' && before[digits] != ')';
        return std::isalpha(static_cast<unsigned char>(before[at])) != 0;
    };
    const std::size_t nearest = before.size() > kTailBytes ? before.size() - kTailBytes : 0;
    const std::size_t farthest = before.size() > kFarthestBytes ? before.size() - kFarthestBytes : 0;
    std::size_t from = 0;
    for (std::size_t at = nearest; at > farthest && from == 0; --at) {
        if (before[at - 1] == '\n' && plain_start(at)) from = at;
    }
    if (from == 0) return paragraph_words(text);
    // The words before that line, none of which may be left open.
    const auto first_after = std::partition_point(old.words.begin(), old.words.end(),
                                                  [&](const ParagraphWords::Word& w) { return w.source < from; });
    const std::size_t kept = std::size_t(first_after - old.words.begin());
    if (kept == 0 || kept == old.size()) return paragraph_words(text);
    for (std::size_t i = 0; i < kept; ++i)
        if (may_open(old.text(i), old.words[i].style)) return paragraph_words(text);
    std::optional<ParagraphWords> tail = paragraph_words(text.substr(from));
    if (!tail) return paragraph_words(text);
    // The words of the old text's lines between that line and its last read as they did: nothing
    // from before that line reaches into them (a span open across it would read otherwise).
    const std::size_t last_line = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    std::size_t j = 0;
    for (std::size_t i = kept; i < old.size() && old.words[i].source < last_line; ++i, ++j) {
        if (j >= tail->size() || tail->words[j].source + from != old.words[i].source ||
            tail->words[j].style != old.words[i].style || tail->text(j) != old.text(i))
            return paragraph_words(text);
    }
    ParagraphWords words;
    const std::size_t kept_chars = old.words[kept].start;
    words.chars.reserve(kept_chars + tail->chars.size());
    words.chars.assign(old.chars, 0, kept_chars);
    words.chars += tail->chars;
    words.words.reserve(kept + tail->size());
    words.words.assign(old.words.begin(), first_after);
    for (ParagraphWords::Word word : tail->words) {
        word.start += static_cast<std::uint32_t>(kept_chars);
        word.source += static_cast<std::uint32_t>(from);
        words.words.push_back(word);
    }
    return words;
}

std::shared_ptr<const BlockRuns> paragraph_runs(std::shared_ptr<const ParagraphWords> words,
                                                const ParagraphLines& lines, std::size_t run_lines) {
    if (!words || run_lines == 0 || lines.starts.size() <= run_lines || lines.tops.size() != lines.starts.size())
        return nullptr;
    return std::make_shared<const ParagraphRuns>(std::move(words), lines, run_lines);
}

std::shared_ptr<const BlockRuns> block_runs(std::string_view source, std::size_t run_lines) {
    if (run_lines == 0) return nullptr;
    const std::string valid = text::from_utf8_lossy(source);
    Captured captured;
    Walker walker(Theme::dark(), 13, &captured);
    parse(valid, walker);
    // One block drawn, and that block is the one code block, table or list the text holds.
    if (walker.block_count() != 1 || captured.code.size() + captured.tables.size() + captured.lists.size() != 1)
        return nullptr;
    std::shared_ptr<const BlockRuns> runs;
    if (!captured.code.empty()) runs = std::make_shared<const CodeRuns>(std::move(captured.code[0]), run_lines);
    else if (!captured.tables.empty())
        runs = std::make_shared<const TableRuns>(std::move(captured.tables[0]), run_lines);
    else runs = std::make_shared<const ListRuns>(valid, captured.lists[0], run_lines);
    return runs->size() >= 2 ? runs : nullptr;
}

ui::Element render_with_size(std::string_view source, const Theme& theme, float size) {
    const std::string valid = text::from_utf8_lossy(source);
    Walker walker(theme, size);
    parse(valid, walker);
    return walker.finish();
}

}  // namespace zanfold::views::markdown

/*
 * Checks highlighting from a single capture name up to the coloured runs of a whole text. A
 * capture name is matched to a recognised name, the first part of that name picks a theme slot,
 * and the slot gives the colour that a run carries. The language samples go through expect_slots,
 * which turns run colours back into slot numbers with the numbered theme, while broken, deeply
 * nested and very long inputs go through expect_cover, which looks only at where runs start and
 * end. The last test checks which inputs change the fingerprint. The tests share no variables, and
 * each builds its own theme and texts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "views/highlight/highlight.h"
#include "highlight_test_support.h"

namespace zanfold::highlight {
namespace {
using namespace testing;

// ---- Capture names and colours --------------------------------------------------------------------

TEST(RecognizedNames, CaptureGetsTheNameWithMostMatchingParts) {
    // Pairs a capture name with the recognised name it should get, or nullptr for none. Parts that
    // match nothing are passed over: "keyword.control.return" still reaches "keyword.return"
    // although "control" stands between the two matching parts, and "type.definition" falls back
    // to "type".
    const std::pair<const char*, const char*> cases[] = {
        {"string.special.key", "string.special"},
        {"string", "string"},
        {"variable.parameter", "variable.parameter"},
        {"function.method.call", "function.method"},
        {"method.function", "function.method"},  // parts may occur in any order
        {"constant.builtin.boolean", "constant.builtin"},
        {"punctuation.bracket", "punctuation.bracket"},
        {"keyword.control.return", "keyword.return"},
        {"type.definition", "type"},
        {"escape", nullptr},
        {"embedded", nullptr},
        {"local.definition", nullptr},
        {"injection.content", nullptr},
        {"", nullptr},
    };
    for (const auto& [capture, expected] : cases) {
        const std::optional<std::size_t> index = recognized_name_for_capture(capture);
        if (expected == nullptr) {
            // The streamed message is evaluated only when the expectation fails, which is when the
            // index holds a value, so the dereference never meets an empty optional.
            EXPECT_FALSE(index.has_value()) << capture << " got " << kRecognizedNames[*index];
        } else {
            // Has to be an ASSERT, since the next line dereferences the index.
            ASSERT_TRUE(index.has_value()) << capture;
            EXPECT_EQ(kRecognizedNames[*index], expected) << capture;
        }
    }
}

TEST(ColorForHighlight, FirstPartPicksTheSlot) {
    // The part before the first dot is compared as a whole: "type.builtin" gives the type slot,
    // but "types" falls back to Text, as the empty name does.
    const std::pair<const char*, views::Slot> cases[] = {
        {"keyword", views::Slot::SyntaxKeyword},
        {"label", views::Slot::SyntaxKeyword},
        {"repeat", views::Slot::SyntaxKeyword},
        {"include", views::Slot::SyntaxKeyword},
        {"exception", views::Slot::SyntaxKeyword},
        {"conditional", views::Slot::SyntaxKeyword},
        {"keyword.function", views::Slot::SyntaxKeyword},
        {"function.macro", views::Slot::SyntaxFunction},
        {"constructor", views::Slot::SyntaxFunction},
        {"type.builtin", views::Slot::SyntaxType},
        {"string.special", views::Slot::SyntaxString},
        {"number", views::Slot::SyntaxNumber},
        {"comment", views::Slot::SyntaxComment},
        {"operator", views::Slot::SyntaxOperator},
        {"punctuation.delimiter", views::Slot::SyntaxPunctuation},
        {"variable.builtin", views::Slot::SyntaxVariable},
        {"parameter", views::Slot::SyntaxVariable},
        {"constant", views::Slot::SyntaxConstant},
        {"property", views::Slot::SyntaxProperty},
        {"field", views::Slot::SyntaxProperty},
        {"attribute", views::Slot::SyntaxAttribute},
        {"tag", views::Slot::SyntaxTag},
        {"escape", views::Slot::Text},
        {"embedded", views::Slot::Text},
        {"", views::Slot::Text},
        {"types", views::Slot::Text},
    };
    // Each slot has its own colour here, so a name sent to the wrong slot cannot pass the colour
    // check through two slots sharing one colour.
    const views::Theme theme = numbered_theme();
    for (const auto& [name, slot] : cases) {
        EXPECT_EQ(slot_for_highlight(name), slot) << name;
        EXPECT_EQ(color_for_highlight(name, theme), theme[slot]) << name;
    }
    // Every recognised name has a syntax slot (none falls back to the default text colour).
    for (std::string_view name : kRecognizedNames)
        EXPECT_GE(views::slot_index(slot_for_highlight(name)), views::slot_index(views::Slot::SyntaxKeyword)) << name;
}

// ---- Configurations -------------------------------------------------------------------------------

TEST(BuildConfig, EveryGrammarAcceptsItsQueries) {
    // Goes through the language values by number, so a newly added language is tested without a
    // change here. PlainText is among them and must give an error instead of a configuration.
    for (std::size_t i = 0; i < blocks::kLanguageCount; ++i) {
        const auto language = static_cast<Language>(i);
        auto config = build_config(language);
        if (language == Language::PlainText) {
            EXPECT_FALSE(config.has_value());
        } else {
            EXPECT_TRUE(config.has_value()) << blocks::language_name(language) << ": " << config.error();
        }
    }
}

// ---- Runs of each language ------------------------------------------------------------------------

// A fragment of a sample and the slot that every byte of it must have.
struct Expectation {
    // Only the first occurrence in the sample is checked, so the text must be laid out to make
    // that the intended one. In the TypeScript sample the first "a" is the parameter of f, because
    // nothing before it contains that letter.
    const char* fragment;
    // Index into the numbered theme: 9 is the default text colour, and the syntax slots start at
    // 32 with keywords.
    std::size_t slot;
};

struct Sample {
    Language language;
    const char* text;
    std::vector<Expectation> expected;
};

// Finds the fragment's first occurrence and checks each of its bytes.
void expect_slots(const Sample& sample, const views::Theme& theme) {
    const std::string_view text = sample.text;
    const std::vector<HighlightRun> runs = highlight(text, sample.language, theme);
    for (const Expectation& e : sample.expected) {
        const std::size_t at = text.find(e.fragment);
        // Without this stop a misspelt fragment would pass unnoticed: npos plus the fragment's
        // length wraps round to a small number, so the loop below would run zero times.
        ASSERT_NE(at, std::string_view::npos) << e.fragment;
        for (std::size_t i = at; i < at + std::strlen(e.fragment); ++i) {
            // A byte that no run holds reads as SIZE_MAX, so a gap in the runs fails here as well
            // as a wrong colour.
            EXPECT_EQ(slot_at(runs, i), e.slot)
                << blocks::language_name(sample.language) << ": \"" << e.fragment << "\" at byte " << i << "\n"
                << describe(text, runs);
        }
    }
}

TEST(Highlight, ColoursSamplesOfEveryLanguage) {
    const Sample samples[] = {
        {Language::Rust,
         "// note\nfn main() {\n    let s: u32 = 5;\n    println!(\"hi\");\n    Foo::bar();\n    a.len();\n}\n",
         {{"// note", 37},
          {"fn", 32},
          {"main", 33},
          {"u32", 34},
          {"\"hi\"", 35},
          {"println!", 33},
          {"Foo", 34},
          {"::", 39},
          {"bar", 33},
          {"{", 39},
          {"len", 33},
          {" = ", 9}}},
        {Language::Python,
         "def f(a, b=2):\n    # c\n    return \"s\" + a\n",
         {{"def", 32}, {"# c", 37}, {"\"s\"", 35}, {"2", 36}, {"+", 38}, {"return", 32}, {"):\n", 9}}},
        {Language::Javascript,
         "// c\nfunction f(a) { const x = 'y'; return a + 1; }\n",
         {{"// c", 37}, {"function", 32}, {"const", 32}, {"'y'", 35}, {"1", 36}, {"+", 38}, {"{", 39}}},
        // Only the TypeScript grammar's own query: strings and comments keep the default colour.
        {Language::Typescript,
         "// c\nfunction f(a: number): string { return 'x'; }\ninterface I { k: Foo }\n",
         {{"// c", 9},
          {"'x'", 9},
          {"return", 9},
          {"number", 34},
          {"string", 34},
          {"a", 40},
          {"interface", 32},
          {"Foo", 34}}},
        {Language::Tsx, "let v: Props = <div a=\"b\">{x}</div>;\n", {{"Props", 34}, {"<div a=\"b\">", 9}, {"let", 9}}},
        // Keys and values are both strings; an escape keeps the string's colour.
        {Language::Json,
         "{\"key\": \"a\\nb\", \"n\": 1.5, \"t\": true, \"z\": null}",
         {{"\"key\"", 35}, {"\"a\\nb\"", 35}, {"1.5", 36}, {"true", 41}, {"null", 41}, {"{", 9}}},
        {Language::Go,
         "package main\n// c\nfunc main() { x := len(\"s\") }\n",
         {{"package", 32}, {"// c", 37}, {"func", 32}, {"() { ", 9}, {"len", 40}, {"\"s\"", 35}, {":=", 38}}},
        {Language::Solidity,
         "contract C { function f(uint a) public returns (uint) { return a + 1; } }\n",
         {{"contract", 32}, {"function", 32}, {"uint", 34}, {"public", 32}, {"1", 36}, {"{", 39}}},
    };
    const views::Theme theme = numbered_theme();
    // A failed ASSERT in the helper returns from that call only, so the remaining samples are
    // still checked.
    for (const Sample& sample : samples) expect_slots(sample, theme);
}

// Plain text gives no runs at all, not one run in the default colour, so the coverage tests below
// have to leave it out.
TEST(Highlight, PlainTextHasNoRuns) {
    EXPECT_TRUE(highlight("fn main() {}", Language::PlainText, views::Theme::dark()).empty());
}

TEST(Highlight, RunsTakeTheThemesColours) {
    const std::string text = "// c\nfn f() {}\n";
    for (const views::Theme& theme : {views::Theme::dark(), views::Theme::light()}) {
        const auto runs = highlight(text, Language::Rust, theme);
        // Calling front() or back() on an empty vector is undefined, so the test must end here if
        // there are no runs.
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.front().color, theme[views::Slot::SyntaxComment]);
        EXPECT_EQ(runs.back().color, theme[views::Slot::Text]);
    }
}

TEST(Highlight, WorksOnEveryThread) {
    const std::string text = "fn f() { 1 }";
    const auto here = highlight(text, Language::Rust, views::Theme::dark());
    std::vector<HighlightRun> there;
    // The lambda writes to `there` by reference; join() finishes that write before the comparison
    // reads it.
    std::thread([&] { there = highlight(text, Language::Rust, views::Theme::dark()); }).join();
    // Two empty results would compare equal, so the equality below proves something only if this
    // one has runs.
    EXPECT_FALSE(here.empty());
    EXPECT_EQ(here, there);
}

// ---- Runs cover any input -------------------------------------------------------------------------

// The runs are in order, not empty, do not overlap and cover every byte of the text.
void expect_cover(std::string_view text, const std::vector<HighlightRun>& runs, std::string_view what) {
    // End of the previous run, where the next must start. For a text of 5 bytes, runs 0-3 and 3-5
    // move it through 0, 3 and 5; a gap or an overlap breaks the equality at once. An empty text
    // must have no runs, as a run may not be empty.
    std::size_t at = 0;
    for (const HighlightRun& run : runs) {
        ASSERT_EQ(run.start, at) << what;
        ASSERT_LT(run.start, run.end) << what;
        at = run.end;
    }
    EXPECT_EQ(at, text.size()) << what;
}

// Appends whole pieces until the size reaches the total, so the result can be longer by less than
// one piece: 6-byte pieces for 2097152 bytes give 349526 pieces, or 2097156 bytes. An empty piece
// would never end the loop.
std::string repeated(std::string_view piece, std::size_t total_bytes) {
    std::string out;
    out.reserve(total_bytes + piece.size());
    while (out.size() < total_bytes) out.append(piece);
    return out;
}

TEST(Highlight, RunsCoverAnyBytesInEveryLanguage) {
    std::string random_bytes;
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps at 32 bits, and the top byte is taken because the low bits of such a
    // generator repeat after short periods.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        random_bytes.push_back(static_cast<char>(seed >> 24));
    }
    const std::string inputs[] = {
        "",
        "\n",
        "x",
        "fn \xFF\xFE(\xC3) { \"\xE2\x82\" } // \x80\n",  // invalid UTF-8 inside tokens
        "\"unterminated",
        "/* open comment",
        repeated("(", 20000) + repeated(")", 20000),
        repeated("[{", 20000),
        random_bytes,
        "def f():\r\n\treturn [1, 2]\r\n",
    };
    const views::Theme theme = views::Theme::dark();
    // Leaves out the last language value. This works only while PlainText is the last one, since
    // its empty result would fail the cover check on any text that is not empty.
    for (std::size_t i = 0; i + 1 < blocks::kLanguageCount; ++i) {
        const auto language = static_cast<Language>(i);
        for (std::size_t n = 0; n < std::size(inputs); ++n) {
            expect_cover(inputs[n], highlight(inputs[n], language, theme),
                         std::string(blocks::language_name(language)) + " input " + std::to_string(n));
        }
    }
}

TEST(Highlight, RunsCoverHugeSingleLines) {
    const std::size_t two_mib = 2u << 20;
    // No input holds a line break; the "\\n" in the JavaScript string is a backslash and a letter.
    // The closing "0]" follows the last comma, so the JSON stays one well-formed array.
    const std::pair<Language, std::string> inputs[] = {
        {Language::Rust, repeated("let x = foo(1, \"s\"); ", two_mib)},
        {Language::Python, repeated("A", two_mib)},  // one identifier tested against #match? patterns
        {Language::Javascript, "const s = \"" + repeated("\\n\xF0\x9F\x98\x80", two_mib) + "\";"},
        {Language::Json, "[" + repeated("{\"k\": [1, true]}, ", two_mib) + "0]"},
        // Nested deeper than the query cursor counts (its start depths have 16 bits).
        {Language::Rust, repeated("{", 40000) + repeated("}", 40000)},
    };
    for (const auto& [language, text] : inputs) {
        expect_cover(text, highlight(text, language, views::Theme::dark()), blocks::language_name(language));
    }
}

// ---- Fingerprint ----------------------------------------------------------------------------------

TEST(HighlightFingerprint, FollowsTextLanguageAndSyntaxColoursOnly) {
    const views::Theme base = views::Theme::dark();
    const std::uint64_t fp = highlight_fingerprint("fn f() {}", Language::Rust, base);
    EXPECT_EQ(fp, highlight_fingerprint("fn f() {}", Language::Rust, base));
    EXPECT_NE(fp, highlight_fingerprint("fn g() {}", Language::Rust, base));
    EXPECT_NE(fp, highlight_fingerprint("fn f() {}", Language::Go, base));
    EXPECT_NE(fp, highlight_fingerprint("fn f() {}", Language::Rust, views::Theme::light()));
    // The text is closed by a 0xFF byte, so moving bytes between text and number changes it.
    EXPECT_NE(highlight_fingerprint("", Language::Python, base), highlight_fingerprint("\x01", Language::Rust, base));

    for (std::size_t slot = 0; slot < views::kThemeSlotCount; ++slot) {
        // Starts from a fresh copy each time, so exactly one slot differs from the base theme.
        views::Theme changed = base;
        // Jumps to the far end of the range, which moves green by at least 0.5 whatever its old
        // value: 0.7 becomes 0, and 0.3 becomes 1.
        changed.slots[slot].g = changed.slots[slot].g > 0.5f ? 0.0f : 1.0f;
        const bool used =
            slot == views::slot_index(views::Slot::Text) || slot >= views::slot_index(views::Slot::SyntaxKeyword);
        // Checks both directions: a used slot must change the fingerprint and any other slot must
        // leave it alone. Every slot from SyntaxKeyword to the end counts as used, so a slot added
        // after the syntax ones must also enter the fingerprint or this test fails.
        EXPECT_EQ(highlight_fingerprint("fn f() {}", Language::Rust, changed) != fp, used) << "slot " << slot;
    }
}

}  // namespace
}  // namespace zanfold::highlight

/*
 * Checks how a symbol is picked from a line or a selection, how its definition is found in a text,
 * and how that place is scrolled to. A position gives the bounds of a word and a selection gives
 * one symbol; the search turns a symbol into a line with start and end columns, and a line number
 * gives the scroll offset. Lines count from zero, columns are byte offsets, and each end is one
 * past the last byte. The cases are tables over plain functions with no shared state, so their
 * order does not matter.
 */
#include "app/definitions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zanfold::app::definition_ops {
namespace {

TEST(Identifiers, Predicates) {
    // "$" may follow the first character but not start the name, and letters outside ASCII do not
    // count.
    for (const char* yes : {"a", "_", "x1", "_$a", "camelCase", "a$"}) EXPECT_TRUE(is_identifier(yes)) << yes;
    for (const char* no : {"", "1a", "$a", "a-b", "a b", "é", "aé"}) EXPECT_FALSE(is_identifier(no)) << no;

    using Tokens = std::vector<std::string_view>;
    EXPECT_EQ(tokens_before("let mut x = 1;"), (Tokens{"let", "mut", "x", "1"}));
    // "$b" is a token although it is no identifier, so callers that need a name must still test
    // for one. Both bytes of "é" only separate.
    EXPECT_EQ(tokens_before("foo(a,$b)é9z"), (Tokens{"foo", "a", "$b", "9z"}));
    EXPECT_EQ(tokens_before(" ( ) "), Tokens{});

    EXPECT_TRUE(is_ident_byte_at("a$", 1));
    // Index 2 is one past the end and has to give false.
    EXPECT_FALSE(is_ident_byte_at("a$", 2));
    EXPECT_FALSE(is_ident_byte_at("é", 0));
    EXPECT_FALSE(is_ident_byte_at("é", 1));
}

TEST(Identifiers, BoundsOfTheWordUnderAPosition) {
    using Bounds = std::optional<std::pair<std::size_t, std::size_t>>;
    struct Case {
        const char* line;
        std::size_t position;
        Bounds bounds;
    };
    // On a non-word byte the search goes left only: in "foo   bar" position 5 is the third space
    // and yields "foo", while "   foo" at 1 has nothing to its left and yields no bounds.
    const Case cases[] = {
        {"", 0, std::nullopt},       {"foo bar", 0, {{0, 3}}}, {"foo bar", 2, {{0, 3}}},
        {"foo bar", 3, {{0, 3}}},  // on the space after a word: that word
        {"foo   bar", 5, {{0, 3}}},  {"foo bar", 4, {{4, 7}}}, {"foo bar", 7, {{4, 7}}},  // at the end
        {"foo bar", 99, {{4, 7}}},                                                        // clamped to the end
        {"   foo", 1, std::nullopt}, {"(((", 2, std::nullopt}, {"a.b_c$d", 3, {{2, 7}}},
        {"x = 42;", 5, {{4, 6}}},    // digits make a word too
        {"é foo", 1, std::nullopt},  // inside a character, nothing before it
        {"ab é", 4, {{0, 2}}},       // inside a character after a word
    };
    for (const Case& c : cases) {
        EXPECT_EQ(identifier_bounds(c.line, c.position), c.bounds) << c.line << " @" << c.position;
    }
}

TEST(Identifiers, SymbolForASelection) {
    struct Case {
        const char* selected;
        const char* symbol;
    };
    // The longest identifier wins, and the first one on a tie: "compute" has 7 letters against 5
    // for "alpha", and "ab cd" gives "ab".
    const Case cases[] = {
        {"total", "total"},
        {"  total  ", "total"},
        {"compute(alpha, betas, gamma)", "compute"},
        {"f(alpha, betas, gammas)", "gammas"},
        {"x = call(first_arg, second, thirds)", "first_arg"},
        {"ab cd", "ab"},
        {"1234567 ab", "ab"},  // a token starting with a digit does not count
        {"$longname x", "x"},  // nor one starting with "$"
        {"123 $4", ""},
        {"", ""},
        {"é", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(symbol_for_selection(c.selected), c.symbol) << c.selected;
}

TEST(FindDefinition, KeywordAndPunctuationRules) {
    struct Case {
        const char* name;
        const char* text;
        const char* symbol;
        std::optional<DefinitionHit> hit;
    };
    const Case cases[] = {
        {"strong beats an earlier weak", "let x = 1;\nprint(x)\nfn x() {}\n", "x", DefinitionHit{2, 3, 4}},
        {"earliest weak wins", "a\nb\nif x == 2 {}\nq\nr\ns\nt\nu\nv\nlet x = 3;\n", "x", DefinitionHit{2, 3, 4}},
        {"let mut", "let mut total = 0;", "total", DefinitionHit{0, 8, 13}},
        {"static mut", "static mut COUNT: u32 = 0;", "COUNT", DefinitionHit{0, 11, 16}},
        {"mut without a declaration is not a rule", "&mut buf)", "buf", std::nullopt},
        {"parameter after a typed parameter", "fn add(a: i32, b: i32) -> i32 {", "b", DefinitionHit{0, 15, 16}},
        {"parameter list", "call(first, second)", "second", DefinitionHit{0, 12, 18}},
        {"field", "{ name: 'x' }", "name", DefinitionHit{0, 2, 6}},
        {"only inside longer words", "let totals = 1;\nsubtotal += 2;\n", "total", std::nullopt},
        {"plain use", "print(x + y)\n", "y", std::nullopt},
        {"python def", "class A:\n    def run(self):\n", "run", DefinitionHit{1, 8, 11}},
        {"class", "x = A()\nclass A:\n", "A", DefinitionHit{1, 6, 7}},
        {"solidity", "contract Token {\n  event Transfer(address a);\n", "Transfer", DefinitionHit{1, 8, 16}},
        {"go short assignment", "count := 0", "count", DefinitionHit{0, 0, 5}},
        {"keywords are case-sensitive", "FN x()\nLet x\n", "x", std::nullopt},
        {"first hit ends its line", "x = 1; fn x() {}\nfn x() {}\n", "x", DefinitionHit{1, 3, 4}},
        {"unicode space before =", "x\xE3\x80\x80= 1", "x", DefinitionHit{0, 0, 1}},
        {"non-word occurrence is skipped", "x1 = 0; x = 2", "x", DefinitionHit{0, 8, 9}},
        {"dollar ends no word", "$x = 1", "x", std::nullopt},
        {"empty symbol", "fn  () {}", "", std::nullopt},
        {"last line without line feed", "\n\nstruct Point", "Point", DefinitionHit{2, 7, 12}},
        {"const", "const LIMIT = 3", "LIMIT", DefinitionHit{0, 6, 11}},
        {"interface", "export interface Props {", "Props", DefinitionHit{0, 17, 22}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_definition(c.text, c.symbol), c.hit) << c.name;
}

}  // namespace
}  // namespace zanfold::app::definition_ops

namespace zanfold::app::definition_ops {
namespace {

TEST(JumpScroll, TheCopyScrollsByTheLineHeightAtTheZoom) {
    // A 400-high copy; the definition line comes to about a third of the way down its body.
    struct Case {
        std::size_t line;
        float zoom, scroll;
    };
    const Case cases[] = {
        {100, 1.0f, 1700 - 0.32f * 370},  // 17 px rows, body 370
        {100, 0.5f, 1100 - 0.32f * 170},  // rows clamped to 11 px, body 170
        {100, 2.0f, 3000 - 0.32f * 770},  // rows clamped to 30 px, body 770
        {2, 1.0f, 0},                     // near the top: never negative
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(definition_scroll(c.line, 400, c.zoom), c.scroll) << c.zoom;
}

TEST(AgentPrompt, QuotesTheSelectionExactly) {
    // The selection is not trimmed: its own line feed stays and the template adds another, which
    // leaves the empty line before the closing fence.
    EXPECT_EQ(agent_prompt_for_selection("src/main.rs", "  let x = 1;\n"),
              "Use this selected code from `src/main.rs` as context:\n\n```\n  let x = 1;\n\n```\n\n");
}

}  // namespace
}  // namespace zanfold::app::definition_ops

// The highlight layer's rules, each shown with a small query of its own over the JavaScript
// grammar: text predicates, the last pattern winning on a node, locals and injections.
#include <gtest/gtest.h>

#include <string>

#include "views/highlight/config.h"
#include "views/highlight/queries.h"
#include "views/highlight/runs.h"
#include "highlight_test_support.h"

namespace zanfold::highlight {
namespace {
using namespace testing;

struct Queries {
    std::string highlights;
    std::string injections;
    std::string locals;
};

// The slots of the given words of `text`, highlighted with `queries` on the JavaScript grammar.
std::vector<std::size_t> slots_of_words(const Queries& queries, std::string_view text,
                                        const std::vector<std::size_t>& word_offsets) {
    auto config = make_config(grammar_source(Language::Javascript).grammar, queries.highlights, queries.injections,
                              queries.locals);
    EXPECT_TRUE(config.has_value()) << config.error();
    if (!config) return {};
    const auto runs = highlight_with(**config, text, numbered_theme());
    std::vector<std::size_t> slots;
    for (std::size_t offset : word_offsets) slots.push_back(slot_at(runs, offset));
    return slots;
}

TEST(HighlightRules, TextPredicatesDecideWhetherAMatchCounts) {
    struct Case {
        const char* predicate;  // applied to @keyword, the identifier
        const char* word;
        bool highlighted;
    };
    const Case cases[] = {
        {"(#eq? @keyword \"foo\")", "foo", true},
        {"(#eq? @keyword \"foo\")", "fooo", false},
        {"(#not-eq? @keyword \"foo\")", "foo", false},
        {"(#not-eq? @keyword \"foo\")", "bar", true},
        {"(#match? @keyword \"^f.o$\")", "foo", true},
        {"(#match? @keyword \"^f.o$\")", "fooo", false},
        {"(#match? @keyword \"o\")", "bob", true},  // a search, not a whole-text match
        {"(#match? @keyword \"^[A-Z][A-Z\\\\d_]+$\")", "MAX_2", true},
        {"(#match? @keyword \"^[A-Z][A-Z\\\\d_]+$\")", "Max", false},
        {"(#not-match? @keyword \"^f\")", "foo", false},
        {"(#not-match? @keyword \"^f\")", "bar", true},
        {"(#any-of? @keyword \"a\" \"foo\" \"b\")", "foo", true},
        {"(#any-of? @keyword \"a\" \"foo\" \"b\")", "fo", false},
        {"(#match? @keyword \"^\\\\p{Lu}\")", "\xC3\x89t\xC3\xA9", true},  // Unicode classes
    };
    for (const Case& c : cases) {
        const Queries queries{std::string("((identifier) @keyword ") + c.predicate + ")", "", ""};
        const std::string text = std::string(c.word) + ";";
        EXPECT_EQ(slots_of_words(queries, text, {0}), std::vector<std::size_t>{c.highlighted ? 32u : 9u})
            << c.predicate << " on " << c.word;
    }
}

TEST(HighlightRules, EqCanCompareTwoCaptures) {
    const Queries queries{
        "(assignment_expression left: (identifier) @keyword right: (identifier) @_right (#eq? @keyword @_right))", "",
        ""};
    EXPECT_EQ(slots_of_words(queries, "x = x;", {0}), std::vector<std::size_t>{32});
    EXPECT_EQ(slots_of_words(queries, "x = y;", {0}), std::vector<std::size_t>{9});
}

TEST(HighlightRules, QueriesThatCannotWorkAreRefused) {
    const char* bad[] = {
        "(identifier @keyword",                              // syntax
        "(no_such_node) @keyword",                           // unknown node type
        "((identifier) @keyword (#match? @keyword \"(\"))",  // bad regular expression
        "((identifier) @keyword (#eq? @keyword))",           // missing argument
        "((identifier) @keyword (#eq? \"a\" @keyword))",     // first argument must be a capture
    };
    for (const char* query : bad) {
        auto config = make_config(grammar_source(Language::Javascript).grammar, query, "", "");
        EXPECT_FALSE(config.has_value()) << query;
    }
}

TEST(HighlightRules, LastPatternOnANodeWins) {
    // "foo": string, then keyword; "bar": only the string pattern's predicate holds.
    const Queries queries{"(identifier) @string\n((identifier) @keyword (#eq? @keyword \"foo\"))", "", ""};
    EXPECT_EQ(slots_of_words(queries, "foo; bar;", {0, 5}), (std::vector<std::size_t>{32, 35}));
    // A pattern that loses its node drops the rest of its match: the ";" it captured stays plain.
    const Queries pair{"(expression_statement (identifier) @string \";\" @number)\n(identifier) @keyword", "", ""};
    EXPECT_EQ(slots_of_words(pair, "foo;", {0, 3}), (std::vector<std::size_t>{32, 9}));
}

TEST(HighlightRules, InnermostHighlightColoursTheText) {
    const Queries queries{"(call_expression) @function\n(string) @string", "", ""};
    // f("s") : the call is a function, the argument string inside it is a string.
    EXPECT_EQ(slots_of_words(queries, "f(\"s\");", {0, 1, 2, 5, 6}), (std::vector<std::size_t>{33, 33, 35, 33, 9}));
}

TEST(HighlightRules, LocalReferencesTakeTheirDefinitionsHighlight) {
    const std::string locals =
        "(statement_block) @local.scope\n"
        "(variable_declarator name: (identifier) @local.definition)\n"
        "(identifier) @local.reference\n";
    const std::string highlights =
        "(identifier) @number\n"
        "(variable_declarator name: (identifier) @string)\n"
        "((identifier) @keyword (#is-not? local))\n";
    //                        0         1         2         3
    //                        0123456789012345678901234567890123456789
    const std::string text = "let a = 1; a; b; { let c = 2; c; } c;";
    const std::size_t def_a = 4, ref_a = 11, other = 14, def_c = 23, ref_c = 30, c_after = 35;
    // The last pattern is passed over for local names: definitions are strings, and so are the
    // references that find them in scope; other names are not local and take it.
    EXPECT_EQ(slots_of_words({highlights, "", locals}, text, {def_a, ref_a, other, def_c, ref_c, c_after}),
              (std::vector<std::size_t>{35, 35, 32, 35, 35, 32}));
    // Only a later pattern is passed over: a local keeps the first pattern on it, marked or not.
    EXPECT_EQ(slots_of_words({"((identifier) @keyword (#is-not? local))", "", locals}, "let a = 1; a;", {4, 11}),
              (std::vector<std::size_t>{32, 32}));

    // A scope that does not inherit hides the definitions outside it.
    const std::string isolated =
        "((statement_block) @local.scope (#set! local.scope-inherits false))\n" + locals.substr(locals.find('\n') + 1);
    const std::string inner = "let a = 1; { a; }";
    EXPECT_EQ(slots_of_words({highlights, "", isolated}, inner, {13}), std::vector<std::size_t>{32});
    EXPECT_EQ(slots_of_words({highlights, "", locals}, inner, {13}), std::vector<std::size_t>{35});
}

TEST(HighlightRules, InjectionMatchesDoNotHideHighlights) {
    const Queries queries{"(comment) @comment\n(string) @string",
                          "((comment) @injection.content (#set! injection.language \"jsdoc\"))\n"
                          "((string) @injection.content (#set! injection.language \"x\") (#set! injection.combined))",
                          ""};
    EXPECT_EQ(slots_of_words(queries, "// c\n'x';", {0, 5}), (std::vector<std::size_t>{37, 35}));
}

}  // namespace
}  // namespace zanfold::highlight

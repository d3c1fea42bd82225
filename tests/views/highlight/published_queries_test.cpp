// What the published queries colour, read as the grammar packages write their own highlight
// tests: under a line of code, a comment whose "^ name" names the highlight of the character
// above the caret, or whose "<- name" names the highlight at the comment's first column ("none":
// the default colour). The names follow the highlight layer's rule: of several patterns on one
// node the last wins, and on a local variable a later pattern marked `(#is-not? local)` is passed
// over. Where a package ships such tests (JavaScript, Python), the cases are taken from what they
// expect; for the other languages from the rule applied to the query.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "views/highlight/config.h"
#include "views/highlight/runs.h"

namespace zanfold::highlight {
namespace {

struct Assertion {
    std::size_t line = 0;  // 1-based, of the code line
    std::size_t column = 0;
    std::size_t offset = 0;
    std::string expected;
};

// The assertions of a fixture whose comments start with `comment`.
std::vector<Assertion> read_assertions(std::string_view text, std::string_view comment) {
    std::vector<Assertion> out;
    std::size_t line_start = 0, line_number = 0;
    std::size_t code_start = 0, code_number = 0, code_length = 0;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        const std::string_view line = text.substr(line_start, line_end - line_start);
        ++line_number;
        const std::size_t indent = line.find_first_not_of(' ');
        bool assertion = false;
        if (indent != std::string_view::npos && line.substr(indent).starts_with(comment)) {
            const std::size_t mark = line.find_first_not_of(' ', indent + comment.size());
            const std::string_view rest = mark == std::string_view::npos ? "" : line.substr(mark);
            std::size_t column = 0, name_at = 0;
            if (rest.starts_with("^")) {
                column = mark, name_at = mark + 1;
                assertion = true;
            } else if (rest.starts_with("<-")) {
                column = indent, name_at = mark + 2;
                assertion = true;
            }
            if (assertion) {
                std::string name(line.substr(name_at));
                name.erase(0, name.find_first_not_of(' '));
                EXPECT_LT(column, code_length) << "assertion past its code line, line " << line_number;
                out.push_back({code_number, column, code_start + column, name});
            }
        }
        if (!assertion) code_start = line_start, code_number = line_number, code_length = line.size();
        line_start = line_end + 1;
    }
    return out;
}

std::string name_at(const std::vector<HighlightSpan>& spans, std::size_t offset) {
    for (const HighlightSpan& span : spans) {
        if (span.start <= offset && offset < span.end)
            return span.name ? std::string(kRecognizedNames[*span.name]) : "none";
    }
    return "no span";
}

struct Fixture {
    Language language;
    const char* comment;
    const char* text;
};

// The cases after each fixture's name say which rule they show.
const Fixture kFixtures[] = {
    // A capitalised name is a constructor, an all-caps one a constant, a call a function (the
    // general "(identifier) @variable" comes first in the query). `module`, `console` and
    // `require` are builtins only where they are not local: a parameter or a `let` of that name
    // makes them variables inside its scope, and the name is a builtin again after the scope ends.
    {Language::Javascript, "//", R"(class A {}
//    ^ constructor
const ABC = 1
//     ^ constant
var b = function() {};
//  ^ function
module.f = () => {};
// <- variable.builtin
//     ^ function.method
c();
// <- function
module.e();
//     ^ function.method
throw e;
// <- keyword
//    ^ variable
console.log(require('x'));
// <- variable.builtin
//          ^ function.builtin
function g(module, Item) {
  //       ^ variable
  //               ^ constructor
  if (x) {
    let console = 1;
    console.log(module, Item);
    // <- variable
    //          ^ variable
    //                  ^ constructor
  }
  return console + require;
  //     ^ variable.builtin
  //               ^ function.builtin
}
)"},
    // Keywords and operators as the package's tests expect; a definition's or a call's pattern
    // comes after the general identifier, a builtin's after the call's, an attribute's after the
    // method call's.
    {Language::Python, "#", R"(import os
# <- keyword
class Point(Base):
# <- keyword
#     ^ constructor
#           ^ constructor
    pass
MAX_SIZE = 10
# <- constant
#        ^ operator
#          ^ number
def area(w, *, k=None):
# <- keyword
#   ^ function
#        ^ variable
#           ^ operator
#                ^ constant.builtin
    for i in range(len(w)):
    # <- keyword
    #   ^ variable
    #     ^ operator
    #        ^ function.builtin
    #              ^ function.builtin
        yield i and not k
        # <- keyword
        #       ^ operator
        #           ^ operator
    return Point(w).norm() + bool(w)
    # <- keyword
    #      ^ function
    #               ^ property
    #                        ^ function.builtin
)"},
    // A method call is a method, not the field it names; a capitalised path is a type and the
    // name after it a function; a call of a capitalised name is a function.
    {Language::Rust, "//", R"(use std::fmt;
// <- keyword
fn main() {
// <- keyword
// ^ function
    let v: Vec<u32> = Vec::new();
    //     ^ type
    //         ^ type.builtin
    //                ^ type
    //                     ^ function
    v.iter().count();
    //^ function.method
    Some(MAX);
    // <- function
    //   ^ constructor
    println!("{}", v);
    // <- function.macro
}
fn first<'a>(s: &'a str) -> &'a str { s }
// ^ function
//        ^ label
//           ^ variable.parameter
)"},
    // TypeScript's own query: a parameter's pattern comes after the capitalised-name pattern;
    // keywords of the JavaScript query keep the default colour.
    {Language::Typescript, "//", R"(function f(Ab: number, c?: Foo): string {
// <- none
//         ^ variable.parameter
//             ^ type.builtin
//                     ^ variable.parameter
//                         ^ type
  return Ab;
  //     ^ type
}
)"},
    {Language::Tsx, "//", R"(function View(Props: P) { return <Item />; }
//       ^ type
//            ^ variable.parameter
//                   ^ type
//                                ^ type
)"},
    // A key's pattern comes before the string's, so keys are strings as the values are; an escape
    // has no highlight of its own and keeps the string's.
    {Language::Json, "//", R"({"key": "a\nb", "n": [1.5, true, null]}
//^ string
//       ^ string
//        ^ string
//                    ^ number
//                         ^ constant.builtin
)"},
    // Go's query names every identifier a variable after its function patterns, so under the
    // rule a function's name and a call are variables, and a method call is a property.
    {Language::Go, "//", R"(package main
// <- keyword
func main() {
// <- keyword
//   ^ variable
    x := len(s.Items())
    // <- variable
    //^ operator
    //   ^ variable
    //         ^ property
}
)"},
    // Contract and base names are types; the "^" of a version is an operator inside the
    // pragma's tag; a parameter and its uses are parameters (through the locals query), other
    // names variables, and a member call a property.
    {Language::Solidity, "//", R"(pragma solidity ^0.8.0;
// <- keyword
//     ^ tag
//              ^ operator
//               ^ tag
contract Token is Base {
// <- keyword
//       ^ type
//                ^ type
    function add(uint a) public returns (uint) {
    // <- keyword.function
    //       ^ function
    //           ^ type
    //                ^ variable.parameter
        t.send(a);
        //^ property
        return a + total;
        // <- keyword.return
        //     ^ variable.parameter
        //         ^ variable
    }
}
)"},
};

TEST(PublishedQueries, ColourEachLanguageAsTheHighlightLayerDoes) {
    for (const Fixture& fixture : kFixtures) {
        const std::string_view language = blocks::language_name(fixture.language);
        auto config = build_config(fixture.language);
        ASSERT_TRUE(config.has_value()) << language << ": " << config.error();
        const std::vector<HighlightSpan> spans = highlight_spans_with(**config, fixture.text);
        const std::vector<Assertion> assertions = read_assertions(fixture.text, fixture.comment);
        EXPECT_GE(assertions.size(), 4u) << language;
        for (const Assertion& a : assertions) {
            EXPECT_EQ(name_at(spans, a.offset), a.expected) << language << " line " << a.line << " column " << a.column;
        }
    }
}

}  // namespace
}  // namespace zanfold::highlight

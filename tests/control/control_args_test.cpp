/*
 * Checks how requests to the control socket are understood before any work is done: method names,
 * arguments taken from a JSON object, the texts sent back on failure, and the shortened copy of
 * arguments meant for the log. The tests go from the bottom up, first the single-value readers
 * (`arg_u64`, `arg_f32`, `arg_str`), then the `read_*` functions that return either a method's
 * arguments or an error text. Most cases sit in tables, with the case's name or text attached to
 * each failure. Where the exact spelling of a number matters, the value is parsed from JSON text,
 * since a `Value` built in C++ has no spelling. The tests share no state and can run in any order.
 */
#include "control/control_args.h"

#include "control/control_wire.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace zanfold::control_ops {
namespace {

using json::Value;

// Members are set in the order listed. Keys are plain C strings, so a key made with `c_str()` has
// to outlive this call; a temporary in the caller's own expression does.
Value object(std::initializer_list<std::pair<const char*, Value>> members) {
    Value v = Value::object();
    for (const auto& [key, value] : members) v.set(key, value);
    return v;
}

TEST(ControlMethods, NamesMatchByteForByte) {
    for (std::string_view name : {"list_canvas", "get_block", "move_block", "resize_block", "remove_block",
                                  "add_comment", "add_code_block", "add_diff_block"}) {
        auto method = method_from_name(name);
        // ASSERT rather than EXPECT, because the next line dereferences the optional and an empty
        // one must stop the test first.
        ASSERT_TRUE(method) << name;
        EXPECT_EQ(method_name(*method), name);
    }
    // Near misses: other letter case, a trailing space, nothing at all, and a name from another
    // vocabulary. A lookup that trimmed or folded case would fail here.
    for (std::string_view name : {"LIST_CANVAS", "List_canvas", "list_canvas ", "", "tools/list"}) {
        EXPECT_FALSE(method_from_name(name)) << name;
    }
    EXPECT_EQ(unknown_method("LIST_CANVAS"), "unknown method: LIST_CANVAS");
}

TEST(ControlArguments, ReadersTakeOnlyTheirOwnForms) {
    // One value for each form a reader may meet. 1e39 is a valid double but lies above the largest
    // float, about 3.4e38, and the largest 64-bit unsigned value would not survive a detour
    // through a signed integer or a double.
    const Value args = object({{"n5", Value(5u)},
                               {"f5", Value(5.0)},
                               {"neg", Value(-1)},
                               {"s5", Value("5")},
                               {"huge", Value(1e39)},
                               {"big_u", Value(std::numeric_limits<std::uint64_t>::max())},
                               {"empty", Value("")},
                               {"text", Value(" a ")},
                               {"null", Value()}});
    // The readers return optionals, so comparing with a plain value checks both that the argument
    // is present and what it is; an empty optional equals no value.
    EXPECT_EQ(arg_u64(args, "n5"), 5u);
    EXPECT_EQ(arg_u64(args, "big_u"), std::numeric_limits<std::uint64_t>::max());
    // 5.0 is refused although its value is whole: the form of the number decides. A missing key
    // and an explicit null give the same empty result.
    for (const char* name : {"f5", "neg", "s5", "null", "missing"}) EXPECT_FALSE(arg_u64(args, name)) << name;

    EXPECT_EQ(arg_f32(args, "n5"), 5.0f);  // an integer is a number too
    EXPECT_EQ(arg_f32(args, "f5"), 5.0f);
    EXPECT_EQ(arg_f32(args, "neg"), -1.0f);
    for (const char* name : {"s5", "huge", "null", "missing"}) EXPECT_FALSE(arg_f32(args, name)) << name;

    // A decimal as read from a request line rounds once, straight from its digits, to the nearest float.
    const auto line = zanfold::json::parse_value(R"({"x":1.00000005960464477539062500000001,"y":16777217})");
    ASSERT_TRUE(line);
    // The text lies just above 1 + 2^-24, the midpoint between 1 and the next float. Going through
    // a double would drop the final digits and land exactly on the midpoint, and the tie would
    // then round to 1.0. Only rounding straight from the digits gives the next float up.
    EXPECT_EQ(arg_f32(line.value(), "x"), std::nextafter(1.0f, 2.0f));
    // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218; the tie goes to the
    // even one, 16777216.
    EXPECT_EQ(arg_f32(line.value(), "y"), 16777216.0f);

    EXPECT_EQ(arg_str(args, "text"), " a ");  // untrimmed
    for (const char* name : {"empty", "n5", "null", "missing"}) EXPECT_FALSE(arg_str(args, name)) << name;

    // Arguments that are not an object hold nothing.
    for (const Value& not_object : {Value(), Value(3u), Value("id"), Value(json::Array{Value(1u)})}) {
        // One of the values is the string "id" itself, so text equal to the key must not pass for
        // a member of that name.
        EXPECT_FALSE(arg_u64(not_object, "id"));
        EXPECT_FALSE(arg_str(not_object, "id"));
    }
}

// `id` as written on a request line: only digits without a sign, fraction or exponent make it present.
TEST(ControlArguments, IdIsPresentOnlyWhenWrittenAsANonNegativeInteger) {
    struct Case {
        std::string_view id_text;
        // Empty when the text must not count as an id; the same field then selects which outcome
        // of `read_get_block` is expected.
        std::optional<std::uint64_t> id;
    };
    const Case cases[] = {
        {"0", 0u},
        {"7", 7u},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"-0", std::nullopt},
        {"-7", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"0.0", std::nullopt},
        {"-0.0", std::nullopt},
        {"7e0", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"\"7\"", std::nullopt},
    };
    for (const Case& c : cases) {
        // The id text is pasted in raw, so the quoted case brings its own quotes and "-0" or "7e0"
        // reach the parser exactly as written.
        const std::string line = R"({"method":"get_block","args":{"id":)" + std::string(c.id_text) + "}}";
        SCOPED_TRACE(line);
        auto request = json::from_text<control::ControlRequest>(line);
        // Every text in the table is valid JSON, even 18446744073709551616, one above the 64-bit
        // maximum. Parsing must succeed, so that a refusal comes from the argument reader and not
        // from the parser.
        ASSERT_TRUE(request) << request.error();
        EXPECT_EQ(arg_u64(request->args, "id"), c.id);
        auto read = read_get_block(request->args);
        if (c.id) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->id, *c.id);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), "get_block: missing integer `id`");
        }
    }
    // As a coordinate, -0 is a number, and keeps its sign.
    auto move = json::from_text<control::ControlRequest>(R"({"method":"move_block","args":{"id":1,"x":-0,"y":0}})");
    ASSERT_TRUE(move);
    auto to = read_move_block(move->args);
    ASSERT_TRUE(to) << to.error();
    // -0.0f == 0.0f is true, so only the sign bit can tell the two zeros apart.
    EXPECT_TRUE(std::signbit(to->x));
    EXPECT_FALSE(std::signbit(to->y));
}

TEST(ControlArguments, FailuresNameTheMethodAndItsFirstMissingArgument) {
    struct Case {
        const char* name;
        // The readers return different result types. Each is wrapped to give just its error text,
        // so that one table can hold them all.
        std::function<std::optional<std::string>(const Value&)> read;
        Value args;
        std::string error;
    };
    // Gives nothing when the read succeeds. An unexpected success therefore compares unequal to
    // the expected text and fails the case.
    auto error_of = [](auto result) -> std::optional<std::string> {
        if (result) return std::nullopt;
        return result.error();
    };
    // The null case of `resize_block` lacks `id`, `w` and `h` together and expects the `id` text,
    // which fixes the order of the checks. A coordinate of 1e300 does not fit a float and counts
    // as missing, and so do empty strings, as in `body` and `git_ref`.
    const Case cases[] = {
        {"get_block null", [&](const Value& a) { return error_of(read_get_block(a)); }, Value(),
         "get_block: missing integer `id`"},
        {"get_block string id", [&](const Value& a) { return error_of(read_get_block(a)); },
         object({{"id", Value("5")}}), "get_block: missing integer `id`"},
        {"remove_block fraction", [&](const Value& a) { return error_of(read_remove_block(a)); },
         object({{"id", Value(5.5)}}), "remove_block: missing integer `id`"},
        {"move_block no id", [&](const Value& a) { return error_of(read_move_block(a)); },
         object({{"x", Value(1u)}, {"y", Value(2u)}}), "move_block: missing integer `id`"},
        {"move_block no y", [&](const Value& a) { return error_of(read_move_block(a)); },
         object({{"id", Value(1u)}, {"x", Value(2u)}}), "move_block: missing numeric `x` / `y`"},
        {"move_block infinite x", [&](const Value& a) { return error_of(read_move_block(a)); },
         object({{"id", Value(1u)}, {"x", Value(1e300)}, {"y", Value(2u)}}), "move_block: missing numeric `x` / `y`"},
        {"resize_block no id", [&](const Value& a) { return error_of(read_resize_block(a)); }, Value(),
         "resize_block: missing integer `id`"},
        {"resize_block no w", [&](const Value& a) { return error_of(read_resize_block(a)); },
         object({{"id", Value(1u)}, {"h", Value(2u)}}), "resize_block: missing numeric `w` / `h`"},
        {"add_comment empty body", [&](const Value& a) { return error_of(read_add_comment(a)); },
         object({{"target", Value("a")}, {"anchor", Value("b")}, {"body", Value("")}}),
         "add_comment: `target`, `anchor`, and `body` are all required"},
        {"add_code_block nothing", [&](const Value& a) { return error_of(read_add_code_block(a)); },
         object({{"title", Value("t")}}), "add_code_block: provide either `path` or `source`"},
        {"add_diff_block nothing", [&](const Value& a) { return error_of(read_add_diff_block(a)); },
         object({{"git_ref", Value("")}}), "add_diff_block: provide either `git_ref` or `diff`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(c.args), c.error);
    }
}

TEST(ControlArguments, SuccessfulReadsApplyTheMethodsRules) {
    // The coordinates mix a negative integer with a fraction; both are accepted as numbers.
    auto move = read_move_block(object({{"id", Value(3u)}, {"x", Value(-10)}, {"y", Value(2.5)}}));
    ASSERT_TRUE(move);
    EXPECT_EQ(move->id, 3u);
    EXPECT_EQ(move->x, -10.0f);
    EXPECT_EQ(move->y, 2.5f);

    // Sizes that are too small are raised, not refused: 100 by 50 becomes 280 by 160.
    auto small = read_resize_block(object({{"id", Value(1u)}, {"w", Value(100u)}, {"h", Value(50u)}}));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->w, 280.0f);
    EXPECT_EQ(small->h, 160.0f);

    auto both =
        read_add_code_block(object({{"path", Value("src/a.py")}, {"source", Value("x")}, {"title", Value("t")}}));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->path, "src/a.py");
    EXPECT_EQ(both->title, "src/a.py");  // with a path, the title is the path
    // Without a path or a title, the title falls back to a fixed word.
    auto source = read_add_code_block(object({{"source", Value("print(1)")}}));
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->path);
    EXPECT_EQ(source->source, "print(1)");
    EXPECT_EQ(source->title, "untitled");

    // With both given, the result carries the ref and no title; with only diff text, the title is
    // "diff".
    auto ref = read_add_diff_block(object({{"git_ref", Value("HEAD")}, {"diff", Value("d")}}));
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->git_ref, "HEAD");
    EXPECT_FALSE(ref->title);
    auto text = read_add_diff_block(object({{"diff", Value("--- a\n")}}));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->diff, "--- a\n");
    EXPECT_EQ(text->title, "diff");
}

TEST(ControlTexts, WorkspaceFailureTexts) {
    EXPECT_EQ(no_block(Method::GetBlock, 42), "get_block: no block #42");
    EXPECT_EQ(only_host_may_add(Method::AddDiffBlock), "add_diff_block: only the host may add in party mode");
    // A null error and a `Missing` refusal lead to the same general text, while `Outside` passes
    // on its own message after the method name.
    EXPECT_EQ(code_block_unreadable("a.rs", "/p", nullptr),
              "add_code_block: could not read `a.rs` under project `/p` (missing or empty)");
    const project_paths::PathError outside{project_paths::Refusal::Outside, "`../x` is outside the project folder"};
    EXPECT_EQ(code_block_unreadable("../x", "/p", &outside), "add_code_block: `../x` is outside the project folder");
    const project_paths::PathError missing{project_paths::Refusal::Missing, "`a` does not exist in the project"};
    EXPECT_EQ(code_block_unreadable("a", "/p", &missing),
              "add_code_block: could not read `a` under project `/p` (missing or empty)");
    EXPECT_EQ(host_could_not_add_code("a.rs"), "add_code_block: host could not add `a.rs`");
    EXPECT_EQ(diff_failed("HEAD", "git diff HEAD produced no output"),
              "add_diff_block `HEAD`: git diff HEAD produced no output");
    const Corner corner = new_block_corner(1400, 900, 2.0f, 10, 20);
    // Worked through: 1400 * 0.5 / 2 = 350, plus 10, minus 270 gives 90; for y, 225 + 20 - 180
    // gives 65. These values are exact in a float, so plain equality is enough.
    EXPECT_EQ(corner.x, 1400 * 0.5f / 2 + 10 - 270);
    EXPECT_EQ(corner.y, 900 * 0.5f / 2 + 20 - 180);
}

// ---- Logging a request ----------------------------------------------------------------

std::string repeat(std::string_view piece, std::size_t times) {
    // `times` counts pieces, not bytes: 200 times "é" is 200 characters but 400 bytes in UTF-8.
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct CutCase {
    const char* name;
    std::string text;
    std::string logged;
};

TEST(ControlLogging, StringsAreCutTo200Characters) {
    // The limit includes the ellipsis, so a cut string keeps 199 characters and the mark makes
    // 200. In the code body each line has 13 characters with its newline: 15 lines make 195, and
    // "fn m" brings it to 199.
    const CutCase cases[] = {
        {"short", "add_code_block", "add_code_block"},
        {"exactly 200 kept whole", repeat("a", 200), repeat("a", 200)},
        {"201 cut", repeat("a", 201), repeat("a", 199) + "…"},
        {"a code body", repeat("fn main() {}\n", 5000), repeat("fn main() {}\n", 15) + "fn m…"},
        {"characters, not bytes", repeat("é", 200), repeat("é", 200)},
        {"never inside a character", repeat("😀", 300), repeat("😀", 199) + "…"},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_for_log(c.text), c.logged) << c.name;
}

TEST(ControlLogging, ArgumentsKeepTheirShapeWithEveryStringCut) {
    const std::string body = repeat("x", 10000);
    // Long strings stand in three places: as a member, inside a list and as a key. The key's
    // `c_str()` points into a temporary that lives until this whole declaration is done, which is
    // long enough for `object` to use it.
    const Value args = object({{"source", Value(body)},
                               {"title", Value("t")},
                               {"x", Value(12.5)},
                               {"id", Value(7)},
                               {"flag", Value(true)},
                               {"none", Value()},
                               {"list", Value(json::Array{Value(body), Value(3)})},
                               {repeat("k", 300).c_str(), Value(1)}});
    const Value logged = args_for_log(args);
    // Numbers, the flag and null come through unchanged, and the list keeps its length and order;
    // only strings longer than the limit differ.
    const Value expected = object({{"source", Value(repeat("x", 199) + "…")},
                                   {"title", Value("t")},
                                   {"x", Value(12.5)},
                                   {"id", Value(7)},
                                   {"flag", Value(true)},
                                   {"none", Value()},
                                   {"list", Value(json::Array{Value(repeat("x", 199) + "…"), Value(3)})},
                                   {(repeat("k", 199) + "…").c_str(), Value(1)}});
    EXPECT_EQ(logged, expected);
    // Three cut strings account for about 600 characters and the rest is short, while the uncut
    // arguments hold more than 20,000.
    EXPECT_LT(json::to_compact(logged).size(), 1000u);
}

}  // namespace
}  // namespace zanfold::control_ops

// The JSON reader, writer and record mapping: syntax errors with positions, number and
// string forms, records, both variant forms, both reading paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "json/json.h"
#include "support/read_helpers.h"

namespace zanfold::json_test {

namespace json = zanfold::json;

// ---- Test records -------------------------------------------------------------------

struct Point {
    float x = 0;
    float y = 0;
};
// The record is called WorldPoint in error texts, whatever the C++ type is named. The order of the
// fields here is the order in which they are written and the order in which the array form [1,2]
// fills them.
constexpr auto json_schema(json::Tag<Point>) {
    return json::record<Point>("WorldPoint", json::required("x", &Point::x), json::required("y", &Point::y));
}

// Every presence kind and scalar type.
struct Mixed {
    std::uint32_t count = 0;
    std::string name;
    std::vector<std::uint64_t> ids;
    bool flag = false;
    std::optional<std::array<std::uint32_t, 2>> range;
    std::optional<std::string> note;
    std::int64_t delta = 0;
    json::Value args;
    std::optional<std::string> extra;
};
// The presence kinds differ in what may be left out. A required field must come. A defaulted one
// may be missing, but ids and flag still refuse null. An optional one may be missing from an
// object, yet its place in an array must be filled: that is range, the fifth. optional_defaulted
// may be missing in both forms. These two are written as null when empty, while skip_if_none
// leaves the key out.
constexpr auto json_schema(json::Tag<Mixed>) {
    return json::record<Mixed>("Mixed", json::required("count", &Mixed::count), json::required("name", &Mixed::name),
                               json::defaulted("ids", &Mixed::ids), json::defaulted("flag", &Mixed::flag),
                               json::optional("range", &Mixed::range), json::optional_defaulted("note", &Mixed::note),
                               json::defaulted("delta", &Mixed::delta), json::defaulted("args", &Mixed::args),
                               json::skip_if_none("extra", &Mixed::extra));
}

struct Status {
    struct Idle {};
    struct Busy {};
    struct Running {
        std::string name;
    };
    struct Failed {
        std::string error;
        bool fatal = false;
    };
    std::variant<Idle, Busy, Running, Failed, Point> value;
};
// A unit alternative is the bare text "Idle"; the others are an object with one key, as in
// {"ToolRunning":{"name":"bash"}}. The names need not match the C++ types, and an unknown one is
// answered with this list in this order.
constexpr auto json_schema(json::Tag<Status>) {
    using S = Status;
    return json::external<S>("AgentStatus", json::unit<S::Idle>("Idle"), json::unit<S::Busy>("Busy"),
                             json::struct_variant<S::Running>("ToolRunning", json::required("name", &S::Running::name)),
                             json::struct_variant<S::Failed>("Failed", json::required("error", &S::Failed::error),
                                                             json::required("fatal", &S::Failed::fatal)),
                             json::newtype<Point>("At"));
}

struct Message {
    struct Ping {};
    struct Move {
        std::uint64_t id = 0;
        Point to;
    };
    struct Say {
        std::string text;
    };
    std::variant<Ping, Move, Point, Say> value;
};
// The tag "frame" stands in the same object as the alternative's fields, and the fields of a
// newtype such as Point are merged in beside it. The order of the alternatives matters: read from
// a buffered value, a number may stand for the tag, so 0 is ping and 3 is say. Errors show the tag
// in camel case, block_moved as Frame::BlockMoved.
constexpr auto json_schema(json::Tag<Message>) {
    using M = Message;
    return json::internal<M>("Frame", "frame", json::unit<M::Ping>("ping"),
                             json::struct_variant<M::Move>("block_moved", json::required("id", &M::Move::id),
                                                           json::required("to", &M::Move::to)),
                             json::newtype<Point>("cursor"),
                             json::struct_variant<M::Say>("say", json::required("text", &M::Say::text)));
}

// An internally tagged value whose alternative is itself internally tagged, with its
// own tag beside the outer one: {"frame":"propose_add","kind":"file","path":...}.
struct Spec {
    struct File {
        std::string path;
    };
    struct Agent {};
    std::variant<File, Agent> value;
};
constexpr auto json_schema(json::Tag<Spec>) {
    return json::internal<Spec>("AddSpec", "kind",
                                json::struct_variant<Spec::File>("file", json::required("path", &Spec::File::path)),
                                json::unit<Spec::Agent>("agent"));
}
struct Proposal {
    struct Remove {
        std::uint64_t id = 0;
    };
    std::variant<Spec, Remove> value;
};
// Two tags share one object: the outer one is "frame", and the rest goes to Spec, which looks for
// "kind" there. In the array form they stand one after the other, as in
// ["propose_add","file","b.rs"].
constexpr auto json_schema(json::Tag<Proposal>) {
    return json::internal<Proposal>(
        "Frame", "frame", json::newtype<Spec>("propose_add"),
        json::struct_variant<Proposal::Remove>("propose_remove", json::required("id", &Proposal::Remove::id)));
}

// A tagged message carrying another one, read from text like a relay message.
struct Envelope {
    struct Forward {
        std::string from;
        Message frame;
    };
    struct Notice {
        std::string text;
    };
    std::variant<Forward, Notice> value;
};
constexpr auto json_schema(json::Tag<Envelope>) {
    using E = Envelope;
    // named sets the alternative's name in errors, here FromRelay::Forwarded, in place of a name
    // made from the tag text.
    return json::internal<E>("FromRelay", "type",
                             json::struct_variant<E::Forward>("frame", json::required("from", &E::Forward::from),
                                                              json::required("frame", &E::Forward::frame))
                                 .named("Forwarded"),
                             json::struct_variant<E::Notice>("notice", json::required("text", &E::Notice::text)));
}

enum class Theme { Dark, Light };
// The texts are paired with the enumerators by position, as no enumerator is named: the first is
// Dark, the second Light. A new enumerator needs its text at the same place.
constexpr auto json_schema(json::Tag<Theme>) { return json::enumeration<Theme>("ThemeName", "dark", "light"); }

using json_test_support::Case;
using json_test_support::via_text;
using json_test_support::via_value;

// ---- Syntax errors ------------------------------------------------------------------

TEST(JsonSyntax, EveryErrorTextWithItsPosition) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n", "EOF while parsing an object at line 2 column 0"},
        {"[1, 2", "EOF while parsing a list at line 1 column 5"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"[tru]", "expected ident at line 1 column 5"},
        {"[x]", "expected value at line 1 column 2"},
        {"]", "expected value at line 1 column 1"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1.5e309", "number out of range at line 1 column 8"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
    };
    for (const auto& c : cases) {
        auto r = json::parse_value(c.input);
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error(), c.expected) << c.input;
    }
}

TEST(JsonSyntax, NestingAllowsExactly127Levels) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json::parse_value(nested(127)).has_value());
    auto deep = json::parse_value(nested(128));
    ASSERT_FALSE(deep.has_value());
    // The 128th opening bracket is where the limit strikes, before the reader looks at what it
    // holds.
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
    // Objects count the same way, and no depth overflows the stack.
    std::string objects;
    // One level takes five bytes, so 127 full levels and the next brace make column 127 * 5 + 1 =
    // 636.
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    EXPECT_EQ(json::parse_value(objects).error(), "recursion limit exceeded at line 1 column 636");
    // If the reader recursed for each bracket without a limit, a million of them would exhaust the
    // stack; the test passes when an error comes back.
    EXPECT_FALSE(json::parse_value(std::string(1'000'000, '[')).has_value());
    // An unknown key's value is checked for depth too (the record itself is level 1).
    EXPECT_EQ(via_text<Point>("{\"z\":" + nested(128) + ",\"x\":1,\"y\":2}"),
              "!recursion limit exceeded at line 1 column 132");
    // The record takes level 1, so 126 brackets reach level 127 and are still read. With 128
    // brackets the 127th is the one too many, at column 5 + 127 = 132.
    EXPECT_EQ(via_text<Point>("{\"z\":" + nested(126) + ",\"x\":1,\"y\":2}"), R"({"x":1.0,"y":2.0})");
}

// A key outside the schema is dropped, but its value is still parsed as JSON. In the first text
// the fault is the brace after the comma, byte 15, although z is not a field.
TEST(JsonSyntax, UnknownKeysMustStillBeWellFormed) {
    EXPECT_EQ(via_text<Point>(R"({"x":1,"z":[1,}],"y":2})"), "!expected value at line 1 column 15");
    EXPECT_EQ(via_text<Point>(R"({"x":1,"z":{"q":tru},"y":2})"), "!expected ident at line 1 column 20");
    EXPECT_EQ(via_text<Point>(R"({"x":1,"z":{"q":[true,{}]},"y":2})"), R"({"x":1.0,"y":2.0})");
}

// Any mutation of a valid document either reads or yields one error; none crashes.
TEST(JsonSyntax, MutatedDocumentsNeverCrash) {
    // The base fills each field of Mixed and holds the sensitive forms: escapes, the largest
    // unsigned 64-bit integer, an exponent and nested values. That way the mutations start close
    // to the edge cases.
    const std::string base = R"({"count":3,"name":"a\u00e9\n","ids":[1,2,18446744073709551615],"flag":true,)"
                             R"("range":[1,2],"note":null,"delta":-5,"args":{"k":[1.5e3,{"n":null}]},"extra":"x"})";
    // If the base were not accepted, the mutated texts would fail for a reason of their own and
    // the test would prove little.
    ASSERT_TRUE(json::from_text<Mixed>(base).has_value()) << via_text<Mixed>(base);
    // A fixed seed makes the run the same each time, so a failure can be repeated.
    std::mt19937 rng(7);
    // Mixes structure bytes, pieces of literals and numbers, a control byte and a byte that cannot
    // occur in UTF-8, so that edits hit the syntax, the number and the string checks.
    const std::string alphabet = "{}[]\",:\\u0e-+.1 nulltrue\x01\xff";
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string doc = base;
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = rng() % doc.size();
            switch (rng() % 3) {
                case 0: doc.erase(at, 1 + rng() % 4); break;
                case 1: doc.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
                default: doc[at] = alphabet[rng() % alphabet.size()]; break;
            }
            // The next edit divides by the length to pick a place; an empty text would make that a
            // division by zero.
            if (doc.empty()) doc = "x";
        }
        // Each text goes through both readers: straight into the record, and through a Value that
        // is then mapped. Success on the two paths is not compared, since their rules differ in
        // places.
        auto text_result = json::from_text<Mixed>(doc);
        if (!text_result) {
            EXPECT_FALSE(text_result.error().empty());
        } else {
            ++accepted;
            // What the typed reader accepts is well-formed JSON, and the record it gives writes and
            // reads back unchanged.
            EXPECT_TRUE(json::parse_value(doc).has_value()) << doc;
            const std::string written = json::to_compact(text_result.value());
            EXPECT_EQ(via_text<Mixed>(written), written) << doc;
        }
        auto value = json::parse_value(doc);
        if (value) {
            auto value_result = json::from_value<Mixed>(value.value());
            if (!value_result) {
                EXPECT_FALSE(value_result.error().empty()) << doc;
            }
        }
    }
    // The mutations reach both outcomes.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 20000);
}

// ---- Numbers --------------------------------------------------------------------------

TEST(JsonNumbers, FloatsAreWrittenInTheirShortestForm) {
    // Numbers between 0.000001 and 1000000000000.0 are written out in full, with ".0" on whole
    // ones so that they read back as floats; 1e-7 and 1e+13 switch to an exponent. The digits are
    // the fewest that still name this float: 1.17549435e-38 needs just 1.1754944e-38.
    const std::pair<float, std::string_view> cases[] = {
        {3.0f, "3.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {120.0f, "120.0"},
        {12.5f, "12.5"},
        {0.1f, "0.1"},
        {0.000125f, "0.000125"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {1.5e-7f, "1.5e-7"},
        {1e13f, "1e+13"},
        {1e12f, "1000000000000.0"},
        {-40.5f, "-40.5"},
        {3.4028235e38f, "3.4028235e+38"},
        {16777216.0f, "16777216.0"},
        {1.17549435e-38f, "1.1754944e-38"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(json::to_compact(value), text) << text;
        // What is written reads back to the very same float.
        auto back = json::from_text<float>(text);
        ASSERT_TRUE(back.has_value()) << text;
        // Compared apart from the value because -0.0 == 0.0 holds, so equality alone would miss a
        // lost sign.
        EXPECT_EQ(std::signbit(back.value()), std::signbit(value));
        EXPECT_EQ(back.value(), value) << text;
    }
    // JSON has no form for these, so null is written. A float field does not take null back.
    EXPECT_EQ(json::to_compact(std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(json::to_compact(-std::numeric_limits<float>::infinity()), "null");
}

TEST(JsonNumbers, ScalarFieldsCheckTypeAndRange) {
    // Whether a number is an integer is decided by how it is written, not by its value: 1000e0 is
    // a float and is refused, -0 counts as the integer 0. Scalars are told at their last byte, but
    // an array or object is told before its opening bracket, at column 1 for " [1]" and 0 for
    // "{}".
    const Case cases[] = {
        {"4294967295", "4294967295"},
        {"-1", "!invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"4294967296", "!invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"1.0", "!invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
        {"-0", "0"},
        {"1e16", "!invalid type: floating point `1e+16`, expected u32 at line 1 column 4"},
        {"1000e0", "!invalid type: floating point `1000.0`, expected u32 at line 1 column 6"},
        {"0.00001", "!invalid type: floating point `0.00001`, expected u32 at line 1 column 7"},
        {"1e-7", "!invalid type: floating point `1e-7`, expected u32 at line 1 column 4"},
        {"18446744073709551616",
         "!invalid type: floating point `1.8446744073709552e+19`, expected u32 at line 1 column 20"},
        {"\"5\"", "!invalid type: string \"5\", expected u32 at line 1 column 3"},
        {"null", "!invalid type: null, expected u32 at line 1 column 4"},
        {"true", "!invalid type: boolean `true`, expected u32 at line 1 column 4"},
        {" [1]", "!invalid type: sequence, expected u32 at line 1 column 1"},
        {"{}", "!invalid type: map, expected u32 at line 1 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(via_text<std::uint32_t>(c.input), c.expected) << c.input;

    // Without fraction or exponent a number is an integer down to the unsigned 64-bit
    // magnitude, on both reading paths; only beyond that it is taken as a float.
    const Case wide[] = {
        {"18446744073709551615", "18446744073709551615"},
        {"-0", "0"},
        {"-9223372036854775808", "!invalid value: integer `-9223372036854775808`, expected u64"},
        {"-9223372036854775809", "!invalid value: integer `-9223372036854775809`, expected u64"},
        {"-18446744073709551615", "!invalid value: integer `-18446744073709551615`, expected u64"},
        {"-18446744073709551616", "!invalid type: floating point `-1.8446744073709552e+19`, expected u64"},
    };
    for (const auto& c : wide) {
        // The table holds the errors of the value path, which knows no positions. The text path
        // adds the place where the number ends; as the input is nothing but the number, that is
        // its length.
        std::string positioned(c.expected);
        if (positioned[0] == '!') positioned += " at line 1 column " + std::to_string(c.input.size());
        EXPECT_EQ(via_text<std::uint64_t>(c.input), positioned) << c.input;
        EXPECT_EQ(via_value<std::uint64_t>(c.input), c.expected) << c.input;
    }
    // The signed limits are -2^63 and 2^63 - 1. One step outside is still named as an integer and
    // called an invalid value, not an invalid type.
    EXPECT_EQ(via_text<std::int64_t>("-9223372036854775808"), "-9223372036854775808");
    EXPECT_EQ(via_text<std::int64_t>("9223372036854775808"),
              "!invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(via_text<std::int64_t>("-9223372036854775809"),
              "!invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 20");
    EXPECT_EQ(via_value<std::int64_t>("-9223372036854775809"),
              "!invalid value: integer `-9223372036854775809`, expected i64");
    EXPECT_EQ(via_text<bool>("1"), "!invalid type: integer `1`, expected a boolean at line 1 column 1");
    EXPECT_EQ(via_text<std::string>("1"), "!invalid type: integer `1`, expected a string at line 1 column 1");
    EXPECT_EQ(via_value<std::uint32_t>("-1"), "!invalid value: integer `-1`, expected u32");
    EXPECT_EQ(via_value<std::uint32_t>("2.5"), "!invalid type: floating point `2.5`, expected u32");
}

// A finite number beyond the 32-bit range would become infinite and be written as
// null, which no reader takes back: it is refused instead.
TEST(JsonNumbers, FloatFieldsHoldFiniteValuesOnly) {
    EXPECT_EQ(via_text<float>("1"), "1.0");
    EXPECT_EQ(via_text<float>("-2"), "-2.0");
    // Too small for a float is not an error: the value rounds to zero. Too large is refused.
    EXPECT_EQ(via_text<float>("1e-60"), "0.0");
    EXPECT_EQ(via_text<float>("3.4028235e38"), "3.4028235e+38");
    EXPECT_EQ(via_text<float>("3.5e38"),
              "!invalid value: floating point `3.5e+38`, expected a finite f32 at line 1 column 6");
    // Fits a 64-bit float but exceeds the largest 32-bit one, about 3.4028235e38. Column 10 is the
    // last digit of the number.
    EXPECT_EQ(via_text<Point>(R"({"x":-1e39,"y":0})"),
              "!invalid value: floating point `-1e+39`, expected a finite f32 at line 1 column 10");
    EXPECT_EQ(via_value<Point>(R"({"x":1e300,"y":0})"),
              "!invalid value: floating point `1e+300`, expected a finite f32");
}

// An f32 is the float nearest to the digits. Rounding to the nearest 64-bit value first
// and then to 32 bits goes wrong where the 64-bit value lands on a midpoint of two floats.
TEST(JsonNumbers, FloatFieldsRoundOnceFromTheDigits) {
    // The midpoint between 1 and the next float is 1 + 2^-24 = 1.000000059604644775390625. The
    // first input lies just above it and must go up to 1.0000001; as a 64-bit number it would fall
    // on the midpoint and then go down to the even 1.0. 16777217 = 2^24 + 1 is a midpoint as well:
    // alone it goes down to 16777216, with a tiny fraction behind it up to 16777218.
    const Case cases[] = {
        {"1.00000005960464477539062500000001", "1.0000001"},
        {"1.0000000596046448", "1.0000001"},
        {"1.000000059604644775390625", "1.0"},  // the midpoint itself: ties to even
        {"1.00000005960464477539062499999999", "1.0"},
        {"-1000.0000305175781251", "-1000.00006"},
        {"16777217", "16777216.0"},
        {"16777217.000000000000001", "16777218.0"},
        {"1e-45", "1e-45"},
        {"-7e-46", "-0.0"},
        {"3.40282356e38", "3.4028235e+38"},
        {"-9223372036854775809", "-9.223372e+18"},
        {"-0", "-0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(via_text<float>(c.input), c.expected) << c.input;
        // The buffered value must keep enough of the digits for the same single rounding, or the
        // two paths would differ here.
        EXPECT_EQ(via_value<float>(c.input), c.expected) << c.input;
        // Inside a record and inside a tagged message, whose fields are read from the buffered value.
        const std::string field = std::string(R"({"x":)") + std::string(c.input) + R"(,"y":0})";
        const std::string point = std::string(R"({"x":)") + std::string(c.expected) + R"(,"y":0.0})";
        EXPECT_EQ(via_text<Point>(field), point) << c.input;
        // Dropping the opening brace of the record text lets its fields follow the tag in one
        // object.
        EXPECT_EQ(via_text<Message>(std::string(R"({"frame":"cursor",)") + field.substr(1)),
                  std::string(R"({"frame":"cursor",)") + point.substr(1))
            << c.input;
    }
    // The 64-bit fields keep their own nearest value.
    EXPECT_EQ(via_text<double>("1.00000005960464477539062500000001"), "1.0000000596046448");
}

// Where the text class of a number matters: -0 is the integer 0 for integer fields and keeps
// its sign in float fields; an integer below the 64-bit signed range is named as that integer.
// A buffered value writes -0 as the float -0.0, as a float field does, and every integer back as
// read; the text it writes reads back equal.
TEST(JsonNumbers, SignedZeroAndIntegersBelowTheSignedRange) {
    // One input and what it gives for four target types, plus how it is written when kept as an
    // untyped value.
    struct Row {
        std::string_view input;
        std::string_view as_f32, as_f64, as_u64, as_i64;
        std::string_view value_written;
    };
    // The bounds in the table are -2^63, the lowest signed integer, and -(2^64 - 1), the lowest
    // number still kept as an integer. One below that it becomes a float. -1e-400 is too small to
    // hold and becomes -0.0, but its exponent makes it a float, so integer fields refuse it while
    // they take -0.
    const Row rows[] = {
        {"-0", "-0.0", "-0.0", "0", "0", "-0.0"},
        {"0", "0.0", "0.0", "0", "0", "0"},
        {"-0.0", "-0.0", "-0.0", "!invalid type: floating point `-0.0`, expected u64",
         "!invalid type: floating point `-0.0`, expected i64", "-0.0"},
        {"-1e-400", "-0.0", "-0.0", "!invalid type: floating point `-0.0`, expected u64",
         "!invalid type: floating point `-0.0`, expected i64", "-0.0"},
        {"-9223372036854775808", "-9.223372e+18", "-9.223372036854776e+18",
         "!invalid value: integer `-9223372036854775808`, expected u64", "-9223372036854775808",
         "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372e+18", "-9.223372036854776e+18",
         "!invalid value: integer `-9223372036854775809`, expected u64",
         "!invalid value: integer `-9223372036854775809`, expected i64", "-9223372036854775809"},
        {"-18446744073709551615", "-1.8446744e+19", "-1.8446744073709552e+19",
         "!invalid value: integer `-18446744073709551615`, expected u64",
         "!invalid value: integer `-18446744073709551615`, expected i64", "-18446744073709551615"},
        {"-18446744073709551616", "-1.8446744e+19", "-1.8446744073709552e+19",
         "!invalid type: floating point `-1.8446744073709552e+19`, expected u64",
         "!invalid type: floating point `-1.8446744073709552e+19`, expected i64", "-1.8446744073709552e+19"},
    };
    // From text an error also names the position: the end of the number.
    auto positioned = [](std::string_view expected, std::string_view input) {
        std::string text(expected);
        if (!text.empty() && text[0] == '!') text += " at line 1 column " + std::to_string(input.size());
        return text;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.input));
        EXPECT_EQ(via_text<float>(row.input), positioned(row.as_f32, row.input));
        EXPECT_EQ(via_value<float>(row.input), row.as_f32);
        EXPECT_EQ(via_text<double>(row.input), positioned(row.as_f64, row.input));
        EXPECT_EQ(via_value<double>(row.input), row.as_f64);
        EXPECT_EQ(via_text<std::uint64_t>(row.input), positioned(row.as_u64, row.input));
        EXPECT_EQ(via_value<std::uint64_t>(row.input), row.as_u64);
        EXPECT_EQ(via_text<std::int64_t>(row.input), positioned(row.as_i64, row.input));
        EXPECT_EQ(via_value<std::int64_t>(row.input), row.as_i64);

        // Inside a buffered value, on its own and nested.
        const std::string nested = "[" + std::string(row.input) + R"(,{"n":)" + std::string(row.input) + "}]";
        const std::string nested_written =
            "[" + std::string(row.value_written) + R"(,{"n":)" + std::string(row.value_written) + "}]";
        // The same round trip for the bare number and for one inside an array and an object.
        // Writing what was read back must give the same text again, so the written form is stable.
        for (const auto& [text, written] : {std::pair<std::string, std::string>(row.input, row.value_written),
                                            std::pair<std::string, std::string>(nested, nested_written)}) {
            auto value = json::parse_value(text);
            ASSERT_TRUE(value) << value.error();
            EXPECT_EQ(json::to_compact(value.value()), written);
            auto back = json::parse_value(json::to_compact(value.value()));
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(back.value(), value.value());
            EXPECT_EQ(json::to_compact(back.value()), written);
        }
    }

    // Equality is by the number: the same integer, or a float that is exactly that integer.
    struct Pair {
        std::string_view a, b;
        bool equal;
    };
    // Just beyond 2^63 the 64-bit floats are 2048 apart, so -9223372036854775809 and
    // -9223372036854775810 share their nearest float; comparing them as floats would call them
    // equal. -9223372036854777856 is -(2^63 + 2048), exactly one of these floats, so integer and
    // float are equal. -18446744073709551615 has -2^64 as its nearest float but differs from it by
    // one.
    const Pair pairs[] = {
        {"-9223372036854775809", "-9223372036854775809", true},
        {"-9223372036854775809", "-9223372036854775810", false},  // one nearest float, two integers
        {"-9223372036854775809", "-9223372036854775808.0", false},
        {"-9223372036854777856", "-9223372036854777856.0", true},  // a float of that range is whole
        {"-9223372036854777856", "-9.223372036854777856e18", true},
        {"-18446744073709551615", "-18446744073709551616.0", false},
        {"-0", "0", false},  // -0 is the float -0.0, no Unsigned 0
        {"-0", "-0.0", true},
        {"-0.0", "0.0", true},
    };
    for (const Pair& pair : pairs) {
        auto a = json::parse_value(pair.a);
        auto b = json::parse_value(pair.b);
        ASSERT_TRUE(a && b) << pair.a << " " << pair.b;
        EXPECT_EQ(a.value() == b.value(), pair.equal) << pair.a << " " << pair.b;
        // Asked in both directions, because integer against float and float against integer have
        // to give the same answer.
        EXPECT_EQ(b.value() == a.value(), pair.equal) << pair.b << " " << pair.a;
    }
}

// A value read without a record type keeps the sign of -0: it is the float -0.0 and is written
// "-0.0", as a float field writes it; integers keep their form.
TEST(JsonNumbers, AnUntypedMinusZeroIsTheFloatMinusZero) {
    auto minus_zero = json::parse_value("-0");
    ASSERT_TRUE(minus_zero) << minus_zero.error();
    ASSERT_EQ(minus_zero->kind(), json::Value::Kind::Float);
    EXPECT_TRUE(std::signbit(minus_zero->as_float()));
    // as_f32 is checked on its own, since a sign could get lost in the step to 32 bits.
    EXPECT_TRUE(std::signbit(minus_zero->as_f32()));
    EXPECT_EQ(json::to_compact(minus_zero.value()), json::to_compact(json::from_text<float>("-0").value()));

    const Case cases[] = {
        {"-0", "-0.0"},
        {"[-0,0,-0.0,7,-7]", "[-0.0,0,-0.0,7,-7]"},
        {R"({"a":{"b":[-0]}})", R"({"a":{"b":[-0.0]}})"},
        {"-9223372036854775808", "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        auto value = json::parse_value(c.input);
        ASSERT_TRUE(value) << c.input;
        EXPECT_EQ(json::to_compact(value.value()), c.expected) << c.input;
    }
    EXPECT_EQ(json::to_pretty(json::parse_value(R"({"n":-0})").value()), "{\n  \"n\": -0.0\n}");
}

// ---- Strings --------------------------------------------------------------------------

TEST(JsonStrings, EscapesOnlyQuoteBackslashAndControls) {
    EXPECT_EQ(json::to_compact(std::string("q\"b\\s\b\t\n\f\r\x01\x1f/é😀\x7f")), R"("q\"b\\s\b\t\n\f\r\u0001\u001f/é😀)"
                                                                                 "\x7f\"");
    const Case reads[] = {
        {R"("\u00e9\ud83d\ude00\/\b")", "\"é😀/\\b\""},
        {R"("\"\\\f\n\r\t")", R"("\"\\\f\n\r\t")"},
        {R"("\u0000")", R"("\u0000")"},
        {"\"raw é\"", "\"raw é\""},
    };
    for (const auto& c : reads) EXPECT_EQ(via_text<std::string>(c.input), c.expected) << c.input;
    // Strings made mostly of escapes grow the output as they go.
    std::string controls(3000, '\x01');
    controls += "end";
    std::string written = json::to_compact(controls);
    EXPECT_EQ(written.size(), 3000u * 6 + 5);
    EXPECT_EQ(json::from_text<std::string>(written).value(), controls);
    // Escapes that each give the most bytes they can (three for six), read into a text of its own.
    std::string euros = "aaa", escaped = "\"aaa";
    // Four of five characters are euro signs, three bytes read from six written. The x in between,
    // one byte for one, shifts where the next escapes fall.
    for (int i = 0; i < 20000; ++i) {
        euros += i % 5 == 0 ? "x" : "€";
        escaped += i % 5 == 0 ? "x" : "\\u20AC";
    }
    EXPECT_EQ(json::from_text<SharedText>(escaped + "\"").value().view(), euros);
    // A long string with escapes spread through it reads back unchanged.
    std::string long_text;
    // About one piece in 97 is three characters that need escaping, the rest plain letters, so
    // long plain runs alternate with escapes.
    for (int i = 0; i < 100000; ++i) long_text += (i % 97 == 0) ? "\"\n\\" : "abc";
    auto back = json::from_text<std::string>(json::to_compact(long_text));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back.value(), long_text);
}

// Bytes that are not UTF-8 would make the written text unreadable; they are written
// as U+FFFD instead.
TEST(JsonStrings, InvalidUtf8IsWrittenAsReplacementCharacters) {
    // The bytes FF and FE each become a replacement character; the cut sequence E2 82 becomes one
    // in total. U+FFFD itself is the three bytes EF BF BD.
    EXPECT_EQ(json::to_compact(std::string("ok \xff\xfe end \xe2\x82")),
              "\"ok \xef\xbf\xbd\xef\xbf\xbd end \xef\xbf\xbd\"");
    // C0 AF is an overlong form and not valid UTF-8. Standing between long plain runs, it has to
    // be found in the middle of a text, and the result has to be readable.
    std::string written = json::to_compact(std::string(100, 'a') + "\xc0\xaf" + std::string(100, 'b'));
    EXPECT_TRUE(json::from_text<std::string>(written).has_value()) << written;
}

// The reader takes strings in blocks: escapes, sequences and faults land at every place of a
// block, with the text ending right after the string or well beyond it.
TEST(JsonStrings, LongStringsReadBackAndFailInPlaceAtEveryOffset) {
    struct Piece {
        std::string_view source;
        std::string_view read;  // what it reads as
    };
    // The zero character needs an explicit length of 1; a view made from the literal alone would
    // end before it.
    const Piece pieces[] = {
        {R"(\")", "\""},          {R"(\\)", "\\"},    {R"(\/\b\f)", "/\b\f"},
        {R"(\n\r\t)", "\n\r\t"},  {R"(\u00e9)", "é"}, {R"(\u20AC)", "€"},
        {R"(\ud83d\ude00)", "😀"}, {"é€😀", "é€😀"},     {R"(\u0000)", std::string_view("\0", 1)},
    };
    // A fault, and where its error is told: that many bytes after the fault's start, or (-1)
    // after the string's closing quote.
    struct Fault {
        std::string_view source;
        std::string_view message;
        int column_after;
    };
    // The two kinds of fault are found at different times. Wrong syntax stops the reader where it
    // stands, so the column depends on the fault's place: \q is told after two bytes. Bad UTF-8 is
    // found when the string is complete, so the column also depends on what follows.
    const Fault faults[] = {
        {"\x01", "control character (\\u0000-\\u001F) found while parsing a string", 1},
        {R"(\q)", "invalid escape", 2},
        {R"(\u12G4)", "invalid escape", 6},
        {R"(\uDC00)", "lone leading surrogate in hex escape", 6},
        {R"(\uD800x)", "unexpected end of hex escape", 7},
        {R"(\uD800\u0041)", "lone leading surrogate in hex escape", 12},
        {"\xff", "invalid unicode code point", -1},
        {"\xe2\x82", "invalid unicode code point", -1},
        {"\xed\xa0\x80", "invalid unicode code point", -1},
        {"\xc3\\n", "invalid unicode code point", -1},  // a sequence cut by an escape
    };
    std::mt19937 rng(11);
    // The lead grows by one byte per round, from 0 to 139, so each piece and fault starts at 140
    // neighbouring offsets. The length behind it is random.
    for (std::size_t lead = 0; lead < 140; ++lead) {
        const std::size_t tail = rng() % 90;
        // In about half of the rounds the text ends with the closing quote; in the others up to
        // 119 spaces follow, which JSON allows after a value.
        const std::string padding(rng() % 2 ? 0 : rng() % 120, ' ');
        // The escape first makes the reader take the whole string in blocks from its start.
        const std::string before = "\\t" + std::string(lead, 'a'), after(tail, 'b');
        for (const Piece& piece : pieces) {
            const std::string doc = "\"" + before + std::string(piece.source) + after + "\"" + padding;
            SCOPED_TRACE(doc);
            auto read = json::from_text<std::string>(doc);
            ASSERT_TRUE(read.has_value()) << read.error();
            ASSERT_EQ(read.value(), "\t" + std::string(lead, 'a') + std::string(piece.read) + after);
            ASSERT_EQ(json::from_text<SharedText>(doc).value().view(), read.value());
        }
        for (const Fault& fault : faults) {
            const std::string doc = "\"" + before + std::string(fault.source) + after + "\"" + padding;
            SCOPED_TRACE(doc);
            // The 1 in front is the opening quote. With lead and tail 0, before is two bytes: the
            // byte FF is then told at 1 + 2 + 1 + 0 + 1 = 5, the closing quote, and \q at 1 + 2 +
            // 2 = 5.
            const std::size_t column = fault.column_after < 0 ? 1 + before.size() + fault.source.size() + tail + 1
                                                              : 1 + before.size() + fault.column_after;
            const std::string expected = std::string(fault.message) + " at line 1 column " + std::to_string(column);
            // The string, the SharedText and the untyped value have to report a fault in the same
            // words and at the same place.
            ASSERT_EQ(json::from_text<std::string>(doc).error(), expected);
            ASSERT_EQ(json::from_text<SharedText>(doc).error(), expected);
            ASSERT_EQ(json::parse_value(doc).error(), expected);
        }
        // A text that is not UTF-8 and an error further on: the later error is told.
        const std::string both = "\"" + before + "\xff" + after + "\\q\"" + padding;
        // The FF byte is passed by, since UTF-8 is judged at the end of the string and that end is
        // not reached. The column counts the opening quote, the text before, the one bad byte, the
        // tail and the two bytes of \q.
        ASSERT_EQ(json::from_text<std::string>(both).error(),
                  "invalid escape at line 1 column " + std::to_string(1 + before.size() + 1 + tail + 2));
        // Bytes after a string's closing quote are not the string's: a fault there is the next
        // string's.
        const std::string two = "[\"" + before + after + "\",\"\xff\"]" + padding;
        // The 7 is made of the bracket and first quote, the three bytes between the strings, the
        // bad byte and the quote that closes the second string.
        ASSERT_EQ(json::parse_value(two).error(),
                  "invalid unicode code point at line 1 column " + std::to_string(before.size() + tail + 7));
        // A string the text ends inside.
        const std::string open = "\"" + before + "\\n" + after;
        ASSERT_EQ(json::from_text<std::string>(open).error(),
                  "EOF while parsing a string at line 1 column " + std::to_string(open.size()));
    }
}

TEST(JsonStrings, FoundStringsAreShownEscaped) {
    EXPECT_EQ(via_text<bool>(R"("a\"b\n\u0001")"),
              "!invalid type: string \"a\\\"b\\n\\u{1}\", expected a boolean at line 1 column 14");
}

// ---- Records --------------------------------------------------------------------------

TEST(JsonRecords, ObjectFormAnyOrderUnknownKeysDuplicatesAndMissing) {
    // A missing field is known when the object closes, so it is told at the closing brace, and
    // with several missing the first in schema order is named. A duplicate is told just before the
    // colon of the second key: column 12 in one case, and column 6 where a space stands between
    // key and colon.
    const Case cases[] = {
        {R"({"x": 1, "y": 2})", R"({"x":1.0,"y":2.0})"},
        {R"({"y": 2, "x": 1})", R"({"x":1.0,"y":2.0})"},
        {R"({"x": 1, "y": 2, "z": 3})", R"({"x":1.0,"y":2.0})"},
        {R"({"y":2})", "!missing field `x` at line 1 column 7"},
        {R"({"x":1})", "!missing field `y` at line 1 column 7"},
        {R"({})", "!missing field `x` at line 1 column 2"},
        {R"({"x": 1, "x": 2})", "!duplicate field `x` at line 1 column 12"},
        {"{\n  \"x\": 1,\n  \"x\" : 2\n}", "!duplicate field `x` at line 3 column 6"},
        {R"({"x": null, "y": 2})", "!invalid type: null, expected f32 at line 1 column 10"},
        {R"("p")", "!invalid type: string \"p\", expected struct WorldPoint at line 1 column 3"},
        {R"(7)", "!invalid type: integer `7`, expected struct WorldPoint at line 1 column 1"},
        {R"({"x":1,"y":2} {})", "!trailing characters at line 1 column 15"},
    };
    for (const auto& c : cases) EXPECT_EQ(via_text<Point>(c.input), c.expected) << c.input;
}

TEST(JsonRecords, ArrayForm) {
    // From text the record is filled while it is read: after two elements it expects the end, so a
    // third is called trailing characters, at its own column 8.
    const Case text_cases[] = {
        {"[1, 2]", R"({"x":1.0,"y":2.0})"},
        {"[1]", "!invalid length 1, expected struct WorldPoint with 2 elements at line 1 column 3"},
        {"[]", "!invalid length 0, expected struct WorldPoint with 2 elements at line 1 column 2"},
        {"[1, 2, 3]", "!trailing characters at line 1 column 8"},
        {"[1, 2,]", "!trailing comma at line 1 column 7"},
    };
    for (const auto& c : text_cases) EXPECT_EQ(via_text<Point>(c.input), c.expected) << c.input;
    // A buffered array is complete, so its length is known and named: three elements give "invalid
    // length 3".
    const Case value_cases[] = {
        {"[1, 2]", R"({"x":1.0,"y":2.0})"},
        {"[1]", "!invalid length 1, expected struct WorldPoint with 2 elements"},
        {"[1, 2, 3]", "!invalid length 3, expected 2 elements in sequence"},
        {"\"p\"", "!invalid type: string \"p\", expected struct WorldPoint"},
    };
    for (const auto& c : value_cases) EXPECT_EQ(via_value<Point>(c.input), c.expected) << c.input;
}

TEST(JsonRecords, RequiredDefaultedAndOptionalFields) {
    // The key extra is missing here because skip_if_none writes nothing for an empty value.
    const std::string all_defaults =
        R"({"count":1,"name":"n","ids":[],"flag":false,"range":null,"note":null,"delta":0,"args":null})";
    // [1,"n"] fails with length 4, not 2: ids and flag take their defaults and range, at index 4,
    // is the first place that must be filled. With five elements it is accepted. A repeated key
    // inside args is allowed, since args is an untyped value: k keeps its first place and takes
    // the last value, 2.
    const Case cases[] = {
        {R"({"name":"n","count":1})", all_defaults},
        {R"(["n"])", "!invalid type: string \"n\", expected u32 at line 1 column 4"},
        {R"([1,"n"])", "!invalid length 4, expected struct Mixed with 9 elements at line 1 column 7"},
        {R"([1,"n",[],false,null])", all_defaults},
        {R"([1,"n",[7],true,[1,2],"t",-3,{"b":1,"a":[2]},"e"])",
         R"({"count":1,"name":"n","ids":[7],"flag":true,"range":[1,2],"note":"t","delta":-3,)"
         R"("args":{"b":1,"a":[2]},"extra":"e"})"},
        {R"({"name":"n","count":1,"ids":null})", "!invalid type: null, expected a sequence at line 1 column 32"},
        {R"({"name":"n","count":1,"flag":null})", "!invalid type: null, expected a boolean at line 1 column 33"},
        {R"({"name":"n","count":1,"range":[3]})", "!invalid length 1, expected a tuple of size 2 at line 1 column 33"},
        {R"({"name":"n","count":1,"range":[3,4,5]})", "!trailing characters at line 1 column 36"},
        {R"({"name":"n","count":1,"args":{"k":1,"k":2,"j":3}})",
         R"({"count":1,"name":"n","ids":[],"flag":false,"range":null,"note":null,"delta":0,)"
         R"("args":{"k":2,"j":3}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(via_text<Mixed>(c.input), c.expected) << c.input;
    EXPECT_EQ(via_value<Mixed>(R"({"name":"n","count":1,"range":[3,4,5]})"),
              "!invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(via_value<Mixed>(R"([1,"n",[],false,null,null,0,null,null,9])"),
              "!invalid length 10, expected 9 elements in sequence");
}

// An empty object or array stays on one line, and extra, being empty, has no line at all.
TEST(JsonRecords, PrettyFormIndentsTwoSpacesPerLevel) {
    Mixed m;
    m.count = 2;
    m.name = "n";
    m.ids = {1, 2};
    m.range = std::array<std::uint32_t, 2>{3, 4};
    m.args = json::Value::object();
    EXPECT_EQ(json::to_pretty(m),
              "{\n"
              "  \"count\": 2,\n"
              "  \"name\": \"n\",\n"
              "  \"ids\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"flag\": false,\n"
              "  \"range\": [\n"
              "    3,\n"
              "    4\n"
              "  ],\n"
              "  \"note\": null,\n"
              "  \"delta\": 0,\n"
              "  \"args\": {}\n"
              "}");
    EXPECT_EQ(json::to_pretty(std::vector<int>{}), "[]");
}

// ---- Externally tagged variants --------------------------------------------------------

TEST(JsonExternalVariants, FromText) {
    // A unit alternative is accepted as plain text or as a key with null. The object must hold one
    // key: after the first value a closing brace is expected, so a second key is told at column
    // 13, the end of null. When a bare name is given to an alternative that carries data, the
    // error has no position at top level.
    const Case cases[] = {
        {R"("Idle")", R"("Idle")"},
        {R"({"Idle": null})", R"("Idle")"},
        {R"({"Idle": {}})", "!invalid type: map, expected unit at line 1 column 9"},
        {R"({"ToolRunning": {"name": "bash"}})", R"({"ToolRunning":{"name":"bash"}})"},
        {R"({"ToolRunning": ["bash"]})", R"({"ToolRunning":{"name":"bash"}})"},
        {R"({"At": [1, 2]})", R"({"At":{"x":1.0,"y":2.0}})"},
        {R"("ToolRunning")", "!invalid type: unit variant, expected struct variant"},
        {R"("At")", "!invalid type: unit variant, expected newtype variant"},
        {R"("idle")",
         "!unknown variant `idle`, expected one of `Idle`, `Busy`, `ToolRunning`, `Failed`, `At` at line 1 column 6"},
        {R"({"Failed": []})",
         "!invalid length 0, expected struct variant AgentStatus::Failed with 2 elements at line 1 column 13"},
        {R"({"Failed": ["x", true, 1]})", "!trailing characters at line 1 column 24"},
        {R"({"Failed": {"error": "x"}})", "!missing field `fatal` at line 1 column 25"},
        {R"({"Failed": 5})",
         "!invalid type: integer `5`, expected struct variant AgentStatus::Failed at line 1 column 12"},
        {R"({"At": 5})", "!invalid type: integer `5`, expected struct WorldPoint at line 1 column 8"},
        {R"({"Idle": null, "Busy": null})", "!expected value at line 1 column 13"},
        {R"({"Idle": null)", "!EOF while parsing an object at line 1 column 13"},
        {R"({})", "!expected value at line 1 column 2"},
        {R"({1: null})", "!key must be a string at line 1 column 2"},
        {R"(5)", "!expected value at line 1 column 1"},
        {R"([])", "!expected value at line 1 column 1"},
        {R"(null)", "!expected value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(via_text<Status>(c.input), c.expected) << c.input;
}

// Read from a buffered value, the rules differ in small ways: {"Idle": {}} is taken as a unit here
// and refused from text, and a wrong number of keys is named as such. The errors do not name the
// alternative but say "expected struct variant" alone.
TEST(JsonExternalVariants, FromBufferedValue) {
    const Case cases[] = {
        {R"("Busy")", R"("Busy")"},
        {R"({"Idle": null})", R"("Idle")"},
        {R"({"Idle": {}})", R"("Idle")"},
        {R"({"Idle": []})", "!invalid type: sequence, expected unit"},
        {R"({"Failed": ["x", false]})", R"({"Failed":{"error":"x","fatal":false}})"},
        {R"({"Failed": ["x", false, 1]})", "!invalid length 3, expected 2 elements in sequence"},
        {R"({"Failed": 5})", "!invalid type: integer `5`, expected struct variant"},
        {R"({"Failed": null})", "!invalid type: null, expected struct variant"},
        {R"("Failed")", "!invalid type: unit variant, expected struct variant"},
        {R"("At")", "!invalid type: unit variant, expected newtype variant"},
        {R"({"Idle": null, "Busy": null})", "!invalid value: map, expected map with a single key"},
        {R"({})", "!invalid value: map, expected map with a single key"},
        {R"(5)", "!invalid type: integer `5`, expected string or map"},
        {R"("nope")", "!unknown variant `nope`, expected one of `Idle`, `Busy`, `ToolRunning`, `Failed`, `At`"},
    };
    for (const auto& c : cases) EXPECT_EQ(via_value<Status>(c.input), c.expected) << c.input;
}

// Names are case-sensitive. In the error two choices are joined by "or", while a longer list
// begins with "one of".
TEST(JsonExternalVariants, PlainEnumsAndVariantLists) {
    EXPECT_EQ(via_text<Theme>(R"("light")"), R"("light")");
    EXPECT_EQ(via_text<Theme>(R"({"dark": null})"), R"("dark")");
    EXPECT_EQ(via_text<Theme>(R"("Dark")"), "!unknown variant `Dark`, expected `dark` or `light` at line 1 column 6");
    EXPECT_EQ(via_value<Theme>(R"({"dark": {}})"), R"("dark")");
    EXPECT_EQ(via_value<Theme>(R"({"dark": 1})"), "!invalid type: integer `1`, expected unit");
    // A unit-variant error inside a list gets the position of the list's end check.
    EXPECT_EQ(via_text<std::vector<Status>>(R"(["Idle", "Failed", "Busy"])"),
              "!invalid type: unit variant, expected struct variant at line 1 column 19");
}

// ---- Internally tagged variants --------------------------------------------------------

TEST(JsonInternalVariants, FromText) {
    // Because the tag may come after the fields, the whole object is buffered before an
    // alternative is chosen. In the array form the tag is the first element and is not counted:
    // ["block_moved", 3] is told as length 1 of 2. A unit alternative ignores additional keys but
    // not additional elements, so ["ping", 1] fails.
    const Case cases[] = {
        {R"({"frame": "ping"})", R"({"frame":"ping"})"},
        {R"({"frame": "ping", "extra": [1]})", R"({"frame":"ping"})"},
        {R"({"to": [1, 2], "id": 3, "frame": "block_moved"})",
         R"({"frame":"block_moved","id":3,"to":{"x":1.0,"y":2.0}})"},
        {R"(["block_moved", 3, [1, 2]])", R"({"frame":"block_moved","id":3,"to":{"x":1.0,"y":2.0}})"},
        {R"({"frame": "cursor", "x": 1, "y": 2})", R"({"frame":"cursor","x":1.0,"y":2.0})"},
        // The tag itself: errors keep their position.
        {R"({"frame": "block_moved", "id": -0, "to": [0, 0]})",
         R"({"frame":"block_moved","id":0,"to":{"x":0.0,"y":0.0}})"},
        // The value is read whole before its tag is judged: a syntax error anywhere wins, and
        // faults of the tag take the position of the value's end, where reading stopped.
        {R"({"frame": "bogus", "id": tru})", "!expected ident at line 1 column 29"},
        {R"(["bogus", [1,]])", "!trailing comma at line 1 column 14"},
        {R"({"frame": "bogus", "id": 3})",
         "!unknown variant `bogus`, expected one of `ping`, `block_moved`, `cursor`, `say` at line 1 column 27"},
        {R"(["bogus", 3])",
         "!unknown variant `bogus`, expected one of `ping`, `block_moved`, `cursor`, `say` at line 1 column 12"},
        {R"({"frame": 1})", "!invalid type: integer `1`, expected variant identifier at line 1 column 12"},
        {R"({"id": 3})", "!missing field `frame` at line 1 column 9"},
        {R"({"frame": "ping", "frame": "ping"})", "!duplicate field `frame` at line 1 column 34"},
        {R"([])", "!missing field `frame` at line 1 column 2"},
        {R"("ping")", "!invalid type: string \"ping\", expected internally tagged enum Frame at line 1 column 6"},
        {R"({"frame": "ping", "x": [})", "!expected value at line 1 column 25"},
        // The chosen variant's fields are read from the buffered value: no position.
        {R"({"frame": "block_moved", "id": 3})", "!missing field `to`"},
        {R"({"frame": "block_moved", "id": -3, "to": [0, 0]})", "!invalid value: integer `-3`, expected u64"},
        {R"({"frame": "block_moved", "id": 1, "id": 2, "to": [0, 0]})", "!duplicate field `id`"},
        {R"(["block_moved", 3])", "!invalid length 1, expected struct variant Frame::BlockMoved with 2 elements"},
        {R"(["block_moved", 3, [0, 0], 4])", "!invalid length 3, expected 2 elements in sequence"},
        {R"(["ping", 1])", "!invalid length 1, expected 0 elements in sequence"},
        {R"(["cursor", 1])", "!invalid length 1, expected struct WorldPoint with 2 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(via_text<Message>(c.input), c.expected) << c.input;
}

TEST(JsonInternalVariants, NestedInsideATaggedMessage) {
    // The inner message is read from the buffer of the outer one, so its tag may also be a number,
    // which is not accepted at the top level from text. The number counts the alternatives from 0;
    // with four of them, 4 is out of range, and -0 counts as 0.
    const Case cases[] = {
        {R"({"type":"frame","from":"p1","frame":{"frame":"say","text":"hi"}})",
         R"({"type":"frame","from":"p1","frame":{"frame":"say","text":"hi"}})"},
        // Read from the buffered value, a tag may be the variant's position.
        {R"({"type":"frame","from":"p1","frame":{"frame":3,"text":"hi"}})",
         R"({"type":"frame","from":"p1","frame":{"frame":"say","text":"hi"}})"},
        {R"({"type":"frame","from":"p1","frame":{"frame":-0}})",
         R"({"type":"frame","from":"p1","frame":{"frame":"ping"}})"},
        {R"({"type":"frame","from":"p1","frame":{"frame":4}})",
         "!invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"({"type":"frame","from":"p1","frame":{"frame":true}})",
         "!invalid type: boolean `true`, expected variant identifier"},
        {R"({"type":"frame","from":"p1","frame":{"frame":"say"}})", "!missing field `text`"},
        {R"({"type":"frame","from":"p1","frame":{"frame":"say","frame":"ping","text":""}})",
         "!duplicate field `frame`"},
        {R"({"type":"frame","from":"p1","frame":["say"]})",
         "!invalid length 0, expected struct variant Frame::Say with 1 element"},
        // An alternative that names itself in errors.
        {R"(["frame","p1"])", "!invalid length 1, expected struct variant FromRelay::Forwarded with 2 elements"},
        {R"({"type":"frame","from":"p1","frame":7})",
         "!invalid type: integer `7`, expected internally tagged enum Frame"},
        {R"({"type":"notice","text":"x","type":"notice"})", "!duplicate field `type` at line 1 column 44"},
    };
    for (const auto& c : cases) EXPECT_EQ(via_text<Envelope>(c.input), c.expected) << c.input;
    // A variant's error inside an ordinary record read from text takes that record's position.
    EXPECT_EQ(via_text<std::vector<Message>>(R"([{"frame":"say"}, {"frame":"ping"}])"),
              "!missing field `text` at line 1 column 18");
}

// In an object both tags and the field can stand in any order, as the first case shows. In an
// array the outer tag is taken off first, then the inner one, and what is left fills the fields.
TEST(JsonInternalVariants, TaggedValueInsideATaggedValue) {
    const Case cases[] = {
        {R"({"path": "a.rs", "kind": "file", "frame": "propose_add"})",
         R"({"frame":"propose_add","kind":"file","path":"a.rs"})"},
        {R"({"frame": "propose_add", "kind": "agent"})", R"({"frame":"propose_add","kind":"agent"})"},
        {R"(["propose_add", "file", "b.rs"])", R"({"frame":"propose_add","kind":"file","path":"b.rs"})"},
        {R"({"frame": "propose_add", "path": "a.rs"})", "!missing field `kind`"},
        {R"({"frame": "propose_add", "kind": "dir"})", "!unknown variant `dir`, expected `file` or `agent`"},
    };
    // One table serves both paths: the errors here come from the inner value read out of the
    // buffer, so the text path adds no position either.
    for (const auto& c : cases) {
        EXPECT_EQ(via_text<Proposal>(c.input), c.expected) << c.input;
        EXPECT_EQ(via_value<Proposal>(c.input), c.expected) << c.input;
    }
}

// ---- Values ---------------------------------------------------------------------------

TEST(JsonValues, KeepKeyOrderAndFirstPositionOfRepeatedKeys) {
    auto v = json::parse_value(R"({"b": 1, "a": {"z": null, "y": [true, -2, 2.5, "s"]}, "b": 3})");
    ASSERT_TRUE(v.has_value());
    // The second b replaces the value of the first without moving it, so b stays in front with 3.
    EXPECT_EQ(json::to_compact(v.value()), R"({"b":3,"a":{"z":null,"y":[true,-2,2.5,"s"]}})");
    EXPECT_EQ(v.value().find("a")->find("y")->as_array().size(), 4u);
    EXPECT_EQ(v.value().find("b")->as_unsigned(), 3u);
    // A missing key gives a null pointer, so the chained lookups above rely on keys that the text
    // contains.
    EXPECT_EQ(v.value().find("missing"), nullptr);
    // Starts as a default value and becomes an object by the first use of [] with a key, as j
    // becomes an array by push_back. set on a present key replaces its value and keeps its place,
    // and Value(2.0) is a float, so it is written 2.0 and not 2.
    json::Value built;
    built["k"] = 1;
    built["j"].push_back("x");
    built.set("k", json::Value(2.0));
    EXPECT_EQ(json::to_compact(built), R"({"k":2.0,"j":["x"]})");
    EXPECT_EQ(json::to_pretty(built), "{\n  \"k\": 2.0,\n  \"j\": [\n    \"x\"\n  ]\n}");
    // Records become trees of their compact form.
    EXPECT_EQ(json::to_compact(json::to_value(Point{1, 2})), R"({"x":1.0,"y":2.0})");
}

// A record that carries a value already written.
struct Carried {
    std::uint32_t id = 0;
    // CompactText holds JSON that is already written, and it goes into the output without being
    // quoted. A null reads as no value, so {"id":2,"data":null} is written back as {"id":2}.
    std::optional<json::CompactText> data;
};
constexpr auto json_schema(json::Tag<Carried>) {
    return json::record<Carried>("Carried", json::required("id", &Carried::id),
                                 json::skip_if_none("data", &Carried::data));
}

TEST(JsonValues, CompactTextIsWrittenAsItStandsAndReadIntoItsCompactForm) {
    // Already in the form the writer would give, with escapes, -0.0 and both empty containers; the
    // comparison with the pretty form of the tree depends on that.
    const std::string text = R"({"a":[1,-2,2.5,"\"q\"\n",null,-0.0],"b":{},"c":[]})";
    const Carried carried{7, json::CompactText{text}};
    EXPECT_EQ(json::to_compact(carried), R"({"id":7,"data":)" + text + "}");
    EXPECT_EQ(json::to_compact(Carried{7, std::nullopt}), R"({"id":7})");
    // The pretty form lays the text out as it would the tree.
    const auto tree = json::parse_value(json::to_compact(carried));
    ASSERT_TRUE(tree);
    EXPECT_EQ(json::to_pretty(carried), json::to_pretty(tree.value()));
    // Read on either path, the text is the compact form of the value (a repeated key keeps its
    // first place and its last value).
    const Case cases[] = {
        {R"({"id":1,"data": { "x" : [ 1 , 2.50 ] , "y":"\u00e9", "x": true }})",
         R"({"id":1,"data":{"x":true,"y":"é"}})"},
        {R"({"id":2,"data":null})", R"({"id":2})"},
        {R"({"id":3,"data":-0})", R"({"id":3,"data":-0.0})"},
        {R"({"id":4,"data":[1,})", "!expected value at line 1 column 19"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(via_text<Carried>(c.input), c.expected) << c.input;
        // The error case is left to the text path, because its input is not JSON and cannot become
        // a value first.
        if (c.expected[0] != '!') EXPECT_EQ(via_value<Carried>(c.input), c.expected) << c.input;
    }
}

}  // namespace zanfold::json_test

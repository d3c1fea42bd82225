// Canvas records (geometry, blocks, comments, agent transcripts) and their JSON forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/block.h"
#include "support/read_helpers.h"

namespace zanfold::blocks {
namespace {

using json_test_support::Case;
using json_test_support::via_text;
using json_test_support::via_value;

// The same rectangle in two forms: the short array that the block tests feed in, with the origin
// nested as [x,y], and below it the object with decimal points that is written back whichever form
// was read.
constexpr std::string_view rect = R"([[0,0],10,20])";
constexpr std::string_view kRectJson = R"({"origin":{"x":0.0,"y":0.0},"width":10.0,"height":20.0})";

// Gives a Code kind without its two highlight fields, so a block read from it is written back with
// both as null. extra goes in after the last field, before the braces close, so text passed here
// has to begin with a comma.
std::string code_kind(std::string_view extra = "") {
    return std::string(R"({"Code":{"title":"a.rs","language":"Rust","source":"fn main() {}\n","starting_line":1)") +
           std::string(extra) + "}}";
}

// ---- Geometry ---------------------------------------------------------------------

TEST(Geometry, JsonForms) {
    // An expected string that starts with "!" is an error message; any other is the record written
    // back as compact JSON. via_text errors can end in a position in the text, those of via_value
    // have none.
    EXPECT_EQ(via_text<WorldPoint>(R"({"x": 1, "y": 2})"), R"({"x":1.0,"y":2.0})");
    // A missing field is noticed when the object closes, so the column is that of the closing
    // brace, here the eighth character.
    EXPECT_EQ(via_text<WorldPoint>(R"({"y": 2})"), "!missing field `x` at line 1 column 8");
    EXPECT_EQ(via_text<WorldPoint>(R"({"x": 1, "y": 2, "z": 3})"), R"({"x":1.0,"y":2.0})");
    EXPECT_EQ(via_text<WorldRect>(R"({"origin": [10, 20], "width": 5, "height": 5})"),
              R"({"origin":{"x":10.0,"y":20.0},"width":5.0,"height":5.0})");
    // A negative height is kept as it is: reading neither swaps the corners nor refuses the size.
    EXPECT_EQ(via_text<WorldRect>(R"({"origin": {"x": 100, "y": -40.5}, "width": 560, "height": -380})"),
              R"({"origin":{"x":100.0,"y":-40.5},"width":560.0,"height":-380.0})");
    // The length in the message counts the elements that are present, and the column is that of
    // the closing bracket.
    EXPECT_EQ(via_text<WorldRect>(R"([[1,2],3])"),
              "!invalid length 2, expected struct WorldRect with 3 elements at line 1 column 9");
    EXPECT_EQ(via_text<WorldRect>(R"({"width":1,"height":2})"), "!missing field `origin` at line 1 column 22");
    EXPECT_EQ(via_text<Viewport>(R"({"pan": [0, 0], "zoom": 4})"), R"({"pan":{"x":0.0,"y":0.0},"zoom":4.0})");
    // Strings and null are not turned into numbers. The column is the last character of the
    // refused value: 27 for the closing quote here, 28 for the end of null below.
    EXPECT_EQ(via_text<Viewport>(R"({"pan": [0, 0], "zoom": "1"})"),
              "!invalid type: string \"1\", expected f32 at line 1 column 27");
    EXPECT_EQ(via_text<Viewport>(R"({"pan": [0, 0], "zoom": null})"),
              "!invalid type: null, expected f32 at line 1 column 28");
    EXPECT_EQ(via_value<Viewport>(R"([[0, 0]])"), "!invalid length 1, expected struct Viewport with 2 elements");
    EXPECT_EQ(json::to_pretty(Viewport{{1.5f, -2}, 0.25f}),
              "{\n  \"pan\": {\n    \"x\": 1.5,\n    \"y\": -2.0\n  },\n  \"zoom\": 0.25\n}");
}

TEST(Geometry, ViewMapping) {
    Viewport view{{100, 50}, 0.5f};
    // World position is pan plus window position divided by zoom: 100 + 20 / 0.5 = 140 and 50 + 10
    // / 0.5 = 70. The next line goes back with (140 - 100) * 0.5 = 20 and (70 - 50) * 0.5 = 10.
    // These numbers are exact in binary, so plain equality works.
    EXPECT_EQ(world_from_window(view, {20, 10}), (WorldPoint{140, 70}));
    EXPECT_EQ(window_from_world(view, {140, 70}), (WorldPoint{20, 10}));
    // Zooming about a point keeps the world point under it in place.
    Viewport zoomed = zoomed_about(view, {200, 100}, 1.0f);
    // At zoom 0.5 the window point (200, 100) lies over world (500, 250). At zoom 1 it is only 200
    // by 100 units away from the pan, so the pan has to move from (100, 50) to (300, 150).
    EXPECT_EQ(zoomed.zoom, 1.0f);
    EXPECT_EQ(world_from_window(zoomed, {200, 100}), world_from_window(view, {200, 100}));
}

// ---- Blocks and comments ------------------------------------------------------------

TEST(Blocks, BlockObjectAndArrayForms) {
    // Left without its closing brace so that the cases can add further keys. read_back below is
    // open in the same way and is closed by defaults_tail.
    const std::string id_rect = std::string(R"({"id":7,"rect":)") + std::string(rect);
    const std::string defaults_tail = R"(,"comments":[],"hide_comments":false,"show_resolved":false})";
    const std::string code_json =
        std::string(R"({"Code":{"title":"a.rs","language":"Rust","source":"fn main() {}\n",)") +
        R"("starting_line":1,"highlight_range":null,"highlight_text":null}})";
    const std::string read_back = std::string(R"({"id":7,"rect":)") + std::string(kRectJson) + ",\"kind\":" + code_json;
    // id, rect and kind are required; the three fields after them have defaults. An array may
    // therefore stop after the third element or later, but [7,rect] fails with length 2. A default
    // stands in for an absent field only, so "comments":null is refused. An unknown key such as
    // "later" is skipped and not written back. With two keys in kind, the text reader stops where
    // the first variant's value ends, at column 67.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {id_rect + ",\"kind\":" + code_kind() + "}", read_back + defaults_tail},
        {"[7," + std::string(rect) + "," + code_kind() + "]", read_back + defaults_tail},
        {"[7," + std::string(rect) + "," + code_kind() + ",[],true]",
         read_back + R"(,"comments":[],"hide_comments":true,"show_resolved":false})"},
        {"[7," + std::string(rect) + "]",
         "!invalid length 2, expected struct Block with 6 elements at line 1 column 17"},
        {std::string(R"({"rect":)") + std::string(rect) + ",\"kind\":" + code_kind() + "}",
         "!missing field `id` at line 1 column 117"},
        {id_rect + "}", "!missing field `kind` at line 1 column 29"},
        {id_rect + ",\"kind\":\"Code\"}", "!invalid type: unit variant, expected newtype variant at line 1 column 43"},
        {id_rect + ",\"kind\":\"Text\"}",
         "!unknown variant `Text`, expected one of `Code`, `Diff`, `Agent` at line 1 column 42"},
        {id_rect + ",\"kind\":{\"Diff\":{\"title\":\"d\",\"diff\":\"\"},\"Code\":1}}",
         "!expected value at line 1 column 67"},
        {id_rect + ",\"kind\":" + code_kind() + ",\"comments\":null}",
         "!invalid type: null, expected a sequence at line 1 column 139"},
        {id_rect + ",\"kind\":" + code_kind() + ",\"later\":{\"v\":2}}", read_back + defaults_tail},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(via_text<Block>(input), expected) << input;
    // Inside a party frame the kind object with a second key is refused by the buffered reader.
    EXPECT_EQ(via_value<Block>(id_rect + ",\"kind\":{\"Diff\":{\"title\":\"d\",\"diff\":\"\"},\"Code\":1}}"),
              "!invalid value: map, expected map with a single key");
    // Too many elements are refused as well. The length counts all seven, and the message differs
    // from the one for an array that is too short.
    EXPECT_EQ(via_value<Block>("[7," + std::string(rect) + "," + code_kind() + ",[],false,false,1]"),
              "!invalid length 7, expected 6 elements in sequence");
}

TEST(Blocks, CodeBlockFields) {
    const std::string head = R"({"title":"a","language":"Rust","source":"x",)";
    // In the array form highlight_range must be written, if only as null, while highlight_text may
    // be left off: five elements are read, four are refused. In the object form both may be
    // absent, as the Tsx case shows. Language names must match the variant exactly, unlike file
    // endings, and {"Tsx":null} is read as the same value as "Tsx".
    const Case cases[] = {
        {R"(["a","Go","x",3,null])",
         R"({"title":"a","language":"Go","source":"x","starting_line":3,"highlight_range":null,"highlight_text":null})"},
        {R"(["a","Go","x",3,[1,2],[0,1,0,4]])",
         R"({"title":"a","language":"Go","source":"x","starting_line":3,"highlight_range":[1,2],"highlight_text":[0,1,0,4]})"},
        {R"(["a","Go","x",3])", "!invalid length 4, expected struct CodeBlock with 6 elements at line 1 column 16"},
        {R"({"title":"a","language":"Rust","source":"x"})", "!missing field `starting_line` at line 1 column 44"},
        {R"({"title":"a","language":"rust","source":"x","starting_line":1})",
         "!unknown variant `rust`, expected one of `Rust`, `Python`, `Javascript`, `Typescript`, `Tsx`, `Json`, "
         "`Go`, `Solidity`, `PlainText` at line 1 column 30"},
        {R"({"title":"a","language":"Plaintext","source":"x","starting_line":1})",
         "!unknown variant `Plaintext`, expected one of `Rust`, `Python`, `Javascript`, `Typescript`, `Tsx`, "
         "`Json`, `Go`, `Solidity`, `PlainText` at line 1 column 35"},
        {R"({"title":"a","language":{"Tsx":null},"source":"x","starting_line":1})",
         R"({"title":"a","language":"Tsx","source":"x","starting_line":1,"highlight_range":null,"highlight_text":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(via_text<CodeBlock>(c.input), c.expected) << c.input;
    // head is 44 characters long and ends in a comma, so columns count on from there: 44 plus 16
    // for the key and its colon plus 2 for -1 gives 62. 4294967296 is one more than a u32 can
    // hold, and 1.0 is refused although its value is whole. highlight_text takes exactly four
    // numbers; the text reader stops at the fifth, in column 112.
    const Case field_cases[] = {
        {R"("starting_line":-1})", "!invalid value: integer `-1`, expected u32 at line 1 column 62"},
        {R"("starting_line":4294967296})", "!invalid value: integer `4294967296`, expected u32 at line 1 column 70"},
        {R"("starting_line":1.0})", "!invalid type: floating point `1.0`, expected u32 at line 1 column 63"},
        {R"("starting_line":1,"highlight_range":[3]})",
         "!invalid length 1, expected a tuple of size 2 at line 1 column 83"},
        {R"("starting_line":1,"highlight_range":null,"highlight_text":[1,2,3,4,5]})",
         "!trailing characters at line 1 column 112"},
    };
    for (const auto& c : field_cases)
        EXPECT_EQ(via_text<CodeBlock>(head + std::string(c.input)), c.expected) << c.input;
}

TEST(Blocks, CommentsAndDiffsHaveNoDefaults) {
    EXPECT_EQ(via_text<Comment>(
                  R"({"id":3,"start_line":0,"end_line":2,"original_text":"a\nb","body":"why?","resolved":false})"),
              R"({"id":3,"start_line":0,"end_line":2,"original_text":"a\nb","body":"why?","resolved":false})");
    // resolved has to be present even when it is false, while the similar flags of a Block may be
    // left out.
    EXPECT_EQ(via_text<Comment>(R"({"id":3,"start_line":0,"end_line":2,"original_text":"","body":""})"),
              "!missing field `resolved` at line 1 column 65");
    EXPECT_EQ(via_value<Comment>(R"([3,0,2,"","",true])"),
              R"({"id":3,"start_line":0,"end_line":2,"original_text":"","body":"","resolved":true})");
    EXPECT_EQ(via_value<Comment>(R"([3,0,2,"",""])"), "!invalid length 5, expected struct Comment with 6 elements");
    // Values are checked as they are read, before absent fields are looked for, so the negative id
    // is reported and not the five fields that are missing.
    EXPECT_EQ(via_value<Comment>(R"({"id":-3})"), "!invalid value: integer `-3`, expected u64");
    EXPECT_EQ(via_text<DiffBlock>(R"(["t"])"),
              "!invalid length 1, expected struct DiffBlock with 2 elements at line 1 column 5");
}

TEST(Blocks, CopyIsDeepButSharesImmutableTexts) {
    Block original;
    original.id = 1;
    original.kind.value = CodeBlock{"a.rs", Language::Rust, "fn main() {}", 1, std::nullopt, std::nullopt};
    original.comments.push_back({2, 0, 0, "fn main() {}", "first", false});
    Block copy = original;
    // Changing the list and the flag of the copy must leave the original as it was; the next two
    // checks would fail if the copies shared them.
    copy.comments.push_back({3, 0, 0, "", "second", false});
    copy.hide_comments = true;
    EXPECT_EQ(original.comments.size(), 1u);
    EXPECT_FALSE(original.hide_comments);
    const auto& a = std::get<CodeBlock>(original.kind.value);
    const auto& b = std::get<CodeBlock>(copy.kind.value);
    // The texts are the exception: both blocks refer to the same stored characters, so copying a
    // block does not duplicate its source. This works because a text is not changed in place.
    EXPECT_TRUE(a.source.shares_with(b.source));
    EXPECT_TRUE(a.title.shares_with(b.title));
    EXPECT_EQ(language_name(a.language), "Rust");
}

// ---- Agent records -------------------------------------------------------------------

TEST(AgentRecords, BlockDefaultsAndRefusals) {
    // What a block with nothing but a title and messages is written back as; the other five fields
    // are filled in and then always written.
    const std::string all_defaults =
        R"({"title":"t","messages":[],"provider":"","model":"","status":"Idle","readonly":false,"view_mode":"Markdown"})";
    // title and messages are required in both forms, so ["t"] fails while ["t",[]] is enough. null
    // does not stand for a default. A repeated key is refused as soon as its name has been read,
    // at column 34, before its second value. A role may be given as {"User":null} but is written
    // back as a plain string.
    const Case cases[] = {
        {R"({"title":"t","messages":[]})", all_defaults},
        {R"(["t",[]])", all_defaults},
        {R"(["t"])", "!invalid length 1, expected struct AgentBlock with 7 elements at line 1 column 5"},
        {R"({"messages":[]})", "!missing field `title` at line 1 column 15"},
        {R"({"title":"t","messages":[],"provider":null})",
         "!invalid type: null, expected a string at line 1 column 42"},
        {R"({"title":"t","messages":[],"readonly":null})",
         "!invalid type: null, expected a boolean at line 1 column 42"},
        {R"({"title":"t","messages":[],"view_mode":"raw"})",
         "!unknown variant `raw`, expected `Markdown` or `RawText` at line 1 column 44"},
        {R"({"title":"t","messages":[],"title":"u"})", "!duplicate field `title` at line 1 column 34"},
        {R"({"title":"t","messages":[{"role":"user","segments":[]}]})",
         "!unknown variant `user`, expected `User` or `Assistant` at line 1 column 39"},
        {R"({"title":"t","messages":[{"role":{"User":null},"segments":[]}],"v2":[1]})",
         R"({"title":"t","messages":[{"role":"User","segments":[]}],"provider":"","model":"","status":"Idle","readonly":false,"view_mode":"Markdown"})"},
        {R"({"title":"t","messages":[["Assistant"]]})",
         "!invalid length 1, expected struct AgentMessage with 2 elements at line 1 column 38"},
    };
    for (const auto& c : cases) EXPECT_EQ(via_text<AgentBlock>(c.input), c.expected) << c.input;
    // The two readers differ here: for a variant without data the value reader takes an empty
    // object in place of null, the text reader does not. Column 9 below is the last character
    // before the refused object.
    EXPECT_EQ(via_value<ChatRole>(R"({"User": {}})"), R"("User")");
    EXPECT_EQ(via_text<ChatRole>(R"({"User": {}})"), "!invalid type: map, expected unit at line 1 column 9");
    EXPECT_EQ(chat_role_name(ChatRole::Assistant), "Assistant");
}

TEST(AgentRecords, StatusAndSegments) {
    // ToolRunning and Failed carry data, so the bare name is not enough for them. Their data may
    // come as an array in field order, but is written back as an object. A bare "ToolRunning" at
    // the top level gives an error without a position, even from text; the similar mistake inside
    // a Block has one.
    const Case text_cases[] = {
        {R"({"ToolRunning":{"name":"bash"}})", R"({"ToolRunning":{"name":"bash"}})"},
        {R"("Streaming")", R"("Streaming")"},
        {R"({"Idle":null})", R"("Idle")"},
        {R"({"Idle":{}})", "!invalid type: map, expected unit at line 1 column 8"},
        {R"("ToolRunning")", "!invalid type: unit variant, expected struct variant"},
        {R"("idle")",
         "!unknown variant `idle`, expected one of `Idle`, `Connecting`, `Thinking`, `Streaming`, `ToolRunning`, "
         "`Failed` at line 1 column 6"},
        {R"({"Failed":["boom"]})", R"({"Failed":{"error":"boom"}})"},
        {R"({"Failed":[]})",
         "!invalid length 0, expected struct variant AgentStatus::Failed with 1 element at line 1 column 12"},
        {R"({"Failed":"boom"})",
         "!invalid type: string \"boom\", expected struct variant AgentStatus::Failed at line 1 column 16"},
    };
    for (const auto& c : text_cases) EXPECT_EQ(via_text<AgentStatus>(c.input), c.expected) << c.input;
    EXPECT_EQ(via_value<AgentStatus>(R"({"Idle":{}})"), R"("Idle")");
    // Same refusal as in the table, but the value reader's message does not name the variant.
    EXPECT_EQ(via_value<AgentStatus>(R"({"Failed":"boom"})"),
              "!invalid type: string \"boom\", expected struct variant");
    EXPECT_EQ(via_value<AgentStatus>(R"({"Failed":["a","b"]})"), "!invalid length 2, expected 1 element in sequence");

    // The fields of a segment have no defaults: Thinking needs collapsed, Tool needs finished, and
    // a Tool array needs all seven elements. Keys may come in any order and are written back in a
    // fixed one, with call_id first.
    const Case segment_cases[] = {
        {R"({"Thinking":{"content":"hm"}})", "!missing field `collapsed` at line 1 column 28"},
        {R"({"Thinking":{"content":"hm","collapsed":true,"later":1}})",
         R"({"Thinking":{"content":"hm","collapsed":true}})"},
        {R"({"Tool":{"finished":true,"collapsed":false,"is_error":false,"output":"o","args_summary":"a","name":"n","call_id":"c"}})",
         R"({"Tool":{"call_id":"c","name":"n","args_summary":"a","output":"o","is_error":false,"finished":true,"collapsed":false}})"},
        {R"({"Tool":{"call_id":"c","name":"n","args_summary":"a","output":"o","is_error":false,"collapsed":false}})",
         "!missing field `finished` at line 1 column 101"},
        {R"({"Tool":["c","n","a","o",false,true]})",
         "!invalid length 6, expected struct variant AgentSegment::Tool with 7 elements at line 1 column 36"},
        {R"("Text")", "!invalid type: unit variant, expected struct variant"},
        {R"({"Image":{}})", "!unknown variant `Image`, expected one of `Text`, `Thinking`, `Tool` at line 1 column 8"},
    };
    for (const auto& c : segment_cases) EXPECT_EQ(via_text<AgentSegment>(c.input), c.expected) << c.input;
}

// Every record kind survives both written forms unchanged, and the two forms differ
// only in whitespace.
TEST(AgentRecords, EveryKindRoundTripsCompactAndPretty) {
    AgentBlock agent;
    agent.title = "Agent";
    agent.provider = "p";
    agent.model = "m";
    // The quotes and the line break must be escaped when written and come back unchanged. They
    // also put escaped quotes in front of the whitespace comparison at the end of the test.
    agent.status.value = AgentStatus::Failed{"rate \"limited\"\n"};
    agent.readonly = true;
    agent.view_mode = AgentViewMode::RawText;
    agent.messages.push_back({ChatRole::User, {{AgentSegment::Text{"hi é"}}}});
    agent.messages.push_back({ChatRole::Assistant,
                              {{AgentSegment::Thinking{"think", true}},
                               {AgentSegment::Tool{"c1", "bash", "ls", "a\tb", true, true, false}}}});
    // One block for each kind. A field lost in writing would come back as its default and still
    // compare equal if it had been the default before, so readonly, view_mode and show_resolved
    // are set to other values.
    std::vector<Block> blocks(3);
    blocks[0].kind.value = CodeBlock{"a.py",
                                     Language::Python,
                                     "print(1)\n",
                                     4,
                                     std::array<std::uint32_t, 2>{4, 5},
                                     std::array<std::uint64_t, 4>{0, 1, 0, 3}};
    blocks[0].comments.push_back({9, 0, 1, "print(1)", "[ai] fine", true});
    blocks[1].kind.value = DiffBlock{"diff", "@@ -1 +1 @@\n-a\n+b\n"};
    // Both fractions are exact in binary, so the rectangle can be compared for equality after the
    // trip through decimal text.
    blocks[1].rect = {{-1.5f, 2.25f}, 300, 200};
    blocks[2].kind.value = agent;
    blocks[2].show_resolved = true;
    for (const Block& block : blocks) {
        for (bool pretty : {false, true}) {
            // Each form is read in two ways, straight from the text and through a parsed value,
            // and both must give back the same block.
            std::string text = pretty ? json::to_pretty(block) : json::to_compact(block);
            auto from_text = json::from_text<Block>(text);
            // ASSERT and not EXPECT, because after a failed read there is no block for the next
            // line to compare.
            ASSERT_TRUE(from_text.has_value()) << from_text.error();
            EXPECT_EQ(from_text.value(), block);
            auto value = json::parse_value(text);
            ASSERT_TRUE(value.has_value());
            auto from_value = json::from_value<Block>(value.value());
            ASSERT_TRUE(from_value.has_value()) << from_value.error();
            EXPECT_EQ(from_value.value(), block);
        }
        std::string pretty = json::to_pretty(block);
        std::string squeezed;
        bool in_string = false;
        for (std::size_t i = 0; i < pretty.size(); ++i) {
            char c = pretty[i];
            // A quote after a backslash belongs to the text, so it does not switch in_string: in
            // \"limited\" both quotes are passed over and the string goes on.
            if (c == '"' && (i == 0 || pretty[i - 1] != '\\')) in_string = !in_string;
            // Spaces inside strings are kept, those outside are indentation or follow a colon. A
            // line break within a text is written as a backslash and an n, so a real one is always
            // layout. The closing quote is kept even though in_string is already false, since it
            // is no whitespace.
            if (in_string || (c != ' ' && c != '\n')) squeezed += c;
        }
        EXPECT_EQ(squeezed, json::to_compact(block));
    }
}

}  // namespace
}  // namespace zanfold::blocks

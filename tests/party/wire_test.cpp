// The party wire: relay messages, peer frames and agent updates, written and read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/agent_update.h"
#include "party/frame.h"
#include "party/relay.h"

namespace zanfold::party {
namespace {

// Already in the form the writer gives: members in written order and whole numbers with their
// ".0". That lets one text serve both as input and as expected output; "10" in place of "10.0"
// would still be read, but the comparison after writing back would fail.
constexpr const char* kRectJson = R"({"origin":{"x":10.0,"y":20.5},"width":300.0,"height":200.0})";

// Expands each RECT placeholder so that fixtures stay short. Matching is by case, so the member
// name "rect" is left alone, but capital RECT anywhere in a fixture is replaced, inside a string
// too.
std::string with_rect(std::string text) {
    // Each search starts again from the front, which ends only because the inserted text holds no
    // RECT itself. The 4 is the length of the placeholder.
    for (std::size_t at; (at = text.find("RECT")) != std::string::npos;) text.replace(at, 4, kRectJson);
    return text;
}

// A frame read the way the client reads it: as the payload of a "forwarded" relay message.
// Gives "=" and the frame written back, or "!" and the error.
std::string through_relay(const std::string& payload) {
    // The payload is spliced in as raw JSON, without quotes, so a case can pass an object, an
    // array, a bare string or anything else. The envelope around it is well formed, so a refusal
    // comes from the payload.
    auto message = read_from_relay(R"({"type":"forwarded","from":"p1","payload":)" + payload + "}");
    if (!message) return "!" + message.error();
    // The envelope's type is fixed to "forwarded", so this alternative is the one held; std::get
    // would throw on another and fail the test.
    const auto& forwarded = std::get<FromRelay::Forwarded>(message.value().value);
    EXPECT_EQ(forwarded.from, "p1");
    // The leading "=" or "!" keeps a frame and an error apart in one string, so a case that
    // expects a refusal cannot be met by a frame that was read, nor the other way round.
    return "=" + write_frame(forwarded.payload);
}

// One written form of every variant, in index order.
const std::vector<std::string>& canonical_frames() {
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // returned reference and index into it freely.
    static const std::vector<std::string> frames = [] {
        // A text's position here must equal its variant's index in Frame: the round trip test
        // checks it, and the pairs test picks frames by position. A text put in the middle shifts
        // all later ones. Some entries carry limits on purpose: block_removed has the largest
        // 64-bit id, 18446744073709551615, which a detour through a double would change, and
        // file_query has the largest 32-bit seq, 4294967295.
        std::vector<std::string> texts = {
            R"({"frame":"cursor","x":1.5,"y":-2.0})",
            R"({"frame":"viewport","pan":{"x":-100.0,"y":0.1},"zoom":0.8333333})",
            R"({"frame":"selection","sel":{"block_id":12,"anchor_line":2,"anchor_byte":4,"cursor_line":3,"cursor_byte":9}})",
            R"({"frame":"identity","name":"Ada ✦","color":14707829})",
            R"({"frame":"request_snapshot"})",
            R"({"frame":"snapshot","blocks":[{"id":3,"rect":RECT,"kind":{"Diff":{"title":"t","diff":"@@ -1 +1 @@\n-a\n+b"}},"comments":[{"id":4,"start_line":0,"end_line":1,"original_text":"a","body":"why?","resolved":false}],"hide_comments":false,"show_resolved":true}],"palette_files":["src/main.rs","README.md"],"project_label":"demo","next_block_id":9})",
            R"({"frame":"propose_add","kind":"file","path":"src/lib.rs","rect":RECT})",
            R"({"frame":"propose_move","id":7,"origin":{"x":1.0,"y":2.0}})",
            R"({"frame":"propose_resize","id":7,"width":300.0,"height":0.1})",
            R"({"frame":"propose_remove","id":7})",
            R"({"frame":"block_added","block":{"id":5,"rect":RECT,"kind":{"Diff":{"title":"x","diff":""}},"comments":[],"hide_comments":true,"show_resolved":false}})",
            R"({"frame":"block_moved","id":7,"origin":{"x":1.0,"y":2.0}})",
            R"({"frame":"block_resized","id":7,"width":300.0,"height":0.1})",
            R"({"frame":"block_removed","id":18446744073709551615})",
            R"({"frame":"propose_add_comment","block_id":1,"start_line":2,"end_line":3,"original_text":"a\nb","body":""})",
            R"({"frame":"propose_save_comment","block_id":1,"comment_id":31,"body":"new \"text\""})",
            R"({"frame":"propose_resolve_comment","block_id":7,"comment_id":31,"resolved":true})",
            R"({"frame":"propose_delete_comment","block_id":7,"comment_id":31})",
            R"({"frame":"comment_added","block_id":7,"comment":{"id":31,"start_line":0,"end_line":0,"original_text":"x","body":"y","resolved":false}})",
            R"({"frame":"comment_resolved","block_id":7,"comment_id":31,"resolved":false})",
            R"({"frame":"comment_deleted","block_id":7,"comment_id":31})",
            R"({"frame":"file_query","seq":4294967295,"query":"main","limit":0})",
            R"({"frame":"file_matches","seq":1,"matches":[]})",
            R"({"frame":"agent_session_shared","session":{"id":2,"ts_ms":5,"actor":"ada","prompt":"p","summary":"s","actions":[{"action":"open_file","path":"a.rs","rationale":"r"}],"block_ids":[1,2]}})",
            R"({"frame":"agent_input_draft","block_id":12,"text":""})",
            R"({"frame":"propose_agent_prompt","block_id":12,"text":"fix it"})",
            R"({"frame":"propose_agent_abort","block_id":12})",
            R"({"frame":"propose_agent_readonly","block_id":12,"readonly":true})",
            R"({"frame":"propose_agent_provider","block_id":12,"provider":"anthropic","model":"m-1"})",
            R"({"frame":"request_models","provider_id":"openai"})",
            R"({"frame":"provider_catalog","providers":[{"id":"a","label":"A","model":"m"}],"models":{"a":["m","n"]}})",
            R"({"frame":"agent_update","block_id":12,"update":{"kind":"status","status":{"Failed":{"error":"boom"}}}})",
            R"({"frame":"notice","text":"refused"})",
        };
        // Placeholders are expanded before the list is handed out, so the tests compare against
        // complete texts and need no further call to with_rect.
        for (std::string& text : texts) text = with_rect(text);
        return texts;
    }();
    return frames;
}

// The tag text of a canonical frame.
std::string tag_of(const std::string& text) {
    // The 9 is the length of the searched text, so start lands on the tag's first letter. For
    // {"frame":"cursor",...} the match is at 1, start is 10, the closing quote is at 16, and 6
    // letters are taken. The text must carry a string tag with no space after the colon; a
    // numbered tag is not found and gives a meaningless result.
    const std::size_t start = text.find("\"frame\":\"") + 9;
    return text.substr(start, text.find('"', start) - start);
}

// Each frame is read four ways: directly from its parsed value, through a relay message, with a
// number for its tag, and with the tag moved to the end. The last three must write back the same
// canonical text, so the writer has one form whatever form was read.
TEST(FrameWire, EveryVariantRoundTripsAndReadsByIndexAndWithTheTagLast) {
    const auto& frames = canonical_frames();
    // Catches a variant added to or dropped from the list. The same 33 is the upper bound named in
    // the refusal of a numbered tag, so the two change together.
    ASSERT_EQ(frames.size(), 33u);
    for (std::size_t index = 0; index < frames.size(); ++index) {
        const std::string& text = frames[index];
        SCOPED_TRACE(text);
        auto value = json::parse_value(text);
        ASSERT_TRUE(value) << value.error();
        auto frame = read_frame(value.value());
        ASSERT_TRUE(frame) << frame.error();
        // Numbers on the wire are these indexes, so reordering the alternatives of Frame would
        // change what a numbered tag means to a peer. This pins the order, which comparing texts
        // with string tags alone would not show.
        EXPECT_EQ(frame.value().value.index(), index);
        EXPECT_EQ(through_relay(text), "=" + text);

        // The index stands for the tag.
        std::string by_index = text;
        // The whole member is searched for, not the bare tag text, which could also occur in a
        // value. For the first frame "frame":"cursor" becomes "frame":0, with no quotes around the
        // number.
        const std::string tag = "\"frame\":\"" + tag_of(text) + "\"";
        by_index.replace(by_index.find(tag), tag.size(), "\"frame\":" + std::to_string(index));
        EXPECT_EQ(through_relay(by_index), "=" + text);

        // The tag may come last.
        json::Object members = value.value().as_object();
        // Moves the first member, the tag, behind the others and keeps their order; this relies on
        // json::Object holding its members in the order of the text. For request_snapshot, whose
        // only member is the tag, the rotation changes nothing.
        std::rotate(members.begin(), members.begin() + 1, members.end());
        EXPECT_EQ(through_relay(json::to_compact(json::Value(members))), "=" + text);
    }
}

// Frames with the same fields are told apart by the tag alone. Giving one the other's tag must
// yield a valid frame of the other variant, so the fields of both have to keep the same names,
// types and order.
TEST(FrameWire, ProposalsAndTheirAnnouncementsDifferOnlyInTheTag) {
    const auto& frames = canonical_frames();
    // Positions in canonical_frames: 7 and 11 are propose_move and block_moved, 16 and 19
    // propose_resolve_comment and comment_resolved. The last pair, 24 and 25, is agent_input_draft
    // and propose_agent_prompt, which share block_id and text.
    const std::pair<std::size_t, std::size_t> pairs[] = {{7, 11}, {8, 12}, {16, 19}, {17, 20}, {24, 25}};
    for (auto [proposal, announcement] : pairs) {
        std::string renamed = frames[proposal];
        const std::string from = tag_of(renamed), to = tag_of(frames[announcement]);
        // The first occurrence is the tag itself, because a canonical text starts with its tag
        // member; a later value with the same words is not touched.
        renamed.replace(renamed.find(from), from.size(), to);
        auto read = through_relay(renamed);
        EXPECT_EQ(read, "=" + renamed);
        auto value = json::parse_value(renamed);
        // The text comparison above shows that nothing was lost; the index shows that the frame
        // landed in the other frame's own alternative.
        EXPECT_EQ(read_frame(value.value()).value().value.index(), announcement);
    }
}

// Reading is wider than writing: members in any order, unknown members of any depth, integers
// where floats are due, absent optional values and array forms are all taken. What is written back
// is the one canonical form.
TEST(FrameWire, ReadingAcceptsTheLenientForms) {
    // Both texts may hold RECT and neither has the "=" prefix; the loop adds both. In the array
    // forms of propose_add the tag is followed by the kind and then by that kind's fields, so two
    // elements come before the first field.
    struct Case {
        std::string given;
        // Unknown members are gone here, since a frame does not carry them on. A key given twice
        // in the models map keeps its first place and its last value: "a", "b", "a" reads back as
        // a:["y"] and b:[]. A named field of a frame given twice is refused instead.
        std::string read_back;
    };
    // The long width shows why an f32 must be rounded straight from the digits. It lies just above
    // 1.000000059604644775390625, the midpoint between 1 and the next f32, so it rounds up to
    // 1.0000001. Rounded to a double first, it would become that midpoint exactly, and the tie
    // would then go to 1.0. The height next to it falls into the same trap with fewer digits.
    const std::vector<Case> cases = {
        {R"({"x":5,"y":2,"frame":"cursor"})", R"({"frame":"cursor","x":5.0,"y":2.0})"},
        {R"({"frame":"cursor","x":1,"y":2,"extra":{"deep":[null,{"a":1}]}})", R"({"frame":"cursor","x":1.0,"y":2.0})"},
        {R"({"frame":"request_snapshot","blocks":7,"frame2":null})", R"({"frame":"request_snapshot"})"},
        {R"({"frame":"selection"})", R"({"frame":"selection","sel":null})"},
        {R"({"frame":"selection","sel":null})", R"({"frame":"selection","sel":null})"},
        {R"({"frame":"selection","sel":{"cursor_byte":1,"cursor_line":0,"anchor_byte":9,"anchor_line":5,"block_id":2,"x":0}})",
         R"({"frame":"selection","sel":{"block_id":2,"anchor_line":5,"anchor_byte":9,"cursor_line":0,"cursor_byte":1}})"},
        {R"({"frame":"identity","name":"  ","color":0})", R"({"frame":"identity","name":"  ","color":0})"},
        {R"({"frame":"propose_agent_abort","block_id":3,"text":"ignored"})",
         R"({"frame":"propose_agent_abort","block_id":3})"},
        {R"({"frame":"propose_resize","id":1,"width":300,"height":1e2})",
         R"({"frame":"propose_resize","id":1,"width":300.0,"height":100.0})"},
        // An f32 is rounded once, from the digits; -0 is the integer 0.
        {R"({"frame":"propose_resize","id":-0,"width":1.00000005960464477539062500000001,"height":1.0000000596046448})",
         R"({"frame":"propose_resize","id":0,"width":1.0000001,"height":1.0000001})"},
        {R"({"frame":"block_moved","origin":{"y":2,"x":1},"id":4})",
         R"({"frame":"block_moved","id":4,"origin":{"x":1.0,"y":2.0}})"},
        {R"({"frame":"propose_add","kind":"agent","rect":RECT})",
         R"({"frame":"propose_add","kind":"agent","rect":RECT})"},
        {R"({"frame":"propose_add","kind":"agent","rect":RECT,"initial_prompt":null})",
         R"({"frame":"propose_add","kind":"agent","rect":RECT})"},
        {R"({"frame":"propose_add","initial_prompt":"go","rect":RECT,"kind":2})",
         R"({"frame":"propose_add","kind":"agent","rect":RECT,"initial_prompt":"go"})"},
        {R"({"frame":"propose_add","kind":1,"title":"t","diff":"d","rect":RECT})",
         R"({"frame":"propose_add","kind":"diff","title":"t","diff":"d","rect":RECT})"},
        {R"({"frame":"provider_catalog","providers":[],"models":{}})",
         R"({"frame":"provider_catalog","providers":[],"models":{}})"},
        {R"({"frame":"provider_catalog","providers":[],"models":{"a":["x"],"b":[],"a":["y"]}})",
         R"({"frame":"provider_catalog","providers":[],"models":{"a":["y"],"b":[]}})"},
        {R"({"frame":"comment_added","block_id":1,"comment":{"id":2,"start_line":0,"end_line":0,"original_text":"","body":"","resolved":true,"color":"red"}})",
         R"({"frame":"comment_added","block_id":1,"comment":{"id":2,"start_line":0,"end_line":0,"original_text":"","body":"","resolved":true}})"},
        // Array forms: the tag, then the fields in order.
        {R"(["cursor",1,2])", R"({"frame":"cursor","x":1.0,"y":2.0})"},
        {R"([0,1,2])", R"({"frame":"cursor","x":1.0,"y":2.0})"},
        {R"(["request_snapshot"])", R"({"frame":"request_snapshot"})"},
        {R"(["selection",null])", R"({"frame":"selection","sel":null})"},
        {R"(["selection",[1,2,3,4,5]])",
         R"({"frame":"selection","sel":{"block_id":1,"anchor_line":2,"anchor_byte":3,"cursor_line":4,"cursor_byte":5}})"},
        {R"(["propose_add","agent",RECT])", R"({"frame":"propose_add","kind":"agent","rect":RECT})"},
        {R"(["propose_add","file","a.rs",RECT])", R"({"frame":"propose_add","kind":"file","path":"a.rs","rect":RECT})"},
        {R"(["file_matches",3,["a","b"]])", R"({"frame":"file_matches","seq":3,"matches":["a","b"]})"},
    };
    for (const Case& c : cases) {
        // The case is reported by its short text, with RECT unexpanded, so a failure can be found
        // in the table above.
        EXPECT_EQ(through_relay(with_rect(c.given)), "=" + with_rect(c.read_back)) << c.given;
    }
}

// A payload is read from values already parsed, so its errors cannot say where in the text they
// arose. The exact comparison below would fail if a line and column were added.
TEST(FrameWire, RefusalsNameTheFaultWithoutAPosition) {
    // The order is that of the variant indexes, the same as in canonical_frames. A new frame has
    // to be added here, and also to the refusal of "nope" in the relay test further down, which
    // spells the list out again.
    const std::string all_tags =
        "`cursor`, `viewport`, `selection`, `identity`, `request_snapshot`, `snapshot`, `propose_add`, "
        "`propose_move`, `propose_resize`, `propose_remove`, `block_added`, `block_moved`, `block_resized`, "
        "`block_removed`, `propose_add_comment`, `propose_save_comment`, `propose_resolve_comment`, "
        "`propose_delete_comment`, `comment_added`, `comment_resolved`, `comment_deleted`, `file_query`, "
        "`file_matches`, `agent_session_shared`, `agent_input_draft`, `propose_agent_prompt`, "
        "`propose_agent_abort`, `propose_agent_readonly`, `propose_agent_provider`, `request_models`, "
        "`provider_catalog`, `agent_update`, `notice`";
    // The payload may hold RECT, and the error is written without the "!" that the loop puts in
    // front.
    struct Case {
        std::string payload;
        std::string error;
    };
    // Two wordings need care. A number of the right type but out of range is an "invalid value":
    // 4294967296 is one past the largest u32, and tag 33 one past the last index. A number of the
    // wrong type is an "invalid type": 255.0 is refused for a u32 although it is whole, and so is
    // -1 as a tag, while -1 for a u32 field counts as a value. Array lengths leave out the tag, so
    // ["propose_remove",1,2] has length 2.
    const std::vector<Case> cases = {
        // The envelope.
        {R"({"x":1,"y":2})", "missing field `frame`"},
        {R"({"frame":"cursor","x":1,"frame":"cursor","y":2})", "duplicate field `frame`"},
        {R"({"frame":"Cursor","x":1,"y":2})", "unknown variant `Cursor`, expected one of " + all_tags},
        {R"({"frame":33})", "invalid value: integer `33`, expected variant index 0 <= i < 33"},
        {R"({"frame":null})", "invalid type: null, expected variant identifier"},
        {R"({"frame":true})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"frame":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"("cursor")", "invalid type: string \"cursor\", expected internally tagged enum Frame"},
        {R"([])", "missing field `frame`"},
        // Presence.
        {R"({"frame":"cursor","x":null,"y":1})", "invalid type: null, expected f32"},
        {R"({"frame":"cursor","x":"1","y":1})", "invalid type: string \"1\", expected f32"},
        {R"({"frame":"cursor","x":1})", "missing field `y`"},
        {R"({"frame":"cursor","x":1,"x":2,"y":1})", "duplicate field `x`"},
        {R"({"frame":"viewport","pan":{"x":1},"zoom":1})", "missing field `y`"},
        {R"({"frame":"selection","sel":{"block_id":1,"anchor_line":2,"anchor_byte":3,"cursor_line":4}})",
         "missing field `cursor_byte`"},
        {R"({"frame":"selection","sel":{"block_id":1.5,"anchor_line":2,"anchor_byte":3,"cursor_line":4,"cursor_byte":5}})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"frame":"identity","name":"n"})", "missing field `color`"},
        {R"({"frame":"identity","name":"n","color":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"frame":"identity","name":"n","color":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"frame":"identity","name":"n","color":255.0})", "invalid type: floating point `255.0`, expected u32"},
        {R"({"frame":"identity","name":null,"color":1})", "invalid type: null, expected a string"},
        // Snapshot and blocks.
        {R"({"frame":"snapshot","blocks":[],"palette_files":[],"project_label":""})", "missing field `next_block_id`"},
        {R"({"frame":"snapshot","palette_files":[],"project_label":"","next_block_id":1})", "missing field `blocks`"},
        {R"({"frame":"snapshot","blocks":[],"palette_files":[1],"project_label":"","next_block_id":1})",
         "invalid type: integer `1`, expected a string"},
        {R"({"frame":"propose_move","id":-1,"origin":{"x":1,"y":2}})", "invalid value: integer `-1`, expected u64"},
        {R"({"frame":"propose_move","id":5.0,"origin":{"x":1,"y":2}})",
         "invalid type: floating point `5.0`, expected u64"},
        {R"({"frame":"propose_resize","id":1,"width":null,"height":1})", "invalid type: null, expected f32"},
        {R"({"frame":"propose_resize","id":1,"width":"300","height":1})", "invalid type: string \"300\", expected f32"},
        {R"({"frame":"propose_add","path":"a","rect":RECT})", "missing field `kind`"},
        {R"({"frame":"propose_add","kind":"File","path":"a","rect":RECT})",
         "unknown variant `File`, expected one of `file`, `diff`, `agent`"},
        {R"({"frame":"propose_add","kind":3,"rect":RECT})",
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"frame":"propose_add","kind":"diff","title":"t","rect":RECT})", "missing field `diff`"},
        {R"({"frame":"propose_add","kind":"file","rect":RECT})", "missing field `path`"},
        {R"({"frame":"block_added","block":{"id":1,"kind":{"Diff":{"title":"t","diff":""}}}})", "missing field `rect`"},
        // Comments and file search.
        {R"({"frame":"propose_add_comment","block_id":1,"start_line":0,"end_line":0,"original_text":""})",
         "missing field `body`"},
        {R"({"frame":"comment_added","block_id":1,"comment":{"id":2,"start_line":0,"end_line":0,"original_text":"","body":""}})",
         "missing field `resolved`"},
        {R"({"frame":"propose_resolve_comment","block_id":1,"comment_id":2,"resolved":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"frame":"propose_resolve_comment","block_id":1,"comment_id":2,"resolved":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"frame":"file_query","seq":4294967296,"query":"","limit":1})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"frame":"file_query","seq":-1,"query":"","limit":1})", "invalid value: integer `-1`, expected u32"},
        {R"({"frame":"file_matches","seq":1,"matches":["a",1]})", "invalid type: integer `1`, expected a string"},
        // Agent frames.
        {R"({"frame":"agent_input_draft","block_id":1})", "missing field `text`"},
        {R"({"frame":"agent_input_draft","block_id":1,"text":null})", "invalid type: null, expected a string"},
        {R"({"frame":"propose_agent_abort","block_id":"7"})", "invalid type: string \"7\", expected u64"},
        {R"({"frame":"provider_catalog","providers":[{"id":"a","model":"m"}],"models":{}})", "missing field `label`"},
        {R"({"frame":"provider_catalog","providers":[],"models":null})", "invalid type: null, expected a map"},
        {R"({"frame":"provider_catalog","providers":[],"models":{"a":"m"}})",
         "invalid type: string \"m\", expected a sequence"},
        {R"({"frame":"provider_catalog","providers":[],"models":{"a":[1]}})",
         "invalid type: integer `1`, expected a string"},
        {R"({"frame":"agent_update","block_id":1,"update":{"kind":"tool_end","call_id":"c","output":""}})",
         "missing field `is_error`"},
        // Array forms.
        {R"(["propose_remove",1,2])", "invalid length 2, expected 1 element in sequence"},
        {R"(["request_snapshot",1])", "invalid length 1, expected 0 elements in sequence"},
    };
    for (const Case& c : cases) {
        // Compared in full, so any change of wording in the JSON layer shows up here.
        EXPECT_EQ(through_relay(with_rect(c.payload)), "!" + c.error) << c.payload;
    }
}

// JSON has no NaN or infinity, so the writer puts null and the text stays valid. Since null is
// refused where an f32 is due, the frame as a whole is then rejected by its reader, and a
// non-finite coordinate cannot reach a peer.
TEST(FrameWire, FloatsAreWrittenShortestAndNonFiniteOnesAsNullWhichNoReaderTakes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.1f comes out as 0.1, the fewest digits that read back as the same f32; widened to a double
    // first it would be 0.10000000149011612.
    EXPECT_EQ(write_frame(Frame{Frame::Cursor{nan, 0.1f}}), R"({"frame":"cursor","x":null,"y":0.1})");
    // Infinity is treated like NaN, and a large finite value is written with an exponent and its
    // sign, 1e+20, not as a row of zeros.
    EXPECT_EQ(write_frame(Frame{Frame::ProposeResize{1, std::numeric_limits<float>::infinity(), 1e20f}}),
              R"({"frame":"propose_resize","id":1,"width":null,"height":1e+20})");
    EXPECT_EQ(through_relay(write_frame(Frame{Frame::Cursor{nan, 0}})), "!invalid type: null, expected f32");
    // A number beyond the 32-bit range is refused rather than turned into infinity.
    EXPECT_EQ(through_relay(R"({"frame":"cursor","x":1e39,"y":0})").rfind("!invalid value: floating point", 0), 0u);
}

TEST(FrameWire, WrittenFormsOfOptionalValues) {
    // Two conventions for an absent value stand side by side: the selection is written as null,
    // while the agent's prompt in the next check is left out altogether. Both are read back from
    // either form.
    EXPECT_EQ(write_frame(Frame{Frame::Selection{}}), R"({"frame":"selection","sel":null})");
    EXPECT_EQ(write_frame(Frame{AddSpec{AddSpec::Agent{}}}),
              R"({"frame":"propose_add","kind":"agent","rect":{"origin":{"x":0.0,"y":0.0},"width":0.0,"height":0.0}})");
    // The AddSpec's floats are written exactly as a rect is written anywhere else.
    const WorldRect rect{{0.1f, 1e20f}, 3.4028235e38f, 1e-7f};
    // The expected text takes its rect from the general writer instead of spelling out digits, so
    // the two ways of writing a rect must agree byte for byte. The values cover a short fraction,
    // a large exponent, the largest finite f32 and a small exponent.
    EXPECT_EQ(
        write_frame(Frame{AddSpec{AddSpec::Agent{rect, "go"}}}),
        R"({"frame":"propose_add","kind":"agent","rect":)" + json::to_compact(rect) + R"(,"initial_prompt":"go"})");
    // A catalog holds its model lists in the form they have on the wire, hence the conversion by
    // model_lists_value before writing and by read_model_lists after. A provider with no models
    // must stay as an empty list and not disappear.
    Frame::ProviderCatalog catalog;
    catalog.providers.push_back({"a", "A", "m"});
    catalog.models = model_lists_value({{"a", {"m", "n"}}, {"b", {}}});
    EXPECT_EQ(
        write_frame(Frame{catalog}),
        R"({"frame":"provider_catalog","providers":[{"id":"a","label":"A","model":"m"}],"models":{"a":["m","n"],"b":[]}})");
    auto lists = read_model_lists(catalog.models);
    ASSERT_TRUE(lists);
    // The parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside would otherwise split this into several macro arguments.
    EXPECT_EQ(lists.value(), (std::vector<ModelList>{{"a", {"m", "n"}}, {"b", {}}}));
}

// Both absent values, the host token and the addressee, are written as null, unlike the agent
// prompt, which is left out. Only the written text is checked in this direction.
TEST(RelayWire, ToRelayIsWrittenTagFirstWithNullForAbsentValues) {
    struct Case {
        ToRelay message;
        std::string text;
    };
    // Quotes inside a name are escaped, while letters outside ASCII are written as they are.
    const Case cases[] = {
        {ToRelay{ToRelay::Join{"my-room", "Ada", std::nullopt}},
         R"({"type":"join","room":"my-room","name":"Ada","host_token":null})"},
        {ToRelay{ToRelay::Join{"r", "Zoë \"z\"", "tok"}},
         R"({"type":"join","room":"r","name":"Zoë \"z\"","host_token":"tok"})"},
        {ToRelay{ToRelay::Send{std::nullopt, Frame{Frame::Cursor{1.5f, -2}}}},
         R"({"type":"send","to":null,"payload":{"frame":"cursor","x":1.5,"y":-2.0}})"},
        {ToRelay{ToRelay::Send{"p2", Frame{Frame::RequestSnapshot{}}}},
         R"({"type":"send","to":"p2","payload":{"frame":"request_snapshot"}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(write_to_relay(c.message), c.text);
}

// A relay message read from text and written back, or "!" and the error.
std::string relay_reading(const std::string& text) {
    // Here the text is the whole relay message, not a payload as in through_relay, so errors in
    // the outer JSON can be provoked too. A message read successfully has no prefix: it begins
    // with "{", which cannot be mistaken for "!".
    auto message = read_from_relay(text);
    return message ? write_from_relay(message.value()) : "!" + message.error();
}

// The lenient forms hold for the relay's own messages as well: any order, extra members, arrays,
// and white space around the text.
TEST(RelayWire, FromRelayReadings) {
    struct Case {
        std::string text;
        std::string read_back;
    };
    // An absent host and a null host read the same, and null is written for both. Array forms may
    // be mixed in below the top level: the peer ["b","B",2] sits beside one given as an object,
    // and both are written back as objects.
    const std::vector<Case> cases = {
        {R"({"type":"welcome","you":"me","room":"r","peers":[]})",
         R"({"type":"welcome","you":"me","room":"r","peers":[],"host":null})"},
        {R"({"type":"welcome","you":"me","room":"r","peers":[],"host":null})",
         R"({"type":"welcome","you":"me","room":"r","peers":[],"host":null})"},
        {R"( {"peers":[{"peer_id":"a","name":"A","color":1},["b","B",2]],"host":"a","room":"r","you":"me","type":"welcome"} )",
         R"({"type":"welcome","you":"me","room":"r","peers":[{"peer_id":"a","name":"A","color":1},{"peer_id":"b","name":"B","color":2}],"host":"a"})"},
        {R"({"type":"peer_joined","peer_id":"p","name":"n","color":14707829,"extra":[1]})",
         R"({"type":"peer_joined","peer_id":"p","name":"n","color":14707829})"},
        {R"({"type":"peer_left","peer":"p"})", R"({"type":"peer_left","peer":"p"})"},
        {R"({"host":"p","type":"host_changed"})", R"({"type":"host_changed","host":"p"})"},
        {R"({"type":"notice","level":"warn","text":"slow down"})",
         R"({"type":"notice","level":"warn","text":"slow down"})"},
        {R"({"type":"forwarded","from":"p","payload":{"frame":"request_snapshot"}})",
         R"({"type":"forwarded","from":"p","payload":{"frame":"request_snapshot"}})"},
        {R"(["welcome","me","r",[],null])", R"({"type":"welcome","you":"me","room":"r","peers":[],"host":null})"},
        {R"(["peer_joined","p","n",3])", R"({"type":"peer_joined","peer_id":"p","name":"n","color":3})"},
        {R"(["forwarded","p",["cursor",1,2]])",
         R"({"type":"forwarded","from":"p","payload":{"frame":"cursor","x":1.0,"y":2.0}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(relay_reading(c.text), c.read_back) << c.text;

    // Writing back would not reveal a number that is misread and miswritten alike, so the value in
    // memory is checked as well: decimal 14707829 is 0xE06C75.
    auto joined = read_from_relay(R"({"type":"peer_joined","peer_id":"p","name":"n","color":14707829})");
    EXPECT_EQ(std::get<PeerInfo>(joined.value().value).color, 0xE06C75u);
}

// Reading has two stages. The text is first parsed whole and its tag judged, and errors of that
// stage carry a line and column. The fields are then taken from the parsed values, and their
// errors carry none.
TEST(RelayWire, FromRelayRefusalsCarryAPositionOnlyForTheOuterText) {
    // These follow the order the refusal lists them in, so a new relay message has to be added at
    // its place in that order.
    const std::string six = "`welcome`, `peer_joined`, `peer_left`, `host_changed`, `forwarded`, `notice`";
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns count from 1, except for an empty text, which gives 0. In the "bogus" case the
    // syntax error wins over the unknown tag: column 27 is the closing brace, met where the last
    // letter of "true" was due. With valid JSON the position is the end of the message: {"type":5}
    // has 10 characters and fails at column 10. An integer below the 64-bit range,
    // -9223372036854775809, is still named with all its digits.
    const std::vector<Case> cases = {
        // Syntax and tag errors: with the position where reading stopped.
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"type":"notice","level":"a","text":"b"} {})", "trailing characters at line 1 column 42"},
        // The message is read whole before its tag is judged, so tag errors stand at its end.
        {R"({"type":"bogus","peer":tru})", "expected ident at line 1 column 27"},
        {R"({"type":"hello","x":1})", "unknown variant `hello`, expected one of " + six + " at line 1 column 22"},
        {R"({"level":"a","text":"b"})", "missing field `type` at line 1 column 24"},
        {R"({"type":"notice","type":"notice","level":"a","text":"b"})", "duplicate field `type` at line 1 column 56"},
        {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
        {R"(["hello",1])", "unknown variant `hello`, expected one of " + six + " at line 1 column 11"},
        {R"("welcome")",
         "invalid type: string \"welcome\", expected internally tagged enum FromRelay at line 1 column 9"},
        {"[]", "missing field `type` at line 1 column 2"},
        // Field errors: read from the buffered object, without a position.
        {R"({"type":"welcome","you":"me","room":"r"})", "missing field `peers`"},
        {R"({"type":"welcome","you":"me","room":"r","peers":null})", "invalid type: null, expected a sequence"},
        {R"({"type":"welcome","you":"me","room":"r","peers":[7]})",
         "invalid type: integer `7`, expected struct PeerInfo"},
        {R"({"type":"peer_joined","peer_id":"p","name":"n","color":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"type":"peer_joined","peer_id":"p","name":"n","color":-9223372036854775809})",
         "invalid value: integer `-9223372036854775809`, expected u32"},
        {R"({"type":"peer_joined","peer_id":"p","name":"n","color":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"peer_joined","peer_id":"p","name":"n","color":1.5})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"type":"host_changed","host":null})", "invalid type: null, expected a string"},
        {R"({"type":"notice","text":"t"})", "missing field `level`"},
        {R"({"type":"forwarded","from":"p"})", "missing field `payload`"},
        {R"({"type":"forwarded","from":"p","payload":{"frame":"nope"}})",
         "unknown variant `nope`, expected one of `cursor`, `viewport`, `selection`, `identity`, `request_snapshot`, `snapshot`, `propose_add`, `propose_move`, `propose_resize`, `propose_remove`, `block_added`, `block_moved`, `block_resized`, `block_removed`, `propose_add_comment`, `propose_save_comment`, `propose_resolve_comment`, `propose_delete_comment`, `comment_added`, `comment_resolved`, `comment_deleted`, `file_query`, `file_matches`, `agent_session_shared`, `agent_input_draft`, `propose_agent_prompt`, `propose_agent_abort`, `propose_agent_readonly`, `propose_agent_provider`, `request_models`, `provider_catalog`, `agent_update`, `notice`"},
        {R"(["peer_left","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["peer_joined","p"])", "invalid length 1, expected struct PeerInfo with 3 elements"},
        {R"({"type":"welcome","you":"me","room":"r","peers":[["a","A"]]})",
         "invalid length 2, expected struct PeerInfo with 3 elements"},
    };
    for (const Case& c : cases) EXPECT_EQ(relay_reading(c.text), "!" + c.error) << c.text;
}

// An update read as the client reads it, inside an "agent_update" frame, and written back, or "!"
// and the error.
std::string update_reading(const std::string& text) {
    // The update sits two levels deep, in a frame within a relay message. Its refusals therefore
    // come without a position, and they pass through both outer readers unchanged.
    auto message = read_from_relay(
        R"({"type":"forwarded","from":"p","payload":{"frame":"agent_update","block_id":1,"update":)" + text + "}}");
    if (!message) return "!" + message.error();
    const auto& frame = std::get<FromRelay::Forwarded>(message.value().value).payload;
    // Only the update is written back, so a case compares it without the wrapping.
    return json::to_compact(std::get<Frame::AgentUpdate>(frame.value).update);
}

// The same promise as for frames, one level down: each kind writes back exactly what was read, and
// its number stands for its name.
TEST(AgentUpdateWire, EveryKindRoundTripsAndReadsByNumber) {
    // A kind's position is its number on the wire, from 0 for user_message to 11 for
    // provider_changed, so a new kind must go where its number is.
    const std::string updates[] = {
        R"({"kind":"user_message","text":"hi ✦"})",
        R"({"kind":"assistant_start"})",
        R"({"kind":"status","status":"Idle"})",
        R"({"kind":"segment_start","segment":{"Tool":{"call_id":"c1","name":"bash","args_summary":"ls","output":"","is_error":false,"finished":false,"collapsed":true}}})",
        R"({"kind":"text_delta","delta":""})",
        R"({"kind":"text_end","content":"done"})",
        R"({"kind":"thinking_delta","delta":"hmm"})",
        R"({"kind":"thinking_end","content":"hmm."})",
        R"({"kind":"tool_update","call_id":"c1","text":"partial"})",
        R"({"kind":"tool_end","call_id":"c1","output":"out","is_error":true})",
        R"({"kind":"readonly_changed","readonly":false})",
        R"({"kind":"provider_changed","provider":"p","model":"m"})",
    };
    for (std::size_t index = 0; index < std::size(updates); ++index) {
        const std::string& text = updates[index];
        EXPECT_EQ(update_reading(text), text);
        std::string by_number = text;
        // The 7 is the length of "kind": with its colon, so start is at the opening quote of the
        // name.
        const std::size_t start = by_number.find("\"kind\":") + 7;
        // The name ends at the next comma, or just before the final brace when the kind has no
        // fields. For {"kind":"assistant_start"}, 26 characters long, start is 8 and 26 - 1 - 8 =
        // 17 characters go, the name with its quotes, which leaves {"kind":1}. A kind's name holds
        // no comma, so the first one found is the one after it.
        by_number.replace(start,
                          by_number.find(',', start) == std::string::npos ? by_number.size() - 1 - start
                                                                          : by_number.find(',', start) - start,
                          std::to_string(index));
        EXPECT_EQ(update_reading(by_number), text) << by_number;
    }
    // The list above holds only a status without data, written as a plain string. A status with
    // data is an object whose single member names it, and two of those are checked here.
    EXPECT_EQ(update_reading(R"({"kind":"status","status":{"Failed":{"error":"x"}}})"),
              R"({"kind":"status","status":{"Failed":{"error":"x"}}})");
    EXPECT_EQ(update_reading(R"({"kind":"status","status":{"ToolRunning":{"name":"grep"}}})"),
              R"({"kind":"status","status":{"ToolRunning":{"name":"grep"}}})");
}

// The rules seen for frames apply to updates too, and the refusals name AgentUpdate and its own
// kinds instead of Frame's.
TEST(AgentUpdateWire, ReadingsAndRefusals) {
    const std::string twelve =
        "`user_message`, `assistant_start`, `status`, `segment_start`, `text_delta`, `text_end`, "
        "`thinking_delta`, `thinking_end`, `tool_update`, `tool_end`, `readonly_changed`, `provider_changed`";
    struct Case {
        std::string given;
        std::string result;  // "!" and the error, or the text written back
    };
    // Number 12 is one past the last kind. "Failed" as a plain string is refused because that
    // status has data and must be an object. A near miss such as "kind2" is simply an unknown
    // member and is skipped, whereas the kind itself or a known field given twice is an error.
    const std::vector<Case> cases = {
        {R"({"kind":"assistant_start","text":7,"kind2":null})", R"({"kind":"assistant_start"})"},
        {R"({"model":"m","provider":"p","kind":"provider_changed"})",
         R"({"kind":"provider_changed","provider":"p","model":"m"})"},
        {R"(["text_delta","x"])", R"({"kind":"text_delta","delta":"x"})"},
        {R"(["assistant_start"])", R"({"kind":"assistant_start"})"},
        {R"([9,"c","o",false])", R"({"kind":"tool_end","call_id":"c","output":"o","is_error":false})"},
        {R"({"kind":"tool_end","call_id":"c","output":"o"})", "!missing field `is_error`"},
        {R"({"kind":"tool_end","call_id":"c","output":"o","is_error":"yes"})",
         "!invalid type: string \"yes\", expected a boolean"},
        {R"({"kind":"text_delta","delta":null})", "!invalid type: null, expected a string"},
        {R"({"kind":"text_delta","delta":"a","delta":"b"})", "!duplicate field `delta`"},
        {R"({"kind":"status","status":"Failed"})", "!invalid type: unit variant, expected struct variant"},
        {R"({"kind":"Status","status":"Idle"})", "!unknown variant `Status`, expected one of " + twelve},
        {R"({"kind":12})", "!invalid value: integer `12`, expected variant index 0 <= i < 12"},
        {R"({"kind":null})", "!invalid type: null, expected variant identifier"},
        {R"({"text":"x"})", "!missing field `kind`"},
        {R"({"kind":"text_end","kind":"text_end","content":""})", "!duplicate field `kind`"},
        {R"("text_delta")", "!invalid type: string \"text_delta\", expected internally tagged enum AgentUpdate"},
        {R"(["text_delta","a","b"])", "!invalid length 2, expected 1 element in sequence"},
        {R"(["assistant_start",1])", "!invalid length 1, expected 0 elements in sequence"},
        {R"([])", "!missing field `kind`"},
    };
    for (const Case& c : cases) EXPECT_EQ(update_reading(c.given), c.result) << c.given;
}

// Too short an array form names the variant and how many fields it has. (The variant's name is
// checked loosely: the JSON layer names it by its wire tag for now.)
TEST(ArrayFormWire, TooFewElementsNameTheVariantAndItsFieldCount) {
    // The length given in the message counts the elements after the tag, not the whole array.
    // Surplus elements are worded differently, as "elements in sequence" without a variant's name;
    // those cases are in the tests above.
    struct Case {
        std::string text;
        std::string expected;  // "invalid length N, expected struct variant T::Variant with N elements"
    };
    // Puts a payload in a complete relay message, so every case below, the relay's own included,
    // goes through the same reader.
    const auto forwarded = [](const std::string& payload) {
        return R"({"type":"forwarded","from":"p","payload":)" + payload + "}";
    };
    const auto update = [&](const std::string& update) {
        return forwarded(R"({"frame":"agent_update","block_id":1,"update":)" + update + "}");
    };
    // For propose_add the kind is not counted either: "diff","t","d" has length 2 of the 3 fields
    // title, diff and rect. An array must also give some values that an object may leave out: the
    // host of a welcome, and the sel of a selection, have to be there even when they are null.
    const Case cases[] = {
        {forwarded(R"(["propose_move",1])"),
         "invalid length 1, expected struct variant Frame::ProposeMove with 2 elements"},
        {forwarded(R"(["block_resized",1,2])"),
         "invalid length 2, expected struct variant Frame::BlockResized with 3 elements"},
        {forwarded(R"(["selection"])"), "invalid length 0, expected struct variant Frame::Selection with 1 element"},
        {forwarded(R"(["propose_add","diff","t","d"])"),
         "invalid length 2, expected struct variant AddSpec::Diff with 3 elements"},
        {R"(["welcome","me"])", "invalid length 1, expected struct variant FromRelay::Welcome with 4 elements"},
        {R"(["welcome","me","r",[]])", "invalid length 3, expected struct variant FromRelay::Welcome with 4 elements"},
        {R"(["notice","a"])", "invalid length 1, expected struct variant FromRelay::Notice with 2 elements"},
        {update(R"(["text_delta"])"),
         "invalid length 0, expected struct variant AgentUpdate::TextDelta with 1 element"},
        {update(R"(["tool_end","c"])"),
         "invalid length 1, expected struct variant AgentUpdate::ToolEnd with 3 elements"},
    };
    for (const Case& c : cases) {
        auto message = read_from_relay(c.text);
        // Checked before error() is asked for, since a message that was read has none. Being an
        // assertion, it also ends the test at the first case that is accepted, and the cases after
        // it do not run.
        ASSERT_FALSE(message) << c.text;
        // The whole text must match, the variant's name included. There is no position even for
        // the relay's own messages, because elements are counted only after the text has been
        // parsed.
        EXPECT_EQ(message.error(), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace zanfold::party

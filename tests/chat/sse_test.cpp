/*
 * Checks the decoder that turns the bytes of a server-sent event stream into Event values. A table
 * of streams goes through decode_in_pieces whole, cut in two and byte by byte, and each way must
 * give the same events; the other tests drive a Decoder directly to see when events appear, how
 * failures last and where buffering stops. Pieces are fed in order, finished events are appended
 * to the caller's vector, and finish comes last to deliver an event that had no blank line.
 */
#include "chat/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zanfold::sse {
namespace {

struct StreamCase {
    const char* name;
    std::string body;
    // Each Event in the table lists its type, data and id in that order.
    std::vector<Event> expected;
};

// Decodes `body` fed as the given pieces, then finishes the stream.
Result<std::vector<Event>> decode_in_pieces(const std::string& body, const std::vector<std::size_t>& cuts) {
    Decoder decoder;
    std::vector<Event> events;
    std::size_t from = 0;
    // The cuts must ascend and stay within the body, because cut - from is unsigned. Cuts {2, 5}
    // in 9 bytes feed bytes 0 to 1, 2 to 4 and, after the loop, 5 to 8.
    for (std::size_t cut : cuts) {
        if (auto fed = decoder.feed(std::string_view(body).substr(from, cut - from), events); !fed) {
            return fail(fed.error());
        }
        from = cut;
    }
    if (auto fed = decoder.feed(std::string_view(body).substr(from), events); !fed) return fail(fed.error());
    if (auto done = decoder.finish(events); !done) return fail(done.error());
    return events;
}

// Data lines are joined with a line break, so "a", "" and "b" give "a\n\nb". The id carries over
// to later events, while the type resets, even when its event was dropped for lack of data. The
// byte order mark is a literal of its own because a hex escape would swallow the "da" of "data" as
// further digits.
const std::vector<StreamCase> stream_cases = {
    {"lf", "data: a\n\n", {{"", "a", ""}}},
    {"crlf", "data:a\r\n\r\ndata: b\r\n\r\n", {{"", "a", ""}, {"", "b", ""}}},
    {"cr_only", "data: a\r\rdata: b\r\r", {{"", "a", ""}, {"", "b", ""}}},
    {"multi_line_data", "data: a\ndata:\ndata: b\n\n", {{"", "a\n\nb", ""}}},
    {"fields_and_comments",
     ": keep-alive\nevent: delta\nid: 7\nretry: 1000\nunknown: x\ndata: y\n\ndata: z\n\n",
     {{"delta", "y", "7"}, {"", "z", "7"}}},
    {"only_one_space_is_removed", "data:  two\n\n", {{"", " two", ""}}},
    {"empty_data_is_an_event", "data:\n\ndata\n\n", {{"", "", ""}, {"", "", ""}}},
    {"blank_lines_alone_are_nothing", "\n\n\r\n: c\n\n", {}},
    {"event_without_data_is_dropped", "event: x\n\ndata: y\n\n", {{"", "y", ""}}},
    {"byte_order_mark",
     "\xEF\xBB\xBF"
     "data: a\n\n",
     {{"", "a", ""}}},
    {"last_event_without_blank_line", "data: a\n\ndata: b", {{"", "a", ""}, {"", "b", ""}}},
    {"last_line_ended", "data: a\n", {{"", "a", ""}}},
    {"multibyte", "data: \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n\n", {{"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", ""}}},
    {"json_payloads", "data: {\"choices\":[]}\n\ndata: [DONE]\n\n", {{"", "{\"choices\":[]}", ""}, {"", "[DONE]", ""}}},
};

class SseStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SseStreams, DecodeAlikeWholeAtEveryCutAndByteByByte) {
    const StreamCase& c = GetParam();
    auto whole = decode_in_pieces(c.body, {});
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole.value(), c.expected);
    // Two pieces cut at every position: inside lines, between CR and LF, inside characters.
    for (std::size_t cut = 1; cut < c.body.size(); ++cut) {
        auto split = decode_in_pieces(c.body, {cut});
        ASSERT_TRUE(split) << split.error() << " cut at " << cut;
        EXPECT_EQ(split.value(), c.expected) << "cut at " << cut;
    }
    std::vector<std::size_t> every_byte;
    // A body of n bytes gets n - 1 cuts; the last byte is fed by the call after the loop in
    // decode_in_pieces.
    for (std::size_t cut = 1; cut < c.body.size(); ++cut) every_byte.push_back(cut);
    auto bytewise = decode_in_pieces(c.body, every_byte);
    ASSERT_TRUE(bytewise) << bytewise.error();
    EXPECT_EQ(bytewise.value(), c.expected);
}

// The case names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SseStreams, ::testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SseDecoder, EventsAreReadyAsSoonAsTheirBlankLineArrives) {
    Decoder decoder;
    std::vector<Event> events;
    ASSERT_TRUE(decoder.feed("data: one\n", events));
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(decoder.feed("\ndata: tw", events));
    // The leading line break completed the blank line for "one", while "data: tw" waits for its
    // rest.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "one");
    // A CR at a piece's end dispatches at once; the LF that follows belongs to it.
    ASSERT_TRUE(decoder.feed("o\r\r", events));
    // The first CR ended the line "data: two" and the second was its blank line.
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(decoder.feed("\ndata: three\n\n", events));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].data, "three");
}

TEST(SseDecoder, InvalidUtf8FailsTheStreamForGood) {
    // FF cannot occur in UTF-8, C3 needs a continuation byte but meets a line break, and ED A0 80
    // would encode a surrogate.
    for (std::string body : {std::string("data: \xFF\n\n"), std::string("data: \xC3\n\n"),
                             std::string("data: ok\n\ndata: \xED\xA0\x80\n\n")}) {
        Decoder decoder;
        std::vector<Event> events;
        auto fed = decoder.feed(body, events);
        ASSERT_FALSE(fed) << body;
        EXPECT_EQ(fed.error(), "invalid UTF-8 in the event stream");
        // Valid input does not revive a failed decoder; both feed and finish keep failing.
        EXPECT_FALSE(decoder.feed("data: more\n\n", events));
        EXPECT_FALSE(decoder.finish(events));
    }
    // A character cut off by the end of the body is invalid too.
    Decoder decoder;
    std::vector<Event> events;
    // Two bytes of a three-byte character may still be completed by the next piece, so feed
    // accepts them and finish has to reject them.
    ASSERT_TRUE(decoder.feed("data: \xE2\x82", events));
    EXPECT_FALSE(decoder.finish(events));
    EXPECT_TRUE(events.empty());
}

TEST(SseDecoder, RefusesToBufferALineOrEventWithoutEnd) {
    const std::string piece(1 << 20, 'x');
    Decoder line_decoder;
    std::vector<Event> events;
    ASSERT_TRUE(line_decoder.feed("data: ", events));
    Result<void> fed = ok();
    int pieces = 0;
    // The bound of 40 ends the loop if the decoder never refuses.
    while (fed && pieces < 40) {
        fed = line_decoder.feed(piece, events);
        ++pieces;
    }
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error(), "event larger than 16 MiB");
    // After 15 pieces the line holds 15 MiB and the 6 bytes of "data: "; the 16th takes it 6 bytes
    // past 16 MiB.
    EXPECT_EQ(pieces, 16);

    // Many data lines of one event count together.
    Decoder event_decoder;
    fed = ok();
    // Each line is complete and far below the limit by itself, so the refusal has to come from the
    // event's total.
    for (pieces = 0; fed && pieces < 40; ++pieces) fed = event_decoder.feed("data: " + piece + "\n", events);
    EXPECT_FALSE(fed);
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace zanfold::sse

#include "base/text.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/byte_scan.h"

namespace text = zanfold::text;

namespace {

struct Utf8Case {
    std::string bytes;
    bool valid;
    std::string lossy;  // from_utf8_lossy of the bytes
};

TEST(Utf8, ValidationAndLossyConversion) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<Utf8Case> cases = {
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"},  // é € 𝄞
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},                                          // U+10FFFF
        {"\xC0\xAF", false, fffd + fffd},                        // overlong slash: two bad bytes
        {"\xE0\x80\xAF", false, fffd + fffd + fffd},             // overlong three-byte form
        {"\xED\xA0\x80", false, fffd + fffd + fffd},             // encoded surrogate U+D800
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xF5\x80", false, fffd + fffd},
        {"a\x80z", false, "a" + fffd + "z"},  // stray continuation byte
        {"\xE2\x82", false, fffd},            // truncated: one maximal subpart
        {"\xE2\x82z", false, fffd + "z"},
        {"\xF0\x9D\x84", false, fffd},
        {"\xF0\x9D\x84\xC3\xA9", false, fffd + "\xC3\xA9"},  // truncated then a good character
        {"\xFF", false, fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(text::from_utf8_lossy(c.bytes), c.lossy);
        EXPECT_TRUE(text::is_valid_utf8(text::from_utf8_lossy(c.bytes)));
    }
}

struct JsonStringCase {
    std::string text;
    std::string written;
};

TEST(JsonString, EscapesControlsAndRepairsInvalidUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<JsonStringCase> cases = {
        {"", R"("")"},
        {"plain / é 😀 \x7f", "\"plain / é 😀 \x7f\""},  // slash, non-ASCII and DEL as they are
        {"q\"b\\s", R"("q\"b\\s")"},
        {std::string("\b\t\n\f\r\x01\x1f\0", 8), R"("\b\t\n\f\r\u0001\u001f\u0000")"},
        {"/home/u/\xFF\xFE"
         "dir",
         "\"/home/u/" + fffd + fffd + "dir\""},  // a path that is not UTF-8
        {"\xE2\x82\n", "\"" + fffd + "\\n\""},   // repaired, then escaped
        {std::string(40, 'a') + "\"" + std::string(40, 'b'),
         "\"" + std::string(40, 'a') + "\\\"" + std::string(40, 'b') + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::string out = "prefix:";
        text::append_json_string(out, c.text);
        EXPECT_EQ(out, "prefix:" + c.written);
    }
}

TEST(Utf8, DecodingForwardAndBackward) {
    const std::string s = "a\xC3\xA9\xF0\x9D\x84\x9E";  // a é 𝄞
    EXPECT_EQ(text::code_points(s), std::u32string(U"a\u00E9\U0001D11E"));
    EXPECT_EQ(text::decode_at(s, 1).code_point, U'\u00E9');
    EXPECT_EQ(text::decode_at(s, 1).length, 2u);
    EXPECT_EQ(text::decode_before(s, 7).code_point, U'\U0001D11E');
    EXPECT_EQ(text::decode_before(s, 7).length, 4u);
    EXPECT_EQ(text::decode_before(s, 0).length, 0u);
    EXPECT_EQ(text::decode_at(s, 99).length, 0u);
    // Invalid bytes never read past the text and decode as one replacement character each.
    EXPECT_EQ(text::decode_at("\xE2\x82", 0).code_point, text::kReplacementChar);
    EXPECT_EQ(text::decode_at("\xE2\x82", 0).length, 1u);
    EXPECT_EQ(text::decode_before("\x82", 1).length, 1u);
}

TEST(Utf8, CharBoundaries) {
    const std::string s = "a\xC3\xA9\xF0\x9D\x84\x9E";  // boundaries 0 1 3 7
    const std::vector<bool> expected = {true, true, false, true, false, false, false, true, false};
    for (std::size_t offset = 0; offset < expected.size(); ++offset)
        EXPECT_EQ(text::is_char_boundary(s, offset), expected[offset]) << offset;
    EXPECT_EQ(text::floor_char_boundary(s, 5), 3u);
    EXPECT_EQ(text::ceil_char_boundary(s, 5), 7u);
    EXPECT_EQ(text::floor_char_boundary(s, 99), 7u);
    EXPECT_EQ(text::ceil_char_boundary(s, 2), 3u);
}

TEST(WhiteSpace, ExactlyTheUnicodeWhiteSpaceSet) {
    const std::u32string white =
        U"\u0009\u000A\u000B\u000C\u000D\u0020\u0085\u00A0\u1680\u2000\u2001\u2002"
        U"\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
    std::size_t count = 0;
    for (char32_t c = 0; c < 0x11000; ++c) {
        const bool listed = white.find(c) != std::u32string::npos;
        EXPECT_EQ(text::is_white_space(c), listed) << std::hex << static_cast<unsigned>(c);
        count += text::is_white_space(c);
    }
    EXPECT_EQ(count, 25u);
    // Look-alikes that are not white space: zero-width space, word joiner, BOM.
    for (char32_t c : {U'\u200B', U'\u2060', U'\uFEFF', U'\u001C'}) EXPECT_FALSE(text::is_white_space(c));
}

TEST(WhiteSpace, Trim) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Lilex  ", "Lilex"},
        {"", ""},
        {"   ", ""},
        {"\xE3\x80\x80"
         "a b\xC2\xA0\t\n",
         "a b"},  // ideographic space, no-break space
        {"\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},  // zero-width space stays
    };
    for (const auto& [input, trimmed] : cases) {
        EXPECT_EQ(text::trim_white_space(input), trimmed) << input;
        EXPECT_EQ(text::is_blank(input), trimmed.empty()) << input;
    }
}

TEST(Utf16Offsets, WalksFollowTheCharacterLengths) {
    const std::string s =
        "a\xC3\xA9\xF0\x9D\x84\x9E"
        "b";  // a é 𝄞 b: bytes 0 1 3 7 8, units 0 1 2 4 5
    struct Case {
        std::size_t byte;
        std::size_t unit;
    };
    // Byte offsets to units: an offset inside a character counts it whole.
    for (const Case c : {Case{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {6, 4}, {7, 4}, {8, 5}, {9, 5}, {99, 5}}) {
        EXPECT_EQ(text::utf16_offset_of(s, c.byte), c.unit) << c.byte;
    }
    // Units to byte offsets: the middle of the surrogate pair maps to the end of that character.
    for (const Case c : {Case{0, 0}, {1, 1}, {3, 2}, {7, 3}, {7, 4}, {8, 5}, {8, 6}, {8, 99}}) {
        EXPECT_EQ(text::byte_offset_of(s, c.unit), c.byte) << c.unit;
    }
    EXPECT_EQ(text::utf16_length(s), 5u);
    EXPECT_EQ(text::utf16_length(""), 0u);
}

TEST(Utf16Offsets, MapAgreesWithTheWalksAndWithQt) {
    const std::vector<std::string> texts = {"", "abc", "e\xCC\x81", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 x",
                                            "\xE4\xBD\xA0\xE5\xA5\xBD\r\n\xF0\x9D\x84\x9E"};
    for (const auto& s : texts) {
        const text::OffsetMap map(s);
        EXPECT_EQ(map.byte_length(), s.size());
        EXPECT_EQ(map.utf16_length(), static_cast<std::size_t>(text::to_qstring(s).size()));
        for (std::size_t byte = 0; byte <= s.size() + 2; ++byte)
            EXPECT_EQ(map.to_utf16(byte), text::utf16_offset_of(s, byte)) << s << " byte " << byte;
        for (std::size_t unit = 0; unit <= map.utf16_length() + 2; ++unit)
            EXPECT_EQ(map.to_byte(unit), text::byte_offset_of(s, unit)) << s << " unit " << unit;
    }
}

TEST(QtStrings, RoundTripAndRepair) {
    const std::string s = "a\xC3\xA9\xF0\x9D\x84\x9E";
    EXPECT_EQ(text::to_qstring(s), QString::fromUtf8(s.c_str()));
    EXPECT_EQ(text::from_qstring(text::to_qstring(s)), s);
    // Invalid bytes become U+FFFD, one per maximal subpart, so the maps of the repaired text hold.
    EXPECT_EQ(text::to_qstring("a\xE2\x82z"), QString::fromUtf8("a\xEF\xBF\xBDz"));
    QString lone;
    lone.append(QChar(0xD83D));
    lone.append(QChar('x'));
    EXPECT_EQ(text::from_qstring(lone), "\xEF\xBF\xBDx");
}

TEST(Lines, OneSplitAndTheTwoViewsThatKeepMore) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        std::string text;
        Lines lines;    // split_lines
        Lines with_cr;  // split_lines keeping the "\r"
        Lines pieces;   // line_pieces
    };
    const Case cases[] = {
        {"", {}, {}, {""}},
        {"a", {"a"}, {"a"}, {"a"}},
        {"a\n", {"a"}, {"a"}, {"a", ""}},
        {"\n", {""}, {""}, {"", ""}},
        {"a\n\n", {"a", ""}, {"a", ""}, {"a", "", ""}},
        {"a\r\nb\r\n", {"a", "b"}, {"a\r", "b\r"}, {"a\r", "b\r", ""}},
        // A lone "\r" breaks nothing, at the end of the text too.
        {"a\rb\r", {"a\rb\r"}, {"a\rb\r"}, {"a\rb\r"}},
        {"a\r\nb\r", {"a", "b\r"}, {"a\r", "b\r"}, {"a\r", "b\r"}},
        {"\r\n", {""}, {"\r"}, {"\r", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(text::split_lines(c.text), c.lines);
        const Lines kept = text::split_lines(c.text, text::CarriageReturn::Keep);
        EXPECT_EQ(kept, c.with_cr);
        EXPECT_EQ(text::line_pieces(c.text), c.pieces);
        // Lines view the text itself, so their starts are offsets into it.
        for (const std::string_view line : kept) {
            EXPECT_GE(line.data(), c.text.data());
            EXPECT_LE(line.data() + line.size(), c.text.data() + c.text.size());
        }
    }
}

TEST(QtStrings, OffsetExactUtf16CountsEveryInvalidByte) {
    // A truncated sequence is one U+FFFD per byte, so the offset map indexes the string.
    const std::vector<std::string> texts = {"", "a\xC3\xA9", "a\xE2\x82z", "\xF0\x9F\x87\xAB\xFF\xFE", "\xED\xA0\x80x"};
    for (const std::string& s : texts) {
        const QString units = text::utf16_for_offsets(s);
        const text::OffsetMap map(s);
        EXPECT_EQ(static_cast<std::size_t>(units.size()), map.utf16_length()) << testing::PrintToString(s);
        if (text::is_valid_utf8(s)) EXPECT_EQ(units, text::to_qstring(s));
    }
    EXPECT_EQ(text::utf16_for_offsets("a\xE2\x82z"), QString::fromUtf8("a\xEF\xBF\xBD\xEF\xBF\xBDz"));
    // A surrogate written in UTF-8 is three invalid bytes; a character past U+FFFF is a pair.
    EXPECT_EQ(text::utf16_for_offsets("\xED\xA0\x80x"), QString::fromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"));
    EXPECT_EQ(text::utf16_for_offsets("\xF0\x9F\x98\x80\xC3\xA9 \t"), QString::fromUtf8("\xF0\x9F\x98\x80\xC3\xA9 \t"));
    EXPECT_EQ(text::utf16_for_offsets("\xF0\x9F\x98\x80").size(), 2);
}

struct GraphemeCase {
    const char* name;
    std::string text;
    std::vector<std::size_t> boundaries;
};

TEST(Graphemes, ExtendedClusters) {
    const std::vector<GraphemeCase> cases = {
        {"empty", "", {0}},
        {"ascii", "ab", {0, 1, 2}},
        {"combining acute", "e\xCC\x81x", {0, 3, 4}},
        {"two flags", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", {0, 8, 16}},
        {"zwj family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7x", {0, 18, 19}},
        {"skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {0, 8}},
        {"crlf", "a\r\nb", {0, 1, 3, 4}},
        {"lines", "x\n\ny", {0, 1, 2, 3, 4}},
        // Each invalid byte is a character of its own, and the clusters after them stay whole.
        {"invalid bytes",
         "\xE2\x82"
         "e\xCC\x81x",
         {0, 1, 2, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::grapheme_boundaries(c.text), c.boundaries);
        // Stepping from every offset agrees with the full list.
        for (std::size_t offset = 0; offset <= c.text.size(); ++offset) {
            std::size_t previous = 0, next = c.text.size();
            for (std::size_t b : c.boundaries) {
                if (b < offset) previous = b;
                if (b > offset && next == c.text.size()) next = b;
            }
            EXPECT_EQ(text::previous_grapheme_boundary(c.text, offset), previous) << offset;
            EXPECT_EQ(text::next_grapheme_boundary(c.text, offset), next) << offset;
        }
    }
}

TEST(Graphemes, ClustersAcrossLinesUseTheirOwnLine) {
    // The third flag sits on a line of its own; the pairing of regional indicators restarts there.
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    const std::string s = flag + "\n" + flag + flag;
    EXPECT_EQ(text::previous_grapheme_boundary(s, s.size()), 17u);
    EXPECT_EQ(text::next_grapheme_boundary(s, 9), 17u);
    EXPECT_EQ(text::previous_grapheme_boundary(s, 9), 8u);  // the line feed itself
    EXPECT_EQ(text::next_grapheme_boundary(s, s.size()), s.size());
    EXPECT_EQ(text::previous_grapheme_boundary(s, 0), 0u);
}

TEST(Fnv1a, MatchesReferenceValues) {
    struct Case {
        std::string bytes;
        std::uint32_t hash32;
        std::uint64_t hash64;
    };
    const Case cases[] = {
        {"", 0x811C9DC5u, 0xCBF29CE484222325ull},
        {"a", 0xE40C292Cu, 0xAF63DC4C8601EC8Cull},
        {"foobar", 0xBF9CF968u, 0x85944171F73967E8ull},
        {"\xC3\xA9", 0x1E9DE8C1u, 0x0AC21707B7181E01ull},  // bytes above 0x7F count unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::fnv1a_32(c.bytes), c.hash32) << c.bytes;
        EXPECT_EQ(text::fnv1a_64(c.bytes), c.hash64) << c.bytes;
    }
}

TEST(SipHash13, MatchesReferenceValues) {
    struct Case {
        std::string name;
        std::uint64_t hash;  // SipHash-1-3, keys zero, over the bytes and 0xFF
    };
    for (const auto& c : std::vector<Case>{{"Ioskeley Mono", 0x9f9cf46cb1c1b816ULL},
                                           {"Lilex", 0x99c5e68b9ff9a086ULL},
                                           {"", 0x30406ea523c53defULL},
                                           {"a much longer family name over sixteen bytes", 0x5572e7e14aa29298ULL}}) {
        text::SipHasher13 hasher;
        hasher.write_str(c.name);
        EXPECT_EQ(hasher.finish(), c.hash) << c.name;
        EXPECT_EQ(text::siphash13(c.name + "\xFF"), c.hash) << c.name;
    }
    EXPECT_EQ(text::siphash13(""), 0xd1fba762150c532cULL);
    EXPECT_EQ(text::siphash13("0123456789abcdef0"), 0xf738bb4f30801228ULL);
    text::SipHasher13 ints;
    ints.write_u32(0xdeadbeef);
    ints.write_u64(0x0123456789abcdefULL);
    ints.write_u8(7);
    EXPECT_EQ(ints.finish(), 0x903ae11fb1a1f648ULL);
    // Feeding in pieces is the same as feeding at once.
    text::SipHasher13 pieces;
    pieces.write("0123");
    pieces.write("456789abcdef");
    pieces.write("0");
    EXPECT_EQ(pieces.finish(), 0xf738bb4f30801228ULL);
    // Numbers fed after any number of bytes are their little-endian bytes.
    for (std::size_t lead = 0; lead < 9; ++lead) {
        text::SipHasher13 words, bytes;
        const std::string head(lead, 'x');
        words.write(head);
        bytes.write(head);
        words.write_u32(0xdeadbeef);
        words.write_u8(0x5a);
        words.write_u64(0x0123456789abcdefULL);
        bytes.write(std::string_view("\xef\xbe\xad\xde\x5a\xef\xcd\xab\x89\x67\x45\x23\x01", 13));
        EXPECT_EQ(words.finish(), bytes.finish()) << lead;
    }
    // Any cut of a longer text into two or three pieces gives the hash of the whole.
    std::string long_text;
    for (int i = 0; i < 41; ++i) long_text += char('a' + i % 26);
    const std::uint64_t whole = text::siphash13(long_text);
    for (std::size_t a = 0; a <= long_text.size(); ++a)
        for (std::size_t b = a; b <= long_text.size(); b += 3) {
            text::SipHasher13 cut;
            cut.write(std::string_view(long_text).substr(0, a));
            cut.write(std::string_view(long_text).substr(a, b - a));
            cut.write(std::string_view(long_text).substr(b));
            ASSERT_EQ(cut.finish(), whole) << a << ", " << b;
        }
}

// Bytes 0, 1, …, n − 1.
std::string counting_bytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i));
    return out;
}

TEST(SipHash13, DigestsOfCountingBytesWithZeroKeys) {
    // Lengths around the 8-byte word: none, a partial word, exactly one, one and a bit, two, many.
    struct Case {
        std::size_t length;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {7, 0x2f098ab0c751325aULL},
        {8, 0xead411e67ebe2eeaULL},  {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL},
        {16, 0x8972188433a5c5b7ULL}, {63, 0x385d3e39e5f37359ULL},
    };
    for (const Case& c : cases) EXPECT_EQ(text::siphash13(counting_bytes(c.length)), c.digest) << c.length;
}

TEST(SipHash13, PiecesHashLikeTheirBytesAtOnce) {
    const std::string bytes = std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8) +
                              "code\xff"
                              "a\xff"
                              "b\xff" +
                              std::string("\x01\x00\x00\x00", 4);
    text::SipHasher13 pieces;
    pieces.write_u64(1);
    pieces.write("code");
    pieces.write_u8(0xff);
    pieces.write("a\xff");
    pieces.write("b");
    pieces.write_u8(0xff);
    pieces.write_u32(1);
    EXPECT_EQ(pieces.finish(), text::siphash13(bytes));
    EXPECT_EQ(pieces.finish(), 0x241931ba17ed04e1ULL);
    // The key takes part.
    text::SipHasher13 keyed(1, 0);
    keyed.write(bytes);
    EXPECT_NE(keyed.finish(), text::siphash13(bytes));
}

// ---- Byte scans of JSON strings ----------------------------------------------------------------

// Bytes at the edges of each class the scans tell apart: controls and the space, the quote, the
// backslash and their values with the high bit set, DEL, and bytes of 0x80 and above.
constexpr unsigned char kEdgeBytes[] = {0x00, 0x01, 0x1F, 0x20, 0x21, '"',  0x23, 0x5B, '\\', 0x5D,
                                        0x7F, 0x80, 0x9F, 0xA0, 0xA2, 0xDC, 0xE0, 0xFF, 'a'};

TEST(ByteScan, ChunksAndBlocksFindEveryStopAndHighByte) {
    std::mt19937 rng(3);
    for (int round = 0; round < 20000; ++round) {
        char block[64];
        std::uint64_t stops = 0, high = 0;
        for (std::size_t i = 0; i < 64; ++i) {
            const auto c =
                static_cast<unsigned char>(rng() % 4 == 0 ? kEdgeBytes[rng() % sizeof kEdgeBytes] : 'a' + rng() % 26);
            block[i] = static_cast<char>(c);
            if (c < 0x20 || c == '"' || c == '\\') stops |= std::uint64_t{1} << i;
            if (c >= 0x80) high |= std::uint64_t{1} << i;
        }
        SCOPED_TRACE(testing::PrintToString(std::string(block, 64)));
        const text::StringBlockBits bits = text::string_block_bits(block);
        ASSERT_EQ(bits.stops, stops);
        ASSERT_EQ(bits.high, high);
        // The word form, which machines without SSE2 use.
        for (std::size_t k = 0; k < 64; k += text::byte_scan_word::kChunk) {
            unsigned char seen = 0;
            ASSERT_EQ(text::byte_scan_word::stops(block + k, &seen), (stops >> k) & 0xFF) << k;
            ASSERT_EQ(text::byte_scan_word::high_bytes(block + k), (high >> k) & 0xFF) << k;
            ASSERT_EQ((seen & 0x80) != 0, ((high >> k) & 0xFF) != 0) << k;
        }
        // The first stop from every start.
        for (std::size_t from = 0; from < 64; ++from) {
            unsigned char seen = 0;
            const std::uint64_t later = stops >> from;
            const std::size_t expected = later == 0 ? 64 : from + static_cast<std::size_t>(__builtin_ctzll(later));
            ASSERT_EQ(text::find_string_stop(block + from, block + 64, &seen) - block, std::ptrdiff_t(expected));
        }
    }
}

// Sequences of every kind, valid and not, for the checks that step over runs of ASCII.
const std::vector<std::string>& utf8_pieces() {
    static const std::vector<std::string> pieces = {"\xC3\xA9",
                                                    "\xE2\x82\xAC",
                                                    "\xF0\x9D\x84\x9E",
                                                    "\xF4\x8F\xBF\xBF",
                                                    "\xEF\xBF\xBD",  // valid
                                                    "\xC0\xAF",
                                                    "\xE0\x80\xAF",
                                                    "\xED\xA0\x80",
                                                    "\xF4\x90\x80\x80",
                                                    "\xF5\x80",
                                                    "\x80",  // not
                                                    "\xE2\x82",
                                                    "\xF0\x9D\x84",
                                                    "\xFF",
                                                    "\xC3"};
    return pieces;
}

TEST(Utf8, SequencesAtEveryOffsetOfLongTexts) {
    // A text is UTF-8 exactly when the lossy conversion leaves it as it is.
    std::mt19937 rng(5);
    for (std::size_t lead = 0; lead < 140; ++lead) {
        for (const std::string& first : utf8_pieces()) {
            std::string bytes = std::string(lead, 'a') + first + std::string(rng() % 80, 'b');
            if (rng() % 2) bytes += utf8_pieces()[rng() % utf8_pieces().size()] + std::string(rng() % 70, 'c');
            SCOPED_TRACE(testing::PrintToString(bytes));
            ASSERT_EQ(text::is_valid_utf8(bytes), text::from_utf8_lossy(bytes) == bytes);
        }
    }
}

// What append_json_string must write for a valid text, one byte at a time.
std::string escaped_byte_by_byte(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

TEST(JsonString, EscapesAndRepairsAtEveryOffsetOfLongTexts) {
    // Escapes and sequences land at every place of the blocks the writer steps by, and runs of
    // controls outgrow the room it keeps ahead.
    std::vector<std::string> pieces = utf8_pieces();
    for (const char* escape : {"\"", "\\", "\n", "\x01\x1f", "\"\\\t", "\x7f/"}) pieces.emplace_back(escape);
    pieces.push_back(std::string(200, '\x02'));
    std::mt19937 rng(7);
    for (std::size_t lead = 0; lead < 150; ++lead) {
        for (const std::string& piece : pieces) {
            std::string bytes = std::string(lead, 'a') + piece + std::string(rng() % 90, 'b');
            if (rng() % 2) bytes += pieces[rng() % pieces.size()] + std::string(rng() % 100, 'c');
            SCOPED_TRACE(testing::PrintToString(bytes));
            std::string out = "[";
            text::append_json_string(out, bytes);
            ASSERT_EQ(out, "[" + escaped_byte_by_byte(text::from_utf8_lossy(bytes)));
        }
    }
}

}  // namespace

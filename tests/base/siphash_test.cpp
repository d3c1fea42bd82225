/*
 * Checks the hasher against fixed digests, and checks that feeding it in pieces gives the same
 * result as hashing the joined bytes in one call.
 */
#include "base/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace zanfold {
namespace {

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
    for (const Case& c : cases) EXPECT_EQ(siphash13(counting_bytes(c.length)), c.digest) << c.length;
}

TEST(SipHash13, PiecesHashLikeTheirBytesAtOnce) {
    // The literals are split after each \xff because a following "a" or "b" would be read as
    // another hex digit. The numbers are spelled out in little-endian order, with lengths given to
    // keep their NULs.
    const std::string bytes = std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8) +
                              "code\xff"
                              "a\xff"
                              "b\xff" +
                              std::string("\x01\x00\x00\x00", 4);
    // The pieces add up to 21 bytes, two full words and 5 left over, and the second word is
    // gathered from five separate writes.
    SipHasher13 pieces;
    pieces.write_u64(1);
    pieces.write("code");
    pieces.write_u8(0xff);
    pieces.write("a\xff");
    pieces.write("b");
    pieces.write_u8(0xff);
    pieces.write_u32(1);
    // finish() is called twice in a row and must not disturb the state.
    EXPECT_EQ(pieces.finish(), siphash13(bytes));
    EXPECT_EQ(pieces.finish(), 0x241931ba17ed04e1ULL);
    // The key takes part.
    EXPECT_NE(siphash13(bytes, 1, 0), siphash13(bytes));
}

}  // namespace
}  // namespace zanfold

// Fast scanning of the bytes of a JSON string: where the next byte that needs an escape is, and
// whether a run of bytes is strict UTF-8. Shared by the JSON reader and the JSON string writer.
//
// The scans step a chunk at a time: 16 bytes with SSE2 (every x86-64 has it), 8 bytes in a
// 64-bit word elsewhere (the word form is also compiled on x86-64, so that tests check it);
// the string loops take a block of 64 bytes' stops at once and walk its bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zanfold::text {

// ---- Stop bytes: a quote, a backslash or a control character ----

// True for the bytes a JSON string cannot hold as they are.
constexpr bool is_string_stop(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

namespace byte_scan_word {

constexpr std::size_t kChunk = 8;

// The stop bytes among the 8 at `p`, bit i for byte i; ORs the bytes' high bits into *high.
inline unsigned stops(const char* p, unsigned char* high) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) w = __builtin_bswap64(w);
    // Per byte, without carries between bytes: the high bit set where a byte is zero, and where
    // a byte is below 0x20.
    auto zero = [](std::uint64_t y) { return ~(((y & lows) + lows) | y) & highs; };
    const std::uint64_t control = ~(((w & lows) + ones * 0x60) | w) & highs;
    const std::uint64_t flagged = zero(w ^ (ones * '"')) | zero(w ^ (ones * '\\')) | control;
    *high |= static_cast<unsigned char>((w & highs) != 0 ? 0x80 : 0);
    // Gathers the flags (bit 8i + 7) into bit i.
    return static_cast<unsigned>(((flagged >> 7) * 0x0102040810204080ull) >> 56);
}

// The bytes of 0x80 and above among the 8 at `p`, bit i for byte i.
inline unsigned high_bytes(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) w = __builtin_bswap64(w);
    return static_cast<unsigned>((((w & 0x8080808080808080ull) >> 7) * 0x0102040810204080ull) >> 56);
}

}  // namespace byte_scan_word

#if defined(__SSE2__)
namespace byte_scan_sse2 {

constexpr std::size_t kChunk = 16;

inline unsigned stops(__m128i v) {
    const __m128i last_control = _mm_set1_epi8(0x1F);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}

// The stop bytes among the 16 at `p`, bit i for byte i; ORs the bytes' high bits into *high.
inline unsigned stops(const char* p, unsigned char* high) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    *high |= static_cast<unsigned char>(_mm_movemask_epi8(v) != 0 ? 0x80 : 0);
    return stops(v);
}

// The bytes of 0x80 and above among the 16 at `p`, bit i for byte i.
inline unsigned high_bytes(const char* p) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

}  // namespace byte_scan_sse2
namespace byte_scan = byte_scan_sse2;
#else
namespace byte_scan = byte_scan_word;
#endif

// The scans step by chunks (kStringChunk bytes) and blocks (64 bytes, one bit per byte).
constexpr std::size_t kStringChunk = byte_scan::kChunk;
constexpr std::size_t kStringBlock = 64;

// The stop bytes of a block of 64 bytes and its bytes of 0x80 and above, bit i for byte i.
struct StringBlockBits {
    std::uint64_t stops = 0;
    std::uint64_t high = 0;
};
inline StringBlockBits string_block_bits(const char* p) {
    StringBlockBits bits;
    unsigned char unused = 0;
    for (std::size_t k = 0; k < kStringBlock; k += kStringChunk) {
        bits.stops |= std::uint64_t{byte_scan::stops(p + k, &unused)} << k;
        bits.high |= std::uint64_t{byte_scan::high_bytes(p + k)} << k;
    }
    return bits;
}

// The first stop byte in [p, end), or `end`; ORs the high bits of the bytes passed (and maybe
// of a few after the stop) into *high.
inline const char* find_string_stop(const char* p, const char* end, unsigned char* high) {
    while (static_cast<std::size_t>(end - p) >= kStringChunk) {
        const unsigned mask = byte_scan::stops(p, high);
        if (mask != 0) return p + __builtin_ctz(mask);
        p += kStringChunk;
    }
    while (p < end && !is_string_stop(static_cast<unsigned char>(*p))) *high |= static_cast<unsigned char>(*p++);
    return p;
}

// Copies the `n` bytes at `src` to `dst` a chunk at a time: up to kStringChunk - 1 bytes more
// are read and written, so both sides must have them.
inline void copy_string_run(char* dst, const char* src, std::size_t n) {
    for (std::size_t k = 0; k < n; k += kStringChunk) std::memcpy(dst + k, src + k, kStringChunk);
}

// ---- UTF-8 ----

// The length of the strict UTF-8 sequence at `q` (lead byte 0x80 or above), or 0 when the
// bytes before `end` do not hold one (overlong forms, surrogates and values above U+10FFFF are
// refused: the rule of `is_valid_utf8` in text.h).
inline std::size_t utf8_sequence_length(const unsigned char* q, const unsigned char* end) {
    const unsigned char c = q[0];
    const std::size_t left = static_cast<std::size_t>(end - q);
    auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && continuation(q[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !continuation(q[1]) || !continuation(q[2])) return 0;
        if (c == 0xE0 && q[1] < 0xA0) return 0;  // overlong
        if (c == 0xED && q[1] > 0x9F) return 0;  // a surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !continuation(q[1]) || !continuation(q[2]) || !continuation(q[3])) return 0;
        if (c == 0xF0 && q[1] < 0x90) return 0;  // overlong
        if (c == 0xF4 && q[1] > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// Checks the UTF-8 sequences that the bytes in `high` (bits of the block of 64 bytes at
// `block`) start below bit `to`, leaving out those before `*checked` (the bytes already
// checked); a sequence may run on past the block, up to `end`. Moves `*checked` past the last
// sequence checked; false at one that is not strict UTF-8.
inline bool check_utf8_in_block(const char* block, std::uint64_t high, std::size_t to, const char* end,
                                const char** checked) {
    if (to < kStringBlock) high &= (std::uint64_t{1} << to) - 1;
    if (*checked > block) {
        const auto skip = static_cast<std::size_t>(*checked - block);
        if (skip >= kStringBlock) return true;
        high &= ~std::uint64_t{0} << skip;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(block);
    while (high != 0) {
        const auto at = static_cast<std::size_t>(__builtin_ctzll(high));
        const std::size_t length = utf8_sequence_length(b + at, reinterpret_cast<const unsigned char*>(end));
        if (length == 0) return false;
        *checked = block + at + length;
        if (at + length >= kStringBlock) break;
        high &= ~std::uint64_t{0} << (at + length);
    }
    return true;
}

// True when [p, end) is strict UTF-8; runs of ASCII are passed a chunk at a time.
inline bool is_utf8(const char* p, const char* end) {
    const auto* q = reinterpret_cast<const unsigned char*>(p);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    while (q < e) {
#if defined(__SSE2__)
        while (e - q >= 16) {
            const unsigned high =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))));
            if (high != 0) {
                q += __builtin_ctz(high);
                break;
            }
            q += 16;
        }
        if (q >= e) break;
#endif
        if (*q < 0x80) {
            ++q;
            continue;
        }
        const std::size_t length = utf8_sequence_length(q, e);
        if (length == 0) return false;
        q += length;
    }
    return true;
}

}  // namespace zanfold::text

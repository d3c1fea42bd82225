// Fast scanning of the bytes of a JSON string: where the next byte that needs an escape is, and
// whether a run of bytes is strict UTF-8. Shared by the JSON reader and the JSON string writer.
//
// The scans step a chunk at a time: 16 bytes with SSE2 (every x86-64 has it), 8 bytes in a
// 64-bit word elsewhere (the word form is also compiled on x86-64, so that tests check it).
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

// The index of the first stop byte among the 8 at `p`, or 8 when there is none; ORs the 8
// bytes' high bits into *high. (In the word, the lowest flagged byte is exact; flags above it
// may be false, and only the lowest is used, so big-endian machines check byte by byte.)
inline std::size_t first_stop(const char* p, unsigned char* high) {
    if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
        for (std::size_t i = 0; i < kChunk; ++i) *high |= static_cast<unsigned char>(p[i]);
        for (std::size_t i = 0; i < kChunk; ++i)
            if (is_string_stop(static_cast<unsigned char>(p[i]))) return i;
        return kChunk;
    }
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t backslash = w ^ (ones * '\\');
    const std::uint64_t below_space = w - ones * 0x20;
    const std::uint64_t zero_quote = quote - ones;
    const std::uint64_t zero_backslash = backslash - ones;
    // A byte is flagged when it is below 0x20, or equal to the quote or the backslash, and
    // its own high bit is clear (so bytes of 0x80 and above never count).
    const std::uint64_t stops = ((below_space & ~w) | (zero_quote & ~quote) | (zero_backslash & ~backslash)) & highs;
    *high |= static_cast<unsigned char>((w & highs) != 0 ? 0x80 : 0);
    return stops == 0 ? kChunk : static_cast<std::size_t>(__builtin_ctzll(stops)) / 8;
}

}  // namespace byte_scan_word

#if defined(__SSE2__)
namespace byte_scan_sse2 {

constexpr std::size_t kChunk = 16;

// The index of the first stop byte among the 16 at `p`, or 16 when there is none; ORs the 16
// bytes' high bits into *high.
inline std::size_t first_stop(const char* p, unsigned char* high) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i last_control = _mm_set1_epi8(0x1F);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    const unsigned stops =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
    *high |= static_cast<unsigned char>(_mm_movemask_epi8(v) != 0 ? 0x80 : 0);
    return stops == 0 ? kChunk : static_cast<std::size_t>(__builtin_ctz(stops));
}

}  // namespace byte_scan_sse2
namespace byte_scan = byte_scan_sse2;
#else
namespace byte_scan = byte_scan_word;
#endif

// The chunk the scans below step by, and the first stop byte among the kStringChunk bytes at
// `p` (kStringChunk when none), ORing their high bits into *high. Callers that copy a chunk
// at a time copy kStringChunk bytes, then keep the ones before the stop.
constexpr std::size_t kStringChunk = byte_scan::kChunk;
inline std::size_t first_string_stop_in_chunk(const char* p, unsigned char* high) {
    return byte_scan::first_stop(p, high);
}

// The first stop byte in [p, end), or `end`; ORs the high bits of the bytes passed (and maybe
// of a few after the stop) into *high.
inline const char* find_string_stop(const char* p, const char* end, unsigned char* high) {
    while (static_cast<std::size_t>(end - p) >= kStringChunk) {
        const std::size_t k = first_string_stop_in_chunk(p, high);
        p += k;
        if (k < kStringChunk) return p;
    }
    while (p < end && !is_string_stop(static_cast<unsigned char>(*p))) *high |= static_cast<unsigned char>(*p++);
    return p;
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

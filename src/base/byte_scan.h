// Fast scanning of the bytes of a JSON string: where the next byte that needs an escape is, and
// whether a run of bytes is strict UTF-8. Shared by the JSON reader and the JSON string writer.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zanfold::text {

// Returns the first byte at or after `p` that is a quote, a backslash or a control
// character, checking 16 (or 8) bytes per step; may stop up to 15 bytes before `end`
// without finding one, leaving those to a byte loop. ORs the skipped bytes' high bits
// into *seen when given (bytes after the stop may be counted too).
inline const char* skip_plain_string_bytes(const char* p, const char* end, unsigned char* seen = nullptr) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    __m128i high = _mm_setzero_si128();
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        high = _mm_or_si128(high, v);
        __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
        int mask = _mm_movemask_epi8(stop);
        if (mask != 0) {
            p += __builtin_ctz(static_cast<unsigned>(mask));
            break;
        }
        p += 16;
    }
    if (seen && _mm_movemask_epi8(high) != 0) *seen |= 0x80;
    return p;
#else
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    std::uint64_t all = 0;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        std::uint64_t below_space = (w - ones * 0x20) & ~w;
        std::uint64_t quote = w ^ (ones * '"');
        std::uint64_t backslash = w ^ (ones * '\\');
        std::uint64_t zero_quote = (quote - ones) & ~quote;
        std::uint64_t zero_backslash = (backslash - ones) & ~backslash;
        if ((below_space | zero_quote | zero_backslash) & highs) break;
        all |= w;
        p += 8;
    }
    if (seen && (all & highs)) *seen |= 0x80;
    return p;
#endif
}

// True when `s` is strict UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF): the rule of `is_valid_utf8` (text.h), with runs of ASCII checked 16 bytes per step.
inline bool is_utf8(const char* p, const char* end) {
    const auto* q = reinterpret_cast<const unsigned char*>(p);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    while (q < e) {
#if defined(__SSE2__)
        while (e - q >= 16 && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))) == 0) q += 16;
        if (q >= e) break;
#endif
        unsigned char c = *q;
        if (c < 0x80) {
            ++q;
            continue;
        }
        int extra;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (e - q <= extra) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((q[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (q[k] & 0x3F);
        }
        if (extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
        if (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
        q += extra + 1;
    }
    return true;
}

}  // namespace zanfold::text

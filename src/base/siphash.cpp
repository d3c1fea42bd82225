/*
 * Bytes enter through write_u8, which packs them lowest first into a tail word; every eighth byte
 * sends that word through compress into the four state words. The wider writes split into bytes
 * and take the same path, so the digest does not depend on the host's byte order. finish mixes the
 * leftover tail into a copy of the state.
 */
#include "base/siphash.h"

namespace zanfold {

namespace {

// b must lie between 1 and 63, as a 64-bit shift is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

}  // namespace

SipHasher13::SipHasher13(std::uint64_t key0, std::uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t word) {
    State s{v0_, v1_, v2_, v3_};
    s.v3 ^= word;
    s.round();
    s.v0 ^= word;
    v0_ = s.v0;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
}

void SipHasher13::write_u8(std::uint8_t value) {
    // Widened before the shift, which reaches 56 bits; with three bytes held, the next lands in
    // bits 24 to 31.
    tail_ |= std::uint64_t(value) << (8 * tail_len_);
    ++length_;
    if (++tail_len_ == 8) {
        compress(tail_);
        tail_ = 0;
        tail_len_ = 0;
    }
}

void SipHasher13::write(std::string_view bytes) {
    for (const char c : bytes) write_u8(static_cast<std::uint8_t>(c));
}

void SipHasher13::write_u32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
}

void SipHasher13::write_u64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t SipHasher13::finish() const {
    // At most seven bytes are pending, so the top byte is free for the length modulo 256; it
    // separates inputs that differ only in trailing zero bytes.
    const std::uint64_t last = ((length_ & 0xff) << 56) | tail_;
    State s{v0_, v1_, v2_, v3_};
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::string_view bytes, std::uint64_t key0, std::uint64_t key1) {
    SipHasher13 hasher(key0, key1);
    hasher.write(bytes);
    return hasher.finish();
}

}  // namespace zanfold

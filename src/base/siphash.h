// SipHash-1-3 (one compression round per 8-byte word, three finalisation rounds), the keyed
// 64-bit hash used for content fingerprints that two peers compare. Fed in pieces: the digest of
// a sequence of writes equals the digest of their bytes written at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zanfold {

class SipHasher13 {
public:
    // A hasher keyed with the two 64-bit halves of the key.
    explicit SipHasher13(std::uint64_t key0 = 0, std::uint64_t key1 = 0);

    // Appends bytes.
    void write(std::string_view bytes);
    // Appends one byte.
    void write_u8(std::uint8_t value);
    // Appends an integer in little-endian byte order.
    void write_u32(std::uint32_t value);
    void write_u64(std::uint64_t value);

    // The digest of everything written so far (the hasher can go on being fed).
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t word);
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;    // the bytes of an unfinished word, lowest first
    std::size_t tail_len_ = 0;  // how many of them
    std::uint64_t length_ = 0;  // total bytes written
};

// The SipHash-1-3 digest of `bytes` with the given key.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t key0 = 0, std::uint64_t key1 = 0);

}  // namespace zanfold

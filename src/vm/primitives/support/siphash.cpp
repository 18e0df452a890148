/*
 * Computes SipHash over a byte view. The two keys seed four 64-bit lanes, whole little-endian
 * words are absorbed one at a time, a last word carries the leftover bytes and the length, and the
 * lanes are folded into one value. string_hash runs the same routine after appending a terminator.
 */
#include "vm/primitives/support/siphash.hpp"

#include <cstring>
#include <string>

namespace morlix {

namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
};

}  // namespace

uint64_t siphash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::string_view bytes) {
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull,
               k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t len = bytes.size();
    // Rounds down to a multiple of 8: a length of 13 gives 8 and leaves 5 tail bytes.
    const std::size_t full = len & ~static_cast<std::size_t>(7);
    for (std::size_t i = 0; i < full; i += 8) {
        uint64_t m = 0;
        // Assembling by shifts gives the same word on any byte order and needs no alignment.
        for (int b = 0; b < 8; ++b) m |= static_cast<uint64_t>(p[i + b]) << (8 * b);
        s.v3 ^= m;
        for (int r = 0; r < c_rounds; ++r) s.round();
        s.v0 ^= m;
    }
    // The length modulo 256 takes the top byte; at most 7 tail bytes fill the bits below.
    uint64_t last = static_cast<uint64_t>(len & 0xFF) << 56;
    for (std::size_t i = full; i < len; ++i) last |= static_cast<uint64_t>(p[i]) << (8 * (i - full));
    s.v3 ^= last;
    for (int r = 0; r < c_rounds; ++r) s.round();
    s.v0 ^= last;
    s.v2 ^= 0xFF;
    for (int r = 0; r < d_rounds; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes) {
    return siphash(1, 3, k0, k1, bytes);
}

uint64_t string_hash(std::string_view text) {
    std::string buf;
    buf.reserve(text.size() + 1);
    buf.append(text);
    buf.push_back('\xFF');
    return siphash13(0, 0, buf);
}

}  // namespace morlix

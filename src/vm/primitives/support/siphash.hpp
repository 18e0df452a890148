#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) with a
// 128-bit key, the digest behind the stable hash of heap strings.
#include <cstdint>
#include <string_view>

namespace morlix {

// SipHash-c-d of the bytes with keys k0 and k1 (c compression rounds per
// word, d finalisation rounds).
uint64_t siphash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::string_view bytes);

// SipHash-1-3 of the bytes with keys k0 and k1.
uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes);

// The hash of a text as a string hashes it: SipHash-1-3 with zero keys over
// the UTF-8 bytes followed by one 0xFF byte.
uint64_t string_hash(std::string_view text);

}  // namespace morlix

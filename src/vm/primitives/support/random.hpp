#pragma once
// The thread's random generator: ChaCha with 12 rounds, seeded from the
// system's random source on first use and reseeded from it after every
// 64 KiB of output.  It is never seeded by scripts; sequences differ between
// runs and cannot be replayed.
#include <cstdint>

namespace morlix::random {

// 64 random bits from the calling thread's generator.
uint64_t next_u64();

// A double in [0, 1): the top 53 of 64 random bits times 2^-53.
double next_unit_double();

}  // namespace morlix::random

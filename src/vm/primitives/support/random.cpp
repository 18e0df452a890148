/*
 * Produces random 64-bit values and doubles from a ChaCha keystream kept per thread, so callers
 * share no state and need no lock. A draw takes the next of eight values in the current block;
 * once they run out, refill() computes another block, calling reseed() first if there is no key
 * yet or it is used up.
 */
#include "vm/primitives/support/random.hpp"

#include <sys/random.h>

#include <array>
#include <chrono>
#include <cstring>

namespace morlix::random {

namespace {

constexpr int kRounds = 12;
constexpr uint64_t kReseedBytes = 64 * 1024;

// n must stay within 1 to 31, because a shift by 32 is undefined; quarter() passes 16, 12, 8 and
// 7.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void quarter(uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

class ChaChaRng {
public:
    uint64_t next() {
        if (index_ >= 8) refill();
        return block_[index_++];
    }

private:
    void reseed() {
        uint32_t key[8];
        std::size_t got = 0;
        auto* bytes = reinterpret_cast<unsigned char*>(key);
        while (got < sizeof key) {
            ssize_t n = getrandom(bytes + got, sizeof key - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < sizeof key) {
            // The kernel source failed: mix the clock in rather than stop.
            uint64_t t = static_cast<uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count());
            for (int i = 0; i < 8; ++i) key[i] ^= static_cast<uint32_t>(t >> (i % 2 * 32)) + i;
        }
        static constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
        std::memcpy(state_, kSigma, sizeof kSigma);
        std::memcpy(state_ + 4, key, sizeof key);
        state_[12] = state_[13] = state_[14] = state_[15] = 0;
        produced_ = 0;
        seeded_ = true;
    }

    void refill() {
        // Tested only between blocks, so one key serves 65536 / 64 = 1024 blocks.
        if (!seeded_ || produced_ >= kReseedBytes) reseed();
        uint32_t x[16];
        std::memcpy(x, state_, sizeof x);
        // Each pass is two rounds, columns then diagonals, so 12 rounds take 6 passes.
        for (int r = 0; r < kRounds; r += 2) {
            quarter(x, 0, 4, 8, 12);
            quarter(x, 1, 5, 9, 13);
            quarter(x, 2, 6, 10, 14);
            quarter(x, 3, 7, 11, 15);
            quarter(x, 0, 5, 10, 15);
            quarter(x, 1, 6, 11, 12);
            quarter(x, 2, 7, 8, 13);
            quarter(x, 3, 4, 9, 14);
        }
        // Without adding the input back, the rounds could be run in reverse from the output to the
        // key.
        for (int i = 0; i < 16; ++i) x[i] += state_[i];
        for (int i = 0; i < 8; ++i) {
            block_[i] = static_cast<uint64_t>(x[2 * i]) | (static_cast<uint64_t>(x[2 * i + 1]) << 32);
        }
        // 64-bit block counter in words 12 and 13.
        if (++state_[12] == 0) ++state_[13];
        produced_ += 64;
        index_ = 0;
    }

    uint32_t state_[16] = {};
    uint64_t block_[8] = {};
    // 8 marks the block as spent, so the first next() refills before reading block_.
    int index_ = 8;
    uint64_t produced_ = 0;
    bool seeded_ = false;
};

thread_local ChaChaRng tls_rng;

}  // namespace

uint64_t next_u64() { return tls_rng.next(); }

double next_unit_double() {
    // The shift leaves 53 bits, which a double holds exactly, so the largest result is 1 - 2^-53
    // and never rounds up to 1.
    return static_cast<double>(next_u64() >> 11) * 0x1.0p-53;
}

}  // namespace morlix::random

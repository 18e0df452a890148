// The send cache's slot pairs: sites whose slots collide both stay cached,
// and a third colliding site evicts only the older of the two.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "vm/interp/frame.hpp"

namespace morlix {
namespace {

struct Site {
    uint32_t method, ip, selector;
};

// Sites of method 7 whose first slot is that of (7, 0, 9).
std::vector<Site> colliding_sites(std::size_t count) {
    const uint32_t first = send_cache_slot_index(7, 0, 9);
    std::vector<Site> out{{7, 0, 9}};
    for (uint32_t ip = 1; out.size() < count; ++ip) {
        if (send_cache_slot_index(7, ip, 9) == first) out.push_back({7, ip, 9});
    }
    return out;
}

SendCacheSlot& cache_site(SendCache& cache, const Site& s, uint32_t target) {
    SendCacheSlot& slot = claim_send_slot(cache, s.method, s.ip, s.selector);
    slot.method = s.method;
    slot.ip = s.ip;
    slot.selector = s.selector;
    slot.count = 1;
    slot.entries[0] = SendCacheEntry{60, target, 0, 0};
    return slot;
}

TEST(SendCache, CollidingSitesBothStayCached) {
    auto cache = std::make_unique<SendCache>();
    const auto sites = colliding_sites(3);
    cache_site(*cache, sites[0], 100);
    cache_site(*cache, sites[1], 101);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < 2; ++i) {
            SendCacheSlot* s = find_send_slot(*cache, sites[i].method, sites[i].ip, sites[i].selector);
            ASSERT_NE(s, nullptr) << "site " << i;
            EXPECT_EQ(s->entries[0].target, 100 + i);
            // Claiming an already cached site keeps its entries where they are.
            EXPECT_EQ(&claim_send_slot(*cache, sites[i].method, sites[i].ip, sites[i].selector), s);
        }
    }
    // A third site keeps the most recent of the other two.
    cache_site(*cache, sites[2], 102);
    EXPECT_EQ(find_send_slot(*cache, sites[0].method, sites[0].ip, sites[0].selector), nullptr);
    ASSERT_NE(find_send_slot(*cache, sites[1].method, sites[1].ip, sites[1].selector), nullptr);
    EXPECT_EQ(find_send_slot(*cache, sites[2].method, sites[2].ip, sites[2].selector)->entries[0].target, 102u);
}

// Sites whose first slots are the two slots of one pair.
std::vector<Site> neighbour_sites() {
    const uint32_t first = send_cache_slot_index(7, 0, 9);
    for (uint32_t ip = 1;; ++ip) {
        if (send_cache_slot_index(7, ip, 9) == (first ^ 1)) return {{7, 0, 9}, {7, ip, 9}};
    }
}

TEST(SendCache, SitesOfNeighbourSlotsBothStayCached) {
    auto cache = std::make_unique<SendCache>();
    const auto sites = neighbour_sites();
    // Older sites fill the pair first, as a long run leaves it.
    const auto stale = colliding_sites(3);
    cache_site(*cache, stale[1], 1);
    cache_site(*cache, stale[2], 2);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < 2; ++i) {
            if (!find_send_slot(*cache, sites[i].method, sites[i].ip, sites[i].selector)) {
                ASSERT_EQ(round, 0) << "site " << i << " was evicted by its neighbour";
                cache_site(*cache, sites[i], 100 + uint32_t(i));
            }
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        SendCacheSlot* s = find_send_slot(*cache, sites[i].method, sites[i].ip, sites[i].selector);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->entries[0].target, 100 + i);
    }
}

TEST(SendCache, UnknownSiteIsNotFound) {
    auto cache = std::make_unique<SendCache>();
    EXPECT_EQ(find_send_slot(*cache, 1, 2, 3), nullptr);
    cache_site(*cache, {1, 2, 3}, 5);
    EXPECT_EQ(find_send_slot(*cache, 1, 2, 4), nullptr);
    EXPECT_EQ(find_send_slot(*cache, 1, 3, 3), nullptr);
    ASSERT_NE(find_send_slot(*cache, 1, 2, 3), nullptr);
}

}  // namespace
}  // namespace morlix

/*
 * Turns a deadline and a stop flag into repeated short waits. Both loops look at the flag first,
 * then at the clock, and only then block, so a set flag wins over an expired deadline.
 */
#include "vm/primitives/support/host_wait.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

namespace morlix::host_wait {

namespace {

// Milliseconds to wait in one poll: until the deadline (-1 without one),
// at most a slice when `stop` is watched.
int poll_timeout(Deadline deadline, const std::atomic<bool>* stop) {
    int64_t ms = -1;
    if (deadline) {
        // Rounds up so that 0.4 ms left polls for 1 ms instead of spinning with 0. With 250 ms
        // left the result is 250, or 100 when a flag is watched.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        ms = std::max<int64_t>(left, 0);
    }
    if (stop != nullptr && (ms < 0 || ms > kSlice.count())) ms = kSlice.count();
    return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

}  // namespace

Outcome wait_fd(int fd, short events, Deadline deadline, const std::atomic<bool>* stop) {
    for (;;) {
        if (stopped(stop)) return Outcome::Interrupted;
        if (deadline && Clock::now() >= *deadline) return Outcome::TimedOut;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, poll_timeout(deadline, stop));
        if (n > 0) return (p.revents & POLLNVAL) ? Outcome::Error : Outcome::Ready;
        // An interrupted poll or an elapsed slice goes round again, where the flag and deadline
        // decide.
        if (n < 0 && errno != EINTR) return Outcome::Error;
    }
}

bool sleep_for(std::chrono::milliseconds d, const std::atomic<bool>* stop) {
    // The end is fixed once, so oversleeping in one slice does not lengthen the whole.
    const auto end = Clock::now() + d;
    for (;;) {
        if (stopped(stop)) return false;
        const auto now = Clock::now();
        if (now >= end) return true;
        auto step = end - now;
        if (stop != nullptr) step = std::min<Clock::duration>(step, kSlice);
        std::this_thread::sleep_for(step);
    }
}

}  // namespace morlix::host_wait

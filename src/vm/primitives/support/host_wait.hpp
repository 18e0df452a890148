#pragma once
// Blocking waits of the host services (sockets, child processes, database
// locks) that a deadline bounds and a Ctrl-C can cut short.  `stop` is the
// VM's interrupt flag when an interrupt should end the wait (a handler is
// installed), else null: a null `stop` waits in one system call, a set one in
// slices of at most kSlice, so that an interrupt ends the wait within a
// slice.  Nothing here touches the VM.
#include <atomic>
#include <chrono>
#include <optional>

namespace morlix::host_wait {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // nothing: no time limit

// The longest a wait sleeps without looking at `stop`.
inline constexpr std::chrono::milliseconds kSlice{100};

enum class Outcome { Ready, TimedOut, Interrupted, Error };

inline bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

// The deadline `limit` from now.
inline Deadline after(std::chrono::milliseconds limit) { return Clock::now() + limit; }

// Waits until `fd` reports one of `events` (POLLIN, POLLOUT; an error or a
// hang-up counts as ready, the next call reports it), the deadline passes or
// `stop` is set.
Outcome wait_fd(int fd, short events, Deadline deadline, const std::atomic<bool>* stop);

// Sleeps for `d`; false when `stop` was set first (the sleep is cut short).
bool sleep_for(std::chrono::milliseconds d, const std::atomic<bool>* stop);

}  // namespace morlix::host_wait

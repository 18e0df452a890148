#pragma once
// The console-interrupt hook behind `System onInterrupt:`.  Installing it
// puts a SIGINT handler in place (with SA_RESTART, so interrupted blocking
// calls continue) whose only work is to wake a watcher thread; the watcher
// then stores true into the shared flag that the interpreter polls.  The hook
// can be installed once per process and stays for the life of the process.
#include <atomic>
#include <memory>

namespace morlix::interrupt_hook {

// Installs the hook with an action that sets `flag`.  Answers true when this
// call installed it, false when it was already installed (or the platform
// refused), in which case nothing changes.
bool install(std::shared_ptr<std::atomic<bool>> flag);

// Whether the hook is installed in this process.
bool installed();

}  // namespace morlix::interrupt_hook

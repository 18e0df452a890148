#include "vm/jit/native_stack.hpp"

#include <pthread.h>

namespace morlix::jit {

namespace {

// The lowest address of the calling thread's stack (for the main thread
// glibc derives it from the stack mapping and RLIMIT_STACK); 0 when unknown.
uintptr_t measure_stack_end() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* addr = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || addr == nullptr) return 0;
    return reinterpret_cast<uintptr_t>(addr);
}

}  // namespace

uintptr_t native_stack_limit() {
    static thread_local const uintptr_t limit = [] {
        const uintptr_t end = measure_stack_end();
        return end == 0 ? uintptr_t(0) : end + kNativeStackMargin;
    }();
    return limit;
}

}  // namespace morlix::jit

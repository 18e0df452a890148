#pragma once
// Runs a test body on a thread with a stack of a chosen size, so that what a
// test says about stack use does not depend on the limit of the process
// running the tests.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace morlix::testing_support {

inline void on_stack_of(std::size_t bytes, std::function<void()> f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &f), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace morlix::testing_support

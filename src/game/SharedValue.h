#pragma once

#include <atomic>

// A value that the GUI thread writes and the query threads read without a lock.
// Relaxed atomics cost a plain load or store on the tick, and a reader always sees
// a value the field really held, never a torn one. Only one thread ever writes,
// so the read-modify-write operators need no compare-and-swap.
template <typename T>
class SharedValue
{
    static_assert(std::atomic<T>::is_always_lock_free, "shared values must be lock-free");

public:
    SharedValue(T v = T{}) noexcept : value_(v) {}
    SharedValue(const SharedValue& other) noexcept : value_(other.load()) {}

    SharedValue& operator=(const SharedValue& other) noexcept
    {
        store(other.load());
        return *this;
    }
    SharedValue& operator=(T v) noexcept
    {
        store(v);
        return *this;
    }

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T v) noexcept { value_.store(v, std::memory_order_relaxed); }
    operator T() const noexcept { return load(); }

    SharedValue& operator+=(T d) noexcept
    {
        store(load() + d);
        return *this;
    }
    SharedValue& operator-=(T d) noexcept
    {
        store(load() - d);
        return *this;
    }
    SharedValue& operator++() noexcept { return *this += T(1); }

private:
    std::atomic<T> value_;
};

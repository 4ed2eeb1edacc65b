// Cells of arrays and records shared between running threads without a
// lock (D/A rings, power rows, settings a display shows) are read and
// written as relaxed atomics; the arrays stay plain for their files and
// kernels.
#pragma once

#include <atomic>
#include <type_traits>

template <typename T>
inline T load_relaxed(const T* p)
{
  return std::atomic_ref<T>(*const_cast<T*>(p)).load(std::memory_order_relaxed);
}
template <typename T>
inline void store_relaxed(T* p, std::type_identity_t<T> v)
{
  std::atomic_ref<T>(*p).store(v, std::memory_order_relaxed);
}

#pragma once

// Containers for key material that wipe their memory when it is released, on
// every path: destruction, reallocation, moves out of scope.

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qn::proto {

// std::allocator that overwrites each block before handing it back.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}  // NOLINT: rebinding is implicit

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};

// A secret of any length (PRKs, traffic secrets, record keys).
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A secret of fixed length kept in place (X25519 scalars and shared values).
template <std::size_t N>
struct SecretArray : std::array<std::uint8_t, N> {
  ~SecretArray() { OPENSSL_cleanse(this->data(), N); }
};

}  // namespace qn::proto

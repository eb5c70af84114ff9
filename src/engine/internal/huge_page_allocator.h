#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <memory_resource>
#include <new>

namespace tallyport::engine::internal {

// Allocates large arrays straight from the kernel and asks for transparent huge pages, so that
// filling a few hundred MiB costs hundreds of page faults rather than tens of thousands (and
// fewer TLB misses when reading it). Small requests go to operator new.
template <typename T>
class HugePageAllocator {
 public:
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kThreshold) return static_cast<T*>(::operator new(bytes));
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);  // advice only; ignored where unsupported
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kThreshold) {
      ::operator delete(p);
    } else {
      munmap(p, bytes);
    }
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }

 private:
  static constexpr std::size_t kThreshold = std::size_t{4} << 20;
};

// The first block of an arena on MappedResource. Mapping costs the same whatever the size and
// only the pages written to take memory, so the first block is large enough for most stretches
// of text: each further mapping and unmapping holds the address-space lock for writing, stalling
// the page faults of every other thread.
inline constexpr std::size_t kFirstArenaBlock = std::size_t{1} << 20;

// Blocks straight from the kernel for an arena, given back to it as soon as the arena lets
// them go, however much of the heap around them is still in use.
class MappedResource final : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes,
                    std::size_t /*alignment: pages are aligned enough*/) override {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t) override { munmap(p, bytes); }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace tallyport::engine::internal

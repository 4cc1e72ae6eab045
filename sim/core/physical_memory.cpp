// Physical memory of a boot: a fixed range of the host address space per live boot, pages
// top-down, pool first-fit by address within runs of its memory type. Freed memory is poisoned
// for AddressSanitizer, and every pool block is followed by a poisoned guard, so a driver that
// runs past its buffer is still caught as it was on the host heap.
#include "sim/core/physical_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif

#ifdef SIM_ASAN
#include <sanitizer/asan_interface.h>
#define SIM_POISON(a, n)   ASAN_POISON_MEMORY_REGION(reinterpret_cast<void *>(a), (n))
#define SIM_UNPOISON(a, n) ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(a), (n))
#else
#define SIM_POISON(a, n)   ((void)(a), (void)(n))
#define SIM_UNPOISON(a, n) ((void)(a), (void)(n))
#endif

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace sim {
namespace {

// Ranges of 256 MiB from 256 MiB up, below the MMIO windows at 0xF8000000: boots alive at the
// same time (a test may nest them) each take the lowest free one.
constexpr uint64_t kSlotSize = 256ull << 20;
constexpr uint64_t kFirstSlot = 256ull << 20;
constexpr int kSlots = 14;
constexpr uint64_t kPoolAlign = 16;
// Slots are 16-byte aligned and a block starts 8 bytes in, after its header: pool promises 8-byte
// alignment and no more, so a caller that assumes 16 meets an odd multiple of 8.
constexpr uint64_t kPoolHeader = 8;
constexpr uint64_t kPoolGuard = 16;    // poisoned bytes after every block
constexpr uint64_t kPoolRunPages = 16; // pool grows by at least 64 KiB at a time
bool g_mapped[kSlots] = {};
bool g_used[kSlots] = {};

uint64_t RoundUp(uint64_t v, uint64_t a) {
  return (v + a - 1) / a * a;
}

} // namespace

PhysicalMemory::PhysicalMemory() {
  for (int s = 0; s < kSlots; ++s) {
    if (g_used[s]) {
      continue;
    }
    uint64_t at = kFirstSlot + (uint64_t)s * kSlotSize;
    if (!g_mapped[s]) {
      void *p = mmap(reinterpret_cast<void *>(at), kSlotSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
      if (p == MAP_FAILED) {
        continue;
      }
      if (reinterpret_cast<uint64_t>(p) != at) { // a kernel that took the address as a hint
        munmap(p, kSlotSize);
        continue;
      }
      g_mapped[s] = true;
    }
    g_used[s] = true;
    slot_ = s;
    base_ = at;
    size_ = kSlotSize;
    free_pages_[base_] = size_ / kPageSize;
    SIM_POISON(base_, size_);
    return;
  }
}

PhysicalMemory::~PhysicalMemory() {
  if (slot_ < 0) {
    return;
  }
  // The range stays reserved for the next boot; its pages go back to the host.
  SIM_UNPOISON(base_, size_);
  madvise(reinterpret_cast<void *>(base_), size_, MADV_DONTNEED);
  g_used[slot_] = false;
}

// Joins the freed pages to their neighbours; a range that joins the one after it takes over that
// one's entry, so no map node is made or dropped when one can be reused.
void PhysicalMemory::Insert(std::map<uint64_t, uint64_t> &free, uint64_t start, uint64_t length) {
  auto next = free.lower_bound(start);
  bool joins_next = next != free.end() && start + length == next->first;
  if (next != free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      prev->second += length;
      if (joins_next) {
        prev->second += next->second;
        free.erase(next);
      }
      return;
    }
  }
  if (joins_next) {
    auto node = free.extract(next++);
    node.key() = start;
    node.mapped() += length;
    free.insert(next, std::move(node));
    return;
  }
  free.emplace_hint(next, start, length);
}

[[gnu::always_inline]] inline void PhysicalMemory::Insert(std::vector<Range> &free, uint64_t start, uint64_t length) {
  auto next = std::lower_bound(free.begin(), free.end(), start, [](const Range &r, uint64_t s) { return r.start < s; });
  bool joins_next = next != free.end() && start + length == next->start;
  if (next != free.begin()) {
    auto prev = std::prev(next);
    if (prev->start + prev->bytes == start) {
      prev->bytes += length;
      if (joins_next) {
        prev->bytes += next->bytes;
        free.erase(next);
      }
      return;
    }
  }
  if (joins_next) {
    next->start = start;
    next->bytes += length;
    return;
  }
  free.insert(next, {start, length});
}

inline PhysicalMemory::PoolType &PhysicalMemory::Pool(uint32_t type) {
  if (!last_pool_ || last_type_ != type) {
    last_pool_ = &pool_[type];
    last_type_ = type;
  }
  return *last_pool_;
}

uint64_t PhysicalMemory::TakePages(uint64_t pages, uint64_t max) {
  if (pages == 0) {
    return 0;
  }
  uint64_t len = pages * kPageSize;
  for (auto it = free_pages_.rbegin(); it != free_pages_.rend(); ++it) {
    uint64_t start = it->first, end = it->first + it->second * kPageSize;
    if (max != ~0ull) {
      end = std::min(end, (max + 1) & ~(kPageSize - 1));
    }
    if (end < start + len) {
      continue;
    }
    uint64_t at = end - len;
    uint64_t run_start = it->first, run_pages = it->second;
    free_pages_.erase(run_start);
    if (at > run_start) {
      free_pages_[run_start] = (at - run_start) / kPageSize;
    }
    uint64_t run_end = run_start + run_pages * kPageSize;
    if (at + len < run_end) {
      free_pages_[at + len] = (run_end - at - len) / kPageSize;
    }
    SIM_UNPOISON(at, len);
    return at;
  }
  return 0;
}

bool PhysicalMemory::TakePagesAt(uint64_t address, uint64_t pages) {
  uint64_t len = pages * kPageSize;
  auto it = free_pages_.upper_bound(address);
  if (pages == 0 || (address & (kPageSize - 1)) || it == free_pages_.begin()) {
    return false;
  }
  --it;
  uint64_t run_start = it->first, run_end = it->first + it->second * kPageSize;
  if (address + len > run_end || address + len < address) {
    return false;
  }
  free_pages_.erase(it);
  if (address > run_start) {
    free_pages_[run_start] = (address - run_start) / kPageSize;
  }
  if (address + len < run_end) {
    free_pages_[address + len] = (run_end - address - len) / kPageSize;
  }
  SIM_UNPOISON(address, len);
  return true;
}

void PhysicalMemory::LimitFree(uint64_t bytes) {
  uint64_t total = 0;
  for (auto &[start, pages] : free_pages_) {
    total += pages;
  }
  uint64_t drop = total > bytes / kPageSize ? total - bytes / kPageSize : 0;
  while (drop && !free_pages_.empty()) {
    auto it = free_pages_.begin();
    uint64_t start = it->first, pages = it->second;
    free_pages_.erase(it);
    if (pages > drop) {
      free_pages_[start + drop * kPageSize] = pages - drop;
      drop = 0;
    } else {
      drop -= pages;
    }
  }
}

void PhysicalMemory::GivePages(uint64_t address, uint64_t pages) {
  SIM_POISON(address, pages * kPageSize);
  Insert(free_pages_, address, pages);
}

uint64_t PhysicalMemory::TakePool(uint32_t type, uint64_t bytes, uint64_t *new_run_start, uint64_t *new_run_pages) {
  *new_run_start = 0;
  *new_run_pages = 0;
  uint64_t need = RoundUp(kPoolHeader + (bytes == 0 ? 1 : bytes), kPoolAlign) + kPoolGuard;
  PoolType &p = Pool(type);
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (auto it = p.free.begin(); it != p.free.end(); ++it) {
      if (it->bytes < need) {
        continue;
      }
      uint64_t at = it->start, left = it->bytes - need;
      if (left) {
        it->start = at + need;
        it->bytes = left;
      } else {
        p.free.erase(it);
      }
      SIM_UNPOISON(at + kPoolHeader, bytes);
      return at + kPoolHeader;
    }
    if (attempt == 1) {
      break;
    }
    uint64_t pages = std::max(kPoolRunPages, RoundUp(need, kPageSize) / kPageSize);
    uint64_t run = TakePages(pages);
    if (run == 0) {
      return 0;
    }
    std::memset(reinterpret_cast<void *>(run), kFreshFill, pages * kPageSize);
    SIM_POISON(run, pages * kPageSize);
    p.runs.push_back({run, pages});
    Insert(p.free, run, pages * kPageSize);
    *new_run_start = run;
    *new_run_pages = pages;
  }
  return 0;
}

void PhysicalMemory::GivePool(uint32_t type, uint64_t address, uint64_t bytes) {
  uint64_t need = RoundUp(kPoolHeader + (bytes == 0 ? 1 : bytes), kPoolAlign) + kPoolGuard;
  SIM_POISON(address - kPoolHeader, need);
  Insert(Pool(type).free, address - kPoolHeader, need);
}

std::vector<std::pair<uint64_t, uint64_t>> PhysicalMemory::FreeRuns() const {
  return {free_pages_.begin(), free_pages_.end()};
}

std::vector<PhysicalMemory::PoolRun> PhysicalMemory::PoolRuns() const {
  std::vector<PoolRun> r;
  for (const auto &[type, p] : pool_) {
    for (const auto &[start, pages] : p.runs) {
      r.push_back({start, pages, type});
    }
  }
  std::sort(r.begin(), r.end(), [](const PoolRun &a, const PoolRun &b) { return a.start < b.start; });
  return r;
}

} // namespace sim

// The core's model of physical memory: one range of host address space at a fixed address,
// handed out in pages top-down as firmware does, and pool carved from pages of its memory type.
// Host address and "physical" address are the same, and every run of the same boot hands out the
// same addresses, so reports never depend on the host's heap or its address randomisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace sim {

class PhysicalMemory {
public:
  static constexpr uint64_t kPageSize = 4096;
  // What new pool memory holds: never zero, so no caller comes to rely on zeros. A pool run is
  // filled as it is made, and the start of every block again as it is freed.
  static constexpr uint8_t kFreshFill = 0xAF;
  // Takes the first free range of the host address space set aside for boots (boots alive at
  // the same time get ranges of their own); null base() when none could be had.
  PhysicalMemory();
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;

  uint64_t base() const {
    return base_;
  }
  uint64_t size() const {
    return size_;
  }

  // Pages: the highest free run whose last byte is at or below `max`; 0 when none. Exactly at
  // `address` (page aligned): true when the whole run was free and is now taken.
  uint64_t TakePages(uint64_t pages, uint64_t max = ~0ull);
  bool TakePagesAt(uint64_t address, uint64_t pages);
  void GivePages(uint64_t address, uint64_t pages);
  // A smaller machine: of the pages free now, only the highest `bytes` (whole pages) stay to be
  // handed out; the rest is gone for the boot.
  void LimitFree(uint64_t bytes);

  // Pool of one memory type: 8-byte aligned blocks (never 16) from pool runs of that type (a run is
  // taken from the pages when none has room). `new_run` is set to the pages of a run taken
  // for this block (0 when none). Returns 0 when memory ran out.
  uint64_t TakePool(uint32_t type, uint64_t bytes, uint64_t *new_run_start, uint64_t *new_run_pages);
  void GivePool(uint32_t type, uint64_t address, uint64_t bytes);

  // Free page runs, lowest first (start, pages).
  std::vector<std::pair<uint64_t, uint64_t>> FreeRuns() const;
  // Pool runs, lowest first (start, pages, type).
  struct PoolRun {
    uint64_t start, pages;
    uint32_t type;
  };
  std::vector<PoolRun> PoolRuns() const;

private:
  static void Insert(std::map<uint64_t, uint64_t> &free, uint64_t start, uint64_t length);
  uint64_t base_ = 0, size_ = 0;
  int slot_ = -1;
  std::map<uint64_t, uint64_t> free_pages_; // start -> pages
  // A type's free pool ranges, lowest first: a few dozen, walked whole by first fit, so a
  // sorted array is cheaper than a tree on every call.
  struct Range {
    uint64_t start, bytes;
  };
  struct PoolType {
    std::vector<Range> free;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
  };
  PoolType &Pool(uint32_t type);
  static void Insert(std::vector<Range> &free, uint64_t start, uint64_t length);
  std::map<uint32_t, PoolType> pool_;
  uint32_t last_type_ = 0;
  PoolType *last_pool_ = nullptr; // calls come for one type many times in a row
};

} // namespace sim
